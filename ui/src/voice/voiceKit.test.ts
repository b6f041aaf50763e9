import { describe, expect, it } from 'vitest';
import { callEndFrame } from './callFrames';
import { createVoiceKit } from './voiceKit';
import type { VoiceDeps, VoiceStoreState } from './voiceTypes';

describe('writing a call frame', () => {
  it.each([
    // socket connected, open, send throws → written, what the log says
    [false, true, false, false, []],
    [true, false, false, false, ['WebSocket not in OPEN state, cannot send call signal']],
    [true, true, true, false, ['Failed to send call end:']],
    [true, true, false, true, []],
  ] as const)('connected %s, open %s, failing send %s: written %s, logged %j', (connected, open, throws, written, logged) => {
    const sent: unknown[] = [];
    const logs: string[] = [];
    const record = (text: unknown) => void logs.push(String(text));
    const deps = {
      transport: {
        isConnected: () => connected,
        isOpen: () => open,
        send: (frame: unknown) => {
          if (throws) throw new Error('socket gone');
          sent.push(frame);
        },
        sendCallInitiation: () => {},
      },
      log: { log: record, warn: record, error: record },
    } as unknown as VoiceDeps;
    const kit = createVoiceKit(
      () => ({}) as VoiceStoreState,
      () => {},
      deps,
    );
    // Never a throw: the caller goes on with its own state either way.
    expect(kit.sendFrame(callEndFrame('c1', { id: 7, username: 'alice' }, '9'), 'call end')).toBe(written);
    expect(sent).toHaveLength(written ? 1 : 0);
    expect(logs).toEqual(logged);
  });
});
