// The FTP side of a build deployment, over libcurl's FTP.
//
// One connection (one curl handle, so one control connection) serves a
// whole deployment:
//   auto c = game_manager::ftp_connect(creds, opts);    // logs in, TLS when offered
//   game_manager::ftp_stage_file(**c, local, "Data/a.MPQ", game_manager::ftp_temp_name("Data/a.MPQ"), &check);
//   game_manager::ftp_stage_string(**c, manifest_text, "manifest.json", game_manager::ftp_temp_name("manifest.json"));
//   game_manager::ftp_rename_all(**c, {{".../.a.MPQ.vyr-part", "Data/a.MPQ"}}, renamed);
//   game_manager::ftp_rename(**c, ".manifest.json.vyr-part", "manifest.json");
//   game_manager::ftp_delete_file(**c, "Data/old.MPQ");
//   game_manager::ftp_quit(**c);
//
// Staging stores under a temporary name in the file's own folder and leaves
// the live name alone; a failed store deletes what it left. The renames
// (RNFR/RNTO) come later, all in one exchange. Leftover temporary files go
// with ftp_discard (DELE, over a new connection when the old one was lost).
// A server that refuses to rename onto an existing name gets that name
// deleted just before the rename.
//
// Paths are relative to the directory the log-in gives; folders are made
// one component at a time (CWD to test, MKD when missing), and every CWD is
// undone at once so the next path is again relative to that directory.
// Transfers are binary (TYPE I) and passive: PASV on IPv4, taking only the
// port from the reply and the control connection's address; EPSV on IPv6.
//
// The password is handed to libcurl alone (never in a URL) and is scrubbed
// from every text this module gives back or prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game_manager/deploy_records.hpp"
#include "shell/result.hpp"

namespace vyr::game_manager {

struct FtpOptions {
  // TCP connect, TLS handshake, greeting and log-in together.
  std::chrono::milliseconds connect_timeout{15'000};
  // Longest wait for any one reply of the server (also the final reply
  // after a large upload, while the server writes it out).
  std::chrono::milliseconds response_timeout{60'000};
  // A transfer that moves no byte for this long is ended.
  std::chrono::milliseconds stall_timeout{60'000};
  // Extra trusted CAs (PEM) for explicit FTPS, besides the system store.
  // The store is built once per connection and shared by the control and
  // every data connection (libcurl would parse the system bundle again for
  // each data connection).
  std::string ca_file;
};

class FtpConnection;

struct FtpConnectionDeleter {
  void operator()(FtpConnection* c) const;
};
using FtpConnectionPtr = std::unique_ptr<FtpConnection, FtpConnectionDeleter>;

// What an uploaded file must be; checked while its bytes stream.
struct UploadCheck {
  std::uint64_t size = 0;
  std::string hash;  // SHA-256, lower-case hex
};

// Connects and logs in. Asks for TLS (AUTH TLS) and uses it, verified, when
// the server offers it; a server without TLS gets a warning line and plain
// FTP. Errors: "Failed to connect to FTP server: ..." (also for a host or
// port that cannot be used; of kind certificate_untrusted when the server's
// certificate is not trusted), "Failed to login to FTP: ...".
shell::Result<FtpConnectionPtr> ftp_connect(const FtpCredentials& creds, const FtpOptions& opts = {});

// Whether the log-in runs over TLS.
bool ftp_uses_tls(const FtpConnection& c);

// Told the bytes of the current transfer sent so far, as they go.
using FtpSentFn = std::function<void(std::uint64_t sent)>;

// Makes the missing folders of `remote` and stores the local file there.
// With `check`, a file whose size or SHA-256 differs fails the upload before
// its last bytes are sent. Errors: "Failed to create directory D: ...",
// "Failed to open file L: ...", "Failed to upload file R: ...".
shell::Status ftp_upload_file(FtpConnection& c, const std::filesystem::path& local, const std::string& remote,
                              const UploadCheck* check = nullptr, const FtpSentFn& sent = {});

// The temporary name of `remote` in its own folder: "Data/.a.MPQ.vyr-part".
std::string ftp_temp_name(const std::string& remote);

// As ftp_upload_file, but the bytes go to `temp` (in the folder of
// `remote`), which is deleted again on failure; `remote` is not touched.
shell::Status ftp_stage_file(FtpConnection& c, const std::filesystem::path& local, const std::string& remote,
                             const std::string& temp, const UploadCheck* check = nullptr, const FtpSentFn& sent = {});

// Stores the text's bytes as `remote` (no folders are made).
// Error: "Failed to upload string to R: ...".
shell::Status ftp_upload_string(FtpConnection& c, std::string_view text, const std::string& remote);

// As ftp_upload_string, but to `temp` (deleted again on failure).
shell::Status ftp_stage_string(FtpConnection& c, std::string_view text, const std::string& remote,
                               const std::string& temp);

// RNFR `from` then RNTO `to`; when RNTO is refused and `to` can be deleted,
// it is deleted and the rename sent once more (servers that will not rename
// onto an existing name). Error: the server's refusal.
shell::Status ftp_rename(FtpConnection& c, const std::string& from, const std::string& to);

struct FtpRename {
  std::string from, to;
};

// Every pair renamed in one exchange, one after another with nothing between
// (each command once the one before is answered). Pairs whose RNTO was
// refused then get the treatment of ftp_rename, one by one, but only when
// no other pair failed. `renamed` tells, per pair, whether it is done.
// Error, for the first pair that failed: "Failed to upload file R: cannot
// rename T to R: ...".
shell::Status ftp_rename_all(FtpConnection& c, const std::vector<FtpRename>& pairs, std::vector<bool>& renamed);

// Deletes the temporary files, then tries to remove the folders this
// connection made (deepest first; one that holds anything stays). What
// cannot be deleted is only logged.
void ftp_discard(FtpConnection& c, const std::vector<std::string>& temps);

// Error: "Failed to delete file P: ...".
shell::Status ftp_delete_file(FtpConnection& c, const std::string& path);

// Sends QUIT; fails with the cause when the server does not answer 221.
shell::Status ftp_quit(FtpConnection& c);

}  // namespace vyr::game_manager
