// The launcher page's socket, /ws. A client authenticates with its session
// token ({"action":"authenticate","token"}), subscribes to event types
// ({"action":"subscribe","subscription_types":[...]}), and then receives what
// the social routes publish for its account, as
//   {"data":...,"event_type":"...","timestamp":"RFC 3339"}
// Frames with a `type` are relayed to another account through the table in
// core/ws_relay.hpp, the sender taken from the socket, never from the frame.
// Test knob: POST /__control/ws {"close":1000|1006|1011,"username"?} closes
// the sockets (1006: dropped without a close frame); a status fault on "/ws"
// (POST /__control/faults) refuses new ones.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/events.hpp"
#include "core/router.hpp"
#include "core/social_state.hpp"
#include "core/state.hpp"
#include "core/ws_relay.hpp"
#include "json/datetime.hpp"
#include "json/json.hpp"

namespace vyr::devserver {

namespace {

// Frames a client sends are small; anything longer is refused with 1009.
constexpr std::size_t kMaxClientFrame = 64 * 1024;

// The closed list of event types that a subscribe frame may name. on_frame drops other names
// without an error, so a new bus event type reaches no socket until it is listed here.
const std::set<std::string, std::less<>>& subscribable() {
  static const std::set<std::string, std::less<>> types{"server_status",         "NewChatMessage",
                                                        "FriendStatusChange",    "NewFriendRequest",
                                                        "FriendRequestAccepted", "FriendRemoved"};
  return types;
}

std::string now_text() { return json::format_rfc3339(json::DateTime::now()); }

// Keys in ascending order: data, event_type, timestamp.
std::string envelope_text(std::string_view event_type, std::string_view data_json) {
  // data_json is pasted in unchanged, so the caller must pass text that is already valid JSON.
  // Empty text becomes null: type "FriendRemoved" with "" gives
  // {"data":null,"event_type":"FriendRemoved","timestamp":...}.
  std::string out = "{\"data\":";
  out += data_json.empty() ? std::string_view("null") : data_json;
  out += ",\"event_type\":";
  // The type goes through the JSON writer because it can be caller-supplied text, as from
  // /__control/events, and a quote in it would otherwise break the frame.
  out += json::write_compact(json::Value(std::string(event_type)));
  out += ",\"timestamp\":";
  out += json::write_compact(json::Value(now_text()));
  out += "}";
  return out;
}

// For data still held as a JSON value. The bus sink calls envelope_text directly, since an Event
// carries its data already serialised.
std::string envelope(std::string_view event_type, const json::Value& data) {
  return envelope_text(event_type, json::write_compact(data));
}

// An error is an ordinary envelope of type "error"; sending it leaves the socket open, so the
// client can try again.
std::string error_frame(std::string_view message) {
  return envelope("error", json::Value::object({{"error", std::string(message)}}));
}

// What the server knows of one socket. The hub's map and the socket's two callbacks share it, and
// account and subscriptions are read and written under the hub's mutex.
struct Client {
  // Weak, because the connection's callbacks hold this Client; a strong pointer back would form a
  // cycle and neither would be freed.
  std::weak_ptr<WsConnection> conn;
  // Empty until a successful authenticate. After that it can be replaced by a fresh copy of the
  // same account, not by another one.
  std::optional<Account> account;
  std::set<std::string, std::less<>> subscriptions;
};

// A steady clock, so that setting the system time cannot make the uptime jump or go negative.
const auto kStarted = std::chrono::steady_clock::now();

std::string uptime_text() {
  // Whole seconds, split without a day part: 3725 s gives "1h 2m 5s", and 90000 s gives "25h 0m
  // 0s".
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - kStarted).count();
  return std::to_string(s / 3600) + "h " + std::to_string(s / 60 % 60) + "m " + std::to_string(s % 60) + "s";
}

// Every open /ws socket, by connection.
class Hub {
 public:
  void add(WsConnection* key, std::shared_ptr<Client> c) {
    std::lock_guard lock(mu_);
    clients_[key] = std::move(c);
  }
  void remove(WsConnection* key) {
    std::lock_guard lock(mu_);
    clients_.erase(key);
  }

  // Sends a frame to every authenticated socket of the account; a bus event
  // only to those that subscribed to its type.
  void deliver(std::uint32_t to, std::string_view type, const std::string& frame, bool needs_subscription) {
    // targets() has released the mutex by the time the sends run, so a slow send does not hold up
    // the hub, and the shared pointers keep each connection alive until its send returns.
    for (auto& conn : targets(to, type, needs_subscription)) conn->send(frame);
  }

