import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CallCard, deviceLabel } from './CallCard';
import { FakePeerConnection, last, makeHarness } from '../test/voiceFakes';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-05-01T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

const buttons = () => screen.queryAllByRole('button').map((b) => b.getAttribute('aria-label') ?? b.textContent);

describe('the call card', () => {
  it('shows the call by its state, its time once its connection is up, and goes with the call', async () => {
    // Time-outs past the 65 s the clock is shown at.
    const h = makeHarness({ timings: { ringTimeoutMs: 120_000, disconnectGraceMs: 10_000 } });
    render(<CallCard store={h.store} />);
    expect(screen.queryByTestId('call-card')).toBeNull();

    // The card comes once the friends list has said the caller is a friend.
    await act(async () => {
      h.handlers.handleIncomingCall({ call_id: 'c1', caller_id: '9', callee_id: '7', caller_name: 'bob' });
      await h.settle();
    });
    expect(screen.getByTestId('call-friend').textContent).toBe('bob');
    expect(screen.getByText('B')).toBeTruthy();
    expect(screen.getByTestId('call-status').textContent).toBe('Incoming call...');
    expect(buttons()).toEqual(['Call settings', 'Minimise call window', 'Accept call', 'Decline call']);

    act(() => screen.getByLabelText('Accept call').click());
    expect(h.sent.map((f) => f.type)).toEqual(['call_accept']);
    // Answered, but nobody is there until the connection comes up: no running time.
    expect(screen.getByTestId('call-status').textContent).toBe('Connecting...');
    expect(buttons().slice(2)).toEqual(['Mute', 'Deafen', 'End call']);
    await act(async () => {
      h.handlers.handleCallSignal({ call_id: 'c1', caller_id: '9', callee_id: '7', webrtc_offer: { type: 'offer', sdp: 'v=0' } });
      await h.settle();
    });
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(screen.getByTestId('call-status').textContent).toBe('Connecting...');
    act(() => last(FakePeerConnection.all)!.becomes('connected'));
    expect(screen.getByTestId('call-status').textContent).toBe('00:00');
    await act(async () => vi.advanceTimersByTimeAsync(65_000));
    expect(screen.getByTestId('call-status').textContent).toBe('01:05');

    act(() => screen.getByLabelText('Mute').click());
    expect(screen.getByLabelText('Unmute').getAttribute('aria-pressed')).toBe('true');

    act(() => screen.getByLabelText('End call').click());
    expect(h.sent.map((f) => f.type)).toContain('call_end');
    expect(screen.getByTestId('call-status').textContent).toBe('Call ended');
    expect(buttons()).toEqual(['Call settings', 'Minimise call window']);
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(screen.queryByTestId('call-card')).toBeNull();
  });

  it('an outgoing call says "Calling..."; minimising hides the body; settings show volumes and devices', async () => {
    const h = makeHarness();
    h.store.setState({
      availableInputDevices: [{ deviceId: 'abcdef0123456789', label: '', kind: 'audioinput' } as MediaDeviceInfo],
      availableOutputDevices: [{ deviceId: 'spk-1', label: 'Desk speakers', kind: 'audiooutput' } as MediaDeviceInfo],
    });
    render(<CallCard store={h.store} />);
    act(() => h.store.getState().startCall('9', 'bob'));
    expect(screen.getByTestId('call-status').textContent).toBe('Calling...');
    act(() => screen.getByLabelText('Minimise call window').click());
    expect(buttons()).toEqual(['Call settings', 'Restore call window']);
    act(() => screen.getByLabelText('Restore call window').click());
    act(() => screen.getByLabelText('Call settings').click());
    expect(screen.getByText('Input Volume: 50%')).toBeTruthy();
    expect(screen.getByText('Output Volume: 50%')).toBeTruthy();
    expect(screen.getByRole('option', { name: 'Microphone abcdef01' })).toBeTruthy();
    expect(screen.getByRole('option', { name: 'Desk speakers' })).toBeTruthy();
    expect(screen.getByRole('option', { name: 'Select input device' })).toBeTruthy();
    const [input] = screen.getAllByRole('slider');
    fireEvent.change(input, { target: { value: '70' } });
    expect(h.store.getState().inputVolume).toBe(70);
    expect(screen.getByText('Input Volume: 70%')).toBeTruthy();
    expect(screen.getByText('🔍 Debug Audio (Check Console)')).toBeTruthy();
  });

  it('labels devices without a name by kind and id', () => {
    expect(deviceLabel({ label: '', deviceId: '0123456789abcdef' }, 'Microphone')).toBe('Microphone 01234567');
    expect(deviceLabel({ label: 'USB', deviceId: 'x' }, 'Speaker')).toBe('USB');
  });
});

