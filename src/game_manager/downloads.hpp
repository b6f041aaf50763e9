// Downloads of game files: four transfers at a time, each streamed into a
// temporary file beside its destination while SHA-256 runs over the bytes
// as they arrive. A file replaces what is on disk only when its size and
// digest match the manifest; any failure leaves the old file as it was and
// no temporary file behind.
//
// Events: "download_progress" (first, per file at most every 100 ms and at
// each whole MiB, last) and "download_complete".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/runtime/runtime.hpp"
#include "game_manager/game_manager.hpp"
#include "shell/result.hpp"
#include "shell/shell.hpp"

namespace vyr::game {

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

// The most transfers of one run at a time.
inline constexpr std::size_t kDownloadSlots = 4;

}  // namespace vyr::game
