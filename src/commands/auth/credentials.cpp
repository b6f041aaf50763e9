/*
 * Stores one user name and password in a file in the data folder and serves the commands that
 * save, load and clear it. Saving seals the password, encodes it and writes the record; loading
 * goes the other way and accepts bytes that were never sealed. The command handlers find the data
 * folder, hand the file work to rt::spawn_blocking and turn the Outcome it returns into a reply.
 */
#include "commands/auth/credentials.hpp"

#include <sodium.h>

#include <cerrno>

#include "commands/token_auth/protected_files.hpp"
#include "log/log.hpp"
#include "platform/file_io/file_status.hpp"
#include "platform/secrets/private_files.hpp"
#include "runtime/runtime.hpp"
#include "utils/encoding/encoding.hpp"

namespace vyr::commands::auth {

namespace fs = std::filesystem;
using shell::Err;

namespace {

constexpr const char* kFileName = "credentials.json";

shell::Result<std::string> read_file(const fs::path& p) { return platform::read_private_file(p); }

// The bytes are overwritten before clear(), since afterwards size() is zero and nothing would be
// covered. Only this string's buffer is reached, so another copy needs its own call.
void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace

shell::Status save_credentials(const fs::path& data_dir, platform::SecretProtector& protector,
                               const std::string& username, const std::string& password) {
  // Sealing comes before any file work, so a failure here leaves an earlier credentials file as it
  // was.
  auto sealed = protector.protect(password);
  if (!sealed) return Err("Failed to save credentials: " + sealed.error());
  // The sealed value is raw bytes, which JSON text cannot carry as they are, hence the Base64.
  UserCredentials record{username, encoding::base64_encode(*sealed)};
  std::string text = json::write_compact(record);
  fs::path file = data_dir / kFileName;
  if (auto r = platform::make_private_dir(data_dir); !r)
    return Err("Failed to create credentials directory: " + r.error());
  if (auto w = platform::write_private_file(file, text); !w) return Err("Failed to save credentials: " + w.error());
  log::info("Credentials saved to: " + token_auth::quoted_path(file));
  return {};
}

// A missing file is an error here, while clear_credentials takes it as success. The password comes
// back in clear in encrypted_password, so the caller has to wipe that field, as load_cmd does.
shell::Result<UserCredentials> load_credentials(const fs::path& data_dir, platform::SecretProtector& protector) {
  fs::path file = data_dir / kFileName;
  if (!platform::path_exists(file)) return Err("No saved credentials found");
  auto text = read_file(file);
  if (!text) return Err("Failed to read credentials: " + text.error());
  if (!encoding::is_valid_utf8(*text)) return Err("Failed to read credentials: stream did not contain valid UTF-8");
  auto record = json::read<UserCredentials>(*text);
  if (!record) return Err("Failed to parse credentials: " + record.error().display());
  auto raw = encoding::base64_decode(record->encrypted_password);
  if (!raw) return Err("Failed to decode password: " + raw.error());
  // A value this user's key did not seal is an older one: the password's
  // own bytes.
  std::string bytes = std::move(raw).value();
  // A failed unprotect is not an error: the decoded bytes then stand as the password. For example,
  // "cGFzcw==" decodes to "pass", which is returned as it is if the protector does not accept it.
  if (auto clear = protector.unprotect(bytes)) {
    wipe(bytes);
    bytes = std::move(*clear);
  }
  // A value sealed under another key also arrives here still sealed, and is refused when its bytes
  // are not valid UTF-8.
  if (!encoding::is_valid_utf8(bytes)) {
    wipe(bytes);
    return Err("Failed to convert password to string: invalid utf-8 sequence");
  }
  return UserCredentials{record->username, std::move(bytes)};
}

// Clearing twice is fine, as an absent file counts as cleared. The data folder itself stays.
shell::Status clear_credentials(const fs::path& data_dir) {
  fs::path file = data_dir / kFileName;
  if (!platform::path_exists(file)) return {};
  // remove_file returns an error number, with zero for success.
  if (int err = platform::remove_file(file))
    return Err("Failed to remove credentials: " + platform::os_error_text(err));
  log::info("Credentials cleared");
  return {};
}

namespace {

using shell::Reply;

// What a blocking job hands back to its coroutine. It owns its text, so nothing in it refers to
// the job's locals; save and clear leave the text empty on success.
struct Outcome {
  bool ok = false;
  std::string text;  // error text, or the result's JSON
};

rt::Task<Reply> save_cmd(shell::Shell& app, std::string username, std::string password) {
  auto dir = app.app_data_dir();
  if (!dir) {
    // The job that wipes the password is never created on this path, so it is wiped here.
    wipe(password);
    co_return Reply::error("Failed to get app data directory: " + dir.error());
  }
  // Protection comes first, as the failing step decides the message; the
  // data folder is only needed for the write.
  auto job = rt::spawn_blocking([d = *dir, u = std::move(username), p = std::move(password)]() mutable {
    auto r = save_credentials(d, *platform::SecretProtector::for_data_dir(d), u, p);
    // Runs whether or not the save succeeded, and needs the lambda to be mutable because p is its
    // own captured string.
    wipe(p);
    return Outcome{r.ok(), r ? std::string() : r.error()};
  });
  Outcome o = co_await std::move(job);
  if (!o.ok) co_return Reply::error(std::move(o.text));
  co_return Reply(nullptr);
}

rt::Task<Reply> load_cmd(shell::Shell& app) {
  auto dir = app.app_data_dir();
  if (!dir) co_return Reply::error("Failed to get app data directory: " + dir.error());
  auto job = rt::spawn_blocking([d = *dir] {
    auto r = load_credentials(d, *platform::SecretProtector::for_data_dir(d));
    if (!r) return Outcome{false, r.error()};
    // The JSON has to be written before the wipe, which empties the field. From here on o.text
    // carries the clear password to the page.
    Outcome o{true, json::write_compact(*r)};
    wipe(r->encrypted_password);
    return o;
  });
  Outcome o = co_await std::move(job);
  if (!o.ok) co_return Reply::error(std::move(o.text));
  // The text is already a JSON object, so it goes out through json_text and not as a string value.
  co_return Reply::json_text(std::move(o.text));
}

rt::Task<Reply> clear_cmd(shell::Shell& app) {
  auto dir = app.app_data_dir();
  if (!dir) co_return Reply::error("Failed to get app data directory: " + dir.error());
  auto job = rt::spawn_blocking([d = *dir] {
    auto r = clear_credentials(d);
    return Outcome{r.ok(), r ? std::string() : r.error()};
  });
  Outcome o = co_await std::move(job);
  if (!o.ok) co_return Reply::error(std::move(o.text));
  co_return Reply(nullptr);
}

}  // namespace

void register_credentials_commands(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("save_credentials", returns<std::nullptr_t>(), &save_cmd, app_handle(), sent<std::string>("username"),
            sent<std::string>("password"));
  // The declared result matches because load_cmd's JSON text is written from a UserCredentials
  // record.
  table.add("load_credentials", returns<UserCredentials>(), &load_cmd, app_handle());
  table.add("clear_credentials", returns<std::nullptr_t>(), &clear_cmd, app_handle());
}

}  // namespace vyr::commands::auth
