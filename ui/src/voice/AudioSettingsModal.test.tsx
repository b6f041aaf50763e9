import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { AudioSettingsModalView, modalDeviceLabel, PERMISSION_DENIED_TEXT, PERMISSION_FAILED_TEXT, SELECT_FAILED_TEXT } from './AudioSettingsModal';
import { makeHarness, type Harness } from '../test/voiceFakes';
import { VoiceServicesProvider, type VoiceServices } from './voiceServices';

type Permissions = VoiceServices['permissions'];
const quiet = { log: () => {}, error: () => {} };

function open(h: Harness, permissions: Permissions = { requestMicrophonePermission: vi.fn() }) {
  const onClose = vi.fn();
  const view = render(
    <VoiceServicesProvider services={{ store: h.store, permissions, log: quiet }}>
      <AudioSettingsModalView isOpen onClose={onClose} />
    </VoiceServicesProvider>,
  );
  return { onClose, view };
}

const options = (testId: string) => [...screen.getByTestId(testId).querySelectorAll('option')].map((o) => [o.value, o.textContent]);

describe('the audio settings', () => {
  it('opening lists the devices again, with the defaults first and unnamed devices by their id', async () => {
    const h = makeHarness();
    const devices = [
      { kind: 'audioinput', deviceId: 'abcdefghijkl', label: '' },
      { kind: 'audioinput', deviceId: 'mic-2', label: 'Desk Mic' },
      { kind: 'audiooutput', deviceId: '0123456789', label: '' },
    ] as MediaDeviceInfo[];
    const refresh = vi.spyOn(h.store.getState(), 'refreshDevices').mockImplementation(async () => {
      h.store.setState({ availableInputDevices: devices.slice(0, 2), availableOutputDevices: devices.slice(2) });
    });
    await act(async () => void open(h));
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('dialog').textContent).toContain('Audio Settings');
    expect(options('audio-input-select')).toEqual([
      ['', 'Default Microphone'],
      ['abcdefghijkl', 'Microphone abcdefgh...'],
      ['mic-2', 'Desk Mic'],
    ]);
    expect(options('audio-output-select')).toEqual([
      ['', 'Default Speakers'],
      ['0123456789', 'Speaker 01234567...'],
    ]);
    // Without permission the microphone cannot be chosen.
    expect((screen.getByTestId('audio-input-select') as HTMLSelectElement).disabled).toBe(true);
    expect(screen.getByTestId('audio-permission').textContent).toBe('Not Granted');
    expect(screen.getByText('No active session')).toBeTruthy();
    expect(modalDeviceLabel({ label: 'Named', deviceId: 'x' }, 'Speaker')).toBe('Named');
  });

  it('the permission request: refusals show their text, a grant shows "Granted" and gives the unused stream back', async () => {
    const cases: [string, () => Promise<unknown>, string | null][] = [
      ['a refusal with its reason', async () => ({ granted: false, error: 'Permission denied by user' }), 'Permission denied by user'],
      ['a refusal without one', async () => ({ granted: false }), PERMISSION_DENIED_TEXT],
      ['an exception', async () => Promise.reject(new Error('boom')), PERMISSION_FAILED_TEXT],
      ['a grant', async () => ({ granted: true, stream: {} }), null],
    ];
    for (const [name, answer, shown] of cases) {
      const h = makeHarness();
      const requestMicrophonePermission = vi.fn(answer);
      const { view } = await act(async () => open(h, { requestMicrophonePermission } as unknown as Permissions));
      await act(async () => fireEvent.click(screen.getByText('Request Microphone Permission')));
      expect(requestMicrophonePermission, name).toHaveBeenCalledWith('audio-settings', { showCustomDialog: true, skipIfGranted: false });
      expect(screen.queryByTestId('audio-settings-error')?.textContent ?? null, name).toBe(shown);
      expect(screen.getByTestId('audio-permission').textContent, name).toBe(shown ? 'Not Granted' : 'Granted');
      if (!shown) expect(h.released, name).toBe(1);
      view.unmount();
    }
  });

  it('choosing "Default Microphone" selects the empty id; a failed choice shows its text and keeps the old device', async () => {
    const h = makeHarness();
    h.store.setState({ hasAudioPermission: true, selectedInputDevice: 'mic-1' });
    const select = vi.spyOn(h.store.getState(), 'selectInputDevice');
    await act(async () => void open(h));
    await act(async () => fireEvent.change(screen.getByTestId('audio-input-select'), { target: { value: '' } }));
    expect(select).toHaveBeenCalledWith('');
    expect(h.store.getState().selectedInputDevice).toBeNull();

    h.store.setState({ selectedInputDevice: 'mic-1' });
    h.denyMicrophone = true;
    await act(async () => fireEvent.change(screen.getByTestId('audio-input-select'), { target: { value: 'mic-2' } }));
    expect(screen.getByTestId('audio-settings-error').textContent).toBe(SELECT_FAILED_TEXT);
    expect(h.store.getState().selectedInputDevice).toBe('mic-1');
  });

  it('"Mute" flips mute only; the volumes, the test and Close reach the store', async () => {
    const h = makeHarness();
    h.store.setState({ hasAudioPermission: true });
    const vad = vi.spyOn(h.store.getState(), 'setupVoiceActivityDetection');
    const { onClose } = await act(async () => open(h));
    fireEvent.click(screen.getByText('Mute'));
    expect(h.store.getState()).toMatchObject({ isMuted: true, isDeafened: false });
    expect(screen.getByText('Unmute')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Output volume'), { target: { value: '40' } });
    expect(h.store.getState().outputVolume).toBe(40);
    expect(screen.getByText('Output Volume: 40%')).toBeTruthy();
    fireEvent.click(screen.getByText('Test Microphone'));
    expect(vad).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('Close'));
    fireEvent.click(screen.getByLabelText('Close audio settings'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("the session's connections: state with its colour, stream and audio element", async () => {
    const h = makeHarness();
    await h.store.getState().createSession('Raid');
    const { id } = h.store.getState().currentSession!;
    h.handlers.handleVoiceSignal({
      signal_type: 'ParticipantUpdate',
      session_id: id,
      participant_id: 'user_9_bob',
      data: { action: 'joined', participant: { id: 'user_9_bob', name: 'bob' } },
    });
    h.store.getState().updateParticipant(id, 'user_9_bob', { connectionState: 'connected' });
    await act(async () => void open(h));
    const rows = screen.getAllByTestId('audio-settings-connection');
    expect(rows.map((r) => r.textContent)).toEqual([
      'YouConnection: newStream: ✅ ActiveAudio Element: ❌ None',
      'bobConnection: connectedStream: ❌ NoneAudio Element: ❌ None',
    ]);
    expect(rows[1].querySelector('[data-part="connection-state"]')!.className).toContain('text-green-400');
  });
});
