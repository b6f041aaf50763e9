import { createStore } from 'zustand/vanilla';
import { framesBeforeVoice, forgetVoiceForTests, loadVoice, loadedVoice, voiceOnDemand, type VoiceModule } from './voiceOnDemand';

// A stand-in for the voice chunk that records what reaches it.
function fakeVoice() {
  const got: string[] = [];
  const store = createStore(() => ({
    isCallActive: false,
    currentCall: null as null | { id: string },
    startCallWithFriend: (id: string, name: string) => void got.push(`call ${id} ${name}`),
  }));
  const handler = (name: string) => (payload: unknown) => void got.push(`${name} ${JSON.stringify(payload)}`);
  const module = {
    bindVoiceTransport: () => undefined,
    useVoiceStore: store,
    handleVoiceSignal: handler('signal'),
    handleIncomingCall: handler('incoming'),
    handleCallAccepted: handler('accepted'),
    handleCallDeclined: handler('declined'),
    handleCallEnded: handler('ended'),
    handleCallSignal: handler('call-signal'),
  } as unknown as VoiceModule;
  return { module, store, got };
}

// An import that settles when the test says so.
function gate(module: VoiceModule) {
  let open!: () => void;
  let fail!: (e: unknown) => void;
  let calls = 0;
  const importVoice = () => {
    calls += 1;
    return new Promise<VoiceModule>((resolve, reject) => {
      open = () => resolve(module);
      fail = reject;
    });
  };
  return { importVoice, open: () => open(), fail: (e: unknown) => fail(e), calls: () => calls };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => forgetVoiceForTests());

describe('the voice code fetched on first use', () => {
  it('is idle before its first use: no call, no session, nothing fetched', () => {
    const s = voiceOnDemand.getState();
    expect(loadedVoice()).toBeNull();
    expect([s.isCallActive, s.isSessionActive, s.currentCall]).toEqual([false, false, null]);
    expect(framesBeforeVoice.hasCurrentSession?.()).toBe(false);
  });

  it('hands frames that arrive while it loads on in their order, from one fetch', async () => {
    const v = fakeVoice();
    const g = gate(v.module);
    loadVoice(g.importVoice);
    framesBeforeVoice.handleIncomingCall?.({ call: 1 });
    framesBeforeVoice.handleCallSignal?.({ sdp: 'a' });
    framesBeforeVoice.handleCallEnded?.({ call: 1 });
    expect(v.got).toEqual([]);
    g.open();
    await settle();
    expect(g.calls()).toBe(1);
    expect(v.got).toEqual(['incoming {"call":1}', 'call-signal {"sdp":"a"}', 'ended {"call":1}']);
  });

  it('starts a call asked for before it arrived, once it has', async () => {
    const v = fakeVoice();
    const g = gate(v.module);
    loadVoice(g.importVoice);
    voiceOnDemand.getState().startCallWithFriend('7', 'ana');
    g.open();
    await settle();
    expect(v.got).toEqual(['call 7 ana']);
  });

  it('moves a subscriber from the idle store to the real one and redraws it', async () => {
    const v = fakeVoice();
    const g = gate(v.module);
    const seen: unknown[] = [];
    const off = voiceOnDemand.subscribe((s) => seen.push(s.currentCall));
    loadVoice(g.importVoice);
    g.open();
    await settle();
    expect(seen).toEqual([null]);
    v.store.setState({ currentCall: { id: 'c1' } });
    expect(seen).toEqual([null, { id: 'c1' }]);
    expect(voiceOnDemand.getState().currentCall).toEqual({ id: 'c1' });
    off();
    v.store.setState({ currentCall: null });
    expect(seen).toHaveLength(2);
  });

  it('a subscriber gone before the code arrived hears nothing', async () => {
    const v = fakeVoice();
    const g = gate(v.module);
    const seen: unknown[] = [];
    voiceOnDemand.subscribe((s) => seen.push(s))();
    loadVoice(g.importVoice);
    g.open();
    await settle();
    v.store.setState({ isCallActive: true });
    expect(seen).toEqual([]);
  });

  it('fetches again on the next use after a failed fetch', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const v = fakeVoice();
    const first = gate(v.module);
    await expect(Promise.all([loadVoice(first.importVoice), Promise.resolve().then(() => first.fail(new Error('offline')))])).rejects.toThrow('offline');
    expect(error).toHaveBeenCalledWith('[Voice] Failed to load the voice code:', expect.any(Error));
    const second = gate(v.module);
    const again = loadVoice(second.importVoice);
    second.open();
    await expect(again).resolves.toBe(v.module);
    expect(loadedVoice()).toBe(v.module);
    error.mockRestore();
  });
});
