// The process table on /proc.
#include "platform/process_table/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace vyr::platform {

namespace {

// Reads up to `cap` bytes of a /proc file relative to `dir_fd`; nullopt
// when it cannot be opened (the process has ended meanwhile).
std::optional<std::string_view> read_proc_file(int dir_fd, const char* path, std::string& buf, std::size_t cap,
                                               bool stop_at_nul) {
  int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::size_t len = 0;
  for (;;) {
    if (buf.size() < len + 4096) buf.resize(len + 4096);
    ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
    if (n <= 0) break;
    const std::size_t before = len;
    len += static_cast<std::size_t>(n);
    // The program name is the first word: nothing after its NUL is needed.
    if (stop_at_nul && std::memchr(buf.data() + before, '\0', static_cast<std::size_t>(n))) break;
    if (len >= cap) break;
  }
  ::close(fd);
  return std::string_view(buf.data(), len);
}

std::optional<std::uint32_t> parse_pid(const char* s) {
  std::uint32_t v = 0;
  const char* end = s + std::strlen(s);
  auto [p, ec] = std::from_chars(s, end, v);
  if (ec != std::errc() || p != end || v == 0) return std::nullopt;
  return v;
}

// "pid (comm) S ...": the state follows the last ')', since comm may hold ')'.
struct StatLine {
  std::string_view comm;
  char state;
  std::uint32_t ppid = 0;
};
std::optional<StatLine> parse_stat(std::string_view stat) {
  const auto open_paren = stat.find('(');
  const auto close_paren = stat.rfind(')');
  if (open_paren == std::string_view::npos || close_paren == std::string_view::npos || close_paren < open_paren ||
      close_paren + 2 >= stat.size())
    return std::nullopt;
  StatLine line{stat.substr(open_paren + 1, close_paren - open_paren - 1), stat[close_paren + 2]};
  // ") S PPID ...": the parent follows the state.
  if (close_paren + 4 < stat.size()) {
    const char* from = stat.data() + close_paren + 4;
    std::from_chars(from, stat.data() + stat.size(), line.ppid);
  }
  return line;
}

// The command line's first words: the program, and for an interpreter the
// script it runs. A script's path is short beside this.
constexpr std::size_t kCmdlineCap = 8192;

bool ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

class ProcTable final : public ProcessTable {
 public:
  ProcTable() { refresh(); }
  ~ProcTable() override {
    if (proc_fd_ >= 0) ::close(proc_fd_);
  }

  void refresh() override {
    list_.clear();
    if (proc_fd_ < 0) proc_fd_ = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd_ < 0) return;
    int dup_fd = ::dup(proc_fd_);
    if (dup_fd < 0) return;
    DIR* dir = ::fdopendir(dup_fd);
    if (!dir) {
      ::close(dup_fd);
      return;
    }
    ::rewinddir(dir);
    ++generation_;
    char path[64];
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      auto pid = parse_pid(e->d_name);
      if (!pid) continue;
      // Reading a command line reaches into the process's memory, which
      // costs several times what its short name does. The short name
      // changes with every exec (to the new program's file name), and a
      // reused pid comes with a new /proc inode, so a name read once is kept
      // while both stay the same. The stat line gives the short name and
      // the state in one read: a process that has ended (Z, X) is not
      // running even while its parent has not reaped it, and is left out
      // before the cache could list it under the name it had.
      std::snprintf(path, sizeof path, "%u/stat", *pid);
      auto stat = read_proc_file(proc_fd_, path, buf_, 4096, false);
      if (!stat) continue;  // ended between the listing and the read
      auto parsed = parse_stat(*stat);
      if (!parsed || ended(parsed->state)) continue;
      const std::string_view comm = parsed->comm;
      auto& c = cache_[*pid];
      // A name from the short name alone is read again next time: a
      // program caught inside its exec has no command line yet.
      if (c.generation == 0 || c.inode != e->d_ino || c.comm != comm || !c.from_cmdline) {
        c.comm.assign(comm.data(), comm.size());  // before buf_ is reused
        auto named = name_at(proc_fd_, *pid, path, buf_, &c.from_cmdline);
        if (!named) {
          cache_.erase(*pid);
          continue;
        }
        c.inode = e->d_ino;
        c.name = std::move(named->first);
        c.program = std::move(named->second);
      }
      c.generation = generation_;
      list_.push_back({*pid, c.name, parsed->ppid, c.program});
    }
    ::closedir(dir);
    std::erase_if(cache_, [this](const auto& kv) { return kv.second.generation != generation_; });
  }

  const std::vector<ProcessEntry>& processes() const override { return list_; }

  std::optional<ProcessEntry> running(std::uint32_t pid) override {
    int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string buf;
    char path[64];
    std::snprintf(path, sizeof path, "%u/stat", pid);
    std::string_view stat = read_proc_file(fd, path, buf, 4096, false).value_or("");
    std::optional<ProcessEntry> out;
    if (auto parsed = parse_stat(stat); parsed && !ended(parsed->state)) {
      const std::uint32_t ppid = parsed->ppid;
      if (auto named = name_at(fd, pid, path, buf))
        out = ProcessEntry{pid, std::move(named->first), ppid, std::move(named->second)};
    }
    ::close(fd);
    return out;
  }

 private:
  // The name and, for an interpreter, the program it runs.
  static std::optional<std::pair<std::string, std::string>> name_at(int dir_fd, std::uint32_t pid, char* path,
                                                                    std::string& buf, bool* from_cmdline = nullptr) {
    if (from_cmdline) *from_cmdline = false;
    std::snprintf(path, 64, "%u/cmdline", pid);
    auto cmd = read_proc_file(dir_fd, path, buf, kCmdlineCap, false);
    if (!cmd) return std::nullopt;
    std::string name = program_name_from_cmdline(*cmd);
    if (from_cmdline) *from_cmdline = !name.empty();
    if (!name.empty()) return std::pair{std::move(name), interpreted_program_from_cmdline(*cmd)};
    // No command line: a kernel thread or a zombie; its short name then.
    std::snprintf(path, 64, "%u/comm", pid);
    std::string_view comm = read_proc_file(dir_fd, path, buf, 256, false).value_or("");
    while (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
    return std::pair{std::string(comm), std::string()};
  }

  struct Known {
    ino_t inode = 0;
    std::string comm;
    std::string name;
    std::string program;
    bool from_cmdline = false;
    std::uint64_t generation = 0;  // the refresh that last saw it
  };

  int proc_fd_ = -1;
  std::string buf_;
  std::vector<ProcessEntry> list_;
  std::unordered_map<std::uint32_t, Known> cache_;
  std::uint64_t generation_ = 0;
};

}  // namespace

std::unique_ptr<ProcessTable> make_system_process_table() { return std::make_unique<ProcTable>(); }

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace vyr::platform
