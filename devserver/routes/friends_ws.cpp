// The native friends channel /ws/friends. The client sends
//   {"token":...,"type":"auth","username":...}
//   {"topics":["friend_status","friend_requests"],"type":"subscribe"}
// and is answered {"type":"auth_success"} (or {"type":"auth_error",...} and
// a close); afterwards the social events of the token's account on the
// subscribed topics arrive as {"data":...,"event_type":...,"timestamp":...}.
//
// Control routes (tests): every text frame received on this channel in
// order, frames pushed to the live sockets, and a server-side close.
#include "core/events.hpp"
#include "core/router.hpp"
#include "core/social_state.hpp"
#include "core/state.hpp"

#include <mutex>
#include <set>

namespace vyr::devserver {

namespace {

// Topic of an event type on this channel ("" for none).
std::string topic_of(const std::string& event_type) {
  // An event named NewFriendRequest gives friend_requests and FriendStatusChange gives
  // friend_status, while a NewChatMessage falls through to the last return.
  if (event_type == "FriendStatusChange" || event_type == "FriendRemoved") return "friend_status";
  if (event_type == "NewFriendRequest" || event_type == "FriendRequestAccepted") return "friend_requests";
  return "";
}

// State of one socket, shared by its text and close handlers and looked at by its event listener,
// so mu must be held for each access to the fields below it.
struct Session {
  std::mutex mu;
  std::optional<std::uint32_t> account;
  std::set<std::string> topics;
  // Id of the current event subscription; 0 stands for none, and both re-authentication and close
  // test for it before unsubscribing.
  int subscription = 0;
};

// Registry shared by the sockets and the control routes. It holds weak pointers, so being listed
// here doesn't keep a connection alive, and mu_ guards all its fields.
class Channel {
 public:
  void opened(const std::shared_ptr<WsConnection>& ws) {
    std::lock_guard lock(mu_);
    ++connections_;
    live_.push_back(ws);
  }
  void closed(const WsConnection* ws) {
    std::lock_guard lock(mu_);
    // Besides the socket being closed, this sweeps out entries whose connection is already gone.
    // The address is only compared, never dereferenced.
    std::erase_if(live_, [ws](const std::weak_ptr<WsConnection>& w) {
      auto s = w.lock();
      return !s || s.get() == ws;
    });
  }
  void received(const std::string& frame) {
    std::lock_guard lock(mu_);
    frames_.push_back(frame);
  }
  // Returns strong pointers so that callers can send or close after mu_ is released. A close
  // handler calls closed(), which takes mu_ itself, and std::mutex can't be locked twice by one
  // thread.
  std::vector<std::shared_ptr<WsConnection>> live() {
    std::lock_guard lock(mu_);
    std::vector<std::shared_ptr<WsConnection>> out;
    for (auto& w : live_)
      if (auto s = w.lock()) out.push_back(std::move(s));
    return out;
  }
  json::Value to_json() {
    std::lock_guard lock(mu_);
    json::Value frames = json::Value::array();
    for (const auto& f : frames_) frames.push_back(f);
    std::size_t n = 0;
    for (auto& w : live_)
      if (!w.expired()) ++n;
    return json::Value::object({{"connections", connections_}, {"live", n}, {"frames", std::move(frames)}});
  }
  void clear() {
    // live_ is left alone because those sockets are still open, so right after a clear the report
    // can show 0 connections with 2 live.
    std::lock_guard lock(mu_);
    frames_.clear();
    connections_ = 0;
  }

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<WsConnection>> live_;
  std::vector<std::string> frames_;
  std::uint64_t connections_ = 0;
};

Channel& channel() {
  static Channel c;
  return c;
}

void on_frame(const std::shared_ptr<WsConnection>& ws, const std::shared_ptr<Session>& session,
              const std::string& text) {
  // Recorded before parsing, so malformed and unknown frames show up in the control report too.
  channel().received(text);
  auto v = json::parse(text);
  if (!v || !v->is_object()) return;
  const json::Value* type = v->find("type");
  if (!type || !type->is_string()) return;
  if (type->as_string() == "auth") {
    const json::Value* token = v->find("token");
    std::optional<Account> acc;
    // The account comes from the verified token's sub claim; a token that verifies but names no
    // existing account is refused as well.
    if (token && token->is_string())
      if (auto claims = ws->state().tokens.verify(token->as_string()))
        acc = ws->state().accounts.find_by_id(claims->sub);
    if (!acc) {
      ws->send(R"({"error":"Invalid or expired token","type":"auth_error"})");
      ws->close();
      return;
    }
    // The listener holds weak pointers, so a subscription extends the life of neither the session
    // nor the socket.
    std::weak_ptr<Session> weak_session = session;
    std::weak_ptr<WsConnection> weak_ws = ws;
    const std::uint32_t id = acc->id;
    const int sub = events().subscribe([weak_session, weak_ws, id](const Event& e) {
      if (e.to_account != id) return;
      auto s = weak_session.lock();
      auto w = weak_ws.lock();
      if (!s || !w) return;
      {
        // The lock covers just the topic lookup and is released before the send. Topics are read
        // per event, so a later subscribe frame takes effect without a new listener.
        std::lock_guard lock(s->mu);
        if (!s->topics.count(topic_of(e.event_type))) return;
      }
      // data_json is spliced in as it is and must already be valid JSON; the other two values go
      // through write_compact to be quoted and escaped.
      w->send("{\"data\":" + e.data_json + ",\"event_type\":" + json::write_compact(json::Value(e.event_type)) +
              ",\"timestamp\":" + json::write_compact(json::Value(now_rfc3339())) + "}");
    });
    // A repeated auth replaces the earlier listener: with 3 stored and 7 new, the session keeps 7
    // and 3 is dropped. Unsubscribing waits until session->mu is released, since listeners take
    // that same mutex.
    int old = 0;
    {
      std::lock_guard lock(session->mu);
      old = session->subscription;
      session->account = id;
      session->subscription = sub;
    }
    if (old) events().unsubscribe(old);
    ws->send(R"({"type":"auth_success"})");
    return;
  }
  if (type->as_string() == "subscribe") {
    const json::Value* topics = v->find("topics");
    if (!topics || !topics->is_array()) return;
    // Topics add up over several frames, duplicates collapse in the set and entries that aren't
    // strings are skipped. This also works before auth, as the topics wait in the session.
    std::lock_guard lock(session->mu);
    for (const auto& t : topics->as_array())
      if (t.is_string()) session->topics.insert(t.as_string());
  }
}

}  // namespace

VYR_DEVSERVER_ROUTES(friends_ws_routes) {
  routes.ws("/ws/friends", [](std::shared_ptr<WsConnection> ws) {
    auto session = std::make_shared<Session>();
    channel().opened(ws);
    // The handler is stored on the connection itself, so capturing ws strongly would make the
    // connection own itself.
    std::weak_ptr<WsConnection> weak = ws;
    const WsConnection* raw = ws.get();
    ws->on_text([weak, session](std::string frame) {
      if (auto self = weak.lock()) on_frame(self, session, frame);
    });
    ws->on_close([session, raw] {
      int sub = 0;
      {
        // Taking the id and zeroing it in one locked step means a subscription is released here at
        // most once.
        std::lock_guard lock(session->mu);
        sub = session->subscription;
        session->subscription = 0;
      }
      if (sub) events().unsubscribe(sub);
      channel().closed(raw);
    });
  });

  routes.get("/__control/friends-socket", [](Context&) { return Reply::json(200, channel().to_json()); });
  routes.del("/__control/friends-socket", [](Context&) {
    channel().clear();
    return Reply::json(200, channel().to_json());
  });
  // {"text":...}: one text frame to every live socket of the channel.
  routes.post("/__control/friends-socket/send", [](Context& c) {
    auto body = c.json_body();
    const json::Value* text = body && body->is_object() ? body->find("text") : nullptr;
    if (!text || !text->is_string()) return Reply::error(400, "Invalid request body");
    auto live = channel().live();
    for (auto& ws : live) ws->send(text->as_string());
    return Reply::json(200, json::Value::object({{"sent", live.size()}}));
  });
  // Closes every live socket of the channel with a close frame.
  routes.post("/__control/friends-socket/close", [](Context&) {
    auto live = channel().live();
    for (auto& ws : live) ws->close();
    return Reply::json(200, json::Value::object({{"closed", live.size()}}));
  });
  // Forgets friendships, requests, blocks, statuses and messages.
  routes.post("/__control/social/reset", [](Context&) {
    social_state().reset();
    channel().clear();
    return Reply::json(200, json::Value::object({{"success", true}}));
  });
}

}  // namespace vyr::devserver
