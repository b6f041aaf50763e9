/*
 * Stores accounts, fault rules, request counters and a bounded request log, and converts
 * percent-coded text. Seed entries and new accounts meet in Accounts::add, which validates, hashes
 * and only then locks to insert; verify later checks a password against the hash stored there.
 * Lookups return copies, so a caller's result stays valid but does not follow later changes. The
 * mutexes are not recursive, so a method holding its lock must not call another locking method of
 * the same object. Counters::begin and Counters::end have to be called in pairs around a request.
 */
#include "core/state.hpp"

#include <ctime>

#include <sodium.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vyr::devserver {

// ---- accounts ----------------------------------------------------------

namespace {

// Makes names comparable without regard to case; accounts keep the spelling they were created
// with. The cast to unsigned char is needed because std::tolower is undefined for negative char
// values.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The limit of 64 counts bytes, not characters. Bytes from 0x80 up pass, so UTF-8 names are
// accepted, while control characters are not.
bool valid_username(std::string_view u) {
  if (u.empty() || u.size() > 64) return false;
  for (unsigned char c : u) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  // A name of nothing but spaces is refused; spaces beside other characters are fine.
  return u.find_first_not_of(' ') != std::string_view::npos;
}

// The same form the sign-up screen asks for: local@domain.tld, tld >= 2 letters.
bool valid_email(std::string_view e) {
  auto at = e.find('@');
  // Exactly one @ is allowed and it cannot come first, so the local part is never empty below.
  if (at == 0 || at == std::string_view::npos || e.find('@', at + 1) != std::string_view::npos) return false;
  auto local = e.substr(0, at);
  auto domain = e.substr(at + 1);
  auto ok_local = [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
  };
  for (unsigned char c : local)
    if (!ok_local(c)) return false;
  auto dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  for (unsigned char c : domain.substr(0, dot))
    if (!(std::isalnum(c) || c == '.' || c == '-')) return false;
  auto tld = domain.substr(dot + 1);
  if (tld.size() < 2) return false;
  for (unsigned char c : tld)
    if (!std::isalpha(c)) return false;
  return true;
}

}  // namespace

// The returned text carries its own salt and cost settings, so the same password gives a different
// string each time. Compare through crypto_pwhash_str_verify, never by string equality.
std::string hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return out;
}

// Takes either a plain password or a ready hash, and a ready hash wins when both are given. The
// password length and email form are checked only on the plain password path. `out` is written
// only on success.
Accounts::AddError Accounts::add(NewAccount a, Account* out) {
  if (!valid_username(a.username)) return AddError::invalid;
  if (a.password_hash.empty()) {
    if (a.password.size() < 6 || !valid_email(a.email)) return AddError::invalid;
    // This look-up takes and releases mu_ by itself, so it has to stay above the lock below.
    if (find_by_name(a.username)) return AddError::exists;  // skip the costly hash
    a.password_hash = hash_password(a.password);
  } else if (!a.password_hash.starts_with("$argon2")) {
    return AddError::invalid;
  }
  std::lock_guard lock(mu_);
  std::string key = lower_ascii(a.username);
  // The name is checked again because another thread may have added it while this one was hashing.
  // The loop is written out since find_by_name would lock mu_ a second time.
  for (auto& [id, acc] : by_id_) {
    if (lower_ascii(acc.username) == key) return AddError::exists;
  }
  Account acc;
  acc.id = a.id.value_or(next_id_);
  // Id 0 is never stored. A requested id that is already taken counts as invalid, not as exists,
  // which is kept for names.
  if (acc.id == 0 || by_id_.count(acc.id)) return AddError::invalid;
  // Keeps automatic ids above every id handed in. After an explicit id 40 on an empty table
  // next_id_ becomes 41; a later explicit 7 leaves it at 41.
  next_id_ = std::max(next_id_, acc.id + 1);
  acc.username = std::move(a.username);
  acc.email = std::move(a.email);
  acc.password_hash = std::move(a.password_hash);
  // Without a given tag one is derived from name and id: "Ann" with id 7 becomes "Ann#1007". It
  // reads acc.username, as a.username has already been moved from.
  acc.battle_tag = a.battle_tag ? a.battle_tag : acc.username + "#" + std::to_string(1000 + acc.id);
  acc.role = std::move(a.role);
  acc.created_at = static_cast<std::int64_t>(std::time(nullptr));
  by_id_[acc.id] = acc;
  if (out) *out = acc;
  return AddError::none;
}

