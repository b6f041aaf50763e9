#include "platform/file_io/replaced_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/file_io/file_io.hpp"

namespace vyr::platform {

namespace fs = std::filesystem;
using shell::Err;

namespace {

shell::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The file a write lands in: `file` itself, or the end of its symlink chain
// (which need not exist yet). A loop of links stops after 40 steps, where
// the write then fails as the system would.
fs::path write_target(const fs::path& file) {
  fs::path p = file;
  for (int step = 0; step < 40; ++step) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return p;
    p = next.is_absolute() ? next : (p.has_parent_path() ? p.parent_path() : fs::path(".")) / next;
  }
  return p;
}

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempRandom = 6;  // mkstemp's XXXXXX

std::string temp_template(const fs::path& target) {
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  return (dir / ("." + target.filename().string() + std::string(kTempInfix) + std::string(kTempRandom, 'X'))).string();
}

// Whether `name` is one of replace_file's temporary names for `target_name`.
bool is_temp_name(const std::string& name, const std::string& target_name) {
  const std::string prefix = "." + target_name + std::string(kTempInfix);
  if (name.size() != prefix.size() + kTempRandom || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

shell::Status replace_file(const fs::path& file, std::string_view bytes) {
  const fs::path target = write_target(file);
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");

  // What the user set on the file stays: a read-only file is not replaced,
  // and the new one takes the old one's mode and owner.
  mode_t mode = 0644;
  std::optional<std::pair<uid_t, gid_t>> owner;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::access(target.c_str(), W_OK) != 0) return Err(os_error_text(errno));
    // Root passes access(); the mode bits still say what the user meant.
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return Err(os_error_text(EACCES));
    mode = old.st_mode & 07777;
    owner = std::pair{old.st_uid, old.st_gid};
  }

  std::string tmp = temp_template(target);
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Err(os_error_text(errno));
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return shell::Status(Err(os_error_text(err)));
  };
  if (auto st = write_all(fd, bytes); !st) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return st;
  }
  if (owner) {
    struct stat now {};
    // Only where it differs, and only where the process may: a user's
    // own file already has the right owner.
    if (::fstat(fd, &now) == 0 && (now.st_uid != owner->first || now.st_gid != owner->second))
      (void)::fchown(fd, owner->first, owner->second);
  }
  if (::fchmod(fd, mode) != 0) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Err(os_error_text(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Err(os_error_text(err));
  }
  // The new name lasts only once its folder is flushed: until then the
  // write is not done.
  if (int e = sync_folder(dir)) return Err(os_error_text(e));
  return {};
}

std::vector<fs::path> remove_stale_replacements(const fs::path& file) {
  std::vector<fs::path> removed;
  std::vector<fs::path> targets{file};
  if (fs::path t = write_target(file); t != file) targets.push_back(t);
  for (const fs::path& target : targets) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().string();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path p = it->path();
      if (!is_temp_name(p.filename().string(), name)) continue;
      // Only plain files of this user: never a link, a folder or someone else's.
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
      if (::unlink(p.c_str()) == 0) removed.push_back(p);
    }
  }
  return removed;
}

}  // namespace vyr::platform
