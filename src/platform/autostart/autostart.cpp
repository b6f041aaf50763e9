/*
 * Switches start at login on or off and reports its state, independent of where the platform keeps
 * the entry. Each request first builds the entry from the current executable path, then hands it
 * to a StartupStore and puts the failed step's wording before the store's bare cause. The
 * overloads without a store use the platform's default one. The path passes through utf8_lossy, so
 * a store receives valid UTF-8 whatever bytes the path holds.
 */
#include "autostart.hpp"

#include <cerrno>
#include <cstring>

#include "log/log.hpp"

namespace vyr::platform {

namespace {

// Fresh at every call: the executable may have moved since the last one.
Result<AutoStartEntry> make_entry(const ExecutablePathFn& exe_path) {
  auto path = exe_path();
  if (!path) {
    return Result<AutoStartEntry>::failure("Failed to get current executable path: " + path.error());
  }
  return AutoStartEntry{std::string(kAutoStartName), utf8_lossy(path.value()), {}};
}

}  // namespace

std::string SysError::describe() const { return message + " (os error " + std::to_string(code) + ")"; }

bool SysError::not_found() const {
#ifdef _WIN32
  return code == 2;
#else
  return code == ENOENT;
#endif
}

SysError SysError::from_errno(int err) {
  char buf[256];
#ifdef _WIN32
  strerror_s(buf, sizeof buf, err);
  const char* msg = buf;
#else
  // GNU strerror_r returns the message, which may not be buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
#endif
  // The message is copied into the string here, before `buf` goes out of scope.
  return SysError{err, msg};
}

// The entry is built for a removal too, so a failed path lookup stops disabling as well as
// enabling.
Status apply_auto_start(bool enabled, StartupStore& store, const ExecutablePathFn& exe_path) {
  auto entry = make_entry(exe_path);
  if (!entry) return entry.error();
  if (enabled) {
    // A Status that holds a value is a failure, the reverse of Result, where true means success.
    if (auto err = store.enable(entry.value())) return "Failed to enable auto-start: " + *err;
    log::info("Auto-start enabled for: " + entry.value().name);
  } else {
    if (auto err = store.disable(entry.value())) return "Failed to disable auto-start: " + *err;
    log::info("Auto-start disabled for: " + entry.value().name);
  }
  return std::nullopt;
}

// Logs nothing; a failed path lookup and a failed store query are both errors, distinct from a
// plain false.
Result<bool> query_auto_start(StartupStore& store, const ExecutablePathFn& exe_path) {
  auto entry = make_entry(exe_path);
  if (!entry) return Result<bool>::failure(entry.error());
  auto state = store.is_enabled(entry.value());
  if (!state) return Result<bool>::failure("Failed to check auto-start status: " + state.error());
  return state.value();
}

Status apply_auto_start(bool enabled) {
  auto store = default_startup_store();
  return apply_auto_start(enabled, *store, current_executable_path);
}

Result<bool> query_auto_start() {
  auto store = default_startup_store();
  return query_auto_start(*store, current_executable_path);
}

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length of the sequence and the range allowed for its second byte,
    // which rules out overlong forms, surrogates and values past U+10FFFF.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // The byte cannot start a sequence: a stray continuation byte, 0xC0, 0xC1, or 0xF5 and above.
    // Each such byte gets its own replacement.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Replace the longest valid prefix of a broken sequence by one U+FFFD.
    std::size_t k = 1;
    // `k` counts the bytes accepted so far, and only the second byte has the narrowed range. E2 82
    // 41 stops at k = 2 and yields one U+FFFD followed by "A"; ED A0 80 stops at k = 1, and the
    // two bytes left over yield one U+FFFD each.
    for (; k < len && i + k < in.size(); ++k) {
      unsigned char b = byte(i + k);
      unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
      if (b < l || b > h) break;
    }
    if (k == len) {
      out.append(in.substr(i, len));
    } else {
      out += kReplacement;
    }
    // `k` is at least 1, so the loop always advances. The byte that broke the sequence is not
    // consumed and is read again as a possible start.
    i += k;
  }
  return out;
}

}  // namespace vyr::platform
