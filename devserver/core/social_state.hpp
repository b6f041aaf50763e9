#pragma once
// The social side of the devserver in memory: friendships, friend requests,
// blocks, each account's presence and the direct messages. The friends,
// users and messages route groups and the socket groups (/ws, /ws/friends)
// all read and change it here, under one lock.
//
// Changes are published on the event bus (core/events.hpp) after the lock is
// released, so a sink may call back in here:
//   "FriendStatusChange"    to every friend: {"status","status_message","user_id"}
//   "NewFriendRequest"      to the receiver: {"request":{...}} (request_json)
//   "FriendRequestAccepted" to the sender:   {"request_id","user_id","username"}
//   "FriendRemoved"         to the other:    {"user_id"}
//   "NewChatMessage"        to the recipient and the sender: {"message":{...}}
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/events.hpp"
#include "core/router.hpp"
#include "json/json.hpp"

namespace vyr::devserver {

class Accounts;

// Status words as the launcher sends them to PUT /api/friends/status.
// "offline" is also what an account without a live socket shows.
bool is_status_word(const std::string& s);

struct Presence {
  std::string status = "offline";
  std::optional<std::string> status_message;
  std::optional<std::string> last_seen;  // RFC 3339, set when it goes offline
  int sockets = 0;                       // live /ws sockets
};

struct FriendRequestRecord {
  std::string id;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::optional<std::string> message;
  std::string created_at;
  std::string status = "Pending";  // Pending, Accepted, Declined, Blocked
};

struct MessageRecord {
  std::string id;
  std::uint32_t sender = 0;
  std::uint32_t recipient = 0;
  std::string content;
  std::string message_type;
  std::string sent_at;
  std::optional<std::string> read_at;
};

// Everything the lock guards; route groups change it through
// SocialState::with().
struct SocialData {
  std::set<std::pair<std::uint32_t, std::uint32_t>> friendships;  // (smaller id, larger id)
  std::set<std::pair<std::uint32_t, std::uint32_t>> blocks;       // (blocker, blocked)
  std::vector<FriendRequestRecord> requests;                      // oldest first
  std::map<std::uint32_t, Presence> presence;
  std::vector<MessageRecord> messages;  // oldest first

  bool are_friends(std::uint32_t a, std::uint32_t b) const;
  void add_friendship(std::uint32_t a, std::uint32_t b);
  void remove_friendship(std::uint32_t a, std::uint32_t b);
  bool blocked_either_way(std::uint32_t a, std::uint32_t b) const;
  std::vector<std::uint32_t> friends_of(std::uint32_t a) const;
  Presence& presence_of(std::uint32_t a) { return presence[a]; }

  // "FriendStatusChange" of `who` for each of its friends.
  void status_events(std::uint32_t who, std::vector<Event>& out) const;
};

class SocialState {
 public:
  // Runs fn(SocialData&, std::vector<Event>&) under the lock, then
  // publishes the events it collected; returns what fn returns.
  template <class F>
  auto with(F&& fn) {
    std::vector<Event> events_out;
    struct Publish {
      std::vector<Event>& ev;
      ~Publish() { publish_all(ev); }
    } publish{events_out};
    std::lock_guard lock(mu_);
    return fn(data_, events_out);
  }

  // For the socket groups.
  std::vector<std::uint32_t> friends_of(std::uint32_t account);
  bool are_friends(std::uint32_t a, std::uint32_t b);
  // The account's status word ("offline" when it never set one).
  std::string status_of(std::uint32_t account);
  bool is_online(std::uint32_t account);
  // A live socket of the account opened / closed. The first one makes an
  // offline account "online", closing the last one makes it "offline"
  // (with last_seen); each change goes to every friend.
  void socket_opened(std::uint32_t account);
  void socket_closed(std::uint32_t account);

  // Forgets everything (POST /__control/social/reset).
  void reset();

 private:
  static void publish_all(std::vector<Event>& out);
  std::mutex mu_;
  SocialData data_;
};

// The one social state of this server process.
SocialState& social_state();

// A fresh identifier in the 8-4-4-4-12 hexadecimal form.
std::string new_record_id();
// Now as RFC 3339 in UTC.
std::string now_rfc3339();

// JSON forms shared by the route groups and the events.
json::Value message_json(const MessageRecord& m);
json::Value status_event_data(std::uint32_t who, const Presence& p);

// An account named by its user name (letter case ignored) or, for a text
// holding "#", by its battle tag (letter case ignored).
std::optional<Account> find_by_name_or_tag(const Accounts& accounts, const std::string& name);
// A profile as the friends lists show it; `status` in the backend's own
// spelling ("Online", "Away", "DoNotDisturb", "InGame", "Invisible",
// "Offline").
json::Value profile_json(const Account& a, const Presence& p);
std::string backend_status_word(const std::string& status);
// The friend-request record of the request list and the events.
json::Value request_json(const FriendRequestRecord& r, const Account& from, const Account& to);
// Count of Unicode scalar values of UTF-8 text.
std::size_t utf8_length(const std::string& s);

}  // namespace vyr::devserver
