// Written by vyr-write-wire (src/app/wire_tool) from the native declarations; do not edit.
// bash scripts/write_wire.sh writes it again; the test command fails while it differs.

// --- Commands

export const COMMAND_NAMES = [
  'update_splash_progress',
  'close_splashscreen',
  'load_settings',
  'save_settings',
  'set_auto_start',
  'get_auto_start_status',
  'focus_main_window',
  'show_window_from_tray',
  'hide_window_to_tray',
  'bring_window_to_front',
  'login',
  'register',
  'refresh_token',
  'sync_auth_context',
  'clear_auth_context',
  'save_credentials',
  'load_credentials',
  'clear_credentials',
  'save_auth_token',
  'load_auth_token',
  'clear_auth_token',
  'has_auth_token',
  'update_battletag',
  'get_token_storage_stats',
  'migrate_old_credentials',
  'launch_game',
  'validate_game_files',
  'deep_validate_game_files',
  'start_download',
  'select_game_folder',
  'get_validation_integrity_score',
  'get_friends',
  'get_friend_requests',
  'get_user_status',
  'search_users_for_friends',
  'send_friend_request',
  'respond_to_friend_request',
  'update_user_status',
  'remove_friend',
  'block_user',
  'broadcast_login_status',
  'send_message',
  'get_conversation',
  'mark_as_read',
  'connect_to_friend_websocket',
  'init_notification_db',
  'save_notification_to_db',
  'mark_notification_dismissed',
  'mark_notification_clicked',
  'get_notification_history',
  'get_notification_stats',
  'cleanup_notification_history',
  'save_notification_setting',
  'get_notification_setting',
  'export_notification_history',
  'start_process_monitoring',
  'stop_process_monitoring',
  'get_game_state',
  'is_game_running',
  'is_game_focused',
  'get_game_window_info',
  'create_voice_overlay',
  'create_notification_overlay',
  'toggle_overlay_visibility',
  'set_overlay_click_through',
  'update_overlay_position',
  'set_overlay_z_index',
  'get_overlay_settings',
  'get_overlay_info',
  'get_all_overlay_info',
  'is_overlay_focused',
  'set_overlay_card_rect',
  'check_admin_access',
  'generate_manifest',
  'save_manifest',
  'deploy_build',
  'select_source_folder',
  'select_manifest_save_location',
  'fetch_changelog',
  'get_server_info',
  'test_backend_connection',
  'get_account_details',
  'get_ftp_credentials',
  'check_for_updates',
  'prepare_for_update',
  'download_and_install_update',
] as const;
export type CommandName = (typeof COMMAND_NAMES)[number];

// --- Failure and rejection kinds

/** What went wrong with one file of a download or a check; a game command's rejection may carry one too. */
export const DOWNLOAD_FAILURE_KINDS = ['not_found', 'refused', 'damaged', 'stalled', 'broken_off', 'certificate_untrusted', 'cancelled', 'no_space', 'read_only', 'name_too_long', 'write_failed', 'unsafe', 'busy', 'failed'] as const;
export type DownloadFailureKind = (typeof DOWNLOAD_FAILURE_KINDS)[number];

/** The kinds of a game command's own rejection (a failure of no one file). */
export const GAME_REJECTION_KINDS = ['manifest_unreachable', 'manifest_refused', 'manifest_unreadable', 'manifest_empty', 'bad_folder', 'client_missing', 'client_mismatch'] as const;
export type GameRejectionKind = (typeof GAME_REJECTION_KINDS)[number];

/** A picker closed without a choice. */
export const DIALOG_REJECTION_KINDS = ['cancelled'] as const;
export type DialogRejectionKind = (typeof DIALOG_REJECTION_KINDS)[number];

/** The kind of a rejection of deploy_build whose cause has none of its own (certificate_untrusted). */
export const DEPLOY_REJECTION_KINDS = ['deployment_failed'] as const;
export type DeployRejectionKind = (typeof DEPLOY_REJECTION_KINDS)[number];

/** Every kind a command's rejection may carry beside its text. */
export type RejectionKind = DownloadFailureKind | GameRejectionKind | DialogRejectionKind | DeployRejectionKind;

// --- Records, as their JSON forms

