// Direct messages between friends: sending, a conversation's history and
// read marks. The sender is the bearer token's account.
#include "core/router.hpp"
#include "core/social_state.hpp"
#include "core/state.hpp"

#include <algorithm>
#include <charconv>

namespace vyr::devserver {

namespace {

std::optional<std::int64_t> parse_int(const std::string& s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The entire text must be one number: "12a" stops early, "" has no digits and a value beyond 64
  // bits sets ec. "-5" does parse, so callers check the sign themselves.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// True for an empty text too, since there is no other character to find.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

constexpr std::int64_t kDefaultLimit = 50;
constexpr std::int64_t kMaxLimit = 200;

}  // namespace

VYR_DEVSERVER_ROUTES(messages_routes) {
  routes.post("/api/messages/send", [](Context& c) {
    const Account me = c.account();
    auto body = c.json_body();
    // A missing or non-object body leaves all three pointers null, and the single check below
    // turns that into a 400.
    const json::Value* to = body && body->is_object() ? body->find("recipient_id") : nullptr;
    const json::Value* content = body && body->is_object() ? body->find("content") : nullptr;
    const json::Value* type = body && body->is_object() ? body->find("message_type") : nullptr;
    // The upper bound must be tested before the cast to 32 bits, which would turn 4294967297 into
    // account 1. message_type may be absent or null.
    if (!to || !to->is_uint() || to->as_uint() > 0xffffffffULL || !content || !content->is_string() ||
        (type && !type->is_string() && !type->is_null()))
      return Reply::error(400, "Invalid request body");
    if (blank(content->as_string())) return Reply::error(400, "Message content cannot be empty");
    // Measured with utf8_length instead of the byte size, so accented letters don't use up the
    // limit faster.
    if (utf8_length(content->as_string()) > 2000) return Reply::error(400, "Message too long");
    const auto recipient_id = static_cast<std::uint32_t>(to->as_uint());
    auto recipient = c.state().accounts.find_by_id(recipient_id);
    if (!recipient) return Reply::error(404, "Recipient not found");
    if (recipient_id == me.id) return Reply::error(400, "Cannot send a message to yourself");
    // Completed before the social state is entered; the stored copy, both events and the reply
    // thus carry the same id and time.
    MessageRecord m;
    m.id = new_record_id();
    m.sender = me.id;
    m.recipient = recipient_id;
    m.content = content->as_string();
    m.message_type = type && type->is_string() ? type->as_string().str() : "Text";
    m.sent_at = now_rfc3339();
    // The checks and the append share one with() call, and the block test comes first: a blocked
    // pair gets 403 whether or not they are friends. The callback returns a status so that replies
    // are built outside it.
    const int outcome = social_state().with([&](SocialData& d, std::vector<Event>& ev) {
      if (d.blocked_either_way(me.id, recipient_id)) return 403;
      if (!d.are_friends(me.id, recipient_id)) return 400;
      d.messages.push_back(m);
      // The sender's own sockets get it too: the chat shows a sent message
      // once it comes back this way.
      const std::string data = json::write_compact(json::Value::object({{"message", message_json(m)}}));
      ev.push_back(Event{recipient_id, "NewChatMessage", data});
      ev.push_back(Event{me.id, "NewChatMessage", data});
      return 201;
    });
    if (outcome == 403) return Reply::error(403, "You cannot send messages to this user");
    if (outcome == 400) return Reply::error(400, "You can only send messages to friends");
    return Reply::json(201, json::Value::object(
                                {{"success", true}, {"message", "Message sent"}, {"data", message_json(m)}}));
  });

  // A bare array, oldest first: the `limit` (50, at most 200) newest
  // messages after skipping the `offset` newest ones.
  routes.get("/api/messages/conversation/{friendId}", [](Context& c) {
    const Account me = c.account();
    auto other = parse_int(c.param("friendId"));
    // Limits the id to 1 through 4294967295, so the later casts to 32 bits keep its value.
    if (!other || *other <= 0 || *other > 0xffffffffLL) return Reply::error(400, "Invalid friend id");
    if (!c.state().accounts.find_by_id(static_cast<std::uint32_t>(*other))) return Reply::error(404, "User not found");
    std::int64_t limit = kDefaultLimit, offset = 0;
    if (auto l = c.query_param("limit")) {
      auto v = parse_int(*l);
      if (!v || *v < 0) return Reply::error(400, "Invalid limit");
      // A limit of 500 is lowered to 200 without an error, and 0 is accepted and gives an empty
      // array.
      limit = std::min(*v, kMaxLimit);
    }
    if (auto o = c.query_param("offset")) {
      auto v = parse_int(*o);
      if (!v || *v < 0) return Reply::error(400, "Invalid offset");
      offset = *v;
    }
    const auto friend_id = static_cast<std::uint32_t>(*other);
    // Copies the messages of both directions in stored order, which is oldest first because
    // sending appends at the end.
    auto mine = social_state().with([&](SocialData& d, std::vector<Event>&) {
      std::vector<MessageRecord> out;
      for (const auto& m : d.messages)
        if ((m.sender == me.id && m.recipient == friend_id) || (m.sender == friend_id && m.recipient == me.id))
          out.push_back(m);
      return out;
    });
    const auto total = static_cast<std::int64_t>(mine.size());
    // Counts back from the newest. With 120 messages, offset 30 and limit 50, end is 90 and begin
    // 40, so indexes 40 to 89 are sent. An offset of 200 clamps both to 0 and gives an empty
    // array.
    const std::int64_t end = std::max<std::int64_t>(0, total - offset);
    const std::int64_t begin = std::max<std::int64_t>(0, end - limit);
    json::Value out = json::Value::array();
    for (std::int64_t i = begin; i < end; ++i) out.push_back(message_json(mine[static_cast<std::size_t>(i)]));
    return Reply::json(200, out);
  });

  // Only the recipient marks a message read; other ids are not found.
  routes.put("/api/messages/{messageId}/read", [](Context& c) {
    const Account me = c.account();
    const std::string id = c.param("messageId");
    const bool found = social_state().with([&](SocialData& d, std::vector<Event>&) {
      for (auto& m : d.messages) {
        // A message that exists but was sent to someone else is skipped like an unknown id, so its
        // sender gets 404 as well.
        if (m.id != id || m.recipient != me.id) continue;
        // Keeps the first read time; marking again still succeeds but changes nothing.
        if (!m.read_at) m.read_at = now_rfc3339();
        return true;
      }
      return false;
    });
    if (!found) return Reply::error(404, "Message not found");
    return Reply::json(200, json::Value::object({{"success", true}, {"message", "Message marked as read"}}));
  });
}

}  // namespace vyr::devserver
