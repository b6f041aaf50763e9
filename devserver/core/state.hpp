// What the devserver keeps in memory: accounts, the token key and lifetimes,
// the CDN content, the fault knobs, the counters and the request log. All of
// it is shared by the server's threads; every member guards itself.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/router.hpp"
#include "game_manager/manifest.hpp"
#include "json/json.hpp"

namespace vyr::devserver {

// ---- accounts ----------------------------------------------------------

struct NewAccount {
  std::string username;
  std::string email;
  std::string password;       // hashed on insert; or
  std::string password_hash;  // an existing crypto_pwhash_str string
  std::optional<std::string> battle_tag;
  std::optional<std::uint32_t> id;
  std::string role;  // see Account::role
};

class Accounts {
 public:
  enum class AddError { none, invalid, exists };
  // Hashes the password (interactive limits) outside the lock.
  AddError add(NewAccount a, Account* out = nullptr);
  std::optional<Account> find_by_name(std::string_view username) const;
  std::optional<Account> find_by_id(std::uint32_t id) const;
  std::vector<Account> all() const;
  // Changes one account in place; false when there is none with that id.
  bool update(std::uint32_t id, const std::function<void(Account&)>& change);
  bool remove(std::uint32_t id);
  // Checks the password against the stored hash (outside the lock).
  std::optional<Account> verify(std::string_view username, std::string_view password) const;

  // Reads a seed file: [{"username","email","password" or "password_hash",
  // "battle_tag"?, "id"?}, ...]. Returns an error text or "".
  std::string load_seed(const std::filesystem::path& file);

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, Account> by_id_;
  std::uint32_t next_id_ = 1;
};

// Password hash string in libsodium's crypto_pwhash_str form.
std::string hash_password(std::string_view password);

// ---- tokens --------------------------------------------------------------

struct TokenClaims {
  std::uint32_t sub = 0;
  std::string username;
  std::int64_t iat = 0;
  std::int64_t exp = 0;
};

class Tokens {
 public:
  Tokens();  // a fresh random key per run
  // Signs with the key kept in `file` (made there when missing), so tokens
  // outlive a restart of the server; an error text when it cannot be used.
  std::string use_key_file(const std::string& file);
  // Lifetime of issued tokens, and an optional fixed issue time (unix
  // seconds) so a test can choose iat and exp exactly.
  void set_lifetime(std::chrono::seconds s) { lifetime_s_ = s.count(); }
  void set_fixed_iat(std::optional<std::int64_t> iat);
  std::int64_t lifetime_seconds() const { return lifetime_s_; }
  std::optional<std::int64_t> fixed_iat() const;

  std::string issue(const Account& a) const;
  std::string issue(const Account& a, std::int64_t iat, std::int64_t exp) const;
  // The claims of a token this run signed and that has not expired.
  std::optional<TokenClaims> verify(std::string_view token) const;

 private:
  unsigned char key_[32];
  std::atomic<std::int64_t> lifetime_s_{3600};
  std::atomic<std::int64_t> fixed_iat_{0};
  std::atomic<bool> has_fixed_iat_{false};
};

// ---- fault knobs -----------------------------------------------------------

struct Fault {
  std::string path;  // "" applies to every path without a rule of its own
  std::uint64_t latency_ms = 0;
  std::uint64_t rate_bytes_per_s = 0;  // 0: no limit
  std::optional<std::uint64_t> stall_after_bytes;
  std::optional<std::uint64_t> truncate_after_bytes;
  bool tamper = false;
  bool close_after_headers = false;
  // Reads the request and answers nothing at all, until the client gives up.
  bool hang = false;
  std::optional<unsigned> status;
  std::string status_body;
  // Sent as Location with the status reply (a redirect to anywhere).
  std::string location;