export type AppSettings = {
  game_path?: string | null;
  auto_start?: boolean | null;
  minimize_to_tray?: boolean | null;
  close_to_tray?: boolean | null;
  show_notifications?: boolean | null;
  launch_parameters?: string | null;
  auto_login?: boolean | null;
  remember_password?: boolean | null;
  download_path?: string | null;
  max_download_speed?: number | null;
  parallel_downloads?: number | null;
  verify_files?: boolean | null;
  theme?: string | null;
  language?: string | null;
  font_size?: string | null;
  animations?: boolean | null;
  log_level?: string | null;
  enable_console?: boolean | null;
  hardware_acceleration?: boolean | null;
  auto_update?: boolean | null;
  voice_input_device?: string | null;
  voice_output_device?: string | null;
  voice_input_volume?: number | null;
  voice_output_volume?: number | null;
  voice_echo_cancellation?: boolean | null;
  voice_noise_suppression?: boolean | null;
  voice_automatic_gain_control?: boolean | null;
  notification_theme?: string | null;
  notification_position?: string | null;
  notification_show_in_dnd?: boolean | null;
  notification_sound_enabled?: boolean | null;
  notification_sound_volume?: number | null;
  notification_sound_message?: string | null;
  notification_sound_friend_online?: string | null;
  notification_sound_friend_offline?: string | null;
  notification_sound_call?: string | null;
  notification_sound_general?: string | null;
  notification_duration?: number | null;
  notification_max_count?: number | null;
};

export type LoginRequest = {
  username: string;
  password: string;
};

export type User = {
  id: number;
  username: string;
  email: string;
  expansion?: number | null;
  last_login?: string | null;
  online?: boolean | null;
  role?: string | null;
  battle_tag?: string | null;
};

export type AuthResponse = {
  success: boolean;
  message: string;
  user?: User | null;
  token?: string | null;
};

export type RegisterRequest = {
  username: string;
  email: string;
  password: string;
};

export type UserCredentials = {
  username: string;
  encrypted_password: string;
};

export type UpdateBattleTagRequest = {
  account_id: number;
  new_battle_tag: string;
};

export type ValidationFailure = {
  file: string;
  kind: string;
  text: string;
};

export type ValidationResult = {
  valid: boolean;
  missing_files: string[];
  corrupted_files: string[];
  total_files_to_download: number;
  total_download_size: number;
  has_game_files: boolean;
  validation_errors: string[];
  validation_failures: ValidationFailure[];
  critical_files_missing: string[];
  optional_files_missing: string[];
  validation_time_ms: number;
  files_checked: number;
  integrity_score: number;
};

export type Friend = {
  id: string;
  username: string;
  battle_tag?: string | null;
  status: string;
  last_seen?: string | null;
  is_online: boolean;
};

export type FriendRequest = {
  id: string;
  from_username: string;
  to_username: string;
  message?: string | null;
  created_at: string;
  status: string;
};

export type UserSearchResult = {
  username: string;
  battle_tag?: string | null;
  is_friend: boolean;
  is_blocked: boolean;
};

export type SendFriendRequestRequest = {
  to_username: string;
  message?: string | null;
};

export type RespondToFriendRequestRequest = {
  request_id: string;
  action: string;
};

export type UpdateUserStatusRequest = {
  status: string;
  status_message?: string | null;
};

export type SendMessageRequest = {
  recipient_id: number;
  content: string;
  message_type?: string | null;
};

export type ChatMessage = {
  id: string;
  from_username: string;
  to_username: string;
  content: string;
  timestamp: string;
  read: boolean;
};

export type NotificationRecord = {
  id: string;
  notification_type: string;
  title: string;
  message: string;
  timestamp: string;
  dismissed_at?: string | null;
  clicked_at?: string | null;
  action_taken?: string | null;
  priority: string;
  duration?: number | null;
  sound_played?: string | null;
  metadata?: string | null;
};

export type NotificationHistoryQuery = {
  limit?: number | null;
  start_date?: string | null;
  end_date?: string | null;
  search_query?: string | null;
  notification_type?: string | null;
};

export type NotificationHistoryResult = {
  notifications: NotificationRecord[];
  total_count: number;
  has_more: boolean;
};

