// The one-to-one call frames of /ws: each goes to the other account of the
// call, with the fields that name its sender rewritten from the socket's
// account, so no client can speak for another.
//
//   call_initiate, call_signal, call_end  caller_id names the sender, callee_id the receiver
//   call_accept, call_decline             they copy the initiation, so the sender is its
//                                         callee and the receiver its caller
//
// Between two accounts where one has blocked the other no call frame is
// delivered: the caller hears what a call to an account without a socket
// hears, nothing.
//
// One account may be signed in more than once, and a call rings on each of
// its sockets. The first "call_accept" or "call_decline" of a call tells the
// callee's other sockets "call_answered_elsewhere" {call_id, caller_id,
// callee_id, answer: "accept" | "decline"}, so that their rings stop. A
// decline with `busy` true (that sign-in is in another call) is held back
// while another socket of the account may still answer: it goes to the
// caller only once every socket of the account said busy.
//
// Test knob: POST /__control/calls {"answered_elsewhere_delay_ms": N} holds
// that notice back N ms (0 sends it at once); GET /__control/calls gives the
// knob and `dropped_blocked`, the call frames dropped for a block.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/router.hpp"
#include "core/social_state.hpp"
#include "core/ws_relay.hpp"

namespace vyr::devserver {

namespace {

// Calls whose ring was answered, the newest last; old ones are forgotten.
constexpr std::size_t kAnsweredKept = 1000;

struct CallBook {
  std::mutex mu;
  std::set<std::string, std::less<>> answered;
  std::deque<std::string> order;
  unsigned notice_delay_ms = 0;
  std::uint64_t dropped_blocked = 0;
  std::map<std::string, std::size_t, std::less<>> busy;  // busy declines by call

  // Counts a busy decline; true once the account's sockets all said so.
  bool all_busy(const std::string& call_id, std::size_t sockets) {
    std::lock_guard lock(mu);
    if (busy.size() > kAnsweredKept) busy.clear();
    return ++busy[call_id] >= sockets;
  }

  // True the first time a call is answered.
  bool first_answer(const std::string& call_id) {
    std::lock_guard lock(mu);
    if (!answered.insert(call_id).second) return false;
    order.push_back(call_id);
    if (order.size() > kAnsweredKept) {
      answered.erase(order.front());
      order.pop_front();
    }
    return true;
  }
};

CallBook& book() {
  static CallBook b;
  return b;
}

bool not_blocked(std::uint32_t from, std::uint32_t to) {
  const bool blocked =
      social_state().with([&](SocialData& d, std::vector<Event>&) { return d.blocked_either_way(from, to); });
  if (blocked) {
    std::lock_guard lock(book().mu);
    ++book().dropped_blocked;
  }
  return !blocked;
}

FrameRule answer_rule() {
  FrameRule relay = peer_frame({.to_field = "caller_id",
                                .sender_id_field = "callee_id",
                                .sender_name_field = {},
                                .event_type = {},
                                .may_reach = not_blocked,
                                .unreachable_is_silent = true});
  return [relay](std::string_view type, const Account& sender, const json::Value& data) {
    RelayOutcome out = relay(type, sender, data);
    if (!out.error.empty() || out.deliveries.empty()) return out;
    const json::Value* call_id = data.find("call_id");
    const json::Value* busy = data.find("busy");
    if (type == "call_decline" && busy && busy->is_bool() && busy->as_bool() && call_id && call_id->is_string()) {
      const std::size_t sockets = ws_hooks().sockets_of ? ws_hooks().sockets_of(sender.id) : 1;
      if (!book().all_busy(call_id->as_string(), sockets)) return RelayOutcome{};
    }
    if (!call_id || !call_id->is_string() || !book().first_answer(call_id->as_string())) return out;
    const json::Value& stamped = out.deliveries.front().data;
    json::Value note = json::Value::object({{"answer", type == "call_accept" ? "accept" : "decline"},
                                            {"call_id", call_id->as_string()},
                                            {"callee_id", std::to_string(sender.id)}});
    if (const json::Value* caller = stamped.find("caller_id")) note.as_object()["caller_id"] = *caller;
    out.to_other_sockets.push_back(Delivery{sender.id, "call_answered_elsewhere", std::move(note)});
    std::lock_guard lock(book().mu);
    out.others_delay_ms = book().notice_delay_ms;
    return out;
  };
}

}  // namespace

VYR_DEVSERVER_ROUTES(call_routes) {
  for (const char* type : {"call_initiate", "call_signal", "call_end"}) {
    ws_frames().add(type, peer_frame({.to_field = "callee_id",
                                      .sender_id_field = "caller_id",
                                      .sender_name_field = "caller_name",
                                      .event_type = {},
                                      .may_reach = not_blocked,
                                      .unreachable_is_silent = true}));
  }
  for (const char* type : {"call_accept", "call_decline"}) ws_frames().add(type, answer_rule());

  auto state = [] {
    std::lock_guard lock(book().mu);
    return json::Value::object(
        {{"answered_elsewhere_delay_ms", book().notice_delay_ms}, {"dropped_blocked", book().dropped_blocked}});
  };
  routes.get("/__control/calls", [state](Context&) { return Reply::json(200, state()); });
  routes.post("/__control/calls", [state](Context& c) {
    auto body = c.json_body();
    if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
    if (const json::Value* ms = body->find("answered_elsewhere_delay_ms")) {
      if (!ms->is_uint() || ms->as_uint() > 60000)
        return Reply::error(400, "answered_elsewhere_delay_ms must be 0 to 60000");
      std::lock_guard lock(book().mu);
      book().notice_delay_ms = static_cast<unsigned>(ms->as_uint());
    }
    return Reply::json(200, state());
  });
}

}  // namespace vyr::devserver
