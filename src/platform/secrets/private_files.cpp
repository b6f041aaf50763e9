/*
 * Creates owner-only folders and replaces files through a temporary sibling. A write passes
 * through create, write, sync and rename in that order, and the first failure removes the
 * temporary file and returns the system's error text. Before each of these steps a process-wide
 * hook may supply an errno in place of a real failure.
 */
#include "platform/secrets/private_files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vyr::platform {

namespace fs = std::filesystem;
using shell::Err;

namespace {

std::mutex g_hook_mu;
WriteFaultHook g_hook;

// The hook runs with g_hook_mu held, so it must not call set_write_fault_hook itself.
int injected(WriteStep step, const fs::path& target) {
  std::lock_guard lock(g_hook_mu);
  return g_hook ? g_hook(step, target) : 0;
}

}  // namespace

void set_write_fault_hook(WriteFaultHook hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
}

shell::Result<std::string> read_private_file(const std::filesystem::path& p) { return read_whole_file(p); }

shell::Status make_private_dir(const fs::path& dir) {
  // An empty path counts as done.
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return Err(os_error_text(ENOTDIR));
    // 077 covers the group and other bits: 0755 & 077 is 055, so the folder is narrowed, while
    // 0700 gives 0 and is left as it is.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return Err(os_error_text(errno));
    return {};
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    fs::path parent = dir.parent_path();
    if (::stat(parent.c_str(), &st) != 0) {
      // Missing parents are made private too; existing ones are left alone.
      if (auto r = make_private_dir(parent); !r) return r;
    }
  }
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err(os_error_text(errno));
  return {};
}

shell::Status write_private_file(const fs::path& file, std::string_view bytes) {
  fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // mkstemp replaces the XXXXXX in place, so tmp then holds the real name for unlink.
  std::string tmp = (dir / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  if (int e = injected(WriteStep::create, file)) return Err(os_error_text(e));
  int fd = ::mkstemp(tmp.data());  // 0600 from the start
  if (fd < 0) return Err(os_error_text(errno));
  // For failures while fd is still open. Callers pass errno by value, so the close and unlink here
  // cannot change the error reported.
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return shell::Status(Err(os_error_text(err)));
  };
  if (::fchmod(fd, 0600) != 0) return abandon(errno);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // An injected fault lands after half the bytes, like a disk filling up.
    if (int e = injected(WriteStep::write, file)) {
      std::size_t half = rest.size() / 2;
      if (half > 0) (void)!::write(fd, rest.data(), half);
      return abandon(e);
    }
    // write may take fewer bytes than asked; the loop goes on with the remainder. Empty input
    // skips the loop and its fault step.
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (int e = injected(WriteStep::sync, file)) return abandon(e);
  // Flushed before the rename, so that after a crash the target name does not point at content
  // that never reached the disk.
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    // Saved first, since unlink may overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    return Err(os_error_text(err));
  }
  if (int e = injected(WriteStep::rename, file)) {
    ::unlink(tmp.c_str());
    return Err(os_error_text(e));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Err(os_error_text(err));
  }
  // The new name lasts only once its folder is flushed: until then the
  // write is not done.
  if (int e = sync_folder(dir)) return Err(os_error_text(e));
  return {};
}

}  // namespace vyr::platform