  // Sends a frame to the account's other signed-in sockets: all but `except`.
  void deliver_to_others(std::uint32_t to, const WsConnection* except, const std::string& frame) {
    // The empty type is not looked at, since the subscription check is off.
    for (auto& conn : targets(to, {}, false))
      if (conn.get() != except) conn->send(frame);
  }

  std::size_t sockets_of(std::uint32_t id) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    // Sockets that are open but not signed in have no account and are not counted.
    for (auto& [k, c] : clients_)
      if (c->account && c->account->id == id) ++n;
    return n;
  }

  // Whether the account still has a signed-in socket.
  bool has_account(std::uint32_t id) {
    std::lock_guard lock(mu_);
    for (auto& [k, c] : clients_)
      if (c->account && c->account->id == id) return true;
    return false;
  }

  std::size_t online_accounts() {
    std::lock_guard lock(mu_);
    // A set, so an account with several sockets counts once: sockets of accounts 7, 7 and 9 give
    // 2.
    std::set<std::uint32_t> ids;
    for (auto& [k, c] : clients_)
      if (c->account) ids.insert(c->account->id);
    return ids.size();
  }

  // Closes the sockets (of one account, or all); returns how many.
  std::size_t close(std::optional<std::uint32_t> account, unsigned code) {
    // The connections are collected under the lock and closed after it. The close callback takes
    // this same non-recursive mutex, so closing inside the lock could deadlock.
    std::vector<std::shared_ptr<WsConnection>> conns;
    {
      std::lock_guard lock(mu_);
      for (auto& [k, c] : clients_) {
        // With no account given, every socket matches, including those not signed in; with one
        // given, sockets not signed in are passed over.
        if (account && (!c->account || c->account->id != *account)) continue;
        if (auto s = c->conn.lock()) conns.push_back(std::move(s));
      }
    }
    for (auto& s : conns) {
      // 1006 is reserved by the WebSocket protocol and may not be sent in a close frame, so the
      // client sees it when the connection simply drops.
      if (code == 1006) s->drop();
      else s->close_with(static_cast<std::uint16_t>(code), code == 1000 ? "Server closing" : "Server error");
    }
    return conns.size();
  }

  // Lent to code that touches a Client's account or subscriptions. Don't call the hub's other
  // methods while holding it: they lock it again.
  std::mutex& mutex() { return mu_; }

 private:
  // Picks the account's live connections, taking the lock itself, so callers must not hold it.
  std::vector<std::shared_ptr<WsConnection>> targets(std::uint32_t to, std::string_view type, bool needs_subscription) {
    std::vector<std::shared_ptr<WsConnection>> out;
    std::lock_guard lock(mu_);
    for (auto& [k, c] : clients_) {
      if (!c->account || c->account->id != to) continue;
      if (needs_subscription && !c->subscriptions.contains(type)) continue;
      // An entry can outlast its connection for a moment, until the close callback removes it;
      // lock() then gives null and the entry is skipped.
      if (auto s = c->conn.lock()) out.push_back(std::move(s));
    }
    return out;
  }

  std::mutex mu_;
  std::map<WsConnection*, std::shared_ptr<Client>> clients_;
};

Hub& hub() {
  static Hub h;
  return h;
}

// Counts players through the hub, which locks its mutex, so call this with the mutex free.
json::Value server_status() {
  return json::Value::object({{"lastUpdate", now_text()},
                              {"maxPlayers", 1000},
                              {"online", true},
                              {"players", hub().online_accounts()},
                              {"uptime", uptime_text()},
                              {"version", VYR_DEVSERVER_LAUNCHER_VERSION}});
}

