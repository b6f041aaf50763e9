// The diagnostic log: levelled entries with fixed texts that the native
// modules write. They pass through the logging facility as its diagnostic
// kind, which is off unless VYR_DIAG_LOG turns it on at start (the tests
// turn it on to read them).
#pragma once

#include <string_view>

#include "log/log.hpp"

namespace vyr::diag {

using Level = log::Level;

inline std::string_view level_name(Level level) { return log::level_name(level); }

// True when an entry of `level` is written: lets a caller skip building a
// costly text.
inline bool enabled(Level level) { return log::enabled(level, log::Kind::Diag); }

inline void write(Level level, std::string_view text) { log::write(level, log::Kind::Diag, text); }
inline void error(std::string_view text) { write(Level::Error, text); }
inline void warning(std::string_view text) { write(Level::Warning, text); }
inline void info(std::string_view text) { write(Level::Info, text); }
inline void debug(std::string_view text) { write(Level::Debug, text); }

}  // namespace vyr::diag