export type NotificationStats = {
  total_notifications: number;
  notifications_today: number;
  notifications_this_week: number;
  most_common_type?: string | null;
  average_duration?: number | null;
  click_through_rate: number;
};

export type WindowRect = {
  x: number;
  y: number;
  width: number;
  height: number;
};

export type GameProcessInfo = {
  pid: number;
  name: string;
  is_focused: boolean;
  window_title?: string | null;
  window_handle?: number | null;
  window_rect?: WindowRect | null;
};

export type GameState = {
  is_running: boolean;
  is_focused: boolean;
  process?: GameProcessInfo | null;
  last_update: string;
};

export type OverlayPosition = {
  x: number;
  y: number;
};

export type OverlaySettings = {
  position: OverlayPosition;
  is_visible: boolean;
  is_click_through: boolean;
  opacity: number;
  z_index: number;
};

export type OverlayInfo = {
  id: string;
  settings: OverlaySettings;
  is_created: boolean;
  window_title?: string | null;
};

export type FileInfo = {
  hash: string;
  size: number;
  path: string;
  url: string;
};

export type FileManifest = {
  files: Record<string, FileInfo>;
  version: string;
  total_size: number;
};

export type FtpCredentials = {
  host: string;
  port: number;
  username: string;
  password: string;
};

export type DeploymentResult = {
  success: boolean;
  files_uploaded: number;
  files_deleted: number;
  total_bytes_uploaded: number;
  error?: string | null;
};

export type ServerInfo = {
  name: string;
  status: string;
  players_online: number;
  max_players: number;
  uptime: string;
};

export type AccountDetails = {
  id: number;
  username: string;
  email: string;
  expansion: number;
  last_login?: string | null;
  joindate?: string | null;
  last_ip?: string | null;
  failed_logins: number;
  locked: boolean;
  lock_country?: string | null;
  online: boolean;
  mutetime?: string | null;
  mutereason?: string | null;
  muteby?: string | null;
  locale: number;
  os?: string | null;
};

export type UpdateInfo = {
  version: string;
  notes: string;
  signature: string;
  url: string;
  date: string;
};

export type UpdateCheckResult = {
  available: boolean;
  current_version: string;
  latest_version?: string | null;
  update_info?: UpdateInfo | null;
};

export type ScanProgress = {
  current_file: string;
  files_processed: number;
  total_files: number;
  percentage: number;
  total_size_scanned: number;
};

export type ValidationProgress = {
  current_file: string;
  files_processed: number;
  total_files: number;
  bytes_processed: number;
  total_bytes: number;
  phase: string;
  errors: string[];
  failures: ValidationFailure[];
};

export type DownloadProgress = {
  file_name: string;
  current_file: number;
  total_files: number;
  bytes_downloaded: number;
  total_bytes: number;
  percentage: number;
  speed_mbps: number;
  files_per_second: number;
  seconds_left?: number | null;
  waiting: boolean;
};

export type DeploymentProgress = {
  current_file: string;
  files_uploaded: number;
  total_files: number;
  bytes_uploaded: number;
  total_bytes: number;
  status: string;
  encrypted: boolean;
};

export type UpdateProgress = {
  status: string;
  progress: number;
  message: string;
};

// --- What each command takes (its argument keys as the page sends them) and answers

