// Downloads of game files: four transfers at a time, each streamed into a
// part file beside its destination while SHA-256 runs over the bytes as
// they arrive. A file replaces what is on disk only when its size and
// digest match the manifest; any failure leaves the old file as it was. A
// transfer that ends early keeps its part file, with the state of its
// digest (part_digest.hpp), and is resumed with a range request (at once,
// and by a later run); a body that stalls for the game
// manager's stall limit ends its transfer. A run that completes leaves no
// part file anywhere in the folder, and records what it verified
// (verified_record.hpp).
//
// Events: "download_progress" (first, per file at most every 100 ms and at
// each whole MiB, on finished files at most every 100 ms for the run, on
// the game manager's steady tick whether or not a byte arrived, last) and
// "download_complete". `current_file` counts finished files; `speed_mbps`
// is the speed over the last few seconds (the average in the last event);
// `waiting` says no byte came for a while. Verified files are flushed and
// renamed in batches on the blocking pool, always flushed before renamed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game_manager/game_manager.hpp"
#include "runtime/runtime.hpp"
#include "shell/result.hpp"
#include "shell/shell.hpp"

namespace vyr::game_manager {

// The part file, beside the destination, into which the entry's bytes go
// until they are verified; `name` is the destination's last component.
std::string part_name_for(const std::string& name, const FileInfo& info);

// Sum of the manifest sizes of the listed paths the manifest knows; a path
// listed twice counts once.
std::uint64_t sum_file_sizes(const std::vector<std::string>& paths, const FileManifest& manifest);

// Brings the listed manifest entries into the game folder. A path listed
// twice is fetched once; a path the manifest does not know is skipped; a
// path or address that is refused becomes an error of the run. Returns only
// once every transfer it started has ended. Fails with
// "Failed to create directory: {}" (no closing events) or
// "Some downloads failed: {}" (after the closing events).
rt::Task<shell::Status> download_files(const GameManager& gm, const std::string& game_path,
                                       const std::vector<std::string>& files, const FileManifest& manifest,
                                       shell::Shell& app);

// The command's road: the game path is checked, the manifest fetched, the
// files downloaded.
rt::Task<shell::Status> start_download(const GameManager& gm, const std::string& game_path,
                                       const std::vector<std::string>& files, shell::Shell& app);

// One run per game folder at a time. A second call whose files the running
// one brings joins it and gets its result; any other gets this text.
inline constexpr std::string_view kDownloadRunning =
    "Another download into this game folder is running; try again when it has finished";

// Whether a run for this folder is under way in this process.
bool download_running(const std::string& game_path);

// Returns once no run for this folder is under way (at once when none is).
rt::Task<void> wait_for_download(const std::string& game_path);

// The most transfers of one run at a time.
inline constexpr std::size_t kDownloadSlots = 4;

}  // namespace vyr::game_manager
