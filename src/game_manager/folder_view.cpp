/*
 * Answers, for one manifest key at a time, whether its file is present, missing, unreadable or
 * refused. A lookup checks the key's text first, then the game folder, then the key's parent
 * folder, and only then the entry itself, so a key that fails early costs no further disk access.
 * Parent resolutions are cached for the life of the view and the last folder used stays open, so
 * consecutive keys of one folder share both.
 */
#include "game_manager/folder_view.hpp"

#include <cerrno>
#include <system_error>

#include "game_manager/game_paths.hpp"
#include "platform/file_io/file_status.hpp"

namespace vyr::game_manager {

namespace {

std::string sys_text(int err) { return std::system_category().message(err); }

// ENOTDIR counts as absence too: with a plain file at "a", nothing can exist at "a/b".
bool not_there(int err) { return err == ENOENT || err == ENOTDIR; }

std::string join(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

}  // namespace

// A failure does not throw: an empty root_ marks it, and look() reports the stored reason for each
// key that passes the path checks.
FolderView::FolderView(const std::string& game_path) {
  if (int err = platform::resolve_path(game_path, root_)) {
    root_missing_ = not_there(err);
    root_error_ = sys_text(err);
    root_.clear();
  }
}

FolderView::~FolderView() = default;

const platform::FolderHandle& FolderView::folder(const std::string& canonical) {
  if (open_.is_open() && open_dir_ == canonical) return open_;
  open_dir_ = open_.open(canonical) ? canonical : std::string();
  return open_;
}

// Missing and error results are cached as well, so a folder created later is still reported
// missing by this view. The returned reference survives later insertions, since unordered_map does
// not move its elements.
const FolderView::Parent& FolderView::parent_of(std::string_view dir) {
  auto it = parents_.find(std::string(dir));
  if (it != parents_.end()) return it->second;
  Parent p;
  if (dir.empty()) {
    p.kind = Parent::inside;
    p.path = root_;
  } else {
    std::string resolved;
    if (int err = platform::resolve_path(join(root_, dir), resolved); err == 0) {
      p.kind = is_inside(root_, resolved) ? Parent::inside : Parent::outside;
      p.path = std::move(resolved);
    } else if (not_there(err)) {
      p.kind = Parent::missing;
    } else {
      p.kind = Parent::error;
      p.path = sys_text(err);
    }
  }
  return parents_.emplace(std::string(dir), std::move(p)).first->second;
}

FolderView::Look FolderView::look(std::string_view key, bool want_path) {
  Look l;
  if (auto why = manifest_path_problem(key)) {
    l.kind = Look::refused;
    l.text = *why;
    return l;
  }
  if (auto why = path_length_problem(root_, key)) {
    l.kind = Look::refused;
    l.refusal = FailureKind::name_too_long;
    l.text = *why;
    return l;
  }
  // Must come before any join: with an empty root_, key "a" would become "/a", outside the game
  // folder.
  if (root_.empty()) {
    l.kind = root_missing_ ? Look::missing : Look::unreadable;
    l.text = root_error_;
    return l;
  }
  // "data/maps/x.bin" splits into "data/maps" and "x.bin"; "x.bin" alone has an empty dir, which
  // parent_of() maps to the root.
  std::size_t slash = key.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view{} : key.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const Parent& parent = parent_of(dir);
  switch (parent.kind) {
    case Parent::missing: l.kind = Look::missing; return l;
    case Parent::outside:
      l.kind = Look::refused;
      l.text = "its folder leads outside the game folder";
      return l;
    case Parent::error:
      l.kind = Look::unreadable;
      l.text = parent.path;
      return l;
    case Parent::inside: break;
  }
  platform::FileFacts st;
  const platform::FolderHandle& held = folder(parent.path);
  std::string name_z(name);
  if (int err = held.is_open() ? held.look_up(name_z, st)
                               : platform::look_up(join(parent.path, name), st, platform::Links::not_followed)) {
    l.kind = not_there(err) ? Look::missing : Look::unreadable;
    if (l.kind == Look::unreadable) l.text = sys_text(err);
    return l;
  }
  const bool link = st.kind == platform::FileKind::link;
  std::string file;
  if (link || want_path) file = join(parent.path, name);
  if (link) {
    // A link is followed only to a target inside the folder; a dangling one
    // is as good as no file, and one leading out is replaced by the download.
    std::string target;
    if (int err = platform::resolve_path(file, target)) {
      l.kind = not_there(err) ? Look::missing : Look::unreadable;
      if (l.kind == Look::unreadable) l.text = sys_text(err);
      return l;
    }
    if (!is_inside(root_, target)) {
      l.kind = Look::unreadable;
      l.text = "it is a symbolic link leading outside the game folder";
      return l;
    }
    // Overwrites st, so size and time below are the target's, not the link's.
    if (int err = platform::look_up(target, st)) {
      l.kind = Look::unreadable;
      l.text = sys_text(err);
      return l;
    }
    // A followed link therefore fills Look::file even when want_path is false.
    file = std::move(target);
  }
  l.kind = Look::present;
  l.size = st.size;
  l.mtime_ns = st.mtime_ns;
  l.file = std::move(file);
  return l;
}

}  // namespace vyr::game_manager
