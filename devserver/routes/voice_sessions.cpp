// Group voice sessions on /ws: create, join and leave a session, the
// membership news for its members, and the WebRTC signals between them.
// Every member is an account with one participant id of its own choosing
// (the page makes it); the session ties that id to the socket's account, so
// a frame can only speak for its sender's own participant and a signal only
// reaches a member of the session it names.
//
//   create_voice_session {session_name, creator_id, max_participants}
//     -> voice_session_created {max_participants, participant_id, session_id, session_name}
//   join_voice_session {session_id, participant_id}
//     -> voice_session_joined {participant_id, session_id} and the roster
//        ("full_list") to the joiner, "joined" to every other member
//   leave_voice_session {session_id, participant_id}
//     -> "left" to the others; the creator leaving ends the session
//        ("session_ended", reason "creator_left")
//   webrtc_signal {signal_type, target_participant_id, session_id, signal_data}
//     -> to the target's account, with source_participant_id the sender's
//
// News and signals go out as "voice_signal" with
//   {data, participant_id, session_id, signal_type: "ParticipantUpdate" | "WebRTCSignal"}.
// An account whose last socket closes leaves every session it is in.
//
// Test knobs: GET /__control/voice/sessions lists the sessions;
// POST /__control/voice/signal {"username","data"} hands one "voice_signal"
// with that data to the account's sockets as a misbehaving backend would.
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/router.hpp"
#include "core/state.hpp"
#include "core/ws_relay.hpp"
#include "json/datetime.hpp"
#include "json/json.hpp"

namespace vyr::devserver {

namespace {

constexpr std::size_t kMaxParticipantLimit = 32;
constexpr std::size_t kDefaultParticipantLimit = 8;
constexpr std::size_t kMaxIdChars = 64;
constexpr std::size_t kMaxNameChars = 100;

struct Member {
  std::string id;  // the participant id
  std::uint32_t account = 0;
  std::string name;
  std::string joined_at;
};

struct Session {
  std::string id;
  std::string name;
  std::size_t max = kDefaultParticipantLimit;
  std::uint32_t creator = 0;
  std::vector<Member> members;  // in joining order

