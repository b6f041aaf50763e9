// Looks at the files of a manifest inside one game folder, refusing every
// entry that would lead outside it. Used by the validations; the downloads
// share the path rules but open their destinations themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "game_manager/download_failure.hpp"
#include "platform/file_io/folder_listing.hpp"

namespace vyr::game_manager {

class FolderView {
 public:
  explicit FolderView(const std::string& game_path);
  ~FolderView();
  FolderView(const FolderView&) = delete;
  FolderView& operator=(const FolderView&) = delete;

  struct Look {
    enum Kind { missing, present, unreadable, refused } kind = missing;
    std::uint64_t size = 0;     // present: bytes on disk
    std::int64_t mtime_ns = 0;  // present: modification time
    std::string text;           // unreadable: the system's text; refused: why
    std::string file;           // present and asked for: the path to read the file through
    // refused: unsafe or name_too_long, as a download of the entry says it
    FailureKind refusal = FailureKind::unsafe;
  };

  // One metadata call for the entry (plus, once per folder, the parent's
  // resolution). `want_path` fills Look::file for a present entry.
  Look look(std::string_view key, bool want_path = false);

 private:
  struct Parent {
    enum Kind { inside, missing, outside, error } kind = missing;
    std::string path;  // inside: canonical; error: the system's text
  };
  const Parent& parent_of(std::string_view dir);
  // The canonical folder held open, so each entry's metadata call resolves
  // one name, not the whole path (not open when it cannot be). Only the
  // last one stays open: entries come in key order, so a folder's entries
  // mostly follow each other.
  const platform::FolderHandle& folder(const std::string& canonical);

  std::string root_;           // canonical game folder
  std::string root_error_;     // set when the folder could not be resolved
  bool root_missing_ = false;  // nothing there: every entry is missing
  std::unordered_map<std::string, Parent> parents_;
  std::string open_dir_;
  platform::FolderHandle open_;
};

}  // namespace vyr::game_manager
