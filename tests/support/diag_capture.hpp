// Collects the diagnostic log's entries while it lives (one at a time per
// test binary: the sink is process-wide), then detaches the sink.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "utils/diag_log/diag_log.hpp"

namespace vyr::test_support {

class DiagCapture {
 public:
  struct Entry {
    diag::Level level;
    std::string text;
  };

  DiagCapture() {
    diag::set_sink([this](diag::Level l, std::string_view t) {
      std::lock_guard lock(mu_);
      entries_.push_back({l, std::string(t)});
    });
  }
  ~DiagCapture() { diag::set_sink(nullptr); }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  std::vector<std::string> messages() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.text);
    return out;
  }
  std::vector<Entry> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace vyr::test_support
