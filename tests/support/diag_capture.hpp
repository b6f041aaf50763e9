// Collects the diagnostic log's entries while it lives (one at a time per
// test binary: the sink is process-wide), then detaches the sink.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "utils/diag_log/diag_log.hpp"

namespace vyr::test_support {

class DiagCapture {
 public:
  struct Entry {
    diag::Level level;
    std::string text;
  };

  // Turns the diagnostic entries on and keeps them; the program's own lines
  // still reach the terminal.
  DiagCapture() {
    log::set_level(log::Kind::Diag, log::Level::Debug);
    log::set_sink([this](const log::Entry& e) {
      if (e.kind != log::Kind::Diag) return log::to_terminal(e);
      std::lock_guard lock(mu_);
      entries_.push_back({e.level, std::string(e.text)});
    });
  }
  ~DiagCapture() {
    log::set_sink(nullptr);
    log::set_level(log::Kind::Diag, std::nullopt);
  }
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
