// The launcher's own updates: asking the CDN's latest.json whether a newer
// version exists, letting go of overlays and the game monitor before an
// update, and the install command, which reports its steps and then fails:
// installing is disabled in this version.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "custom_updater/update_records.hpp"
#include "net/http_client.hpp"
#include "overlay_window/overlay_registry.hpp"
#include "process_monitor/process_monitor.hpp"
#include "runtime/runtime.hpp"
#include "shell/result.hpp"
#include "shell/shell.hpp"

namespace vyr::updater {

// The key of latest.json's `platforms` entry for the system this launcher
// was built for: "<os>-<arch>", as the file's keys are written.
#if defined(_WIN32)
#define VYR_UPDATE_OS "windows"
#elif defined(__APPLE__)
#define VYR_UPDATE_OS "darwin"
#else
#define VYR_UPDATE_OS "linux"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define VYR_UPDATE_ARCH "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VYR_UPDATE_ARCH "aarch64"
#elif defined(__i386__) || defined(_M_IX86)
#define VYR_UPDATE_ARCH "i686"
#elif defined(__arm__)
#define VYR_UPDATE_ARCH "armv7"
#else
#error "no update platform key for this architecture"
#endif
inline constexpr const char* kPlatformKey = VYR_UPDATE_OS "-" VYR_UPDATE_ARCH;
inline constexpr const char* kDisabledText =
    "Updater functionality temporarily disabled during the web-view shell's move to its second major version; "
    "updates return after that migration";

// True when `latest` is newer than `current`. A leading "v" is dropped; two
// semantic versions compare by semantic-version precedence (a pre-release
// ranks below its release, identifiers compare numerically where numeric);
// anything else falls back to comparing the dot-separated numbers, skipping
// parts that are not numbers.
bool is_newer_version(std::string_view current, std::string_view latest);

// The kind an update check's rejection carries beside its text when the
// update server's certificate is not trusted; the page tells it by that.
inline constexpr std::string_view kCertificateUntrusted = "certificate_untrusted";

// The largest latest.json read, counted after decoding.
inline constexpr std::uint64_t kLatestMaxBytes = 16u << 20;

// Fetches `cdn_base`/latest.json (asking for it compressed) and answers
// whether `current_version` is behind it. Errors are the texts the update
// dialog logs.
rt::Task<shell::Result<UpdateCheckResult>> check_for_updates(std::shared_ptr<net::HttpClient> client,
                                                             std::string cdn_base, std::string current_version);

// Closes every registered overlay window and stops the game monitor, tells
// every window ("updater-preparing"), then waits a second. Never fails.
// `game_monitor` may be null (no monitor was built).
rt::Task<void> prepare_update(overlay::OverlayRegistry& overlays, monitor::ProcessMonitor* game_monitor,
                              shell::Shell& app);

}  // namespace vyr::updater
