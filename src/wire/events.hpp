// Every event the native side sends to the page, by name, with the form of
// its payload. This is the one list: emitters name their event from here
// (never a string of their own), and the page's declarations of the events
// are written from it (app/wire_tool), so a name or a payload changed here
// changes on both sides at once.
//
// A payload is either a record (declared with VYR_JSON_RECORD beside the
// module that owns it; only named here, so this floor includes none of them)
// or an object assembled in place, whose form is stated beside the name as
// the page declares it.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "shell/shell.hpp"

namespace vyr {
struct ScanProgress;
struct ValidationProgress;
struct DownloadProgress;
struct DeploymentProgress;
struct UpdateProgress;
namespace monitor {
struct GameState;
}
}  // namespace vyr

namespace vyr::wire {

// The payload of an event assembled in place: `form` is its type as the
// page declares it.
struct InPlace {};

template <class Payload>
struct Event {
  std::string_view name;
  std::string_view form = {};  // InPlace only
};

inline constexpr Event<InPlace> kSplashProgress{"splash-progress", "{ progress: number | null; text: string }"};
inline constexpr Event<ScanProgress> kScanProgress{"scan_progress"};
inline constexpr Event<ValidationProgress> kValidationProgress{"validation-progress"};
inline constexpr Event<DownloadProgress> kDownloadProgress{"download_progress"};
// `failures`: each failed file beside its kind (DownloadFailureKind); `errors`: their texts alone.
inline constexpr Event<InPlace> kDownloadComplete{
    "download_complete",
    "{ errors: string[]; failures: { file: string; kind: DownloadFailureKind; text: string }[]; "
    "files_downloaded: number; message: string; success: boolean; total_bytes: number; total_files: number }"};
// `reason`: the kind of an "error", only when it has one.
inline constexpr Event<InPlace> kLaunchStatus{"launch_status",
                                              "{ message: string; reason?: GameRejectionKind | DownloadFailureKind; "
                                              "status: string }"};
inline constexpr Event<DeploymentProgress> kDeploymentProgress{"deployment-progress"};
inline constexpr Event<UpdateProgress> kUpdateProgress{"update-progress"};
inline constexpr Event<InPlace> kUpdaterPreparing{"updater-preparing", "null"};
inline constexpr Event<monitor::GameState> kGameStateChanged{"game-state-changed"};
// A damaged notifications.db was kept aside under `kept_as` and a new one started.
inline constexpr Event<InPlace> kNotificationHistoryReplaced{"notification-history-replaced",
                                                             "{ error: string; kept_as: string; path: string }"};
// The friends socket's text frames, handed on as parsed.
inline constexpr Event<InPlace> kFriendUpdate{"friend-update", "unknown"};

// Sends a record payload; the event's payload type is checked here.
template <class Payload, class Given>
  requires std::same_as<Payload, Given> shell::Status emit(shell::Shell& app, const Event<Payload>& event,
                                                           const Given& payload) {
    return app.emit(event.name, json::write_compact(payload));
  }

// Sends a payload assembled in place (compact JSON text).
inline shell::Status emit(shell::Shell& app, const Event<InPlace>& event, std::string payload_json) {
  return app.emit(event.name, std::move(payload_json));
}

}  // namespace vyr::wire
