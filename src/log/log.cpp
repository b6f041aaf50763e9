/*
 * Drops entries above their kind's level, masks kept secrets in the rest and passes them to the
 * installed sink or the terminal. Levels are atomics read without a lock; the sink and the secrets
 * each have their own mutex. Neither mutex is held while a sink runs, so a slow sink does not hold
 * up set_sink or keep_secret.
 */
#include "log/log.hpp"

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "utils/utf8/utf8.hpp"

namespace vyr::log {

namespace {

// Below Level::Error, which is 0, so enabled() fails for each level.
constexpr int kOff = -1;
constexpr std::size_t kKeptSecrets = 64;

std::atomic<int> g_line_level{static_cast<int>(Level::Info)};
std::atomic<int> g_diag_level{kOff};

std::mutex g_sink_mu;
std::shared_ptr<const Sink> g_sink;  // null: the terminal

std::mutex g_secret_mu;
std::deque<std::string> g_secrets;
// Lets write skip the copy and the mutex until a first secret is kept; it is never reset.
std::atomic<bool> g_have_secrets{false};

std::atomic<int>& level_of(Kind kind) { return kind == Kind::Line ? g_line_level : g_diag_level; }

void put(std::FILE* stream, std::string_view a, std::string_view b) {
  std::string text;
  text.reserve(a.size() + b.size() + 1);
  text.append(a).append(b).push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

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

void to_terminal(const Entry& e) {
  if (e.kind == Kind::Diag) {
    std::string lead(level_name(e.level));
    lead += ": ";
    put(stdout, lead, e.text);
  } else {
    put(e.level == Level::Error ? stderr : stdout, {}, e.text);
  }
}

void set_sink(Sink sink) {
  std::lock_guard lock(g_sink_mu);
  g_sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

void set_level(Kind kind, std::optional<Level> most_detailed) {
  level_of(kind).store(most_detailed ? static_cast<int>(*most_detailed) : kOff, std::memory_order_relaxed);
}

bool enabled(Level level, Kind kind) {
  return static_cast<int>(level) <= level_of(kind).load(std::memory_order_relaxed);
}

void write(Level level, Kind kind, std::string_view text) {
  if (!enabled(level, kind)) return;
  std::string masked;
  if (g_have_secrets.load(std::memory_order_acquire)) {
    masked.assign(text);
    std::lock_guard lock(g_secret_mu);
    for (const auto& s : g_secrets) masked = hide(std::move(masked), s);
    // The view now points into masked, which lives until write returns; a sink that keeps the text
    // longer must copy it.
    text = masked;
  }
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(g_sink_mu);
    sink = g_sink;
  }
  const Entry entry{level, kind, text};
  if (sink) (*sink)(entry);
  else to_terminal(entry);
}

void keep_secret(std::string_view secret) {
  if (secret.size() < 4) return;
  std::lock_guard lock(g_secret_mu);
  // A repeated secret returns here, so it neither evicts another nor renews its own place in the
  // queue.
  for (const auto& s : g_secrets)
    if (s == secret) return;
  if (g_secrets.size() == kKeptSecrets) g_secrets.pop_front();
  g_secrets.emplace_back(secret);
  g_have_secrets.store(true, std::memory_order_release);
}

std::string hide(std::string text, std::string_view secret, std::string_view mask) {
  // An empty secret would match at every position and the loop would never end.
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size()))
    text.replace(at, secret.size(), mask);
  return text;
}

std::string cut_body(std::string_view body, std::size_t limit) {
  if (body.size() <= limit) return std::string(body);
  // limit covers the body alone: 600 ASCII bytes with limit 512 give 512 bytes plus "... [600
  // bytes]".
  return std::string(body.substr(0, utf8::whole_prefix(body, limit))) + "... [" + std::to_string(body.size()) +
         " bytes]";
}

}  // namespace vyr::log
