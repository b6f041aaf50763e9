// The diagnostic log: levelled entries with fixed texts, written by modules
// that report what they do without printing it. No sink is attached in the
// shipped program, so entries go nowhere unless one is set (tests capture
// them; a build may route them to any output).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::diag {

enum class Level { Error, Warn, Info, Debug };

struct Entry {
  Level level;
  std::string target;  // the writing module, e.g. "process_monitor"
  std::string message;

  bool operator==(const Entry&) const = default;
};

using Sink = std::function<void(const Entry&)>;

// Replaces the sink (nullptr: entries are dropped). Thread-safe.
void set_sink(Sink sink);
// Whether a sink is attached; lets a writer skip building its text.
bool enabled();
void write(Level level, std::string_view target, std::string message);

inline void error(std::string_view target, std::string m) { write(Level::Error, target, std::move(m)); }
inline void warn(std::string_view target, std::string m) { write(Level::Warn, target, std::move(m)); }
inline void info(std::string_view target, std::string m) { write(Level::Info, target, std::move(m)); }
inline void debug(std::string_view target, std::string m) { write(Level::Debug, target, std::move(m)); }

// Collects every entry while it lives (tests); restores "no sink" after.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Entry> entries() const;
  // Messages only, optionally of one target.
  std::vector<std::string> messages(std::string_view target = {}) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace vyr::diag