// Handles one text frame. A string "action" is tried first and wins over a "type" in the same
// frame; a non-string action falls through to the type check. Each refusal sends a frame and
// returns.
void on_frame(const std::shared_ptr<WsConnection>& ws, const std::shared_ptr<Client>& me, const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return ws->send(error_frame("Invalid frame: expected a JSON object"));
  const json::Value& frame = *parsed;
  // A copy taken under the lock, so the rest can run without it. It keeps the state from before
  // this frame, which the authenticate branch relies on to tell a first sign-in from a repeated
  // one.
  std::optional<Account> account;
  {
    std::lock_guard lock(hub().mutex());
    account = me->account;
  }

  if (const json::Value* action = frame.find("action"); action && action->is_string()) {
    const std::string& a = action->as_string();
    if (a == "authenticate") {
      const json::Value* token = frame.find("token");
      // Stays empty when the token is missing, not a string, fails verification or names an
      // unknown account; the client gets the same auth_error in all four cases.
      std::optional<Account> found;
      if (token && token->is_string()) {
        if (auto claims = ws->state().tokens.verify(token->as_string()))
          found = ws->state().accounts.find_by_id(claims->sub);
      }
      if (!found) return ws->send(envelope("auth_error", json::Value::object({{"error", "Invalid or expired token"}})));
      // One socket, one account: a second sign-in as someone else is refused.
      if (account && account->id != found->id)
        return ws->send(error_frame("This connection is already authenticated as another user"));
      {
        std::lock_guard lock(hub().mutex());
        // Set before auth_success goes out, so a client that acts on that reply is already signed
        // in here.
        me->account = found;
      }
      // `account` still holds the earlier state, so a repeated sign-in gets this reply too but
      // does not reach socket_opened again. That keeps one opening for the one socket_closed made
      // when the socket closes.
      ws->send(envelope("auth_success", json::Value::object({{"user_id", found->id}, {"username", found->username}})));
      // The account is online while it has a signed-in socket (friends are told).
      if (!account) social_state().socket_opened(found->id);
      return;
    }
    if (a == "subscribe") {
      if (!account) return ws->send(error_frame("Not authenticated"));
      const json::Value* types = frame.find("subscription_types");
      if (!types || !types->is_array()) return ws->send(error_frame("subscription_types must be a list"));
      json::Value accepted = json::Value::array();
      {
        std::lock_guard lock(hub().mutex());
        for (const auto& t : types->as_array()) {
          if (!t.is_string() || !subscribable().contains(t.as_string())) continue;
          // Only newly added types are reported: ["server_status","server_status","x"] answers
          // ["server_status"], and the same frame sent again answers an empty list.
          if (me->subscriptions.insert(t.as_string()).second) accepted.push_back(t.as_string());
        }
      }
      ws->send(envelope("subscribed", json::Value::object({{"subscription_types", std::move(accepted)}})));
      // Read from the whole set, not from `accepted`, so any later subscribe frame on a socket
      // that has server_status brings a fresh snapshot.
      bool status = false;
      {
        std::lock_guard lock(hub().mutex());
        status = me->subscriptions.contains("server_status");
      }
      // Sent after the lock is released, because server_status() takes the same mutex.
      if (status) ws->send(envelope("server_status", server_status()));
      return;
    }
    // At most 64 bytes of the client's text are echoed back.
    return ws->send(error_frame("Unknown action: " + a.substr(0, 64)));
  }

  const json::Value* type = frame.find("type");
  if (!type || !type->is_string()) return ws->send(error_frame("A frame needs an action or a type"));
  if (!account) return ws->send(error_frame("Not authenticated"));
  auto rule = ws_frames().find(type->as_string());
  if (!rule) return ws->send(error_frame("Unknown frame type: " + type->as_string().substr(0, 64)));
  const json::Value* data = frame.find("data");
  // Stands in for absent data, so handlers always get a value; those that need an object, such as
  // the voice session ones, answer it with their own error.
  static const json::Value null_value;
  // The handler only decides what goes to whom. Sending happens after it returns, when a lock it
  // took for its own state, as the voice handlers do, is free again.
  RelayOutcome out = (*rule)(type->as_string(), *account, data ? *data : null_value);
  if (!out.error.empty()) return ws->send(error_frame(out.error));
  // Sent in list order and without a subscription check, so a joiner gets voice_session_joined
  // before the roster.
  for (const Delivery& d : out.deliveries) hub().deliver(d.to, d.event_type, envelope(d.event_type, d.data), false);
  if (out.to_other_sockets.empty()) return;
  std::vector<std::pair<std::uint32_t, std::string>> notes;
  // The envelopes are built before any delay, so their timestamps tell when the frame was relayed,
  // not when it arrives.
  for (const Delivery& d : out.to_other_sockets) notes.emplace_back(d.to, envelope(d.event_type, d.data));
  const WsConnection* except = ws.get();  // compared only, never used
  if (out.others_delay_ms == 0) {
    for (const auto& [to, text] : notes) hub().deliver_to_others(to, except, text);
    return;
  }
  // A test knob's delay: the frames go from a thread of their own.
  std::thread([notes = std::move(notes), except, ms = out.others_delay_ms] {
    // Works on its own moved copy of the notes, since on_frame has returned by now; the receiving
    // sockets are looked up after the sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    for (const auto& [to, text] : notes) hub().deliver_to_others(to, except, text);
  }).detach();
}

}  // namespace

