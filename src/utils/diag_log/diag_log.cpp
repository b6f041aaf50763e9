/*
 * Hands each diagnostic entry to one process-wide sink that can be replaced at run time; an atomic
 * flag lets writes return without the lock while none is set.
 */
#include "utils/diag_log/diag_log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace vyr::diag {

namespace {

std::mutex g_mu;
std::shared_ptr<const Sink> g_sink;
std::atomic<bool> g_enabled{false};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
  }
  return "?";
}

void set_sink(Sink sink) {
  std::lock_guard lock(g_mu);
  g_sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  g_enabled.store(g_sink != nullptr);
}

bool enabled() { return g_enabled.load(std::memory_order_relaxed); }

void write(Level level, std::string_view text) {
  if (!enabled()) return;
  // The copy keeps the sink alive through the call and lets it run outside the lock, so a sink
  // that itself calls write or set_sink does not deadlock.
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(g_mu);
    sink = g_sink;
  }
  if (sink) (*sink)(level, text);
}

}  // namespace vyr::diag