  const Member* by_account(std::uint32_t account) const {
    for (const auto& m : members)
      if (m.account == account) return &m;
    return nullptr;
  }
  const Member* by_id(std::string_view id) const {
    for (const auto& m : members)
      if (m.id == id) return &m;
    return nullptr;
  }
};

struct Sessions {
  std::mutex mu;
  std::map<std::string, Session, std::less<>> by_id;
  std::uint64_t next = 1;
};

Sessions& sessions() {
  static Sessions s;
  return s;
}

// A participant id as the page makes them: short, letters, digits, "_", "-", ".".
bool plain_id(const json::Value* v) {
  if (!v || !v->is_string()) return false;
  const std::string& s = v->as_string();
  if (s.empty() || s.size() > kMaxIdChars) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

std::string text_of(const json::Value& data, std::string_view key) {
  const json::Value* v = data.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

json::Value participant_json(const Member& m) {
  return json::Value::object({{"id", m.id},
                              {"is_deafened", false},
                              {"is_muted", false},
                              {"is_talking", false},
                              {"joined_at", m.joined_at},
                              {"name", m.name}});
}

json::Value voice_signal(std::string_view signal_type, const std::string& session_id, const std::string& participant_id,
                         json::Value data) {
  return json::Value::object({{"data", std::move(data)},
                              {"participant_id", participant_id},
                              {"session_id", session_id},
                              {"signal_type", std::string(signal_type)}});
}

Delivery news(std::uint32_t to, const Session& s, const std::string& participant_id, json::Value data) {
  return Delivery{to, "voice_signal", voice_signal("ParticipantUpdate", s.id, participant_id, std::move(data))};
}

// Takes the member out of the session and says so to the others; the
// creator leaving ends the session for everyone. Called under the lock.
void remove_member(Session& s, std::uint32_t account, std::vector<Delivery>& out, bool& ended) {
  auto it = std::find_if(s.members.begin(), s.members.end(), [&](const Member& m) { return m.account == account; });
  if (it == s.members.end()) return;
  const std::string gone = it->id;
  s.members.erase(it);
  ended = account == s.creator || s.members.empty();
  for (const auto& m : s.members) {
    if (ended)
      out.push_back(
          news(m.account, s, gone, json::Value::object({{"action", "session_ended"}, {"reason", "creator_left"}})));
    else out.push_back(news(m.account, s, gone, json::Value::object({{"action", "left"}})));
  }
}

// The account leaves every session it is in but `keep` (one at a time in practice).
void leave_all(std::uint32_t account, std::vector<Delivery>& out, std::string_view keep = {}) {
  auto& all = sessions();
  for (auto it = all.by_id.begin(); it != all.by_id.end();) {
    bool ended = false;
    if (it->first != keep) remove_member(it->second, account, out, ended);
    it = ended ? all.by_id.erase(it) : std::next(it);
  }
}

RelayOutcome fail(std::string message) {
  RelayOutcome out;
  out.error = std::move(message);
  return out;
}

RelayOutcome create_session(std::string_view, const Account& sender, const json::Value& data) {
  if (!data.is_object()) return fail("Frame data must be an object");
  if (!plain_id(data.find("creator_id"))) return fail("creator_id must be a participant id");
  std::size_t max = kDefaultParticipantLimit;
  if (const json::Value* limit = data.find("max_participants"); limit && !limit->is_null()) {
    if (!limit->is_uint() || limit->as_uint() < 2 || limit->as_uint() > kMaxParticipantLimit)
      return fail("max_participants must be a whole number from 2 to " + std::to_string(kMaxParticipantLimit));
    max = static_cast<std::size_t>(limit->as_uint());
  }
  std::string name = text_of(data, "session_name");
  if (name.size() > kMaxNameChars) return fail("session_name is too long");
  if (name.empty()) name = "Voice Session";

  RelayOutcome out;
  auto& all = sessions();
  std::lock_guard lock(all.mu);
  // One session per account: a new one replaces whatever it was in.
  leave_all(sender.id, out.deliveries);
  Session s;
  s.id = "vs_" + std::to_string(all.next++);
  s.name = name;
  s.max = max;
  s.creator = sender.id;
  s.members.push_back(Member{data.find("creator_id")->as_string(), sender.id, sender.username,
                             json::format_rfc3339(json::DateTime::now())});
  out.deliveries.push_back(Delivery{sender.id, "voice_session_created",
                                    json::Value::object({{"max_participants", max},
                                                         {"participant_id", s.members.front().id},
                                                         {"session_id", s.id},
                                                         {"session_name", s.name}})});
  all.by_id.emplace(s.id, std::move(s));
  return out;
}

RelayOutcome join_session(std::string_view, const Account& sender, const json::Value& data) {
  if (!data.is_object()) return fail("Frame data must be an object");
  if (!plain_id(data.find("participant_id"))) return fail("participant_id must be a participant id");
  const std::string session_id = text_of(data, "session_id");
  const std::string participant_id = data.find("participant_id")->as_string();

  RelayOutcome out;
  auto& all = sessions();
  std::lock_guard lock(all.mu);
  auto it = all.by_id.find(session_id);
  if (it == all.by_id.end()) return fail("No such voice session");
  if (const Member* taken = it->second.by_id(participant_id); taken && taken->account != sender.id)
    return fail("That participant id is taken in this session");
  Session& s = it->second;
  // A second join of the same account (a reloaded page) takes its old place.
  auto old = std::find_if(s.members.begin(), s.members.end(), [&](const Member& m) { return m.account == sender.id; });
  if (old == s.members.end() && s.members.size() >= s.max) return fail("Session is at maximum capacity");
  leave_all(sender.id, out.deliveries, s.id);
  if (old != s.members.end()) {
    const std::string gone = old->id;
    s.members.erase(old);
    for (const auto& m : s.members)
      out.deliveries.push_back(news(m.account, s, gone, json::Value::object({{"action", "left"}})));
  }
  Member joiner{participant_id, sender.id, sender.username, json::format_rfc3339(json::DateTime::now())};
  for (const auto& m : s.members)
    out.deliveries.push_back(
        news(m.account, s, joiner.id,
             json::Value::object({{"action", "joined"}, {"participant", participant_json(joiner)}})));
  s.members.push_back(joiner);
  out.deliveries.push_back(Delivery{sender.id, "voice_session_joined",
                                    json::Value::object({{"participant_id", joiner.id}, {"session_id", s.id}})});
  json::Value roster = json::Value::array();
  for (const auto& m : s.members) roster.push_back(participant_json(m));
  out.deliveries.push_back(news(sender.id, s, joiner.id,
                                json::Value::object({{"action", "full_list"}, {"participants", std::move(roster)}})));
  return out;
}

RelayOutcome leave_session(std::string_view, const Account& sender, const json::Value& data) {
  if (!data.is_object()) return fail("Frame data must be an object");
  const std::string session_id = text_of(data, "session_id");
  const std::string participant_id = text_of(data, "participant_id");
  RelayOutcome out;
  auto& all = sessions();
  std::lock_guard lock(all.mu);
  auto it = all.by_id.find(session_id);
  if (it == all.by_id.end()) return fail("No such voice session");
  const Member* me = it->second.by_account(sender.id);
  // Only one's own participant can be taken out.
  if (!me || me->id != participant_id) return fail("Not a participant of this session");
  bool ended = false;
  remove_member(it->second, sender.id, out.deliveries, ended);
  if (ended) all.by_id.erase(it);
  return out;
}

RelayOutcome relay_signal(std::string_view, const Account& sender, const json::Value& data) {
  if (!data.is_object()) return fail("Frame data must be an object");
  const std::string kind = text_of(data, "signal_type");
  if (kind != "offer" && kind != "answer" && kind != "ice-candidate")
    return fail("signal_type must be offer, answer or ice-candidate");
  const std::string session_id = text_of(data, "session_id");
  const std::string target = text_of(data, "target_participant_id");
  RelayOutcome out;
  auto& all = sessions();
  std::lock_guard lock(all.mu);
  auto it = all.by_id.find(session_id);
  if (it == all.by_id.end()) return fail("No such voice session");
  const Member* from = it->second.by_account(sender.id);
  if (!from) return fail("Not a participant of this session");
  const Member* to = it->second.by_id(target);
  if (!to || to->account == sender.id) return fail("No such participant to signal");
  const json::Value* signal = data.find("signal_data");
  json::Value payload = json::Value::object({{"signal_data", signal ? *signal : json::Value()},
                                             {"signal_type", kind},
                                             // Whatever the client claimed, the source is the sender's own participant.
                                             {"source_participant_id", from->id},
                                             {"target_participant_id", to->id}});
  out.deliveries.push_back(
      Delivery{to->account, "voice_signal", voice_signal("WebRTCSignal", it->second.id, to->id, std::move(payload))});
  return out;
}

}  // namespace

VYR_DEVSERVER_ROUTES(voice_session_routes) {
  ws_frames().add("create_voice_session", create_session);
  ws_frames().add("join_voice_session", join_session);
  ws_frames().add("leave_voice_session", leave_session);
  ws_frames().add("webrtc_signal", relay_signal);

  ws_hooks().account_gone.push_back([](std::uint32_t account) {
    std::vector<Delivery> out;
    {
      std::lock_guard lock(sessions().mu);
      leave_all(account, out);
    }
    if (ws_hooks().push)
      for (const auto& d : out) ws_hooks().push(d);
  });

  routes.get("/__control/voice/sessions", [](Context&) {
    json::Value list = json::Value::array();
    std::lock_guard lock(sessions().mu);
    for (const auto& [id, s] : sessions().by_id) {
      json::Value members = json::Value::array();
      for (const auto& m : s.members)
        members.push_back(json::Value::object({{"account_id", m.account}, {"id", m.id}, {"name", m.name}}));
      list.push_back(json::Value::object({{"creator_id", s.creator},
                                          {"id", s.id},
                                          {"max_participants", s.max},
                                          {"name", s.name},
                                          {"participants", std::move(members)}}));
    }
    return Reply::json(200, json::Value::object({{"sessions", std::move(list)}}));
  });

  routes.post("/__control/voice/signal", [](Context& c) {
    auto body = c.json_body();
    if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
    const json::Value* name = body->find("username");
    if (!name || !name->is_string()) return Reply::error(400, "username must be a string");
    auto acc = c.state().accounts.find_by_name(name->as_string());
    if (!acc) return Reply::error(404, "no such account");
    const json::Value* data = body->find("data");
    if (ws_hooks().push) ws_hooks().push(Delivery{acc->id, "voice_signal", data ? *data : json::Value()});
    return Reply::json(200, json::Value::object({{"ok", true}}));
  });
}

}  // namespace vyr::devserver
