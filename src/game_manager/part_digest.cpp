#include "game_manager/part_digest.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace vyr::game_manager {

namespace {

// ".vyr-<16 hex>.part" keeps its state in ".vyr_<16 hex>.part.digest": the
// launcher's own records are ".vyr_" names, its part files ".vyr-" ones.
constexpr std::string_view kPartPrefix = ".vyr-";
constexpr std::string_view kPrefix = ".vyr_";
constexpr std::string_view kSuffix = ".part.digest";
constexpr std::string_view kFirstLine = "vyr part digest 1\n";

std::string state_path(const std::string& dir, const std::string& part_name) {
  return dir + "/" + part_digest_name(part_name);
}

std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000ll + t.tv_nsec;
}

// What a state must say of the part before its digest is taken.
std::string facts(const std::string& part_name, const FileInfo& info, std::uint64_t covers, const struct stat& st) {
  return std::string(kFirstLine) + "part " + part_name + "\nfile " + info.hash + " " + std::to_string(info.size) +
         "\ncovers " + std::to_string(covers) + "\nstat " + std::to_string(st.st_dev) + " " +
         std::to_string(st.st_ino) + " " + std::to_string(ns_of(st.st_mtim)) + " " + std::to_string(ns_of(st.st_ctim)) +
         "\n";
}

// File times come from a coarse clock: a write within the tick of the
// part's last change would leave its times as they are. Waiting out that
// tick (a few milliseconds, once per kept part) makes any later write show.
void wait_past(const struct timespec& changed) {
  for (int i = 0; i < 100; ++i) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (ns_of(now) > ns_of(changed)) return;
    struct timespec pause {
      0, 1'000'000
    };
    ::nanosleep(&pause, nullptr);
  }
}

std::string checksum(std::string_view text) {
  Sha256 h;
  h.update(text);
  return h.finish_hex();
}

}  // namespace

std::string part_digest_name(const std::string& part_name) {
  if (!part_name.starts_with(kPartPrefix)) return std::string(kPrefix) + part_name + std::string(kSuffix);
  return std::string(kPrefix) + part_name.substr(kPartPrefix.size()) + std::string(kSuffix);
}

std::optional<std::string> part_of_digest_name(std::string_view name) {
  if (name.size() <= kPrefix.size() + kSuffix.size() + 4 || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return std::nullopt;
  return std::string(kPartPrefix) +
         std::string(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
}

void save_part_digest(const std::string& dir, const std::string& part_name, const FileInfo& info,
                      platform::PartFile& part, const Sha256& digest) {
  const std::string path = state_path(dir, part_name);
  std::string error;
  struct stat st {};
  if (digest.size() == 0 || !part.flush(error) || !part.stat_part(st, error) ||
      static_cast<std::uint64_t>(st.st_size) != digest.size()) {
    ::unlink(path.c_str());
    return;
  }
  wait_past(st.st_ctim);
  std::string text = facts(part_name, info, digest.size(), st) + digest.save_state() + "\n";
  text += "check " + checksum(text) + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  // A state cut short would fail its checksum anyway; none is clearer.
  if (!rest.empty()) ::unlink(path.c_str());
}

std::optional<Sha256> load_part_digest(const std::string& dir, const std::string& part_name, const FileInfo& info,
                                       platform::PartFile& part, std::uint64_t have) {
  const std::string path = state_path(dir, part_name);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  while (text.size() <= 8192) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ::unlink(path.c_str());
  std::string error;
  struct stat st {};
  if (have == 0 || !part.stat_part(st, error) || static_cast<std::uint64_t>(st.st_size) != have) return std::nullopt;
  const std::string head = facts(part_name, info, have, st);
  if (!std::string_view(text).starts_with(head)) return std::nullopt;
  const std::size_t state_end = text.find('\n', head.size());
  if (state_end == std::string::npos) return std::nullopt;
  const std::string_view signed_part = std::string_view(text).substr(0, state_end + 1);
  if (text.substr(state_end + 1) != "check " + checksum(signed_part) + "\n") return std::nullopt;
  auto digest = Sha256::restore_state(std::string_view(text).substr(head.size(), state_end - head.size()));
  if (!digest || digest->size() != have) return std::nullopt;
  return digest;
}

void remove_part_digest(const std::string& dir, const std::string& part_name) {
  ::unlink(state_path(dir, part_name).c_str());
}

}  // namespace vyr::game_manager
