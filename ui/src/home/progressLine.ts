// The words of the download progress line: the files finished, then the
// speed (in the units it is labelled with), the files per second when the
// files are small, and the time left once the native side's estimate has
// settled; while the transfers wait on the server, that instead.
import type { DownloadProgress } from './types';

/** What the line says while no byte arrives and a stalled transfer is tried again. */
export const WAITING_TEXT = 'waiting for the download server…, retrying';

/** Files smaller than this on average get their rate in files per second too. */
const SMALL_FILE_BYTES = 1_000_000;

/** 12345 as "12,345": the same in every locale the page may run in. */
function grouped(n: number): string {
  return String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/**
 * A speed in MB/s (10^6 bytes) as "2.3 MB/s"; under 1 MB/s in kB/s, under
 * 1 kB/s in B/s, so a slow or small-file download never reads "0.0 MB/s".
 * Empty when not above 0.
 */
export function speedText(mbPerSecond: number): string {
  if (!(mbPerSecond > 0) || !Number.isFinite(mbPerSecond)) return '';
  const bytes = mbPerSecond * 1e6;
  if (bytes >= 999_950) return `${mbPerSecond.toFixed(1)} MB/s`;
  if (bytes >= 9_995) return `${grouped(bytes / 1000)} kB/s`;
  if (bytes >= 1000) return `${(bytes / 1000).toFixed(1)} kB/s`;
  return `${grouped(bytes)} B/s`;
}

/** "340 files/s", "2.5 files/s"; empty under one file in ten seconds. */
export function filesRateText(perSecond: number): string {
  if (!(perSecond >= 0.1) || !Number.isFinite(perSecond)) return '';
  return perSecond >= 10 ? `${grouped(perSecond)} files/s` : `${perSecond.toFixed(1)} files/s`;
}

/**
 * A time left in seconds as "42 s left", "3 min 05 s left" or
 * "2 h 07 min left"; empty when it is not known (null) or nothing is left.
 */
export function timeLeftText(seconds: number | null | undefined): string {
  if (seconds == null || !(seconds > 0) || !Number.isFinite(seconds)) return '';
  const secs = Math.ceil(seconds);
  const two = (n: number) => String(n).padStart(2, '0');
  if (secs < 60) return `${secs} s left`;
  if (secs < 3600) return `${Math.floor(secs / 60)} min ${two(secs % 60)} s left`;
  const mins = Math.ceil(secs / 60);
  if (mins < 100 * 60) return `${Math.floor(mins / 60)} h ${two(mins % 60)} min left`;
  return 'more than 99 h left';
}

/** "12/340 files", then in brackets what is known of the pace. */
export function downloadLine(p: DownloadProgress): string {
  const parts: string[] = [];
  if (p.waiting) {
    parts.push(WAITING_TEXT);
  } else {
    const speed = speedText(p.speed);
    if (speed) parts.push(speed);
    const small = p.totalFiles > 0 && p.totalBytes / p.totalFiles < SMALL_FILE_BYTES;
    const files = small ? filesRateText(p.filesPerSecond) : '';
    if (files) parts.push(files);
    const left = p.bytesDownloaded < p.totalBytes || p.totalBytes === 0 ? timeLeftText(p.secondsLeft) : '';
    if (left) parts.push(left);
  }
  return `${p.filesCompleted}/${p.totalFiles} files${parts.length ? ` (${parts.join(', ')})` : ''}`;
}