std::optional<Account> Accounts::find_by_name(std::string_view username) const {
  std::lock_guard lock(mu_);
  // The map is ordered by id, so a name look-up walks the accounts and lowers each name as it
  // goes.
  std::string key = lower_ascii(username);
  for (auto& [id, acc] : by_id_) {
    if (lower_ascii(acc.username) == key) return acc;
  }
  return std::nullopt;
}

std::optional<Account> Accounts::find_by_id(std::uint32_t id) const {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

std::vector<Account> Accounts::all() const {
  std::lock_guard lock(mu_);
  std::vector<Account> out;
  for (auto& [id, acc] : by_id_) out.push_back(acc);
  return out;
}

// `change` runs while mu_ is held, so it must not call back into this object or it will deadlock.
// It must also leave the id alone, since the map key would not follow. Nothing it writes is
// validated here.
bool Accounts::update(std::uint32_t id, const std::function<void(Account&)>& change) {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return false;
  change(it->second);
  return true;
}

bool Accounts::remove(std::uint32_t id) {
  std::lock_guard lock(mu_);
  return by_id_.erase(id) > 0;
}

// Works on a copy of the account, so a slow hash check does not block other threads. An unknown
// name and a wrong password both give nullopt.
std::optional<Account> Accounts::verify(std::string_view username, std::string_view password) const {
  auto acc = find_by_name(username);
  if (!acc) return std::nullopt;
  if (crypto_pwhash_str_verify(acc->password_hash.c_str(), password.data(), password.size()) != 0) return std::nullopt;
  return acc;
}

// Stops at the first bad entry, and accounts added before it stay in the table. Plain passwords
// are hashed one by one, so a large seed file loads faster with ready hashes.
std::string Accounts::load_seed(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot read " + file.string();
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::parse(ss.str());
  if (!v) return file.string() + ": " + v.error().display();
  if (!v->is_array()) return file.string() + ": expected an array of accounts";
  for (const json::Value& e : v->as_array()) {
    NewAccount a;
    // A missing field or one of another type becomes "", which leaves the decision to the checks
    // in add.
    auto text = [&](const char* k) -> std::string {
      const json::Value* f = e.find(k);
      return f && f->is_string() ? f->as_string() : std::string();
    };
    a.username = text("username");
    a.email = text("email");
    a.password = text("password");
    a.password_hash = text("password_hash");
    if (const json::Value* bt = e.find("battle_tag"); bt && bt->is_string()) a.battle_tag = bt->as_string();
    a.role = text("role");
    // An id that is not an unsigned integer within 32 bits is treated as absent and a number is
    // assigned. An id of 0 does get through, and add refuses it.
    if (const json::Value* id = e.find("id"); id && id->is_uint() && id->as_uint() <= UINT32_MAX)
      a.id = static_cast<std::uint32_t>(id->as_uint());
    // Copied first because add takes the entry by move and the error texts still need the name.
    std::string name = a.username;
    switch (add(std::move(a))) {
      case AddError::none: break;
      case AddError::exists: return file.string() + ": account " + name + " given twice";
      case AddError::invalid: return file.string() + ": account \"" + name + "\" is not valid";
    }
  }
  return "";
}

// ---- faults --------------------------------------------------------------

bool Fault::any() const {
  // The optional fields count when they are set, even to 0, so stalling after 0 bytes is an active
  // fault. A path, body or location alone does not make one.
  return latency_ms || rate_bytes_per_s || stall_after_bytes || truncate_after_bytes || tamper || close_after_headers ||
         status || hang;
}

json::Value Fault::to_json() const {
  // Writes only the knobs in effect, under the keys from_json reads. Body and location appear only
  // together with a status.
  json::Value v = json::Value::object({{"path", path}});
  if (latency_ms) v["latency_ms"] = latency_ms;
  if (rate_bytes_per_s) v["rate_bytes_per_s"] = rate_bytes_per_s;
  if (stall_after_bytes) v["stall_after_bytes"] = *stall_after_bytes;
  if (truncate_after_bytes) v["truncate_after_bytes"] = *truncate_after_bytes;
  if (tamper) v["tamper"] = true;
  if (close_after_headers) v["close_after_headers"] = true;
  if (hang) v["hang"] = true;
  if (status) {
    v["status"] = *status;
    v["body"] = status_body;
    if (!location.empty()) v["location"] = location;
  }
  return v;
}

json::Result<Fault> Fault::from_json(const json::Value& v) {
  if (!v.is_object()) return json::Error{"a fault is a JSON object"};
  Fault f;
  for (const auto& [k, val] : v.as_object()) {
    // Writes `dst` only when the value is an unsigned integer. The optional fields go through `n`,
    // so they stay unset on a bad value.
    auto uint = [&](std::uint64_t& dst) -> bool {
      if (!val.is_uint()) return false;
      dst = val.as_uint();
      return true;
    };
    std::uint64_t n = 0;
    bool ok = true;
    if (k == "path") {
      ok = val.is_string();
      if (ok) f.path = val.as_string();
    } else if (k == "latency_ms") {
      ok = uint(f.latency_ms);
    } else if (k == "rate_bytes_per_s") {
      ok = uint(f.rate_bytes_per_s);
    } else if (k == "stall_after_bytes") {
      ok = uint(n);
      if (ok) f.stall_after_bytes = n;
    } else if (k == "truncate_after_bytes") {
      ok = uint(n);
      if (ok) f.truncate_after_bytes = n;
    } else if (k == "tamper") {
      ok = val.is_bool();
      if (ok) f.tamper = val.as_bool();
    } else if (k == "close_after_headers") {
      ok = val.is_bool();
      if (ok) f.close_after_headers = val.as_bool();
    } else if (k == "hang") {
      ok = val.is_bool();
      if (ok) f.hang = val.as_bool();
    } else if (k == "status") {
      // Limits the status to three digits: 99 and 1000 are both refused.
      ok = uint(n) && n >= 100 && n <= 999;
      if (ok) f.status = static_cast<unsigned>(n);
    } else if (k == "body") {
      ok = val.is_string();
      if (ok) f.status_body = val.as_string();
    } else if (k == "location") {
      // A line break here would end the Location header early and start another one, so CR and LF
      // are refused.
      ok = val.is_string() && val.as_string().find_first_of("\r\n") == std::string::npos;
      if (ok) f.location = val.as_string();
    } else {
      return json::Error{"unknown fault key \"" + k + "\""};
    }
    if (!ok) return json::Error{"bad value for fault key \"" + k + "\""};
  }
  return f;
}

void Faults::set(Fault f) {
  std::lock_guard lock(mu_);
  // A fault with no active knob removes the rule for its path, so sending just a path switches
  // that path back to normal.
  if (!f.any()) {
    by_path_.erase(f.path);
    return;
  }
  std::string key = f.path;
  by_path_[key] = std::move(f);
}

void Faults::clear() {
  std::lock_guard lock(mu_);
  by_path_.clear();
}

std::vector<Fault> Faults::all() const {
  std::lock_guard lock(mu_);
  std::vector<Fault> out;
  for (auto& [p, f] : by_path_) out.push_back(f);
  return out;
}

std::optional<Fault> Faults::for_path(std::string_view path) const {
  std::lock_guard lock(mu_);
  if (by_path_.empty()) return std::nullopt;
  if (auto it = by_path_.find(path); it != by_path_.end()) return it->second;
  // The rule stored under "" is used only when the path has none of its own. The two are not
  // merged: a path rule with only a latency hides a catch-all status.
  if (auto it = by_path_.find(std::string_view()); it != by_path_.end()) return it->second;
  return std::nullopt;
}

// ---- counters ----------------------------------------------------------

void Counters::begin(std::string_view path) {
  std::lock_guard lock(mu_);
  ++in_flight_;
  peak_ = std::max(peak_, in_flight_);
  ++total_;
  auto it = per_path_.find(path);
  // The key string is built only on a path's first request; later ones are found by the view.
  if (it == per_path_.end()) it = per_path_.emplace(std::string(path), 0).first;
  ++it->second;
}

void Counters::end() {
  std::lock_guard lock(mu_);
  --in_flight_;
}

// Setting in_flight_ to 0 here would let the end() calls of running requests take it below zero.
void Counters::reset() {
  std::lock_guard lock(mu_);
  // Requests still running keep counting as in flight; the peak restarts
  // from them.
  peak_ = in_flight_;
  total_ = 0;
  per_path_.clear();
}

json::Value Counters::to_json() const {
  std::lock_guard lock(mu_);
  json::Value per = json::Value::object();
  for (auto& [p, n] : per_path_) per[p] = n;
  return json::Value::object(
      {{"in_flight", in_flight_}, {"peak_in_flight", peak_}, {"total", total_}, {"per_path", std::move(per)}});
}

// ---- request log -----------------------------------------------------------

void RequestLog::add(const HttpRequest& req, std::string_view path, std::string_view query) {
  // Headers are stored as name and value pairs in an array, which keeps their order and any
  // repeated names.
  json::Value headers = json::Value::array();
  for (const auto& f : req) {
    headers.push_back(json::Value::array({std::string(f.name_string()), std::string(f.value())}));
  }
  json::Value e = json::Value::object({{"method", std::string(req.method_string())},
                                       {"path", std::string(path)},
                                       {"query", std::string(query)},
                                       {"target", std::string(req.target())},
                                       {"headers", std::move(headers)}});
  const std::string& body = req.body();
  // JSON text cannot carry arbitrary bytes; such bodies travel as Base64.
  bool utf8 = true;
  {
    std::size_t i = 0;
    while (i < body.size()) {
      unsigned char c = static_cast<unsigned char>(body[i]);
      // The lead byte gives the sequence length: 0x41 gives 1, 0xC3 gives 2 (0xC3 >> 5 is 6), 0xE2
      // gives 3 and 0xF0 gives 4. A stray continuation byte such as 0x80 gives 0.
      std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      // The second test catches a sequence cut off by the end of the body and keeps the loop below
      // within bounds.
      if (n == 0 || i + n > body.size()) {
        utf8 = false;
        break;
      }
      for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(body[i + k]) >> 6) != 2) utf8 = false;
      }
      if (!utf8) break;
      i += n;
    }
  }
  if (utf8) {
    e["body"] = body;
  } else {
    // The computed length includes a terminating zero, which the resize below removes: 3 bytes
    // need 5 characters of room and leave 4.
    std::string b64(sodium_base64_encoded_len(body.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    e["body"] = nullptr;
    e["body_base64"] = b64;
  }
  // The entry is complete by now, so the lock covers only the queue and not the copying and
  // encoding.
  std::lock_guard lock(mu_);
  // The oldest entry makes room for the new one. After 2003 requests the log holds the last 2000
  // and dropped_ is 3.
  if (entries_.size() >= kMaxEntries) {
    entries_.pop_front();
    ++dropped_;
  }
  entries_.push_back(std::move(e));
}

void RequestLog::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  dropped_ = 0;
}

json::Value RequestLog::to_json() const {
  std::lock_guard lock(mu_);
  return json::Value::object(
      {{"requests", json::Value(json::Value::Array(entries_.begin(), entries_.end()))}, {"dropped", dropped_}});
}

// ---- percent coding ------------------------------------------------------------

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Decodes only a percent sign followed by two hex digits: "%41" becomes "A", while "%4" or
    // "%zz" stays as written. The result may contain any byte, including zero.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string percent_encode_path(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Slashes stay as they are so the path keeps its segments. Other bytes are written as two hex
    // digits: a space (0x20) becomes "%20", and UTF-8 characters are encoded byte by byte.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace vyr::devserver
