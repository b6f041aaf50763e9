// Synthesised stand-in tones, one per sound id, used when a sound file is
// missing or cannot be played. Built once, in memory, as WAV data addresses.
import type { NotificationSoundType } from '../types';

const RATE = 44100;

export const TONE_TABLE: Record<NotificationSoundType, { frequencies: number[]; seconds: number }> = {
  success: { frequencies: [523.25, 659.25, 783.99], seconds: 0.3 },
  error: { frequencies: [220, 185, 165], seconds: 0.5 },
  warning: { frequencies: [440, 440, 440], seconds: 0.2 },
  info: { frequencies: [523.25], seconds: 0.3 },
  friend_online: { frequencies: [392, 523.25], seconds: 0.4 },
  friend_offline: { frequencies: [523.25, 392], seconds: 0.4 },
  message: { frequencies: [659.25, 783.99], seconds: 0.2 },
  call_incoming: { frequencies: [880, 0, 880, 0, 880], seconds: 0.8 },
  call_accepted: { frequencies: [523.25, 659.25], seconds: 0.3 },
  call_declined: { frequencies: [659.25, 523.25], seconds: 0.3 },
  game_event: { frequencies: [440, 554.37, 659.25, 783.99], seconds: 0.6 },
  custom: { frequencies: [440], seconds: 0.3 },
  ui_swoosh: { frequencies: [440, 880], seconds: 0.3 },
  ui_click: { frequencies: [1000], seconds: 0.1 },
  ui_hover: { frequencies: [800], seconds: 0.05 },
};

/** The WAV file bytes of a sequence of equal-length sine tones (0 Hz is silence). */
export function toneWav(frequencies: number[], seconds: number): Uint8Array {
  const total = Math.floor(RATE * seconds * frequencies.length);
  const perTone = Math.floor(total / frequencies.length);
  const bytes = new Uint8Array(44 + 2 * total);
  const view = new DataView(bytes.buffer);
  const ascii = (at: number, s: string) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + 2 * total, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, RATE, true);
  view.setUint32(28, RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, 2 * total, true);
  frequencies.forEach((f, t) => {
    for (let i = 0; i < perTone; i++) {
      const value = f === 0 ? 0 : Math.sin((2 * Math.PI * f * i) / RATE) * 0.3;
      view.setInt16(44 + 2 * (t * perTone + i), Math.trunc(value * 32767), true);
    }
  });
  return bytes;
}

function base64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}

export function generateFallbackTone(frequencies: number[], seconds: number): string {
  return 'data:audio/wav;base64,' + base64(toneWav(frequencies, seconds));
}

let tones: Record<string, string> | null = null;

/** The tone of every sound id, generated on first use and kept. */
export function fallbackTones(): Record<string, string> {
  if (!tones) {
    tones = {};
    for (const [id, t] of Object.entries(TONE_TABLE)) tones[id] = generateFallbackTone(t.frequencies, t.seconds);
  }
  return tones;
}

export function fallbackToneFor(id: string): string | undefined {
  return fallbackTones()[id];
}
