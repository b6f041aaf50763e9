#include "game_manager/verified_record.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "json/json.hpp"
#include "platform/file_io/file.hpp"

namespace vyr::game_manager {

// The record's written form: members in ascending order, as a parsed
// object's would be.
VYR_JSON_RECORD(VerifiedEntry, mtime_ns, sha256, size)

namespace {

struct RecordFile {
  VerifiedMap files;
  std::uint64_t version = 1;
};
VYR_JSON_RECORD(RecordFile, files, version)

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

// The record's text, or nullopt when the folder has none.
std::optional<std::string> read_text(const std::string& path) {
  platform::File file = platform::File::open_read(path, platform::Links::not_followed);
  if (!file) return std::nullopt;
  std::string text;
  platform::FileFacts facts;
  if (file.look_up(facts) == 0 && facts.size > 0) text.reserve(static_cast<std::size_t>(facts.size));
  char buf[65536];
  int err = 0;
  for (long n; (n = file.read(buf, sizeof buf, err)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// One member of "files" as an entry; false when it is not of the record's form.
bool entry_of(const json::Value& v, VerifiedEntry& e) {
  const json::Value* size = v.find("size");
  const json::Value* mtime = v.find("mtime_ns");
  const json::Value* sha = v.find("sha256");
  if (!size || !size->is_uint() || !mtime || !mtime->is_integer() || !sha || !sha->is_string()) return false;
  e.size = size->as_uint();
  e.mtime_ns = mtime->is_uint() ? static_cast<std::int64_t>(mtime->as_uint()) : mtime->as_negint();
  e.sha256 = sha->as_string();
  return true;
}

std::optional<VerifiedMap> read_record(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  json::MemberCursor files(*text);
  if (!files.enter("files")) return std::nullopt;
  VerifiedMap out;
  std::string key;
  json::Value v;
  VerifiedEntry e;
  while (files.next(key, v))
    if (entry_of(v, e)) out.insert_or_assign(key, std::move(e));
  if (!files.ok()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<VerifiedMap> load_verified(const std::string& game_folder) {
  std::lock_guard l(folder_lock(game_folder));
  return read_record(record_path(game_folder));
}

VerifiedCursor::VerifiedCursor(const std::string& game_folder) {
  {
    std::lock_guard l(folder_lock(game_folder));
    if (auto t = read_text(record_path(game_folder))) text_ = std::move(*t);
    else return;
  }
  members_.emplace(text_);
  present_ = members_->enter("files");
}

namespace {

// An entry as the record writes it, its digest viewed in the record's text.
struct WrittenEntry {
  std::int64_t mtime_ns = 0;
  std::string_view sha256;
  std::uint64_t size = 0;
};
VYR_JSON_RECORD(WrittenEntry, mtime_ns, sha256, size)

}  // namespace

bool VerifiedCursor::step() {
  std::string_view text;
  while (!broken_ && members_->next_text(key_, text)) {
    // The written form is read straight into the entry. Anything else (a
    // list, a repeated member, a digest with escapes, a time past the
    // 64-bit range) is read as a parsed value, as every entry once was.
    if (text.front() == '{') {
      if (auto w = json::read<WrittenEntry>(text)) {
        entry_.size = w->size;
        entry_.mtime_ns = w->mtime_ns;
        entry_.sha256.assign(w->sha256);
        return true;
      }
    }
    auto v = json::parse(text);
    if (!v) {
      broken_ = true;  // as a text that fails here: nothing after it is vouched for
      return false;
    }
    if (entry_of(*v, entry_)) return true;
  }
  return false;
}

const VerifiedEntry* VerifiedCursor::find(std::string_view key) {
  if (!present_) return nullptr;
  for (;;) {
    if (!have_ && !(have_ = step())) return nullptr;
    if (key_ < key) {
      have_ = false;  // an entry for a file the walk has passed (or no longer lists)
      continue;
    }
    return key_ == key ? &entry_ : nullptr;
  }
}

std::string store_verified(const std::string& game_folder, const VerifiedMap& updates) {
  if (updates.empty()) return "";
  std::lock_guard l(folder_lock(game_folder));
  const std::string path = record_path(game_folder);
  VerifiedMap all = read_record(path).value_or(VerifiedMap{});
  for (const auto& [k, e] : updates) all.insert_or_assign(k, e);
  RecordFile doc{std::move(all), 1};
  const std::string text = json::write_compact(doc);
  const std::string temp = path + ".tmp";
  auto message = [](int err) { return std::system_category().message(err); };
  platform::File file = platform::File::create(temp);
  if (!file) return message(file.open_error());
  // A record whose flush failed may not last: the write failed, and the
  // record in place stays as it was.
  if (int err = file.write_all(text); err || (err = file.flush(temp))) {
    file.close();
    (void)platform::remove_file(temp);
    return message(err);
  }
  file.close();
  if (int err = platform::rename_file(temp, path)) {
    (void)platform::remove_file(temp);
    return message(err);
  }
  return "";
}

}  // namespace vyr::game_manager