export interface CommandArgs {
  'update_splash_progress': { progress: number; text: string };
  'close_splashscreen': Record<string, never>;
  'load_settings': Record<string, never>;
  'save_settings': { settings: AppSettings };
  'set_auto_start': { enabled: boolean };
  'get_auto_start_status': Record<string, never>;
  'focus_main_window': Record<string, never>;
  'show_window_from_tray': Record<string, never>;
  'hide_window_to_tray': Record<string, never>;
  'bring_window_to_front': Record<string, never>;
  'login': { request: LoginRequest };
  'register': { request: RegisterRequest };
  'refresh_token': { token: string };
  'sync_auth_context': { user: User; token: string };
  'clear_auth_context': Record<string, never>;
  'save_credentials': { username: string; password: string };
  'load_credentials': Record<string, never>;
  'clear_credentials': Record<string, never>;
  'save_auth_token': { tokenData: string; storageKey: string };
  'load_auth_token': { storageKey: string };
  'clear_auth_token': { storageKey: string };
  'has_auth_token': { storageKey: string };
  'update_battletag': { request: UpdateBattleTagRequest };
  'get_token_storage_stats': Record<string, never>;
  'migrate_old_credentials': Record<string, never>;
  'launch_game': { gamePath: string; launchParameters: string };
  'validate_game_files': { gamePath: string };
  'deep_validate_game_files': { gamePath: string };
  'start_download': { gamePath: string; filesToDownload: string[] };
  'select_game_folder': Record<string, never>;
  'get_validation_integrity_score': { gamePath: string };
  'get_friends': Record<string, never>;
  'get_friend_requests': Record<string, never>;
  'get_user_status': Record<string, never>;
  'search_users_for_friends': { query: string; username?: string };
  'send_friend_request': { request: SendFriendRequestRequest };
  'respond_to_friend_request': { request: RespondToFriendRequestRequest };
  'update_user_status': { request: UpdateUserStatusRequest };
  'remove_friend': { friendId: string; username?: string };
  'block_user': { username: string; userId?: string };
  'broadcast_login_status': Record<string, never>;
  'send_message': { request: SendMessageRequest };
  'get_conversation': { friendId: number; limit?: number | null; offset?: number | null };
  'mark_as_read': { messageId: string };
  'connect_to_friend_websocket': { username: string };
  'init_notification_db': Record<string, never>;
  'save_notification_to_db': { record: NotificationRecord };
  'mark_notification_dismissed': { notificationId: string; dismissedAt: string };
  'mark_notification_clicked': { notificationId: string; clickedAt: string; action?: string | null };
  'get_notification_history': { query: NotificationHistoryQuery };
  'get_notification_stats': Record<string, never>;
  'cleanup_notification_history': { keepCount?: number | null };
  'save_notification_setting': { key: string; value: string };
  'get_notification_setting': { key: string };
  'export_notification_history': { startDate?: string | null; endDate?: string | null };
  'start_process_monitoring': Record<string, never>;
  'stop_process_monitoring': Record<string, never>;
  'get_game_state': Record<string, never>;
  'is_game_running': Record<string, never>;
  'is_game_focused': Record<string, never>;
  'get_game_window_info': Record<string, never>;
  'create_voice_overlay': Record<string, never>;
  'create_notification_overlay': Record<string, never>;
  'toggle_overlay_visibility': { overlayId: string };
  'set_overlay_click_through': { overlayId: string; clickThrough: boolean };
  'update_overlay_position': { overlayId: string; x: number; y: number };
  'set_overlay_z_index': { overlayId: string; zIndex: number };
  'get_overlay_settings': { overlayId: string };
  'get_overlay_info': { overlayId: string };
  'get_all_overlay_info': Record<string, never>;
  'is_overlay_focused': { overlayId: string };
  'set_overlay_card_rect': { overlayId: string; x: number; y: number; width: number; height: number };
  'check_admin_access': Record<string, never>;
  'generate_manifest': { sourcePath: string; version: string; cdnBaseUrl: string; username: string };
  'save_manifest': { manifest: FileManifest; outputPath: string; username: string };
  'deploy_build': { buildId: string; sourcePath: string; manifest: FileManifest; ftpCreds: FtpCredentials; oldManifest?: FileManifest | null };
  'select_source_folder': Record<string, never>;
  'select_manifest_save_location': Record<string, never>;
  'fetch_changelog': Record<string, never>;
  'get_server_info': Record<string, never>;
  'test_backend_connection': Record<string, never>;
  'get_account_details': { username: string };
  'get_ftp_credentials': Record<string, never>;
  'check_for_updates': Record<string, never>;
  'prepare_for_update': Record<string, never>;
  'download_and_install_update': Record<string, never>;
}

