// Small records shared by the JSON tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/json.hpp"

namespace vyr::json::test {

// Plain structs that VYR_JSON_RECORD ties to JSON members for the tests to read and write. The
// order of the names in the macro matters: members are written in it, and a record given as an
// array is read by it. Struct names and field counts appear in expected error texts, so changing
// them breaks those tests. Defaulted comparisons let round-trip tests compare whole records.
struct UserCredentials {
  std::string username;
  std::string password;
  bool operator==(const UserCredentials&) const = default;
};
VYR_JSON_RECORD(UserCredentials, username, password)

// A few fields of the settings record, enough for its failure texts.
struct AppSettings {
  std::optional<std::string> theme;
  std::optional<bool> auto_start;
  std::optional<std::uint32_t> max_download_speed;
  std::optional<std::string> game_path;
};
VYR_JSON_RECORD(AppSettings, theme, auto_start, max_download_speed, game_path)

struct FileInfo {
  std::string hash;
  std::uint64_t size = 0;
  std::string path;
  std::string url;
  bool operator==(const FileInfo&) const = default;
};
VYR_JSON_RECORD(FileInfo, hash, size, path, url)

struct FileManifest {
  // Iteration order is not fixed, so the text of a manifest with several files is not either.
  std::unordered_map<std::string, FileInfo> files;
  std::string version;
  std::uint64_t total_size = 0;
  bool operator==(const FileManifest&) const = default;
};
VYR_JSON_RECORD(FileManifest, files, version, total_size)

struct Ints {
  std::optional<std::uint8_t> u8;
  std::optional<std::uint16_t> u16;
  std::optional<std::uint32_t> u32;
  std::optional<std::uint64_t> u64;
  std::optional<std::int32_t> i32;
  std::optional<std::int64_t> i64;
};
VYR_JSON_RECORD(Ints, u8, u16, u32, u64, i32, i64)

struct Nested {
  std::optional<UserCredentials> user;
  std::vector<std::string> tags;
  std::map<std::string, std::int32_t> counts;
  std::optional<Value> data;
  std::string type_;
};
// The last field is written and read as "type"; the pair gives the member first and its JSON name
// second.
VYR_JSON_RECORD(Nested, user, tags, counts, data, (type_, "type"))

struct Timed {
  DateTime timestamp;
  std::optional<DateTime> read_at;
};
VYR_JSON_RECORD(Timed, timestamp, read_at)

// Payload written only, with floats of both widths.
struct Progress {
  std::string status;
  double progress = 0;
  std::string message;
  float integrity_score = 0;
  std::optional<double> average;
};
VYR_JSON_RECORD(Progress, status, progress, message, integrity_score, average)

}  // namespace vyr::json::test
