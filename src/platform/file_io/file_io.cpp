/*
 * Reads whole files, words errno values and flushes files and folders to disk. Flushes of single
 * files and of folders both end in flush_to_disk, so the fault hook reaches them all; sync_folders
 * runs sync_folder on several threads. The hook is the only shared state, guarded by a mutex with
 * an atomic flag in front.
 */
#include "platform/file_io/file_io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace vyr::platform {

std::string os_error_text(int err) {
  char buf[256];
  // This is the GNU strerror_r, which may return a fixed string and leave `buf` unused, so the
  // returned pointer is what counts.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_message(int err) { return std::system_category().message(err); }

shell::Result<std::string> read_whole_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return shell::Err(os_error_text(errno));
  std::string out;
  char buf[8192];
  // Reads until 0 instead of asking for the size first, so files that report no size, such as
  // those in /proc, are read in full.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return shell::Err(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::uint64_t> open_files_limit() {
  struct rlimit r {};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return std::nullopt;
  if (r.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(r.rlim_cur);
}

namespace {

// Lets a flush without a hook skip the mutex, so parallel flushes do not queue on it.
std::atomic<bool> g_flush_hooked{false};
std::mutex g_flush_hook_mu;
FlushFaultHook g_flush_hook;

int injected_flush_fault(const std::filesystem::path& path) {
  if (!g_flush_hooked.load(std::memory_order_acquire)) return 0;
  // The hook runs with the lock held: calls to it are serialised, and it must not flush or set a
  // hook itself, or it would deadlock. It is tested again below because it may have been cleared
  // since the flag was read.
  std::lock_guard lock(g_flush_hook_mu);
  return g_flush_hook ? g_flush_hook(path) : 0;
}

}  // namespace

void set_flush_fault_hook(FlushFaultHook hook) {
  std::lock_guard lock(g_flush_hook_mu);
  g_flush_hook = std::move(hook);
  g_flush_hooked.store(static_cast<bool>(g_flush_hook), std::memory_order_release);
}

int flush_to_disk(int fd, const std::filesystem::path& path) {
  if (int e = injected_flush_fault(path)) return e;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int sync_folder(const std::filesystem::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno;
  const int err = flush_to_disk(dfd, dir);
  ::close(dfd);
  return err;
}

std::vector<FolderFlushFailure> sync_folders(const std::vector<std::string>& dirs) {
  // Each folder by its own flush, several at once: a flush of the whole file
  // system would also wait for what other programs wrote, and flushes that
  // overlap share the disk's work.
  constexpr std::size_t kAtOnce = 16;
  // The calling thread counts as one: 3 folders start 2 helpers, 40 start 15, and an empty list
  // starts none.
  const std::size_t threads = std::min(kAtOnce, dirs.size());
  std::atomic<std::size_t> next{0};
  std::mutex failed_mu;
  std::vector<FolderFlushFailure> failed;
  auto flush_next = [&] {
    // fetch_add gives each index to one thread only, so no folder is flushed twice; an index past
    // the end stops that thread.
    for (std::size_t i; (i = next.fetch_add(1)) < dirs.size();) {
      if (int e = sync_folder(dirs[i])) {
        std::lock_guard l(failed_mu);
        // Failures are added as they occur, so their order need not match `dirs`.
        failed.push_back({dirs[i], e});
      }
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(flush_next);
    } catch (const std::system_error&) {
      break;  // the ones started and this thread take the rest
    }
  }
  flush_next();
  // The helpers use this function's locals by reference, so they must finish before it returns;
  // afterwards `failed` needs no lock.
  for (auto& h : helpers) h.join();
  return failed;
}

}  // namespace vyr::platform
