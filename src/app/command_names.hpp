// The names of every command of the program, by owning subsystem. This is
// the one list: the table built at start-up may hold only these names, and
// a test reports which of them no module registers yet.
#pragma once

#include <array>
#include <string_view>

namespace vyr::app {

inline constexpr auto kCommandNames = std::to_array<std::string_view>({
    // Application shell and start-up
    "update_splash_progress",
    "close_splashscreen",
    // Settings and desktop integration
    "load_settings",
    "save_settings",
    "set_auto_start",
    "get_auto_start_status",
    "focus_main_window",
    "show_window_from_tray",
    "hide_window_to_tray",
    "bring_window_to_front",
    // Accounts and authentication
    "login",
    "register",
    "refresh_token",
    "sync_auth_context",
    "clear_auth_context",
    "save_credentials",
    "load_credentials",
    "clear_credentials",
    "save_auth_token",
    "load_auth_token",
    "clear_auth_token",
    "has_auth_token",
    "update_battletag",
    "get_token_storage_stats",
    "migrate_old_credentials",
    // Game files and launch
    "launch_game",
    "validate_game_files",
    "deep_validate_game_files",
    "start_download",
    "select_game_folder",
    "get_validation_integrity_score",
    // Social and messaging
    "get_friends",
    "get_friend_requests",
    "get_user_status",
    "search_users_for_friends",
    "send_friend_request",
    "respond_to_friend_request",
    "update_user_status",
    "remove_friend",
    "block_user",
    "broadcast_login_status",
    "send_message",
    "get_conversation",
    "mark_as_read",
    "connect_to_friend_websocket",
    // Notifications
    "init_notification_db",
    "save_notification_to_db",
    "mark_notification_dismissed",
    "mark_notification_clicked",
    "get_notification_history",
    "get_notification_stats",
    "cleanup_notification_history",
    "save_notification_setting",
    "get_notification_setting",
    "export_notification_history",
    // Game monitoring and overlays
    "start_process_monitoring",
    "stop_process_monitoring",
    "get_game_state",
    "is_game_running",
    "is_game_focused",
    "get_game_window_info",
    "create_voice_overlay",
    "create_notification_overlay",
    "toggle_overlay_visibility",
    "set_overlay_click_through",
    "update_overlay_position",
    "set_overlay_z_index",
    "get_overlay_settings",
    "get_overlay_info",
    "get_all_overlay_info",
    "is_overlay_focused",
    "set_overlay_card_rect",
    // Administration and server tools
    "check_admin_access",
    "generate_manifest",
    "save_manifest",
    "deploy_build",
    "select_source_folder",
    "select_manifest_save_location",
    "fetch_changelog",
    "get_server_info",
    "test_backend_connection",
    "get_account_details",
    "get_ftp_credentials",
    // Self-update
    "check_for_updates",
    "prepare_for_update",
    "download_and_install_update",
});

constexpr bool is_command_name(std::string_view name) {
  for (auto n : kCommandNames)
    if (n == name) return true;
  return false;
}

}  // namespace vyr::app
