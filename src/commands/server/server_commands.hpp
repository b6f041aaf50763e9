// The administration and server-tool commands: the administrator check, the
// build manifest (generate, save, and its two pickers), its deployment over
// FTP, the changelog, and
// the fixed server and account answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "state/config.hpp"
#include "state/app_state.hpp"
#include "shell/command_table.hpp"

namespace vyr::commands::server {

inline constexpr const char* kAccessDenied = "Access denied: Admin privileges required";
// Where changelog.json is served; VYR_CHANGELOG_URL overrides it (same
// rules as the other base addresses).
inline constexpr const char* kDefaultChangelogUrl = app::kDefaultChangelogUrl;

// Bounds of the backend and CDN requests made here.
inline constexpr std::chrono::milliseconds kConnectTimeout{5'000};
inline constexpr std::chrono::milliseconds kRequestTimeout{15'000};

// Asks the backend whether the signed-in user is an administrator. Waits up
// to about 300 ms for a sign-in; every failure answers false.
rt::Task<bool> verify_admin_access(app::AppState& state);

// check_admin_access, generate_manifest, save_manifest,
// select_source_folder, select_manifest_save_location, fetch_changelog,
// get_server_info, test_backend_connection, get_account_details,
// get_ftp_credentials, deploy_build (administrators only).
void register_server_commands(shell::CommandTable& table);

}  // namespace vyr::commands::server
