// Friends: the lists, friend requests and their answers, removal, blocking,
// the own status and the login broadcast. The acting account is always the
// bearer token's; nothing in a body or path names the sender.
#include "core/router.hpp"
#include "core/social_state.hpp"
#include "core/state.hpp"

#include <algorithm>
#include <charconv>

namespace vyr::devserver {

namespace {

// The reply of the routes that have nothing to return but a message.
Reply ok(std::string_view message) {
  return Reply::json(200, json::Value::object({{"success", true}, {"message", std::string(message)}}));
}

// An account with no entries gets an empty "data" array, not an error.
Reply list_reply(json::Value items) {
  return Reply::json(200, json::Value::object({{"success", true}, {"data", std::move(items)}}));
}

std::optional<std::uint32_t> parse_id(const std::string& s) {
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string must be one decimal number that fits 32 bits, and 0 is not an id. "42" gives
  // 42; "42a", "-1", "0" and "4294967296" give nullopt.
  if (ec != std::errc() || p != s.data() + s.size() || v == 0) return std::nullopt;
  return v;
}

// A lookup that adds no entry for an account without one; it returns a shared default instead. The
// reference may point into `d`, so use it only inside the `with` callback that supplied `d`.
const Presence& presence_or_default(const SocialData& d, std::uint32_t id) {
  static const Presence none;
  auto it = d.presence.find(id);
  return it == d.presence.end() ? none : it->second;
}

// One entry of the received list. It reads the presence of both accounts from `d`, so it is called
// inside a `with` callback.
json::Value request_item(const SocialData& d, const FriendRequestRecord& r, const Account& from, const Account& to) {
  return json::Value::object(
      {{"request", json::Value::object({{"id", r.id},
                                        {"from_account_id", r.from},
                                        {"to_account_id", r.to},
                                        {"message", r.message ? json::Value(*r.message) : json::Value()},
                                        {"created_at", r.created_at},
                                        {"status", r.status}})},
       {"from_profile", profile_json(from, presence_or_default(d, from.id))},
       {"to_profile", profile_json(to, presence_or_default(d, to.id))}});
}

// Drops the pending requests between two accounts, either way.
void drop_pending(SocialData& d, std::uint32_t a, std::uint32_t b) {
  // Answered requests keep their record and status; only "Pending" ones go. Erasing invalidates
  // iterators into d.requests, so callers must not use one afterwards.
  std::erase_if(d.requests, [&](const FriendRequestRecord& r) {
    return r.status == "Pending" && ((r.from == a && r.to == b) || (r.from == b && r.to == a));
  });
}

}  // namespace

VYR_DEVSERVER_ROUTES(friends_routes) {
  routes.get("/api/friends", [](Context& c) {
    const Account me = c.account();
    auto ids = social_state().friends_of(me.id);
    json::Value items = json::Value::array();
    for (std::uint32_t id : ids) {
      auto acc = c.state().accounts.find_by_id(id);
      // A friend whose account can no longer be found is left out of the list, and the rest are
      // still returned.
      if (!acc) continue;
      social_state().with([&](SocialData& d, std::vector<Event>&) {
        // "is_online" follows the open sockets, not the chosen status word: a friend whose status
        // is "online" but who has no socket is reported as false.
        const Presence& p = presence_or_default(d, id);
        items.push_back(json::Value::object({{"profile", profile_json(*acc, p)}, {"is_online", p.sockets > 0}}));
      });
    }
    return list_reply(std::move(items));
  });

  // Received requests still waiting for an answer, oldest first.
  routes.get("/api/friends/requests", [](Context& c) {
    const Account me = c.account();
    // The matching records are copied out, since the account lookups below happen after this
    // callback has returned. Each item therefore shows the request as it was at this point.
    auto pending = social_state().with([&](SocialData& d, std::vector<Event>&) {
      std::vector<FriendRequestRecord> out;
      for (const auto& r : d.requests)
        if (r.to == me.id && r.status == "Pending") out.push_back(r);
      return out;
    });
    json::Value items = json::Value::array();
    for (const auto& r : pending) {
      auto from = c.state().accounts.find_by_id(r.from);
      if (!from) continue;
      social_state().with([&](SocialData& d, std::vector<Event>&) { items.push_back(request_item(d, r, *from, me)); });
    }
    return list_reply(std::move(items));
  });

  routes.post("/api/friends/requests", [](Context& c) {
    const Account me = c.account();
    auto body = c.json_body();
    // A body that is not an object leaves both pointers null, so it falls into the same 400 as a
    // missing "to_username". A null message counts as none, while a number is refused.
    const json::Value* to = body && body->is_object() ? body->find("to_username") : nullptr;
    const json::Value* msg = body && body->is_object() ? body->find("message") : nullptr;
    if (!to || !to->is_string() || (msg && !msg->is_string() && !msg->is_null()))
      return Reply::error(400, "Invalid request body");
    // The limit is on utf8_length, not on the byte size; 500 passes and 501 is refused.
    if (msg && msg->is_string() && utf8_length(msg->as_string()) > 500) return Reply::error(400, "Message too long");
    auto target = find_by_name_or_tag(c.state().accounts, to->as_string());
    if (!target) return Reply::error(404, "User not found");
    if (target->id == me.id) return Reply::error(400, "Cannot send a friend request to yourself");
    FriendRequestRecord rec;
    rec.id = new_record_id();
    rec.from = me.id;
    rec.to = target->id;
    if (msg && msg->is_string()) rec.message = msg->as_string();
    rec.created_at = now_rfc3339();
    // The callback returns the HTTP status, and the replies are built from it afterwards. The
    // checks and the insertion share one callback, so a refused request leaves no record and no
    // event.
    const int outcome = social_state().with([&](SocialData& d, std::vector<Event>& ev) {
      // Blocks come first, so a blocked pair gets 403 whatever else links them. A pending request
      // in either direction gives 409: if the other side has already asked, the way forward is to
      // answer that request.
      if (d.blocked_either_way(me.id, target->id)) return 403;
      if (d.are_friends(me.id, target->id)) return 409;
      for (const auto& r : d.requests)
        if (r.status == "Pending" &&
            ((r.from == me.id && r.to == target->id) || (r.from == target->id && r.to == me.id)))
          return 409;
      // Appending keeps d.requests in order of creation, which is what makes the received list run
      // oldest first.
      d.requests.push_back(rec);
      ev.push_back(Event{target->id, "NewFriendRequest",
                         json::write_compact(json::Value::object({{"request", request_json(rec, me, *target)}}))});
      return 201;
    });
    if (outcome == 403) return Reply::error(403, "You cannot send a friend request to this user");
    if (outcome == 409) return Reply::error(409, "Friend request already exists or you are already friends");
    return Reply::json(201, json::Value::object({{"success", true},
                                                 {"message", "Friend request sent"},
                                                 {"data", request_json(rec, me, *target)}}));
  });

  routes.post("/api/friends/request/{request_id}/respond", [](Context& c) {
    const Account me = c.account();
    const std::string id = c.param("request_id");
    auto body = c.json_body();
    const json::Value* action = body && body->is_object() ? body->find("action") : nullptr;
    if (!action || !action->is_string()) return Reply::error(400, "Invalid request body");
    const std::string a = action->as_string();
    // The words are case-sensitive: "accept" is refused.
    if (a != "Accept" && a != "Decline" && a != "Block") return Reply::error(400, "Invalid action");
    const std::string my_data =
        json::write_compact(json::Value::object({{"request_id", id}, {"user_id", me.id}, {"username", me.username}}));
    // As when sending, the callback yields the HTTP status and the reply follows outside it.
    const int outcome = social_state().with([&](SocialData& d, std::vector<Event>& ev) {
      auto it = std::find_if(d.requests.begin(), d.requests.end(),
                             [&](const FriendRequestRecord& r) { return r.id == id && r.to == me.id; });
      // The search asks for both the id and this account as receiver. A sender cannot answer their
      // own request, and someone else's request gives the same 404 as an unknown id.
      if (it == d.requests.end()) return 404;
      // Answered records stay in the list, so a second answer is told apart from an unknown id and
      // cannot undo the first.
      if (it->status != "Pending") return 409;
      const std::uint32_t from = it->from;
      if (a == "Accept") {
        it->status = "Accepted";
        d.add_friendship(me.id, from);
        // The sender hears of the acceptance before the first status change, so their client knows
        // the new friend by the time the presence arrives.
        ev.push_back(Event{from, "FriendRequestAccepted", my_data});
        // Each now sees the other's presence.
        ev.push_back(Event{from, "FriendStatusChange",
                           json::write_compact(status_event_data(me.id, presence_or_default(d, me.id)))});
        ev.push_back(Event{me.id, "FriendStatusChange",
                           json::write_compact(status_event_data(from, presence_or_default(d, from)))});
      } else if (a == "Decline") {
        // No event is queued for a decline or a block, so the sender is not notified of either.
        it->status = "Declined";
      } else {
        // The status is changed before drop_pending runs, otherwise this record would still be
        // pending and be erased with the others. `it` is not used after that call.
        it->status = "Blocked";
        // The pair is ordered: the blocking account first, the blocked one second.
        d.blocks.insert({me.id, from});
        drop_pending(d, me.id, from);
      }
      return 200;
    });
    if (outcome == 404) return Reply::error(404, "Friend request not found");
    if (outcome == 409) return Reply::error(409, "Friend request already answered");
    return ok(a == "Accept" ? "Friend request accepted" : a == "Decline" ? "Friend request declined" : "User blocked");
  });

  routes.del("/api/friends/{friendId}", [](Context& c) {
    const Account me = c.account();
    auto other = parse_id(c.param("friendId"));
    if (!other) return Reply::error(400, "Invalid friend id");
    const bool removed = social_state().with([&](SocialData& d, std::vector<Event>& ev) {
      // The friendship alone decides. The other id is not looked up as an account, so an unknown
      // id and a stranger both end in 404.
      if (!d.are_friends(me.id, *other)) return false;
      d.remove_friendship(me.id, *other);
      // Only the other side gets an event; the caller learns the result from the reply.
      ev.push_back(Event{*other, "FriendRemoved", json::write_compact(json::Value::object({{"user_id", me.id}}))});
      return true;
    });
    if (!removed) return Reply::error(404, "Friend not found");
    return ok("Friend removed");
  });

  routes.post("/api/friends/block/{username}", [](Context& c) {
    const Account me = c.account();
    auto target = find_by_name_or_tag(c.state().accounts, c.param("username"));
    if (!target) return Reply::error(404, "User not found");
    if (target->id == me.id) return Reply::error(400, "Cannot block yourself");
    social_state().with([&](SocialData& d, std::vector<Event>& ev) {
      d.blocks.insert({me.id, target->id});
      // Answering a request does not look at blocks, so a pending one left here could still be
      // accepted and make friends of a blocked pair.
      drop_pending(d, me.id, target->id);
      // Blocking a stranger also succeeds. A former friend gets the same "FriendRemoved" data as
      // after a plain removal, which says nothing of the block.
      if (d.are_friends(me.id, target->id)) {
        d.remove_friendship(me.id, target->id);
        ev.push_back(
            Event{target->id, "FriendRemoved", json::write_compact(json::Value::object({{"user_id", me.id}}))});
      }
    });
    return ok("User blocked");
  });

  routes.put("/api/friends/status", [](Context& c) {
    const Account me = c.account();
    auto body = c.json_body();
    const json::Value* st = body && body->is_object() ? body->find("status") : nullptr;
    const json::Value* sm = body && body->is_object() ? body->find("status_message") : nullptr;
    if (!st || !st->is_string() || (sm && !sm->is_string() && !sm->is_null()))
      return Reply::error(400, "Invalid request body");
    // Checked before the shared state is touched, so an unknown word changes neither the status
    // nor the message.
    if (!is_status_word(st->as_string())) return Reply::error(400, "Invalid status");
    social_state().with([&](SocialData& d, std::vector<Event>& ev) {
      Presence& p = d.presence_of(me.id);
      p.status = st->as_string();
      // Each update replaces the message as well: leaving "status_message" out, or sending null,
      // clears the earlier one.
      p.status_message = sm && sm->is_string() ? std::optional<std::string>(sm->as_string()) : std::nullopt;
      // Called last, once both fields hold their new values.
      d.status_events(me.id, ev);
    });
    return ok("Status updated");
  });

  // Tells the friends that this account is here: an offline account becomes
  // online; the current status goes to every friend.
  routes.post("/api/friends/broadcast-login", [](Context& c) {
    const Account me = c.account();
    social_state().with([&](SocialData& d, std::vector<Event>& ev) {
      Presence& p = d.presence_of(me.id);
      // Only "offline" is changed. Any other status the account chose, and its status message,
      // survive a new login.
      if (p.status == "offline") p.status = "online";
      d.status_events(me.id, ev);
    });
    return ok("Login status broadcasted");
  });
}

}  // namespace vyr::devserver
