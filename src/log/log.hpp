// The one way a log line leaves the program.
//
// Two kinds of entries pass through here: the program's own lines, written
// as given (their texts are what the player, the tests and support read),
// and the diagnostic log's entries (utils/diag_log), off unless VYR_DIAG_LOG
// asks for them at start. Each kind has a level threshold; an entry above
// it is dropped before anything is built or written, so a caller that would
// have to format a costly text asks `enabled()` first or hands a function.
//
// Every entry has the secrets handed to `keep_secret` masked before the sink
// sees it: the session tokens, which the process holds for the session
// anyway. A password is not kept here (its owner wipes it after use); the
// texts that may carry one are masked where they are made, with `hide`.
// Reply bodies are cut by `cut_body` before they go into a line.
//
// The sink is chosen at start. The terminal sink writes a line in one write
// (lines of concurrent tasks never interleave) and flushes it: an Error
// line to standard error, every other line to standard output, a
// diagnostic entry as "level: text" to standard output.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vyr::log {

// Error: a fault the person running the program must see even when standard
// output is thrown away (standard error). Warning: one operation failed and
// the program goes on. Info: what the program is doing. Debug: detail for
// whoever chases a fault.
enum class Level { Error, Warning, Info, Debug };

enum class Kind { Line, Diag };

std::string_view level_name(Level level);  // "error", "warning", "info", "debug"

struct Entry {
  Level level;
  Kind kind;
  std::string_view text;  // secrets already masked; no line feed
};

using Sink = std::function<void(const Entry&)>;

void to_terminal(const Entry& entry);

// Replaces the sink; an empty function puts the terminal sink back.
// Thread-safe; an entry being written keeps the sink it started with.
void set_sink(Sink sink);

// The most detailed level written for a kind; none turns the kind off.
// From the start: lines up to Info, diagnostic entries off.
void set_level(Kind kind, std::optional<Level> most_detailed);

bool enabled(Level level, Kind kind = Kind::Line);

void write(Level level, Kind kind, std::string_view text);

// Builds the text only when the entry will be written.
template <class Make>
  requires std::invocable<Make&>
void write(Level level, Kind kind, Make&& make) {
  if (enabled(level, kind)) write(level, kind, std::string_view(std::string(make())));
}

inline void error(std::string_view text) { write(Level::Error, Kind::Line, text); }
inline void warning(std::string_view text) { write(Level::Warning, Kind::Line, text); }
inline void info(std::string_view text) { write(Level::Info, Kind::Line, text); }
inline void debug(std::string_view text) { write(Level::Debug, Kind::Line, text); }

// The mask that stands for a secret in a line.
inline constexpr std::string_view kMask = "********";

// From now on every entry shows `secret` (a token) as the mask. Texts under
// four bytes are not kept (they would mask ordinary words); the newest 64
// are kept.
void keep_secret(std::string_view secret);

// `text` with every occurrence of `secret` replaced by `mask`.
std::string hide(std::string text, std::string_view secret, std::string_view mask = kMask);

// A reply body as it may stand in a line or a message: at most `limit`
// bytes, never ending inside a UTF-8 sequence, followed by "... [N bytes]"
// when it was cut.
std::string cut_body(std::string_view body, std::size_t limit = 512);

}  // namespace vyr::log
