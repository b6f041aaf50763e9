// Writes the notification sounds of public/sounds/notifications: short
// synthesised chimes, pops and ringtones made here from sine partials with
// simple envelopes (no recorded material), so they carry no third-party
// rights. Four plain-named files are copies of four of the others. The one
// MP3 is encoded from its WAV with `lame` when that tool is present.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const RATE = 44100;
const out = resolve(import.meta.dirname, '../public/sounds/notifications');
mkdirSync(out, { recursive: true });

// A note: start and length in seconds, frequency (optionally sliding to
// `to`), level, and the decay rate of its envelope.
function render(seconds, notes) {
  const n = Math.round(RATE * seconds);
  const buf = new Float64Array(n);
  for (const { at, len, f, to = f, level = 0.5, decay = 6, partials = [1, 0.3, 0.12] } of notes) {
    const start = Math.round(at * RATE);
    const count = Math.min(Math.round(len * RATE), n - start);
    let phase = 0;
    for (let i = 0; i < count; i++) {
      const t = i / RATE;
      const freq = f + (to - f) * (i / count);
      phase += (2 * Math.PI * freq) / RATE;
      const attack = Math.min(1, t / 0.005);
      const env = attack * Math.exp(-decay * t) * Math.min(1, (count - i) / (0.01 * RATE));
      let v = 0;
      partials.forEach((p, k) => (v += p * Math.sin(phase * (k + 1))));
      buf[start + i] += v * env * level;
    }
  }
  return buf;
}

function wav(samples) {
  const bytes = Buffer.alloc(44 + samples.length * 2);
  bytes.write('RIFF', 0);
  bytes.writeUInt32LE(36 + samples.length * 2, 4);
  bytes.write('WAVEfmt ', 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(RATE, 24);
  bytes.writeUInt32LE(RATE * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write('data', 36);
  bytes.writeUInt32LE(samples.length * 2, 40);
  let peak = 0;
  for (const s of samples) peak = Math.max(peak, Math.abs(s));
  const gain = peak > 0 ? 0.8 / peak : 0;
  samples.forEach((s, i) => bytes.writeInt16LE(Math.round(s * gain * 32767), 44 + i * 2));
  return bytes;
}

const seq = (freqs, step, len, extra = {}) => freqs.map((f, i) => ({ at: i * step, len, f, ...extra }));
const ring = (freqs, step, repeats, gap) =>
  Array.from({ length: repeats }, (_, r) => seq(freqs, step, step * 1.6, { decay: 5 }).map((n) => ({ ...n, at: n.at + r * gap }))).flat();

const sounds = {
  'mixkit-arrow-whoosh-1491.wav': render(0.6, [{ at: 0, len: 0.55, f: 300, to: 1400, level: 0.4, decay: 4, partials: [1, 0.5, 0.3, 0.2] }]),
  'mixkit-game-quick-warning-notification-268.wav': render(0.7, seq([660, 440, 660, 440], 0.15, 0.14, { decay: 8 })),
  'mixkit-dry-pop-up-notification-alert-2356.wav': render(0.35, [{ at: 0, len: 0.3, f: 900, to: 600, decay: 18 }]),
  'mixkit-long-pop-2358.wav': render(0.6, [{ at: 0, len: 0.55, f: 520, to: 780, decay: 7 }]),
  'mixkit-cartoon-toy-whistle-616.wav': render(0.8, [{ at: 0, len: 0.75, f: 1200, to: 700, decay: 3, partials: [1, 0.1] }]),
  'mixkit-retro-game-notification-212.wav': render(0.5, seq([523.25, 783.99, 1046.5], 0.09, 0.2, { decay: 9, partials: [1, 0, 0.33, 0, 0.2] })),
  'mixkit-marimba-ringtone-1359.wav': render(2.4, ring([659.25, 783.99, 987.77, 783.99], 0.14, 2, 1.2)),
  'mixkit-marimba-waiting-ringtone-1360.wav': render(2.4, ring([523.25, 659.25, 523.25, 392], 0.18, 2, 1.2)),
  'mixkit-on-hold-ringtone-1361.wav': render(2.0, ring([440, 554.37], 0.3, 2, 1.0)),
  'mixkit-waiting-ringtone-1354.wav': render(2.0, ring([587.33, 739.99, 880], 0.2, 2, 1.0)),
  'mixkit-tick-tock-clock-timer-1045.wav': render(
    2.0,
    Array.from({ length: 8 }, (_, i) => ({ at: i * 0.25, len: 0.05, f: i % 2 ? 1800 : 1400, decay: 60 })),
  ),
  'mixkit-slot-machine-win-alert-1931.wav': render(1.2, seq([523.25, 659.25, 783.99, 1046.5, 1318.5, 1568], 0.08, 0.5, { decay: 4 })),
  'mixkit-message-pop-alert-2354.wav': render(0.3, [{ at: 0, len: 0.25, f: 1100, to: 1500, decay: 14 }]),
};

for (const [name, samples] of Object.entries(sounds)) writeFileSync(join(out, name), wav(samples));

// The one MP3: encoded, and its WAV source removed.
const mp3 = join(out, 'mixkit-message-pop-alert-2354.mp3');
execFileSync('lame', ['--quiet', '-b', '128', join(out, 'mixkit-message-pop-alert-2354.wav'), mp3]);
rmSync(join(out, 'mixkit-message-pop-alert-2354.wav'));

const copies = {
  'success.wav': 'mixkit-arrow-whoosh-1491.wav',
  'friend-online.wav': 'mixkit-dry-pop-up-notification-alert-2356.wav',
  'message.wav': 'mixkit-game-quick-warning-notification-268.wav',
  'call-incoming.wav': 'mixkit-marimba-ringtone-1359.wav',
};
for (const [copy, source] of Object.entries(copies)) copyFileSync(join(out, source), join(out, copy));
