// What went wrong with one file of a download run, beside its exact text:
// the page tells the player by the kind and never reads the text, which is
// the system's own and the transports' and the file system's words.
//
// "download_complete" carries each failure as
//   {"file": "Data/patch.MPQ", "kind": "damaged", "text": "Download failed for Data/patch.MPQ: SHA-256 mismatch: ..."}
// in `failures`, beside the texts alone in `errors`. The validations list
// theirs with the same kinds (ValidationFailure, game_records.hpp).
#pragma once

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace vyr::game_manager {

enum class FailureKind {
  not_found,              // the server has no such file (404, 410); no game folder to check
  refused,                // the server answered with another failure, or out of turn
  damaged,                // the bytes are not the manifest's (digest or size)
  stalled,                // no byte came for the stall limit
  broken_off,             // the connection failed or ended early
  certificate_untrusted,  // the server's TLS certificate is not trusted
  cancelled,              // the transfer was stopped here (the client closed)
  no_space,               // the disk or the quota is full
  read_only,              // the folder or file may not be written
  name_too_long,          // a name or the path is too long for this folder
  write_failed,           // another failure to write or replace the file
  unsafe,                 // the manifest's path or address is refused
  busy,                   // another launcher is downloading the file
  failed,                 // anything else
};

// "not_found", "refused", ...: the form the page reads.
std::string_view failure_kind_name(FailureKind kind);

// The kind of a failure of the file system with this errno value.
FailureKind failure_kind_of_errno(int err);

// The kind of a reply outside 200 to 299.
FailureKind failure_kind_of_status(long status);

// The kinds a game command's own rejection carries beside its text (a
// failure of no one file; one of the folder's creation carries the kind of
// its errno instead, and a manifest server whose certificate is not trusted
// certificate_untrusted): the page tells the player by them.
namespace rejection {
inline constexpr std::string_view manifest_unreachable = "manifest_unreachable";  // no reply for the manifest
inline constexpr std::string_view manifest_refused = "manifest_refused";          // a reply outside 200 to 299
inline constexpr std::string_view manifest_unreadable = "manifest_unreadable";    // not a manifest's JSON
inline constexpr std::string_view manifest_empty = "manifest_empty";              // it lists no files
inline constexpr std::string_view bad_folder = "bad_folder";                      // the game path cannot be used
inline constexpr std::string_view client_missing = "client_missing";              // no game program, none to download
inline constexpr std::string_view client_mismatch = "client_mismatch";  // the game program is not the manifest's
}  // namespace rejection

// A rejection with this text and kind.
shell::Err rejected(std::string text, std::string_view kind);
shell::Err rejected(std::string text, FailureKind kind);

struct FileFailure {
  std::string file;  // the manifest path, as it may be shown; empty when none
  FailureKind kind = FailureKind::failed;
  std::string text;  // the entry of the run's error list, unchanged
};

}  // namespace vyr::game_manager
