// What the launcher last verified of each game file: size, modification
// time and SHA-256, written when a download is committed and when a file is
// digested by a check. The fast check trusts a file without reading it only
// while its size and time still match its entry here; the entry's digest
// then stands for the file's content, so a new build that changes a file
// without changing its size is found by comparing digests.
//
// The record is the hidden file ".vyr_verified.json" at the top of the game
// folder, so it travels with the folder. A copy that keeps the record but
// not the times (most copies) makes every entry stale: those files are
// digested once by the next check and the record is rewritten.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/member_cursor.hpp"

namespace vyr::game_manager {

inline constexpr std::string_view kVerifiedRecordName = ".vyr_verified.json";

struct VerifiedEntry {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string sha256;
  bool operator==(const VerifiedEntry&) const = default;
};

using VerifiedMap = std::map<std::string, VerifiedEntry, std::less<>>;

// The folder's record; nullopt when it has none or it cannot be read as
// one (then nothing is trusted from it).
std::optional<VerifiedMap> load_verified(const std::string& game_folder);

// The folder's record read beside a walk in ascending key order (the order
// it is written in), one entry at a time: only its text is held, never a
// table of its entries, so a check of a large game keeps one copy of it.
// An entry that is not of the record's form is passed over; a record whose
// text fails part-way vouches for nothing after that point.
class VerifiedCursor {
 public:
  explicit VerifiedCursor(const std::string& game_folder);
  VerifiedCursor(const VerifiedCursor&) = delete;
  VerifiedCursor& operator=(const VerifiedCursor&) = delete;

  // Whether the folder has a record (a text with its "files" object).
  bool present() const { return present_; }
  // The entry for `key`, or nullptr. Keys asked for must ascend; a record
  // out of that order only finds fewer entries.
  const VerifiedEntry* find(std::string_view key);

 private:
  bool step();

  std::string text_;
  std::optional<json::MemberCursor> members_;  // over text_
  bool present_ = false;
  bool have_ = false;    // key_ and entry_ hold the entry the cursor stands on
  bool broken_ = false;  // an entry's text failed: the record vouches no further
  std::string key_;
  VerifiedEntry entry_;
};

// Sets these entries in the folder's record (others are kept) and writes it
// whole: temporary file, flushed, renamed over the old one. Writers in this
// process take turns per folder. Returns an error text, or "" on success.
std::string store_verified(const std::string& game_folder, const VerifiedMap& updates);

}  // namespace vyr::game_manager