describe('a side without a microphone', () => {
  it('says so on its own card, shows its microphone off, and tells the friend with its offer or answer', async () => {
    for (const role of ['caller', 'callee'] as const) {
      const h = makeHarness();
      h.denyMicrophone = true;
      const { unmount } = render(<CallCard store={h.store} />);
      await act(async () => {
        if (role === 'caller') h.store.getState().startCallWithFriend('9', 'bob');
        else h.handlers.handleIncomingCall({ call_id: 'c1', caller_id: '9', callee_id: '7', caller_name: 'bob' });
        await h.settle();
      });
      // Before the microphone is known nothing is said.
      if (role === 'callee') {
        expect(screen.queryByTestId('call-mic-note')).toBeNull();
        await act(async () => {
          screen.getByLabelText('Accept call').click();
          h.handlers.handleCallSignal({ call_id: 'c1', caller_id: '9', callee_id: '7', webrtc_offer: { type: 'offer', sdp: 'v=0' } });
          await h.settle();
        });
      }
      expect(screen.getByTestId('call-mic-note').textContent).toBe('No microphone: bob cannot hear you. To be heard, allow the microphone and call again.');
      const control = screen.getByLabelText('No microphone') as HTMLButtonElement;
      expect(control.disabled).toBe(true);
      expect(screen.queryByLabelText('Mute')).toBeNull();
      const told = h.sent.filter((f) => f.type === 'call_signal').map((f) => f.data as Record<string, unknown>);
      expect(told.find((d) => d.webrtc_offer || d.webrtc_answer)).toMatchObject({
        has_microphone: false,
        [role === 'caller' ? 'webrtc_offer' : 'webrtc_answer']: expect.anything(),
      });
      unmount();
    }
  });

  it("the friend's card says the friend cannot be heard, already while it rings; a peer that says nothing shows nothing", async () => {
    const offer = (extra: Record<string, unknown>) => ({
      call_id: 'c1',
      caller_id: '9',
      callee_id: '7',
      caller_name: 'bob',
      webrtc_offer: { type: 'offer', sdp: 'v=0' },
      ...extra,
    });
    for (const [extra, shown] of [
      [{ has_microphone: false }, true],
      [{ has_microphone: true }, false],
      [{}, false],
    ] as const) {
      const h = makeHarness();
      const { unmount } = render(<CallCard store={h.store} />);
      await act(async () => {
        h.handlers.handleIncomingCall({ call_id: 'c1', caller_id: '9', callee_id: '7', caller_name: 'bob' });
        h.handlers.handleCallSignal(offer(extra));
        await h.settle();
      });
      expect(screen.getByTestId('call-status').textContent).toBe('Incoming call...');
      expect(screen.queryByTestId('call-mic-note')?.textContent ?? null).toBe(shown ? 'bob has no microphone: you cannot hear them.' : null);
      unmount();
    }
  });
});

describe('the call card beside the friends panel', () => {
  it('stands left of the open panel and goes back to the corner when it closes', async () => {
    const h = makeHarness();
    const view = render(<CallCard store={h.store} besideFriendsPanel />);
    await act(async () => {
      h.store.getState().startCallWithFriend('9', 'bob');
      await h.settle();
    });
    expect(screen.getByTestId('call-card').style.right).toBe('336px');
    view.rerender(<CallCard store={h.store} besideFriendsPanel={false} />);
    expect(screen.getByTestId('call-card').style.right).toBe('');
  });
});
