// Fails the flushes to disk of chosen paths for one scope, through the file
// I/O's seam: as if the disk had refused them (EIO unless told otherwise).
#pragma once

#include <cerrno>
#include <filesystem>
#include <functional>
#include <utility>

#include "platform/file_io/file_io.hpp"

namespace vyr::test_support {

class ScopedFlushFault {
 public:
  explicit ScopedFlushFault(std::function<bool(const std::filesystem::path&)> fails, int err = EIO) {
    platform::set_flush_fault_hook(
        [fails = std::move(fails), err](const std::filesystem::path& p) { return fails(p) ? err : 0; });
  }
  ~ScopedFlushFault() { platform::set_flush_fault_hook({}); }
  ScopedFlushFault(const ScopedFlushFault&) = delete;
  ScopedFlushFault& operator=(const ScopedFlushFault&) = delete;
};

}  // namespace vyr::test_support