  bool any() const;
  json::Value to_json() const;
  // Reads the control form; unknown keys are refused so a typo fails loudly.
  static json::Result<Fault> from_json(const json::Value& v);
};

class Faults {
 public:
  void set(Fault f);  // replaces the rule for f.path
  void clear();
  std::vector<Fault> all() const;
  // The rule for this path, else the catch-all rule, else none.
  std::optional<Fault> for_path(std::string_view path) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Fault, std::less<>> by_path_;
};

// ---- counters and request log -----------------------------------------------

class Counters {
 public:
  void begin(std::string_view path);
  void end();
  void reset();
  json::Value to_json() const;

 private:
  mutable std::mutex mu_;
  std::int64_t in_flight_ = 0;
  std::int64_t peak_ = 0;
  std::uint64_t total_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> per_path_;
};

class RequestLog {
 public:
  static constexpr std::size_t kMaxEntries = 2000;
  void add(const HttpRequest& req, std::string_view path, std::string_view query);
  void clear();
  json::Value to_json() const;

 private:
  mutable std::mutex mu_;
  std::deque<json::Value> entries_;
  std::uint64_t dropped_ = 0;
};

// ---- CDN -------------------------------------------------------------------

struct CdnFile {
  std::filesystem::path disk_path;
  FileInfo info;  // url holds the path part only ("/files/...")
};

class Cdn {
 public:
  // Hashes every regular file below `build_dir`. Returns an error text or "".
  std::string load_build(const std::filesystem::path& build_dir, std::string version);
  // The manifest with absolute urls under `base_url`. Written once per
  // build and address, as a CDN serves a stored file: a game of 200,000
  // files would otherwise spend most of a check's time here.
  std::string manifest_json(std::string_view base_url) const;
  std::optional<CdnFile> file(std::string_view rel_path) const;
  std::size_t file_count() const;

  void set_latest(std::string text);
  std::string latest() const;
  void set_changelog(std::string text);
  std::string changelog() const;

  // Range requests of game files: answered with 206 unless refused, when
  // the whole file comes back with 200 as from a server without ranges.
  void set_ranges_refused(bool refused) { ranges_refused_ = refused; }
  bool ranges_refused() const { return ranges_refused_; }
  // manifest.json, latest.json and changelog.json gzip-encoded for a client
  // that accepts gzip (game files never are), as a CDN with compression on.
  void set_gzip_documents(bool on) { gzip_documents_ = on; }
  bool gzip_documents() const { return gzip_documents_; }
  // What the file route answered: body bytes per path and range replies.
  void count_served(std::string_view path, std::uint64_t bytes, bool ranged);
  json::Value served_json() const;
  void reset_served();

 private:
  std::atomic<bool> ranges_refused_{false};
  std::atomic<bool> gzip_documents_{false};
  std::map<std::string, std::uint64_t, std::less<>> served_bytes_;
  std::uint64_t range_replies_ = 0;

  mutable std::mutex mu_;
  std::map<std::string, CdnFile, std::less<>> files_;
  mutable std::map<std::string, std::string, std::less<>> manifest_texts_;  // by base address
  std::string version_ = "1.0.0";
  std::string latest_;
  std::string changelog_;
};

std::string default_latest_json(std::string_view version);
// The bytes in the gzip format (RFC 1952).
std::string gzip_bytes(std::string_view bytes);
std::string default_changelog_json();

// ---- the whole state ---------------------------------------------------------

class State {
 public:
  Accounts accounts;
  Tokens tokens;
  Faults faults;
  Counters counters;
  RequestLog log;
  Cdn cdn;
  std::uint16_t port = 0;
  // FTP server handed to administrators for deployments (JSON object text of
  // host, port, username, password); set at start, empty: none.
  std::string ftp_credentials_json;
  // The /__control routes (tokens for any account, faults, the request log)
  // exist only when asked for with --control: tests, never the demo.
  bool control_routes = false;
};

// Percent-decoding of a path or a query component ('+' only in queries).
std::string percent_decode(std::string_view s, bool plus_is_space);
std::string percent_encode_path(std::string_view s);

}  // namespace vyr::devserver
