import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BOB, FakePeerConnection, FakeStream, FakeTrack, makeHarness, outgoing, sentTypes } from '../test/voiceFakes';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-05-01T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('mute, deafen and volumes', () => {
  it.each([
    // The user's steps, then mute and deafen after each; the track follows mute.
    [
      ['deafen', 'undeafen'],
      [
        [true, true],
        [false, false],
      ],
    ],
    [
      ['mute', 'deafen', 'undeafen'],
      [
        [true, false],
        [true, true],
        [true, false],
      ],
    ],
    [
      ['mute', 'deafen', 'deafen'],
      [
        [true, false],
        [true, true],
        [true, false],
      ],
    ],
    // Speaking again while deafened ends the deafening; undeafening later is a fresh deafen.
    [
      ['deafen', 'unmute'],
      [
        [true, true],
        [false, false],
      ],
    ],
    [
      ['mute', 'deafen', 'unmute', 'deafen', 'undeafen'],
      [
        [true, false],
        [true, true],
        [false, false],
        [true, true],
        [false, false],
      ],
    ],
  ] as const)('mute and deafen: %j gives %j', async (steps, after) => {
    const h = makeHarness();
    await outgoing(h);
    const track = h.contexts[0].output.tracks[0];
    steps.forEach((step, i) => {
      const s = h.store.getState();
      if (step === 'mute' || step === 'unmute') s.toggleMute();
      else s.toggleDeafen();
      const now = h.store.getState();
      expect([now.isMuted, now.isDeafened]).toEqual(after[i]);
      expect(track.enabled).toBe(!now.isMuted);
      expect(now.currentCall).toMatchObject({ isMuted: now.isMuted, isDeafened: now.isDeafened });
    });
  });

  it('mute disables the track; deafen and the output volume reach the remote element', async () => {
    const h = makeHarness();
    await outgoing(h);
    const track = h.contexts[0].output.tracks[0];
    h.store.getState().toggleMute();
    expect(track.enabled).toBe(false);
    expect(h.store.getState().currentCall?.isMuted).toBe(true);
    h.store.getState().toggleMute();
    expect(track.enabled).toBe(true);

    FakePeerConnection.all[0].ontrack?.({ streams: [new FakeStream('remote')], track: null });
    const el = h.elements[0];
    h.store.getState().setOutputVolume(40);
    expect(el.volume).toBe(0.4);
    h.store.getState().toggleDeafen();
    expect(el.volume).toBe(0);
    h.store.getState().setOutputVolume(80);
    expect(el.volume).toBe(0);
    h.store.getState().setOutputVolume(40);
    h.store.getState().toggleDeafen();
    expect(el.volume).toBe(0.4);
    expect(h.store.getState().currentCall?.isDeafened).toBe(false);
  });

  it.each([
    [150, 100, 1],
    [-5, 0, 0],
    [37, 37, 0.37],
  ])('setInputVolume(%s) during a call stores %s and sets the gain to %s', async (value, stored, gain) => {
    const h = makeHarness();
    await outgoing(h);
    h.store.getState().setInputVolume(value);
    expect(h.store.getState().inputVolume).toBe(stored);
    expect(h.contexts[0].gains[0].gain.value).toBe(gain);
  });

  it('setOutputVolume clamps; without a call an input volume opens no microphone', () => {
    const h = makeHarness();
    h.store.getState().setOutputVolume(300);
    expect(h.store.getState().outputVolume).toBe(100);
    h.store.getState().setInputVolume(20);
    expect(h.store.getState().inputVolume).toBe(20);
    expect(h.captures).toHaveLength(0);
  });
});

describe('the microphone and its permission', () => {
  it("the first call asks in the launcher's dialog; later calls do not ask again", async () => {
    const h = makeHarness();
    const first = await outgoing(h);
    expect(h.dialogAsks).toEqual([true]);
    h.store.getState().endCall();
    vi.advanceTimersByTime(1000);
    expect(first.id).toBeTruthy();
    await outgoing(h);
    expect(h.dialogAsks).toEqual([true, false]);
  });

  it('a refused microphone leaves the call without local audio; the caller still offers, to hear the callee', async () => {
    const h = makeHarness();
    h.denyMicrophone = true;
    await outgoing(h);
    expect(h.store.getState()).toMatchObject({ currentCall: { status: 'outgoing' }, localStream: null });
    expect(sentTypes(h)).toEqual(['call_signal:offer']);
    expect(FakePeerConnection.all[0].added).toEqual([]);
    expect(h.initiations).toHaveLength(1);
  });

  it.each([
    // How many of the set-up's waits (permission, capture, fallback stream) have answered at the hang-up.
    ['the permission request', 0, false],
    ['the gain capture', 1, false],
    ['the fallback stream after a failed gain stage', 1, true],
  ])('hanging up while %s is under way leaves no microphone open', async (_what, answered, gainFails) => {
    const h = makeHarness();
    // The direct capture fails; the plain stream of the permission manager comes after.
    if (gainFails) h.denyCapture = () => true;
    h.holdDevices = true;
    h.store.getState().startCallWithFriend(BOB, 'bob');
    await h.settle();
    for (let i = 0; i < answered; i++) {
      for (const f of h.waiting.splice(0)) f();
      await h.settle();
    }
    h.store.getState().endCall();
    vi.advanceTimersByTime(1000);
    h.holdDevices = false;
    await h.deliver();
    expect(h.store.getState()).toMatchObject({ localStream: null, currentCall: null });
    expect(h.captures.every((c) => c.tracks.every((t) => t.readyState === 'ended'))).toBe(true);
    expect(h.permissionStream).toBeNull();
    expect(FakePeerConnection.all).toHaveLength(0);
  });

  it('mute reaches every local track, also of a stream adopted without the gain stage', async () => {
    const h = makeHarness();
    h.denyCapture = () => true;
    h.store.getState().toggleMute();
    await outgoing(h);
    const stream = h.store.getState().localStream as unknown as FakeStream;
    expect(stream).toBe(h.permissionStream);
    stream.tracks.push(new FakeTrack('audio', 'second'));
    expect(stream.tracks[0].enabled).toBe(false);
    h.store.getState().toggleMute();
    h.store.getState().toggleMute();
    expect(stream.tracks.map((t) => t.enabled)).toEqual([false, false]);
    expect(FakePeerConnection.all[0].senders.every((x) => x.track?.enabled === false)).toBe(true);
  });
});
