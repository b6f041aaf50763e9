#include "game_manager/part_digest.hpp"

#include <chrono>
#include <thread>

#include "platform/file_io/file.hpp"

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

// What a state must say of the part before its digest is taken.
std::string facts(const std::string& part_name, const FileInfo& info, std::uint64_t covers,
                  const platform::FileFacts& st) {
  return std::string(kFirstLine) + "part " + part_name + "\nfile " + info.hash + " " + std::to_string(info.size) +
         "\ncovers " + std::to_string(covers) + "\nstat " + std::to_string(st.device) + " " + std::to_string(st.inode) +
         " " + std::to_string(st.mtime_ns) + " " + std::to_string(st.ctime_ns) + "\n";
}

// File times come from a coarse clock: a write within the tick of the
// part's last change would leave its times as they are. Waiting out that
// tick (a few milliseconds, once per kept part) makes any later write show.
void wait_past(std::int64_t changed_ns) {
  for (int i = 0; i < 100; ++i) {
    if (platform::file_clock_now_ns() > changed_ns) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  platform::FileFacts st;
  if (digest.size() == 0 || !part.flush(error) || !part.stat_part(st, error) || st.size != digest.size()) {
    (void)platform::remove_file(path);
    return;
  }
  wait_past(st.ctime_ns);
  std::string text = facts(part_name, info, digest.size(), st) + digest.save_state() + "\n";
  text += "check " + checksum(text) + "\n";
  platform::File file = platform::File::create(path);
  if (!file) return;
  const bool whole = file.write_all(text) == 0;
  file.close();
  // A state cut short would fail its checksum anyway; none is clearer.
  if (!whole) (void)platform::remove_file(path);
}

std::optional<Sha256> load_part_digest(const std::string& dir, const std::string& part_name, const FileInfo& info,
                                       platform::PartFile& part, std::uint64_t have) {
  const std::string path = state_path(dir, part_name);
  platform::File file = platform::File::open_read(path, platform::Links::not_followed);
  if (!file) return std::nullopt;
  std::string text;
  char buf[4096];
  int err = 0;
  for (long n; text.size() <= 8192 && (n = file.read(buf, sizeof buf, err)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  file.close();
  (void)platform::remove_file(path);
  std::string error;
  platform::FileFacts st;
  if (have == 0 || !part.stat_part(st, error) || st.size != have) return std::nullopt;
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
  (void)platform::remove_file(state_path(dir, part_name));
}

}  // namespace vyr::game_manager
