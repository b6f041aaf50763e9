#pragma once
// The table of frames one /ws client may address to another account. A row
// names a frame `type` and says, from the frame's `data`, whom it goes to and
// which fields name the sender; the /ws group fills those from the
// authenticated socket and delivers
//   {"data":<stamped data>,"event_type":<type>,"timestamp":<now>}
// to the receiver's sockets. The client's frame is never passed on as sent.
//
// Another route group adds its rows when it registers its routes:
//
//   VYR_DEVSERVER_ROUTES(voice_routes) {
//     ws_frames().add("call_signal", peer_frame({.to_field = "callee_id",
//                                                .sender_id_field = "caller_id",
//                                                .sender_name_field = "caller_name"}));
//   }
//
// A rule may also be any function of (type, sender, data) for frames that go to
// several accounts or need state of their own (voice sessions).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/router.hpp"
#include "json/json.hpp"

namespace vyr::devserver {

struct Delivery {
  std::uint32_t to = 0;
  std::string event_type;
  json::Value data;
};

// What a row makes of one frame: deliveries, or an error told to the sender.
// `to_other_sockets` goes to the sender's own account, every socket but the
// one the frame came on (the account's other sign-ins), `others_delay_ms` later.
struct RelayOutcome {
  std::vector<Delivery> deliveries;
  std::string error;
  std::vector<Delivery> to_other_sockets;
  unsigned others_delay_ms = 0;
};

// Called with the frame's type, the socket's account and the frame's data.
using FrameRule = std::function<RelayOutcome(std::string_view type, const Account& sender, const json::Value& data)>;

class FrameTable {
 public:
  // A later row for the same type replaces the earlier one.
  void add(std::string type, FrameRule rule) {
    std::lock_guard lock(mu_);
    rules_[std::move(type)] = std::make_shared<FrameRule>(std::move(rule));
  }
  std::shared_ptr<const FrameRule> find(std::string_view type) const {
    std::lock_guard lock(mu_);
    auto it = rules_.find(type);
    if (it == rules_.end()) return nullptr;
    return it->second;
  }
  bool contains(std::string_view type) const { return find(type) != nullptr; }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const FrameRule>, std::less<>> rules_;
};

// The table of this server process.
inline FrameTable& ws_frames() {
  static FrameTable table;
  return table;
}

// What a route group needs of /ws beyond answering one frame: sending on
// its own (a frame to the other members of a voice session when one of them
// drops), and hearing when an account's last signed-in socket has closed.
// The /ws group fills `push` when it registers; the others add listeners
// when they register, so both are set before the first connection.
struct WsHooks {
  std::function<void(const Delivery&)> push;
  std::vector<std::function<void(std::uint32_t account)>> account_gone;
  // How many signed-in sockets the account has.
  std::function<std::size_t(std::uint32_t account)> sockets_of;
};

inline WsHooks& ws_hooks() {
  static WsHooks hooks;
  return hooks;
}

// A user id as frames carry it: a JSON integer or decimal text, above 0.
inline std::optional<std::uint32_t> user_id_of(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_uint()) {
    auto n = v->as_uint();
    if (n > 0 && n <= UINT32_MAX) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  const std::string& s = v->as_string();
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n == 0 || n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// A frame for one other account, named by a field of its data.
struct PeerFrame {
  std::string to_field;           // data key holding the receiver's user id
  std::string sender_id_field;    // set to the sender's id as decimal text
  std::string sender_name_field;  // set to the sender's user name ("" leaves none)
  std::string event_type;         // type delivered ("" keeps the frame's own)
  // Whether the sender may reach that account (for example: only friends);
  // unset lets every account reach every other.
  std::function<bool(std::uint32_t from, std::uint32_t to)> may_reach;
  // A frame that may not reach its receiver is dropped without a word, as
  // one to an account with no socket is, instead of an error to the sender.
  bool unreachable_is_silent = false;
};

inline FrameRule peer_frame(PeerFrame spec) {
  return [spec = std::move(spec)](std::string_view type, const Account& sender, const json::Value& data) {
    RelayOutcome out;
    if (!data.is_object()) {
      out.error = "Frame data must be an object";
      return out;
    }
    auto to = user_id_of(data.find(spec.to_field));
    if (!to) {
      out.error = "Frame data needs a user id in " + spec.to_field;
      return out;
    }
    if (*to == sender.id) {
      out.error = "A frame cannot be addressed to its sender";
      return out;
    }
    if (spec.may_reach && !spec.may_reach(sender.id, *to)) {
      if (!spec.unreachable_is_silent) out.error = "That user cannot be reached";
      return out;
    }
    json::Value stamped = data;
    // Whatever the client wrote there, the sender is the socket's account.
    if (!spec.sender_id_field.empty()) stamped.as_object()[spec.sender_id_field] = std::to_string(sender.id);
    if (!spec.sender_name_field.empty()) stamped.as_object()[spec.sender_name_field] = sender.username;
    out.deliveries.push_back(
        Delivery{*to, spec.event_type.empty() ? std::string(type) : spec.event_type, std::move(stamped)});
    return out;
  };
}

}  // namespace vyr::devserver
