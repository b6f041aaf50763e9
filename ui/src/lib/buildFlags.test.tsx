import { act, render, screen } from '@testing-library/react';
import { CallCard } from '../voice/CallCard';
import { AudioSettingsModalView } from '../voice/AudioSettingsModal';
import { VoiceServicesProvider } from '../voice/voiceServices';
import { makeHarness } from '../test/voiceFakes';
import { showsDeveloperTools } from './buildFlags';

afterEach(() => vi.unstubAllEnvs());

describe('debug buttons', () => {
  it.each([
    ['a development build', true, 2],
    ['a player build', false, 0],
  ])('in %s', async (_name, dev, shown) => {
    vi.stubEnv('DEV', dev);
    expect(showsDeveloperTools()).toBe(dev);
    const h = makeHarness();
    render(<CallCard store={h.store} />);
    // The card comes once the friends list has said the caller is a friend.
    await act(async () => {
      h.handlers.handleIncomingCall({ call_id: 'c1', caller_id: '9', callee_id: '7', caller_name: 'bob' });
      await h.settle();
    });
    act(() => screen.getByLabelText('Call settings').click());
    vi.spyOn(h.store.getState(), 'refreshDevices').mockResolvedValue(undefined);
    await act(
      async () =>
        void render(
          <VoiceServicesProvider services={{ store: h.store, permissions: { requestMicrophonePermission: vi.fn() }, log: { log: () => {}, error: () => {} } }}>
            <AudioSettingsModalView isOpen onClose={() => undefined} />
          </VoiceServicesProvider>,
        ),
    );
    expect(screen.queryAllByText(/Debug Audio/)).toHaveLength(shown);
    expect(screen.queryAllByText('Debug Tools')).toHaveLength(shown / 2);
  });
});