export interface CommandResults {
  'update_splash_progress': null;
  'close_splashscreen': null;
  'load_settings': AppSettings;
  'save_settings': null;
  'set_auto_start': null;
  'get_auto_start_status': boolean;
  'focus_main_window': null;
  'show_window_from_tray': null;
  'hide_window_to_tray': null;
  'bring_window_to_front': null;
  'login': AuthResponse;
  'register': AuthResponse;
  'refresh_token': AuthResponse;
  'sync_auth_context': null;
  'clear_auth_context': null;
  'save_credentials': null;
  'load_credentials': UserCredentials;
  'clear_credentials': null;
  'save_auth_token': null;
  'load_auth_token': string;
  'clear_auth_token': null;
  'has_auth_token': boolean;
  'update_battletag': string;
  'get_token_storage_stats': never;
  'migrate_old_credentials': never;
  'launch_game': string;
  'validate_game_files': ValidationResult;
  'deep_validate_game_files': ValidationResult;
  'start_download': null;
  'select_game_folder': string;
  'get_validation_integrity_score': number;
  'get_friends': Friend[];
  'get_friend_requests': FriendRequest[];
  'get_user_status': { status: string; status_message: string | null };
  'search_users_for_friends': UserSearchResult[];
  'send_friend_request': string;
  'respond_to_friend_request': string;
  'update_user_status': string;
  'remove_friend': string;
  'block_user': string;
  'broadcast_login_status': string;
  'send_message': string;
  'get_conversation': ChatMessage[];
  'mark_as_read': string;
  'connect_to_friend_websocket': null;
  'init_notification_db': null;
  'save_notification_to_db': null;
  'mark_notification_dismissed': null;
  'mark_notification_clicked': null;
  'get_notification_history': NotificationHistoryResult;
  'get_notification_stats': NotificationStats;
  'cleanup_notification_history': number;
  'save_notification_setting': null;
  'get_notification_setting': string | null;
  'export_notification_history': string;
  'start_process_monitoring': null;
  'stop_process_monitoring': null;
  'get_game_state': GameState;
  'is_game_running': boolean;
  'is_game_focused': boolean;
  'get_game_window_info': GameProcessInfo | null;
  'create_voice_overlay': null;
  'create_notification_overlay': null;
  'toggle_overlay_visibility': boolean;
  'set_overlay_click_through': null;
  'update_overlay_position': null;
  'set_overlay_z_index': null;
  'get_overlay_settings': OverlaySettings | null;
  'get_overlay_info': OverlayInfo | null;
  'get_all_overlay_info': OverlayInfo[];
  'is_overlay_focused': boolean;
  'set_overlay_card_rect': null;
  'check_admin_access': boolean;
  'generate_manifest': FileManifest;
  'save_manifest': string;
  'deploy_build': DeploymentResult;
  'select_source_folder': string;
  'select_manifest_save_location': string;
  'fetch_changelog': string;
  'get_server_info': ServerInfo;
  'test_backend_connection': string;
  'get_account_details': AccountDetails;
  'get_ftp_credentials': never;
  'check_for_updates': UpdateCheckResult;
  'prepare_for_update': null;
  'download_and_install_update': never;
}

// --- Events from the native side, by name, with their payloads

export const EVENT = {
  SPLASH_PROGRESS: 'splash-progress',
  SCAN_PROGRESS: 'scan_progress',
  VALIDATION_PROGRESS: 'validation-progress',
  DOWNLOAD_PROGRESS: 'download_progress',
  DOWNLOAD_COMPLETE: 'download_complete',
  LAUNCH_STATUS: 'launch_status',
  DEPLOYMENT_PROGRESS: 'deployment-progress',
  UPDATE_PROGRESS: 'update-progress',
  UPDATER_PREPARING: 'updater-preparing',
  GAME_STATE_CHANGED: 'game-state-changed',
  NOTIFICATION_HISTORY_REPLACED: 'notification-history-replaced',
  FRIEND_UPDATE: 'friend-update',
} as const;

export interface EventPayloads {
  'splash-progress': { progress: number | null; text: string };
  'scan_progress': ScanProgress;
  'validation-progress': ValidationProgress;
  'download_progress': DownloadProgress;
  'download_complete': { errors: string[]; failures: { file: string; kind: DownloadFailureKind; text: string }[]; files_downloaded: number; message: string; success: boolean; total_bytes: number; total_files: number };
  'launch_status': { message: string; reason?: GameRejectionKind | DownloadFailureKind; status: string };
  'deployment-progress': DeploymentProgress;
  'update-progress': UpdateProgress;
  'updater-preparing': null;
  'game-state-changed': GameState;
  'notification-history-replaced': { error: string; kept_as: string; path: string };
  'friend-update': unknown;
}
export type EventName = keyof EventPayloads;
