import { describe, expect, it } from 'vitest';
import { downloadLine, filesRateText, speedText, timeLeftText, WAITING_TEXT } from './progressLine';
import { progressFromEvent } from './homeState';
import { NO_PROGRESS, type DownloadProgress } from './types';

const MIB = 1048576;

describe('the speed', () => {
  it.each([
    // What the native side sends (MiB/s) for a byte rate, as the page shows it.
    ['1,000,000 B/s is one megabyte a second', 1_000_000, '1.0 MB/s'],
    ['a mebibyte a second', MIB, '1.0 MB/s'],
    ['halves round up', 2_250_000, '2.3 MB/s'],
    ['just under a megabyte', 999_949, '1,000 kB/s'],
    ['hundreds of kilobytes', 340_000, '340 kB/s'],
    ['a few kilobytes keep a decimal', 4_200, '4.2 kB/s'],
    ['bytes', 640, '640 B/s'],
    ['nothing', 0, ''],
  ])('%s', (_name, bytesPerSecond, text) => {
    const p = progressFromEvent({ speed_mbps: bytesPerSecond / MIB });
    expect(speedText(p.speed)).toBe(text);
  });

  it.each([
    ['many', 3456.4, '3,456 files/s'],
    ['a few keep a decimal', 2.46, '2.5 files/s'],
    ['under one in ten seconds', 0.05, ''],
    ['not a number', Number.NaN, ''],
  ])('files per second: %s', (_name, rate, text) => {
    expect(filesRateText(rate)).toBe(text);
  });
});

describe('the time left', () => {
  it.each([
    ['not settled yet', null, ''],
    ['nothing left', 0, ''],
    ['not a number', Number.NaN, ''],
    ['under a second counts as one', 0.2, '1 s left'],
    ['seconds', 42, '42 s left'],
    ['exactly a minute', 60, '1 min 00 s left'],
    ['minutes and seconds', 185, '3 min 05 s left'],
    ['just under an hour', 3599, '59 min 59 s left'],
    ['hours, minutes rounded up', 2 * 3600 + 6 * 60 + 1, '2 h 07 min left'],
    ['days', 5 * 24 * 3600, 'more than 99 h left'],
  ])('%s', (_name, seconds, text) => {
    expect(timeLeftText(seconds)).toBe(text);
  });
});

describe('the download line', () => {
  const big = (over: Partial<DownloadProgress>): DownloadProgress => ({
    ...NO_PROGRESS,
    filesCompleted: 3,
    totalFiles: 8,
    bytesDownloaded: 20 * MIB,
    totalBytes: 800 * MIB,
    ...over,
  });
  const small = (over: Partial<DownloadProgress>): DownloadProgress => ({
    ...NO_PROGRESS,
    filesCompleted: 12_000,
    totalFiles: 50_000,
    bytesDownloaded: 1_200_000,
    totalBytes: 5_000_000,
    ...over,
  });
  it.each([
    ['nothing measured yet', big({}), '3/8 files'],
    ['large files: the speed, no files per second', big({ speed: 2.25, filesPerSecond: 0.4 }), '3/8 files (2.3 MB/s)'],
    ['an estimate that has not settled is not shown', big({ speed: 2, secondsLeft: null }), '3/8 files (2.0 MB/s)'],
    ['a settled estimate', big({ speed: 2, secondsLeft: 390 }), '3/8 files (2.0 MB/s, 6 min 30 s left)'],
    ['everything received: no time left', big({ speed: 2, secondsLeft: 3, bytesDownloaded: 800 * MIB }), '3/8 files (2.0 MB/s)'],
    [
      'small files: bytes in kB/s and files per second',
      small({ speed: 0.34, filesPerSecond: 3400, secondsLeft: 11.2 }),
      '12000/50000 files (340 kB/s, 3,400 files/s, 12 s left)',
    ],
    ['waiting on the server says so, nothing else', big({ speed: 0.8, secondsLeft: 10, waiting: true }), `3/8 files (${WAITING_TEXT})`],
  ])('%s', (_name, p, text) => {
    expect(downloadLine(p)).toBe(text);
  });

  it('reads the waiting words exactly', () => {
    expect(WAITING_TEXT).toBe('waiting for the download server…, retrying');
  });
});
