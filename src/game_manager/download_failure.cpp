/*
 * Turns error numbers and HTTP statuses into failure kinds, and kinds into the fixed words a
 * rejection carries, all without shared state.
 */
#include "game_manager/download_failure.hpp"

#include <cerrno>

namespace vyr::game_manager {

std::string_view failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::not_found: return "not_found";
    case FailureKind::refused: return "refused";
    case FailureKind::damaged: return "damaged";
    case FailureKind::stalled: return "stalled";
    case FailureKind::broken_off: return "broken_off";
    case FailureKind::certificate_untrusted: return "certificate_untrusted";
    case FailureKind::cancelled: return "cancelled";
    case FailureKind::no_space: return "no_space";
    case FailureKind::read_only: return "read_only";
    case FailureKind::name_too_long: return "name_too_long";
    case FailureKind::write_failed: return "write_failed";
    case FailureKind::unsafe: return "unsafe";
    case FailureKind::busy: return "busy";
    case FailureKind::failed: return "failed";
  }
  // Reached only by a value outside the enumerators; with no default above, compilers can warn
  // when a new kind lacks its word.
  return "failed";
}

// An unlisted value, even 0, gives write_failed, so call it only after a failure.
FailureKind failure_kind_of_errno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return FailureKind::no_space;
    case EROFS:
    case EACCES:
    case EPERM: return FailureKind::read_only;
    case ENAMETOOLONG: return FailureKind::name_too_long;
    // What a non-blocking lock attempt reports while another holder has the file.
    case EWOULDBLOCK: return FailureKind::busy;
    default: return FailureKind::write_failed;
  }
}

// The kind is copied into a string, so its view need only last for the call.
shell::Err rejected(std::string text, std::string_view kind) { return shell::Err(std::move(text), std::string(kind)); }
shell::Err rejected(std::string text, FailureKind kind) { return rejected(std::move(text), failure_kind_name(kind)); }

// Success is not checked: 410 gives not_found, 503 refused, but 200 would give refused too.
FailureKind failure_kind_of_status(long status) {
  return status == 404 || status == 410 ? FailureKind::not_found : FailureKind::refused;
}

}  // namespace vyr::game_manager
