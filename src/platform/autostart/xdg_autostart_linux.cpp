/*
 * Keeps start at login as a single desktop file and holds no state besides the folder. Enabling
 * builds the full text and swaps it in by rename; disabling unlinks it. The query parses the file
 * afresh each time, so changes made by a desktop or by hand count. Text written to the file passes
 * through escaping that the query does not undo, because it only tests whether Exec is non-empty
 * and compares two flags.
 */
#include "xdg_autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vyr::platform {

namespace fs = std::filesystem;

namespace {

std::string sys_text(int err) { return SysError::from_errno(err).describe(); }

// Writes the whole text to a temporary file beside `target`, flushes it to
// disk and renames it over the target, so a reader never sees half a file.
Status write_file_atomically(const fs::path& target, const std::string& text) {
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // For `a.desktop` the template is `.a.desktop.XXXXXX`, and mkstemp writes the chosen name back
  // into `tmpl`, which the later unlink and rename rely on.
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return sys_text(errno);
  // Takes the error by value, so the close and unlink here cannot overwrite the errno being
  // reported.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return Status(sys_text(err));
  };
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // A write may accept only part of the text, so the loop continues from where it stopped.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // mkstemp creates the file with mode 0600; this gives it the usual mode of a readable config
  // file.
  if (::fchmod(fd, 0644) != 0) return fail(errno);
  // Must come before the rename, or a crash could leave the target's name on data that never
  // reached the disk.
  if (::fsync(fd) != 0) return fail(errno);
  // From here on `fail` must not be used: Linux gives up the descriptor even when close fails, and
  // a second close could hit one reused by another thread.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return sys_text(err);
  }
  // Until this succeeds the previous target is untouched, so the failures above cost only the
  // temporary file.
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return sys_text(err);
  }
  return std::nullopt;
}

// Key-file string escapes, applied after the Exec quoting.
std::string escape_string_value(const std::string& s) {
  // A raw newline in a value would end its line and let the rest be read as another key.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Turns `50%"` into `"50%%\""`. Quotes are put round arguments without blanks too, which also
// keeps an empty argument visible as `""`.
std::string quote_exec_arg(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // a lone % would start a field code
    out += c;
  }
  out += '"';
  return out;
}

std::string trim(const std::string& s) {
  // A carriage return is stripped only at the end, so lines ending in CRLF still match.
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

fs::path xdg_autostart_dir() {
  // An empty or relative value is passed over and HOME is tried next.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') {
    return fs::path(x) / "autostart";
  }
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config" / "autostart";
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // The call returns 0 with `found` null when the user has no record, so both are checked.
  // `pw_dir` points into `buf` and is copied into the path before `buf` goes.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) {
    return fs::path(found->pw_dir) / ".config" / "autostart";
  }
  return fs::path(".config") / "autostart";
}

// Quoting comes first because a reader undoes the layers in reverse. `/opt/a$b` becomes
// `"/opt/a\$b"` after quoting and `"/opt/a\\$b"` in the file.
std::string desktop_exec_value(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quote_exec_arg(program);
  for (const auto& a : args) line += " " + quote_exec_arg(a);
  return escape_string_value(line);
}

std::string desktop_entry_text(const AutoStartEntry& entry) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + escape_string_value(entry.name) + "\n";
  text += "Exec=" + desktop_exec_value(entry.executable, entry.args) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

Status XdgStartupStore::enable(const AutoStartEntry& entry) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return SysError{ec.value(), ec.message()}.describe();
  // Rewriting the whole file also clears a Hidden or disabled mark.
  return write_file_atomically(file(), desktop_entry_text(entry));
}

Status XdgStartupStore::disable(const AutoStartEntry&) {
  // A missing file or folder means the entry is already off, so disabling twice succeeds.
  if (::unlink(file().c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return sys_text(errno);
  return std::nullopt;
}

Result<bool> XdgStartupStore::is_enabled(const AutoStartEntry&) {
  // Any read failure counts as no entry, as an unreadable Run value does.
  std::ifstream in(file());
  if (!in) return false;
  std::string line, group;
  // Absent keys keep these defaults, so a file with just an Exec counts as enabled. When a key is
  // repeated, the last one wins.
  bool has_exec = false, hidden = false, turned_off = false;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.front() == '[') {
      group = t;
      continue;
    }
    // Other groups can carry an Exec of their own, which must not count for the entry.
    if (group != "[Desktop Entry]") continue;
    // Splitting at the first `=` keeps later ones in the value, as in `Exec="/a" "k=v"`.
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
    if (key == "Exec") has_exec = !value.empty();
    else if (key == "Hidden") hidden = value == "true";
    else if (key == "X-GNOME-Autostart-enabled") turned_off = value == "false";
  }
  // Reaching the end of the file does not set bad(); a read error midway does, and flags from half
  // a file are not used.
  if (in.bad()) return false;
  return has_exec && !hidden && !turned_off;
}

Result<std::string> current_executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Result<std::string>::failure(SysError{ec.value(), ec.message()}.describe());
  return p.string();
}

std::unique_ptr<StartupStore> default_startup_store() { return std::make_unique<XdgStartupStore>(xdg_autostart_dir()); }

}  // namespace vyr::platform
