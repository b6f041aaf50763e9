import { invoke } from './bridge';
import { log } from './log';
import type { AppSettings } from './wire';

// The settings record as the native side reads and writes it. Every field is
// optional; `load_settings` reports an absent value as null.
export type { AppSettings } from './wire';

// Same defaults as the native side, key for key and in its order. The three
// fields without a default are present but undefined, so they are left out of
// the JSON sent to `save_settings` and read there as absent.
export const DEFAULT_APP_SETTINGS: Readonly<AppSettings> = Object.freeze({
  game_path: undefined,
  auto_start: true,
  minimize_to_tray: false,
  close_to_tray: true,
  show_notifications: true,
  launch_parameters: '',
  auto_login: false,
  remember_password: true,
  download_path: '',
  max_download_speed: 0,
  parallel_downloads: 4,
  verify_files: true,
  theme: 'dark',
  language: 'en',
  font_size: 'medium',
  animations: true,
  log_level: 'info',
  enable_console: false,
  hardware_acceleration: true,
  auto_update: true,
  voice_input_device: undefined,
  voice_output_device: undefined,
  voice_input_volume: 80,
  voice_output_volume: 80,
  voice_echo_cancellation: true,
  voice_noise_suppression: true,
  voice_automatic_gain_control: true,
  notification_theme: 'default',
  notification_position: 'bottom-right',
  notification_show_in_dnd: false,
  notification_sound_enabled: true,
  notification_sound_volume: 70,
  notification_sound_message: 'message',
  notification_sound_friend_online: 'friend_online',
  notification_sound_friend_offline: 'friend_offline',
  notification_sound_call: 'call',
  notification_sound_general: 'general',
  notification_duration: 5000,
  notification_max_count: 3,
});

type SavedListener = (settings: AppSettings) => void;
const savedListeners = new Set<SavedListener>();

export const settingsApi = {
  loadSettings(): Promise<AppSettings> {
    return invoke('load_settings');
  },
  async saveSettings(settings: AppSettings): Promise<null> {
    const answer = await invoke('save_settings', { settings });
    // Pages that show a stored value (the home page's game folder) follow a
    // save made anywhere else at once, not at their next start.
    for (const l of [...savedListeners]) {
      try {
        l(settings);
      } catch (e) {
        log.error('Failed to pass on saved settings:', e);
      }
    }
    return answer;
  },
  /** Calls `listener` with every record saved successfully; returns the unsubscribe. */
  onSaved(listener: SavedListener): () => void {
    savedListeners.add(listener);
    return () => void savedListeners.delete(listener);
  },
  getAutoStartStatus(): Promise<boolean> {
    return invoke('get_auto_start_status');
  },
  setAutoStart(enabled: boolean): Promise<null> {
    return invoke('set_auto_start', { enabled });
  },
};
