// One file of a download run: request, stream, verify, replace, resuming a
// transfer that ended early with a range request for the rest of its part
// file. Verified files are flushed and renamed in batches on the blocking
// pool (counted in the run's workers), always flushed before renamed.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "game_manager/download_failure.hpp"
#include "game_manager/download_run.hpp"
#include "runtime/runtime.hpp"

namespace vyr::game_manager::detail {

// Brings the run's job `index`; nothing when it is in place, else its
// failure, whose text is the whole entry of the run's list.
rt::Task<std::optional<FileFailure>> download_one(std::shared_ptr<Run> run, std::size_t index);

}  // namespace vyr::game_manager::detail
