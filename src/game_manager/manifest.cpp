/*
 * Builds the progress records of a scan: one opening record, steps whose percentage comes from the
 * counters, and one closing record. The functions keep no state, so the caller supplies running
 * totals.
 */
#include "game_manager/manifest.hpp"

#include <utility>

namespace vyr {

double scan_percentage(std::uint64_t files_processed, std::uint64_t total_files) {
  if (total_files == 0) return 100.0;
  // Both counts are converted before dividing, as integer division would give 0 until the end: 3
  // of 8 gives 37.5.
  return static_cast<double>(files_processed) / static_cast<double>(total_files) * 100.0;
}

ScanProgress scan_progress_first(std::string status, std::uint64_t total_files) {
  return ScanProgress{std::move(status), 0, total_files, 0.0, 0};
}

ScanProgress scan_progress_step(std::string current_file, std::uint64_t files_processed, std::uint64_t total_files,
                                std::uint64_t total_size_scanned) {
  return ScanProgress{std::move(current_file), files_processed, total_files,
                      scan_percentage(files_processed, total_files), total_size_scanned};
}

ScanProgress scan_progress_last(std::string status, std::uint64_t total_files, std::uint64_t total_size_scanned) {
  return ScanProgress{std::move(status), total_files, total_files, 100.0, total_size_scanned};
}

}  // namespace vyr
