// The diagnostic log: levelled entries with fixed texts that the native
// modules write. No sink is attached in the program, so the entries go
// nowhere unless someone attaches one (the tests do, to read them).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vyr::diag {

enum class Level { Error, Warning, Info, Debug };

std::string_view level_name(Level level);

using Sink = std::function<void(Level, std::string_view)>;

// Replaces the sink (an empty function detaches it). Thread-safe.
void set_sink(Sink sink);

// True while a sink is attached: lets a caller skip building a costly text.
bool enabled();

void write(Level level, std::string_view text);
inline void error(std::string_view text) { write(Level::Error, text); }
inline void warning(std::string_view text) { write(Level::Warning, text); }
inline void info(std::string_view text) { write(Level::Info, text); }
inline void debug(std::string_view text) { write(Level::Debug, text); }

}  // namespace vyr::diag
