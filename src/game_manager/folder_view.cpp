#include "game_manager/folder_view.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <system_error>

#include "game_manager/game_paths.hpp"
#include "game_manager/verified_record.hpp"

namespace vyr::game_manager {

namespace {

std::string sys_text(int err) { return std::system_category().message(err); }

// realpath(3) into a string; errno is kept on failure.
bool resolve(const std::string& path, std::string& out) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return false;
  out = r;
  ::free(r);
  return true;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

}  // namespace

FolderView::FolderView(const std::string& game_path) {
  if (!resolve(game_path, root_)) {
    root_missing_ = errno == ENOENT || errno == ENOTDIR;
    root_error_ = sys_text(errno);
    root_.clear();
  }
}

FolderView::~FolderView() {
  if (open_fd_ >= 0) ::close(open_fd_);
}

int FolderView::dir_fd(const std::string& canonical) {
  if (open_fd_ >= 0 && open_dir_ == canonical) return open_fd_;
  if (open_fd_ >= 0) ::close(open_fd_);
  open_fd_ = ::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  open_dir_ = open_fd_ >= 0 ? canonical : std::string();
  return open_fd_;
}

const FolderView::Parent& FolderView::parent_of(std::string_view dir) {
  auto it = parents_.find(std::string(dir));
  if (it != parents_.end()) return it->second;
  Parent p;
  if (dir.empty()) {
    p.kind = Parent::inside;
    p.path = root_;
  } else {
    std::string resolved;
    if (resolve(join(root_, dir), resolved)) {
      p.kind = is_inside(root_, resolved) ? Parent::inside : Parent::outside;
      p.path = std::move(resolved);
    } else if (errno == ENOENT || errno == ENOTDIR) {
      p.kind = Parent::missing;
    } else {
      p.kind = Parent::error;
      p.path = sys_text(errno);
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
  if (root_.empty()) {
    l.kind = root_missing_ ? Look::missing : Look::unreadable;
    l.text = root_error_;
    return l;
  }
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
  struct stat st;
  int fd = dir_fd(parent.path);
  std::string name_z(name);
  int rc = fd >= 0 ? ::fstatat(fd, name_z.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                   : ::lstat(join(parent.path, name).c_str(), &st);
  if (rc != 0) {
    int err = errno;
    l.kind = (err == ENOENT || err == ENOTDIR) ? Look::missing : Look::unreadable;
    if (l.kind == Look::unreadable) l.text = sys_text(err);
    return l;
  }
  std::string file;
  if (S_ISLNK(st.st_mode) || want_path) file = join(parent.path, name);
  if (S_ISLNK(st.st_mode)) {
    // A link is followed only to a target inside the folder; a dangling one
    // is as good as no file, and one leading out is replaced by the download.
    std::string target;
    if (!resolve(file, target)) {
      int err = errno;
      l.kind = (err == ENOENT || err == ENOTDIR) ? Look::missing : Look::unreadable;
      if (l.kind == Look::unreadable) l.text = sys_text(err);
      return l;
    }
    if (!is_inside(root_, target)) {
      l.kind = Look::unreadable;
      l.text = "it is a symbolic link leading outside the game folder";
      return l;
    }
    if (::stat(target.c_str(), &st) != 0) {
      l.kind = Look::unreadable;
      l.text = sys_text(errno);
      return l;
    }
    file = std::move(target);
  }
  l.kind = Look::present;
  l.size = static_cast<std::uint64_t>(st.st_size);
  l.mtime_ns = mtime_ns_of(st);
  l.file = std::move(file);
  return l;
}

}  // namespace vyr::game_manager
