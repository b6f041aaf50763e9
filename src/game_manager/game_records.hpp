// Results and event payloads of the game-files commands; written only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace vyr {

// One entry of a validation's error list beside its kind, which the page
// reads instead of the text: "unsafe" and "name_too_long" (a refused manifest
// path), "damaged" (a size or content other than the manifest's),
// "not_found" (no game folder), "failed" (a file that could not be looked at
// or read). `file` is the manifest path as it may be shown, empty when none;
// `text` is the entry of the error list, unchanged.
struct ValidationFailure {
  std::string file;
  std::string kind;
  std::string text;

  bool operator==(const ValidationFailure&) const = default;
};
VYR_JSON_RECORD(ValidationFailure, file, kind, text)

// Result of validate_game_files and deep_validate_game_files.
struct ValidationResult {
  bool valid = false;
  std::vector<std::string> missing_files;
  std::vector<std::string> corrupted_files;
  std::uint64_t total_files_to_download = 0;
  std::uint64_t total_download_size = 0;
  bool has_game_files = false;
  std::vector<std::string> validation_errors;
  // Each entry of validation_errors with its kind, in the same order.
  std::vector<ValidationFailure> validation_failures;
  std::vector<std::string> critical_files_missing;
  std::vector<std::string> optional_files_missing;
  std::uint64_t validation_time_ms = 0;
  std::uint64_t files_checked = 0;
  float integrity_score = 0.0f;  // 32-bit on purpose: written in its own shortest form

  bool operator==(const ValidationResult&) const = default;
};
VYR_JSON_RECORD(ValidationResult, valid, missing_files, corrupted_files, total_files_to_download, total_download_size,
                has_game_files, validation_errors, validation_failures, critical_files_missing, optional_files_missing,
                validation_time_ms, files_checked, integrity_score)

// Payload of "download_progress".
struct DownloadProgress {
  std::string file_name;
  std::uint64_t current_file = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t total_bytes = 0;
  double percentage = 0.0;
  double speed_mbps = 0.0;  // MiB/s
  // Files finished per second over the same few seconds as the speed: with
  // many small files the bytes say little.
  double files_per_second = 0.0;
  // The time the rest needs; null until the speed has been measured over a
  // few seconds, and while nothing arrives.
  std::optional<double> seconds_left = {};
  // No byte has arrived for a while: the transfers wait on the server, and
  // a stalled one is resumed.
  bool waiting = false;

  bool operator==(const DownloadProgress&) const = default;
};
VYR_JSON_RECORD(DownloadProgress, file_name, current_file, total_files, bytes_downloaded, total_bytes, percentage,
                speed_mbps, files_per_second, seconds_left, waiting)

// Payload of "validation-progress".
struct ValidationProgress {
  std::string current_file;
  std::uint64_t files_processed = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_processed = 0;
  std::uint64_t total_bytes = 0;
  std::string phase;
  std::vector<std::string> errors;
  std::vector<ValidationFailure> failures;  // each of `errors` with its kind

  bool operator==(const ValidationProgress&) const = default;
};
VYR_JSON_RECORD(ValidationProgress, current_file, files_processed, total_files, bytes_processed, total_bytes, phase,
                errors, failures)

}  // namespace vyr
