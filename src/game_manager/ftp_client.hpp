// The FTP side of a build deployment, over libcurl's FTP.
//
// One connection (one curl handle, so one control connection) serves a
// whole deployment:
//   auto c = game_manager::ftp_connect(creds, opts);            // logs in, TLS when offered
//   game_manager::ftp_upload_file(**c, local, "Data/a.MPQ", &check);
//   game_manager::ftp_upload_string(**c, manifest_text, "manifest.json");
//   game_manager::ftp_delete_file(**c, "Data/old.MPQ");
//   game_manager::ftp_quit(**c);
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
#include <memory>
#include <string>
#include <string_view>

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
// port that cannot be used), "Failed to login to FTP: ...".
shell::Result<FtpConnectionPtr> ftp_connect(const FtpCredentials& creds, const FtpOptions& opts = {});

// Whether the log-in runs over TLS.
bool ftp_uses_tls(const FtpConnection& c);

// Makes the missing folders of `remote` and stores the local file there.
// With `check`, a file whose size or SHA-256 differs fails the upload before
// its last bytes are sent. Errors: "Failed to create directory D: ...",
// "Failed to open file L: ...", "Failed to upload file R: ...".
shell::Status ftp_upload_file(FtpConnection& c, const std::filesystem::path& local,
                              const std::string& remote, const UploadCheck* check = nullptr);

// Stores the text's bytes as `remote` (no folders are made).
// Error: "Failed to upload string to R: ...".
shell::Status ftp_upload_string(FtpConnection& c, std::string_view text, const std::string& remote);

// Error: "Failed to delete file P: ...".
shell::Status ftp_delete_file(FtpConnection& c, const std::string& path);

// Sends QUIT; fails with the cause when the server does not answer 221.
shell::Status ftp_quit(FtpConnection& c);

}  // namespace vyr::game_manager
