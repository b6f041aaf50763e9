// The application configuration of the launcher, as one record in code.
//
// Fixed at build time except the peers' base addresses, which the
// environment may override (for tests and the local demo):
//   VYR_BACKEND_URL  backend base address (https; http only on loopback),
//                    no trailing slash needed; the page's WebSocket endpoint
//                    and the content security policy follow it.
//   VYR_CDN_URL      content delivery base address (same rule); the
//                    updater endpoint follows it.
//   VYR_CHANGELOG_URL  where changelog.json is served (same rule).
//   VYR_CHANGELOG_URL  where changelog.json is served (same rule).
//   VYR_CA_FILE      a PEM file of CA certificates the native HTTP and
//                    WebSocket clients trust besides the system store (test
//                    and demo CAs); verification itself stays on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/app_config.hpp"
#include "shell/result.hpp"

namespace vyr::app {

inline constexpr const char* kProductName = "VyR Launcher";
inline constexpr const char* kVersion = "0.2.71";
inline constexpr const char* kIdentifier = "com.brimvale.vyr-launcher";
inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kSplashLabel = "splashscreen";

inline constexpr const char* kDefaultBackendUrl = "https://api.brimvale.com:8080";
inline constexpr const char* kDefaultCdnUrl = "https://cdn.brimvale.com";
inline constexpr const char* kDefaultChangelogUrl = "https://changelog.brimvale.com";
inline constexpr const char* kFontStylesheetHost = "https://fonts.googleapis.com";
inline constexpr const char* kFontFileHost = "https://fonts.gstatic.com";
// The origin the shell's bridge serves pages and calls from.
inline constexpr const char* kShellIpcOrigin = "vyr://localhost";
// Base64 of the updater's public-key file (comment line and key line).
inline constexpr const char* kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEU0QkUxQjhDNEY1RjNBRjAKUldUd09sOVBqQnUr"
    "NUo3YUE2WElMYjQvMFVLRDhWZlkwVm0zWHFBMlBPT1NVb0JKNkJJTSt2Y0wK";

// Reads one environment variable; a seam for tests.
using EnvLookup = std::function<std::optional<std::string>(const std::string& key)>;
EnvLookup process_env_lookup();

// Checks a base address strictly and drops trailing slashes: https anywhere,
// http only for loopback hosts (127.0.0.1, localhost, [::1]); a host name or
// address, an optional numeric port, an optional path of plain characters;
// no user part, query or fragment. Nothing in an accepted address can split
// the content security policy. The error names the variable.
shell::Result<std::string> normalize_base_url(const std::string& name, const std::string& url);

// Builds the configuration, applying the environment overrides. Fails when
// an override is not an acceptable base address.
shell::Result<shell::AppConfig> build_app_config(const EnvLookup& env = process_env_lookup());

}  // namespace vyr::app
