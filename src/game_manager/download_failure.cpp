#include "game_manager/download_failure.hpp"

#include <cerrno>

namespace vyr::game_manager {

std::string_view failure_kind_name(FailureKind kind) {
  const auto at = static_cast<std::size_t>(kind);
  return at < kFailureKindNames.size() ? kFailureKindNames[at] : "failed";
}

FailureKind failure_kind_of_errno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return FailureKind::no_space;
    case EROFS:
    case EACCES:
    case EPERM: return FailureKind::read_only;
    case ENAMETOOLONG: return FailureKind::name_too_long;
    case EWOULDBLOCK: return FailureKind::busy;
    default: return FailureKind::write_failed;
  }
}

shell::Err rejected(std::string text, std::string_view kind) { return shell::Err(std::move(text), std::string(kind)); }
shell::Err rejected(std::string text, FailureKind kind) { return rejected(std::move(text), failure_kind_name(kind)); }

FailureKind failure_kind_of_status(long status) {
  return status == 404 || status == 410 ? FailureKind::not_found : FailureKind::refused;
}

}  // namespace vyr::game_manager
