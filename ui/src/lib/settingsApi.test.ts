import { DEFAULT_APP_SETTINGS, settingsApi } from './settingsApi';
import { installMockShell, uninstallMockShell } from './bridge-mock';

// The native defaults in their compact form, as `load_settings` writes them.
const NATIVE_DEFAULTS =
  '{"game_path":null,"auto_start":true,"minimize_to_tray":false,"close_to_tray":true,"show_notifications":true,' +
  '"launch_parameters":"","auto_login":false,"remember_password":true,"download_path":"","max_download_speed":0,' +
  '"parallel_downloads":4,"verify_files":true,"theme":"dark","language":"en","font_size":"medium","animations":true,' +
  '"log_level":"info","enable_console":false,"hardware_acceleration":true,"auto_update":true,"voice_input_device":null,' +
  '"voice_output_device":null,"voice_input_volume":80,"voice_output_volume":80,"voice_echo_cancellation":true,' +
  '"voice_noise_suppression":true,"voice_automatic_gain_control":true,"notification_theme":"default",' +
  '"notification_position":"bottom-right","notification_show_in_dnd":false,"notification_sound_enabled":true,' +
  '"notification_sound_volume":70,"notification_sound_message":"message","notification_sound_friend_online":"friend_online",' +
  '"notification_sound_friend_offline":"friend_offline","notification_sound_call":"call","notification_sound_general":"general",' +
  '"notification_duration":5000,"notification_max_count":3}';

describe('DEFAULT_APP_SETTINGS', () => {
  it('holds the 39 native keys in order with the same defaults', () => {
    const native = JSON.parse(NATIVE_DEFAULTS) as Record<string, unknown>;
    expect(Object.keys(DEFAULT_APP_SETTINGS)).toEqual(Object.keys(native));
    for (const [key, value] of Object.entries(native)) {
      expect([key, (DEFAULT_APP_SETTINGS as Record<string, unknown>)[key] ?? null]).toEqual([key, value]);
    }
  });

  it('leaves the three fields without a default out of the JSON it is sent as', () => {
    const sent = JSON.parse(JSON.stringify(DEFAULT_APP_SETTINGS)) as Record<string, unknown>;
    expect(Object.keys(sent)).toHaveLength(36);
    expect(sent).not.toHaveProperty('game_path');
    expect(sent).not.toHaveProperty('voice_input_device');
    expect(sent).not.toHaveProperty('voice_output_device');
  });
});

describe('settingsApi', () => {
  afterEach(() => uninstallMockShell());

  it('invokes the settings commands with their argument keys', async () => {
    const mock = installMockShell({ settings: { theme: 'light' } });
    const record = await settingsApi.loadSettings();
    expect(record.theme).toBe('light');
    expect(record.game_path).toBeNull();
    await settingsApi.saveSettings({ ...record, theme: 'auto' });
    mock.handle('set_auto_start', () => null);
    await settingsApi.setAutoStart(false);
    expect(mock.calls.map((c) => [c.cmd, Object.keys(c.args)])).toEqual([
      ['load_settings', []],
      ['save_settings', ['settings']],
      ['set_auto_start', ['enabled']],
    ]);
    expect(mock.settings.theme).toBe('auto');
  });

  it('passes every successful save on to its listeners, and no failed one', async () => {
    const mock = installMockShell({ settings: {} });
    const seen: Array<string | null | undefined> = [];
    const off = settingsApi.onSaved((s) => seen.push(s.game_path));
    await settingsApi.saveSettings({ game_path: '/games/a' });
    mock.handle('save_settings', () => {
      throw 'Failed to save settings: No space left on device';
    });
    await expect(settingsApi.saveSettings({ game_path: '/games/b' })).rejects.toBe('Failed to save settings: No space left on device');
    off();
    mock.handle('save_settings', () => null);
    await settingsApi.saveSettings({ game_path: '/games/c' });
    expect(seen).toEqual(['/games/a']);
  });
});
