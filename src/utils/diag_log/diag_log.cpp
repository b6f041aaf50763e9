#include "utils/diag_log/diag_log.hpp"

#include <atomic>
#include <memory>
#include <shared_mutex>

namespace vyr::diag {

namespace {
std::shared_mutex g_mu;
std::shared_ptr<Sink> g_sink;
std::atomic<bool> g_enabled{false};
}  // namespace

void set_sink(Sink sink) {
  std::unique_lock lock(g_mu);
  g_sink = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
  g_enabled = static_cast<bool>(g_sink);
}

bool enabled() { return g_enabled.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string message) {
  if (!enabled()) return;
  std::shared_ptr<Sink> sink;
  {
    std::shared_lock lock(g_mu);
    sink = g_sink;
  }
  if (sink) (*sink)(Entry{level, std::string(target), std::move(message)});
}

Capture::Capture() {
  set_sink([this](const Entry& e) {
    std::lock_guard lock(mu_);
    entries_.push_back(e);
  });
}

Capture::~Capture() { set_sink(nullptr); }

std::vector<Entry> Capture::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::vector<std::string> Capture::messages(std::string_view target) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (target.empty() || e.target == target) out.push_back(e.message);
  return out;
}

void Capture::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

}  // namespace vyr::diag