VYR_DEVSERVER_ROUTES(ws_routes) {
  // What the social routes change reaches the account's subscribed sockets.
  static const int bus_sink = events().subscribe([](const Event& e) {
    // Bus events go only to sockets that subscribed to the type, unlike the relayed frames and the
    // push hook below.
    hub().deliver(e.to_account, e.event_type, envelope_text(e.event_type, e.data_json), true);
  });
  (void)bus_sink;
  // Lets other modules send outside a client's frame; the voice sessions use it to tell members
  // that an account has gone.
  ws_hooks().push = [](const Delivery& d) { hub().deliver(d.to, d.event_type, envelope(d.event_type, d.data), false); };
  ws_hooks().sockets_of = [](std::uint32_t account) { return hub().sockets_of(account); };

  routes.ws("/ws", [](std::shared_ptr<WsConnection> ws) {
    ws->set_read_limit(kMaxClientFrame);
    auto me = std::make_shared<Client>();
    me->conn = ws;
    // Kept as a plain address for the hub's map, so the close callback can find the entry without
    // needing a live connection.
    WsConnection* key = ws.get();
    hub().add(key, me);
    // The connection keeps this callback, so a strong pointer captured in it would keep the
    // connection alive by itself.
    std::weak_ptr<WsConnection> weak = ws;
    ws->on_text([weak, me](std::string text) {
      if (auto self = weak.lock()) on_frame(self, me, text);
    });
    ws->on_close([key, me] {
      std::optional<Account> account;
      {
        std::lock_guard lock(hub().mutex());
        account = me->account;
      }
      // Must come before has_account, or the closing socket would count as still signed in. With
      // two sockets open, the first close runs no account_gone hook and the second runs them all.
      hub().remove(key);
      if (account) social_state().socket_closed(account->id);
      if (account && !hub().has_account(account->id))
        for (auto& gone : ws_hooks().account_gone) gone(account->id);
    });
  });

  // {"close": 1000 | 1006 | 1011, "username"?: only that account's sockets}
  routes.post("/__control/ws", [](Context& c) {
    auto body = c.json_body();
    if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
    // Left empty when no username is given, which means all sockets.
    std::optional<std::uint32_t> account;
    if (const json::Value* name = body->find("username")) {
      if (!name->is_string()) return Reply::error(400, "username must be a string");
      auto acc = c.state().accounts.find_by_name(name->as_string());
      if (!acc) return Reply::error(404, "no such account");
      account = acc->id;
    }
    // Without "close" nothing is closed, and the reply just gives 0 and the number of accounts
    // online.
    std::size_t closed = 0;
    if (const json::Value* code = body->find("close")) {
      if (!code->is_uint() || (code->as_uint() != 1000 && code->as_uint() != 1006 && code->as_uint() != 1011))
        return Reply::error(400, "close must be 1000, 1006 or 1011");
      closed = hub().close(account, static_cast<unsigned>(code->as_uint()));
    }
    return Reply::json(200, json::Value::object({{"closed", closed}, {"online", hub().online_accounts()}}));
  });

  // {"username", "event_type", "data"}: publishes on the bus as a social
  // route would, for tests that need an event without its route.
  routes.post("/__control/events", [](Context& c) {
    auto body = c.json_body();
    if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
    const json::Value* name = body->find("username");
    const json::Value* type = body->find("event_type");
    // The type is not checked against the subscribable list; one outside it is published, but no
    // /ws socket can have subscribed to it.
    if (!name || !name->is_string() || !type || !type->is_string() || type->as_string().empty())
      return Reply::error(400, "username and event_type must be strings");
    auto acc = c.state().accounts.find_by_name(name->as_string());
    if (!acc) return Reply::error(404, "no such account");
    const json::Value* data = body->find("data");
    events().publish(Event{acc->id, type->as_string(), data ? json::write_compact(*data) : "null"});
    return Reply::json(200, json::Value::object({{"ok", true}}));
  });

  // {"type", "to_field", "sender_id_field", "sender_name_field"?}: a peer
  // row of the relay table, for tests of the relay itself.
  routes.post("/__control/ws/frames", [](Context& c) {
    auto body = c.json_body();
    if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
    // A missing field and one that is not a string both read as empty, so the check below refuses
    // either for the needed fields, while sender_name_field may stay empty.
    auto text = [&](const char* k) {
      const json::Value* v = body->find(k);
      return v && v->is_string() ? v->as_string() : std::string();
    };
    PeerFrame row{.to_field = text("to_field"),
                  .sender_id_field = text("sender_id_field"),
                  .sender_name_field = text("sender_name_field"),
                  .event_type = {},
                  .may_reach = {},
                  .unreachable_is_silent = false};
    if (text("type").empty() || row.to_field.empty() || row.sender_id_field.empty())
      return Reply::error(400, "type, to_field and sender_id_field are needed");
    ws_frames().add(text("type"), peer_frame(std::move(row)));
    return Reply::json(200, json::Value::object({{"ok", true}}));
  });
}

}  // namespace vyr::devserver
