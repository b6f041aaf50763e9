/*
 * Judges manifest keys, file addresses and game folder paths by their text alone, without touching
 * the file system. The refusing checks return the first reason they find, so an empty optional
 * means acceptance and a set one means refusal. They share no state, but a key needs two of them:
 * manifest_path_problem looks at its form and path_length_problem at its length, and passing one
 * says nothing about the other.
 */
#include "game_manager/game_paths.hpp"

#include <cstdio>

#include "platform/file_io/file_status.hpp"

namespace vyr::game_manager {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Takes an unsigned char because UTF-8 bytes from 0x80 up can be negative as plain char and would
// then count as below 0x20.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

bool is_critical_path(std::string_view path) {
  for (std::string_view critical : kCriticalGameFiles) {
    if (critical.size() != path.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < path.size() && same; ++i) {
      // Only the given path needs its backslashes turned, since the listed names use "/":
      // "data\PATCH.mpq" matches "Data/patch.MPQ".
      char c = path[i] == '\\' ? '/' : path[i];
      same = ascii_lower(c) == ascii_lower(critical[i]);
    }
    if (same) return true;
  }
  return false;
}

std::optional<std::string> manifest_path_problem(std::string_view path) {
  if (path.empty()) return "the path is empty";
  if (path.front() == '/') return "the path is absolute";
  if (path.size() >= 2 && ascii_alpha(path[0]) && path[1] == ':') return "the path names a drive";
  for (unsigned char c : path) {
    if (c == 0) return "the path holds a NUL byte";
    if (is_control(c)) return "the path holds a control character";
    if (c == '\\') return "the path holds a backslash";
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    // This also catches a trailing slash: for "Data/" the second round starts at 5, the key's
    // size, and the part is empty.
    if (part.empty()) return "the path has an empty component";
    if (part == ".") return "the path has a \".\" component";
    if (part == "..") return "the path has a \"..\" component";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> game_path_problem(std::string_view path) {
  if (path.empty()) return "the game folder path is empty";
  if (path.find('\0') != std::string_view::npos) return "the game folder path holds a NUL byte";
  if (path.front() != '/') return "the game folder path is not absolute: " + printable_path(path);
  return std::nullopt;
}

std::optional<std::string> file_url_problem(std::string_view url) {
  auto refused = [&](const char* why) {
    return std::optional<std::string>(std::string(why) + ": " + printable_path(url));
  };
  std::string_view rest;
  bool https = false;
  if (url.substr(0, 8) == "https://") {
    https = true;
    rest = url.substr(8);
  } else if (url.substr(0, 7) == "http://") {
    rest = url.substr(7);
  } else {
    return refused("file address is not https");
  }
  for (unsigned char c : url)
    if (is_control(c) || c == ' ') return refused("file address holds a blank or control character");
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Must come before the host is cut at a colon: "localhost:1@other" would otherwise pass as
  // localhost, though the host is "other".
  if (authority.find('@') != std::string_view::npos) return refused("file address carries user information");
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    // A bracketed IPv6 host holds colons itself, so it is cut after the bracket instead:
    // "[::1]:8080" gives "[::1]".
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return refused("file address has no host");
  if (https) return std::nullopt;
  std::string lower;
  for (char c : host) lower += ascii_lower(c);
  if (lower == "127.0.0.1" || lower == "localhost" || lower == "[::1]") return std::nullopt;
  return refused("plain http is allowed for loopback hosts only");
}

std::string printable_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (is_control(c)) {
      // Backslash, "x", two hex digits and the closing NUL: a newline becomes "\x0a".
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_inside(std::string_view root, std::string_view path) {
  // This root already ends in the separator, so the test below would look one byte too far and
  // refuse "/games".
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.size() < root.size() || path.substr(0, root.size()) != root) return false;
  // The slash keeps siblings out: "/games/vyr2" begins with "/games/vyr" but is not inside it.
  return path.size() == root.size() || path[root.size()] == '/';
}

std::optional<std::string> path_length_problem(std::string_view root, std::string_view key) {
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    if (end - start > platform::kLongestFileName) return "the path is longer than the system allows";
    // After the last component this becomes key.size() + 1, which ends the loop.
    start = end + 1;
  }
  // The room a part file's name needs beside a short final name.
  constexpr std::size_t kPartName = 32;
  if (root.size() + 1 + key.size() + kPartName >= platform::kLongestPath)
    return "the path is longer than the system allows";
  return std::nullopt;
}

}  // namespace vyr::game_manager
