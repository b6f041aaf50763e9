import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakePeerConnection, FakeStream, makeHarness, outgoing } from '../test/voiceFakes';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-05-01T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('devices', () => {
  it('initialisation lists the devices without opening the microphone or asking', async () => {
    // Before consent the platform gives no names or ids; after it, the first of each is chosen.
    for (const consent of [false, true]) {
      const h = makeHarness();
      h.consent = consent;
      await h.store.getState().initializeAudioDevices();
      expect(h.store.getState()).toMatchObject(
        consent
          ? { selectedInputDevice: 'mic-1', selectedOutputDevice: 'spk-1', hasAudioPermission: true }
          : { selectedInputDevice: null, selectedOutputDevice: null, hasAudioPermission: false },
      );
      expect(h.store.getState().availableInputDevices).toHaveLength(1);
      expect(h.dialogAsks).toEqual([]);
      expect(h.captures).toEqual([]);
      expect(h.permissionStream).toBeNull();
    }
  });

  it('choosing a speaker during a call routes the call audio and keeps its volume', async () => {
    const h = makeHarness();
    await outgoing(h);
    FakePeerConnection.all[0].ontrack?.({ streams: [new FakeStream('remote')], track: null });
    h.store.getState().toggleDeafen();
    await h.store.getState().selectOutputDevice('spk-2');
    expect(h.elements[0]).toMatchObject({ sinkId: 'spk-2', volume: 0 });
  });

  it('choosing a microphone during a call swaps the sent track in place and stops the old capture', async () => {
    const h = makeHarness();
    await outgoing(h);
    const pc = FakePeerConnection.all[0];
    h.store.getState().toggleMute();
    await h.store.getState().selectInputDevice('mic-2');
    expect(FakePeerConnection.all).toHaveLength(1);
    const newTrack = h.contexts.filter((c) => c.gains.length > 0)[1].output.tracks[0];
    expect(pc.senders[0].track).toBe(newTrack);
    expect(newTrack.enabled).toBe(false);
    expect(h.captures[0].tracks[0].readyState).toBe('ended');
    expect(h.store.getState().selectedInputDevice).toBe('mic-2');
  });
});
