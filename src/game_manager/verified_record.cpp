#include "game_manager/verified_record.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "json/json.hpp"
#include "platform/file_io/file_io.hpp"

namespace vyr::game_manager {

namespace {

std::mutex& folder_lock(const std::string& given) {
  std::error_code ec;
  std::string folder = std::filesystem::weakly_canonical(given, ec).string();
  if (ec) folder = given;
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard l(guard);
  auto& m = locks[folder];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

std::string record_path(const std::string& folder) {
  std::string p = folder;
  if (!p.empty() && p.back() != '/') p += '/';
  p += kVerifiedRecordName;
  return p;
}

std::optional<VerifiedMap> read_record(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* files = doc->find("files");
  if (!files || !files->is_object()) return std::nullopt;
  VerifiedMap out;
  for (const auto& [key, v] : files->as_object()) {
    const json::Value* size = v.find("size");
    const json::Value* mtime = v.find("mtime_ns");
    const json::Value* sha = v.find("sha256");
    if (!size || !size->is_uint() || !mtime || !mtime->is_integer() || !sha || !sha->is_string()) continue;
    VerifiedEntry e;
    e.size = size->as_uint();
    e.mtime_ns = mtime->is_uint() ? static_cast<std::int64_t>(mtime->as_uint()) : mtime->as_negint();
    e.sha256 = sha->as_string();
    out.emplace(key, std::move(e));
  }
  return out;
}

}  // namespace

std::int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000ll + st.st_mtim.tv_nsec;
}

std::optional<VerifiedMap> load_verified(const std::string& game_folder) {
  std::lock_guard l(folder_lock(game_folder));
  return read_record(record_path(game_folder));
}

std::string store_verified(const std::string& game_folder, const VerifiedMap& updates) {
  if (updates.empty()) return "";
  std::lock_guard l(folder_lock(game_folder));
  const std::string path = record_path(game_folder);
  VerifiedMap all = read_record(path).value_or(VerifiedMap{});
  for (const auto& [k, e] : updates) all.insert_or_assign(k, e);
  json::Value::Object files;
  for (const auto& [k, e] : all) {
    json::Value::Object o;
    o.emplace("mtime_ns", json::Value(e.mtime_ns));
    o.emplace("sha256", json::Value(e.sha256));
    o.emplace("size", json::Value(e.size));
    files.emplace(k, json::Value(std::move(o)));
  }
  json::Value::Object doc;
  doc.emplace("files", json::Value(std::move(files)));
  doc.emplace("version", json::Value(std::uint64_t{1}));
  const std::string text = json::write_compact(json::Value(std::move(doc)));
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::system_category().message(errno);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::system_category().message(err);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // A record whose flush failed may not last: the write failed, and the
  // record in place stays as it was.
  if (int err = platform::flush_to_disk(fd, temp)) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::system_category().message(err);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::system_category().message(err);
  }
  return "";
}

}  // namespace vyr::game_manager
