/*
 * Stores, loads, removes and looks up one protected token record per storage key, and exposes this
 * as shell commands. Each operation first turns the key into a path through token_storage_path,
 * which checks the key before touching the disk. Saving checks the shape, protects, encodes and
 * writes; loading reads, decodes, unprotects and checks the shape again. The command coroutines
 * find the data folder, run the blocking operation on the runtime's pool with values the job owns,
 * and turn its Outcome into a Reply.
 */
#include "commands/token_auth/token_auth.hpp"

#include <cerrno>
#include <cstring>

#include "auth_service/auth_records.hpp"
#include "commands/token_auth/protected_files.hpp"
#include "log/log.hpp"
#include "platform/file_io/file_status.hpp"
#include "platform/secrets/private_files.hpp"
#include "runtime/runtime.hpp"
#include "utils/encoding/encoding.hpp"

namespace vyr::commands::token_auth {

namespace fs = std::filesystem;
using shell::Err;

namespace {

// The key shown in an error: quoted, control characters as \u escapes, so
// the text stays one readable line whatever was sent.
std::string shown_key(const std::string& key) {
  std::string out = "\"";
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out.append(buf);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

bool metadata_readable(const fs::path& p) { return platform::path_exists(p); }

shell::Result<std::string> read_file(const fs::path& p) { return platform::read_private_file(p); }

// Tells a clear JSON record from Base64 by the first character past whitespace, as the Base64
// alphabet has no brace. Empty or blank text gives false and so takes the Base64 path.
bool older_clear_form(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && text[i] == '{';
}

}  // namespace

shell::Status check_storage_key(const std::string& key) {
  bool bad = key.empty() || key == "." || key == "..";
  // Refusing separators and the colon keeps the key a single name inside secure_tokens: "a/b" and
  // "c:x" are both rejected. Bytes from 0x80 up pass, so non-ASCII keys are accepted.
  for (unsigned char c : key)
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) bad = true;
  if (bad) return Err("Invalid storage key: " + shown_key(key));
  return {};
}

shell::Result<fs::path> token_storage_path(const fs::path& data_dir, const std::string& key) {
  // The key is checked first, so a refused key leaves no folder behind. Past this point the folder
  // is made for every caller, even for a mere lookup.
  if (auto k = check_storage_key(key); !k) return Err(k.error());
  fs::path dir = data_dir / "secure_tokens";
  if (auto r = platform::make_private_dir(dir); !r)
    return Err("Failed to create token storage directory: " + r.error());
  // The suffix is appended to the text, so a dot in the key survives: "a.b" gives a.b.json, where
  // replacing the extension would give a.json.
  return dir / (key + ".json");
}

shell::Status save_auth_token(const fs::path& data_dir, platform::SecretProtector& protector,
                              const std::string& token_data, const std::string& storage_key) {
  auto path = token_storage_path(data_dir, storage_key);
  if (!path) return Err(path.error());
  // The shape is checked before anything is protected or written, so a malformed record is refused
  // while an earlier file under the same key stays as it was.
  if (auto shape = check_token_storage_text(token_data); !shape)
    return Err("Invalid token data format: " + shape.error().display());
  auto sealed = protector.protect(token_data);
  if (!sealed) return Err("Failed to save token: " + sealed.error());
  // The sealed bytes can hold any value, so they are stored as Base64 text. load_auth_token
  // depends on that for its UTF-8 check and for telling the two file forms apart.
  if (auto w = platform::write_private_file(*path, encoding::base64_encode(*sealed)); !w)
    return Err("Failed to save token: " + w.error());
  log::info("Token saved securely to: " + quoted_path(*path));
  return {};
}

shell::Result<std::string> load_auth_token(const fs::path& data_dir, platform::SecretProtector& protector,
                                           const std::string& storage_key) {
  auto path = token_storage_path(data_dir, storage_key);
  if (!path) return Err(path.error());
  if (!metadata_readable(*path)) return Err("No stored token found");
  auto text = read_file(*path);
  if (!text) return Err("Failed to read token: " + text.error());
  if (!encoding::is_valid_utf8(*text)) return Err("Failed to read token: stream did not contain valid UTF-8");
  std::string record;
  if (older_clear_form(*text)) {
    record = std::move(text).value();
  } else {
    auto raw = encoding::base64_decode(*text);
    if (!raw) return Err("Corrupted token data: " + raw.error());
    auto clear = protector.unprotect(*raw);
    // The protector's own error is replaced by one fixed text, unlike the decoding error above,
    // which is passed on.
    if (!clear) return Err("Corrupted token data: the data was not protected for this user");
    if (!encoding::is_valid_utf8(*clear)) return Err("Corrupted token data: invalid utf-8 sequence");
    record = std::move(*clear);
  }
  // Both file forms meet here, so an older clear record must pass the same shape check as an
  // unprotected one. The check only inspects the text; the string itself is returned, not a
  // re-serialised copy.
  if (auto shape = check_token_storage_text(record); !shape)
    return Err("Corrupted token data: " + shape.error().display());
  log::info("Token loaded successfully from: " + quoted_path(*path));
  return record;
}

shell::Status clear_auth_token(const fs::path& data_dir, const std::string& storage_key) {
  auto path = token_storage_path(data_dir, storage_key);
  if (!path) return Err(path.error());
  // Clearing a key that has no file counts as success, so a repeated call succeeds too.
  if (!metadata_readable(*path)) {
    log::info("No token file to clear at: " + quoted_path(*path));
    return {};
  }
  // remove_file gives 0 on success and an OS error code otherwise, so a nonzero result is the
  // failure branch.
  if (int err = platform::remove_file(*path)) return Err("Failed to clear token: " + platform::os_error_text(err));
  log::info("Token cleared from: " + quoted_path(*path));
  return {};
}

// Answers from the file's presence alone, without reading it: true does not promise that
// load_auth_token will accept the contents.
shell::Result<bool> has_auth_token(const fs::path& data_dir, const std::string& storage_key) {
  auto path = token_storage_path(data_dir, storage_key);
  if (!path) return Err(path.error());
  return metadata_readable(*path);
}

namespace {

using shell::Reply;

// The blocking pool hands back default-constructible values only.
struct Outcome {
  // False by default, so an Outcome that was never filled in becomes an error reply, not a
  // success.
  bool ok = false;
  std::string text;  // the value on success, the error otherwise
  bool flag = false;
};

// Runs on the command's task before a job starts, so the job needs only a copy of the path and no
// reference to the shell.
shell::Result<fs::path> data_dir_of(shell::Shell& app) {
  auto d = app.app_data_dir();
  if (!d) return Err("Failed to get app data directory: " + d.error());
  return *d;
}

Reply to_reply(Outcome o) {
  if (!o.ok) return Reply::error(std::move(o.text));
  return Reply(nullptr);
}

rt::Task<Reply> save_cmd(shell::Shell& app, std::string token_data, std::string storage_key) {
  auto dir = data_dir_of(app);
  if (!dir) co_return Reply::error(dir.error());
  // The path is copied and the strings are moved into the lambda, so the job refers to nothing in
  // this coroutine's frame. The protector is obtained inside the job, for the same folder the
  // record goes to.
  auto job = rt::spawn_blocking([d = *dir, t = std::move(token_data), k = std::move(storage_key)] {
    auto r = save_auth_token(d, *platform::SecretProtector::for_data_dir(d), t, k);
    return Outcome{r.ok(), r ? std::string() : r.error()};
  });
  co_return to_reply(co_await std::move(job));
}

rt::Task<Reply> load_cmd(shell::Shell& app, std::string storage_key) {
  auto dir = data_dir_of(app);
  if (!dir) co_return Reply::error(dir.error());
  auto job = rt::spawn_blocking([d = *dir, k = std::move(storage_key)] {
    auto r = load_auth_token(d, *platform::SecretProtector::for_data_dir(d), k);
    return r ? Outcome{true, std::move(r).value()} : Outcome{false, r.error()};
  });
  Outcome o = co_await std::move(job);
  if (!o.ok) co_return Reply::error(std::move(o.text));
  // The record goes out as one JSON string and is not parsed into an object, so the page gets the
  // saved characters.
  co_return Reply(json::Value(std::move(o.text)));
}

rt::Task<Reply> clear_cmd(shell::Shell& app, std::string storage_key) {
  auto dir = data_dir_of(app);
  if (!dir) co_return Reply::error(dir.error());
  auto job = rt::spawn_blocking([d = *dir, k = std::move(storage_key)] {
    auto r = clear_auth_token(d, k);
    return Outcome{r.ok(), r ? std::string() : r.error()};
  });
  co_return to_reply(co_await std::move(job));
}

rt::Task<Reply> has_cmd(shell::Shell& app, std::string storage_key) {
  auto dir = data_dir_of(app);
  if (!dir) co_return Reply::error(dir.error());
  auto job = rt::spawn_blocking([d = *dir, k = std::move(storage_key)] {
    auto r = has_auth_token(d, k);
    // ok only says that the lookup worked; the answer travels in flag. An absent file gives ok
    // true and flag false, which replies false and not an error.
    return r ? Outcome{true, {}, r.value()} : Outcome{false, r.error()};
  });
  Outcome o = co_await std::move(job);
  if (!o.ok) co_return Reply::error(std::move(o.text));
  co_return Reply(o.flag);
}

Reply stats_cmd() { return Reply::error("Stats functionality temporarily disabled during the shell v2 migration"); }

Reply migrate_cmd() {
  return Reply::error("Migration functionality temporarily disabled during the shell v2 migration");
}

}  // namespace

// The descriptors after each function follow the order of its parameters. Swapping the two sent
// strings of save_auth_token would still compile, and would use the record as the key.
void register_token_auth_commands(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("save_auth_token", returns<std::nullptr_t>(), &save_cmd, app_handle(), sent<std::string>("tokenData"),
            sent<std::string>("storageKey"));
  table.add("load_auth_token", returns<std::string>(), &load_cmd, app_handle(), sent<std::string>("storageKey"));
  table.add("clear_auth_token", returns<std::nullptr_t>(), &clear_cmd, app_handle(), sent<std::string>("storageKey"));
  table.add("has_auth_token", returns<bool>(), &has_cmd, app_handle(), sent<std::string>("storageKey"));
  table.add("get_token_storage_stats", always_fails(), &stats_cmd);
  table.add("migrate_old_credentials", always_fails(), &migrate_cmd);
}

}  // namespace vyr::commands::token_auth
