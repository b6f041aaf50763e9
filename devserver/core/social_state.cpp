/*
 * Keeps friendships, blocks and presence in memory and turns records into the JSON that routes and
 * events share. SocialData holds the plain logic without locking, and SocialState wraps it in one
 * mutex. Changes go through with(), which collects events under the lock and publishes them after
 * releasing it. Socket counts drive presence: the first socket can bring an account online, and
 * closing the last takes it offline.
 */
#include "core/social_state.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

#include "core/state.hpp"

namespace vyr::devserver {

namespace {

// Puts the smaller id first, so (7, 3) and (3, 7) are the same entry and a friendship is stored
// once.
std::pair<std::uint32_t, std::uint32_t> pair_of(std::uint32_t a, std::uint32_t b) {
  return a < b ? std::pair{a, b} : std::pair{b, a};
}

json::Value opt(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

// The match is exact, so "Online" with a capital letter is refused.
bool is_status_word(const std::string& s) {
  return s == "online" || s == "away" || s == "dnd" || s == "in-game" || s == "invisible" || s == "offline";
}

bool SocialData::are_friends(std::uint32_t a, std::uint32_t b) const { return friendships.count(pair_of(a, b)) != 0; }
void SocialData::add_friendship(std::uint32_t a, std::uint32_t b) { friendships.insert(pair_of(a, b)); }
void SocialData::remove_friendship(std::uint32_t a, std::uint32_t b) { friendships.erase(pair_of(a, b)); }

// Blocks have a direction, unlike friendships, so both orders are looked up.
bool SocialData::blocked_either_way(std::uint32_t a, std::uint32_t b) const {
  return blocks.count({a, b}) != 0 || blocks.count({b, a}) != 0;
}

// Walks all friendships, because the account can be on either side of a pair: (2, 5) and (5, 9)
// give account 5 the friends 2 and 9. The result is in ascending order.
std::vector<std::uint32_t> SocialData::friends_of(std::uint32_t a) const {
  std::vector<std::uint32_t> out;
  for (const auto& [x, y] : friendships) {
    if (x == a) out.push_back(y);
    if (y == a) out.push_back(x);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the stored presence, so callers must change it first. An account without an entry is
// reported with the default, "offline".
void SocialData::status_events(std::uint32_t who, std::vector<Event>& out) const {
  auto it = presence.find(who);
  Presence p = it == presence.end() ? Presence{} : it->second;
  const std::string data = json::write_compact(status_event_data(who, p));
  for (std::uint32_t f : friends_of(who)) out.push_back(Event{f, "FriendStatusChange", data});
}

// Takes the lock, as do the other queries below. The mutex is not recursive, so none of them may
// be called from inside with(); use the SocialData passed in there.
std::vector<std::uint32_t> SocialState::friends_of(std::uint32_t account) {
  std::lock_guard lock(mu_);
  return data_.friends_of(account);
}

bool SocialState::are_friends(std::uint32_t a, std::uint32_t b) {
  std::lock_guard lock(mu_);
  return data_.are_friends(a, b);
}

std::string SocialState::status_of(std::uint32_t account) {
  std::lock_guard lock(mu_);
  auto it = data_.presence.find(account);
  return it == data_.presence.end() ? "offline" : it->second.status;
}

// Goes by open sockets and not by the status word, so an "invisible" account with a live socket
// counts as online.
bool SocialState::is_online(std::uint32_t account) {
  std::lock_guard lock(mu_);
  auto it = data_.presence.find(account);
  return it != data_.presence.end() && it->second.sockets > 0;
}

void SocialState::socket_opened(std::uint32_t account) {
  with([&](SocialData& d, std::vector<Event>& ev) {
    Presence& p = d.presence_of(account);
    // A status chosen earlier, such as "away", is kept and causes no event, and neither does a
    // second socket.
    if (++p.sockets == 1 && p.status == "offline") {
      p.status = "online";
      d.status_events(account, ev);
    }
  });
}

void SocialState::socket_closed(std::uint32_t account) {
  with([&](SocialData& d, std::vector<Event>& ev) {
    Presence& p = d.presence_of(account);
    // The first test keeps a surplus close from taking the count below zero. Going from 2 to 1
    // changes nothing else; going from 1 to 0 records the time and replaces even "dnd" with
    // "offline", so the next socket starts as "online".
    if (p.sockets > 0 && --p.sockets == 0) {
      p.last_seen = now_rfc3339();
      if (p.status != "offline") {
        p.status = "offline";
        d.status_events(account, ev);
      }
    }
  });
}

// Does not go through with(), so friends get no events. An account on "dnd" with two sockets comes
// back as "online" with two sockets and no status message.
void SocialState::reset() {
  std::lock_guard lock(mu_);
  // Live sockets keep counting, so a later close still finds its entry.
  std::map<std::uint32_t, Presence> live;
  for (const auto& [id, p] : data_.presence)
    if (p.sockets > 0) {
      live[id].sockets = p.sockets;
      live[id].status = "online";
    }
  data_ = SocialData{};
  data_.presence = std::move(live);
}

// Called from the destructor of a guard that with() declares before its lock, so the mutex is
// already free here.
void SocialState::publish_all(std::vector<Event>& out) {
  for (const Event& e : out) events().publish(e);
}

SocialState& social_state() {
  static SocialState s;
  return s;
}

std::string new_record_id() {
  // The generator is shared between threads, so both draws happen under this mutex.
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::uint64_t a, b;
  {
    std::lock_guard lock(mu);
    a = gen();
    b = gen();
  }
  char buf[40];
  // Spreads the 128 random bits over the five groups: 32, 16 and 16 from a, then 16 and 48 from b.
  // The 36 characters and the ending zero fit in the 40 bytes.
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

std::string now_rfc3339() { return json::format_rfc3339(json::DateTime::now()); }

json::Value message_json(const MessageRecord& m) {
  return json::Value::object({{"id", m.id},
                              {"sender_id", m.sender},
                              {"recipient_id", m.recipient},
                              {"content", m.content},
                              {"message_type", m.message_type},
                              {"sent_at", m.sent_at},
                              {"read_at", opt(m.read_at)},
                              {"edited_at", json::Value()}});
}

json::Value status_event_data(std::uint32_t who, const Presence& p) {
  return json::Value::object({{"status", p.status}, {"status_message", opt(p.status_message)}, {"user_id", who}});
}

namespace {

// Changes ASCII letters only and leaves other bytes alone, so accented letters still have to match
// exactly.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// The "#" decides which lookup is used, and a tag is not tried as a user name afterwards. Accounts
// without a tag are skipped, and the first match wins.
std::optional<Account> find_by_name_or_tag(const Accounts& accounts, const std::string& name) {
  if (name.find('#') == std::string::npos) return accounts.find_by_name(name);
  const std::string key = lower(name);
  for (const Account& a : accounts.all())
    if (a.battle_tag && lower(*a.battle_tag) == key) return a;
  return std::nullopt;
}

// Any word not listed, "offline" included, becomes "Offline".
std::string backend_status_word(const std::string& status) {
  if (status == "online") return "Online";
  if (status == "away") return "Away";
  if (status == "dnd") return "DoNotDisturb";
  if (status == "in-game") return "InGame";
  if (status == "invisible") return "Invisible";
  return "Offline";
}

json::Value profile_json(const Account& a, const Presence& p) {
  return json::Value::object({{"account_id", a.id},
                              {"username", a.username},
                              {"battle_tag", opt(a.battle_tag)},
                              {"status", backend_status_word(p.status)},
                              {"status_message", opt(p.status_message)},
                              {"last_seen", opt(p.last_seen)}});
}

// The ids and names come from the two accounts and not from r, so the caller must pass the ones
// that r.from and r.to refer to.
json::Value request_json(const FriendRequestRecord& r, const Account& from, const Account& to) {
  return json::Value::object({{"id", r.id},
                              {"from_account_id", from.id},
                              {"from_username", from.username},
                              {"from_battle_tag", opt(from.battle_tag)},
                              {"to_account_id", to.id},
                              {"to_username", to.username},
                              {"message", opt(r.message)},
                              {"created_at", r.created_at},
                              {"status", r.status}});
}

// Counts the bytes that do not continue a character, that is, those not of the form 10xxxxxx. "é"
// is C3 A9: C3 counts and A9 does not, which gives 1. The text is assumed to be valid UTF-8.
std::size_t utf8_length(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace vyr::devserver
