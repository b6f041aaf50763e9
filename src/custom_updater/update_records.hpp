// Records of the self-update: latest.json as read, the result of
// check_for_updates and the "update-progress" payload.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vyr {

// One platform's entry of latest.json.
struct PlatformInfo {
  std::string signature;
  std::string url;

  bool operator==(const PlatformInfo&) const = default;
};
VYR_JSON_RECORD(PlatformInfo, signature, url)

// The body of latest.json. pub_date stays a plain string.
struct UpdateManifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::map<std::string, PlatformInfo> platforms;

  bool operator==(const UpdateManifest&) const = default;
};
VYR_JSON_RECORD(UpdateManifest, version, notes, pub_date, platforms)

// Nested as `update_info` of UpdateCheckResult; written only. `date` is
// required and always written.
struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string signature;
  std::string url;
  std::string date;

  bool operator==(const UpdateInfo&) const = default;
};
VYR_JSON_RECORD(UpdateInfo, version, notes, signature, url, date)

// Result of check_for_updates; written only.
struct UpdateCheckResult {
  bool available = false;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<UpdateInfo> update_info;

  bool operator==(const UpdateCheckResult&) const = default;
};
VYR_JSON_RECORD(UpdateCheckResult, available, current_version, latest_version, update_info)

// Payload of "update-progress"; keys in declared order, not sorted.
struct UpdateProgress {
  std::string status;
  double progress = 0.0;
  std::string message;

  bool operator==(const UpdateProgress&) const = default;
};
VYR_JSON_RECORD(UpdateProgress, status, progress, message)

}  // namespace vyr
