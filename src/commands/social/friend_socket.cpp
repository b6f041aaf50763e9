// connect_to_friend_websocket: one connection to the backend's /ws/friends,
// an auth frame and a subscribe frame, then a reader task that passes every
// JSON text frame on as "friend-update".
//
// At most one connection lives at a time: the flag in AppState is set once
// the handshake succeeded and cleared again when a send fails or the reader
// ends, so the channel can be opened again after the backend dropped it.
#include <memory>
#include <string>

#include "state/app_state.hpp"
#include "commands/social/social.hpp"
#include "backend_client/endpoint.hpp"
#include "commands/social/social_forms.hpp"
#include "log/log.hpp"
#include "net/websocket.hpp"
#include "wire/events.hpp"

namespace vyr::commands::social {

using shell::Reply;

namespace {

// wss:// for an https backend, ws:// for a plain loopback one.
std::string friends_socket_url(const std::string& base) {
  if (base.starts_with("https://")) return "wss://" + base.substr(8) + "/ws/friends";
  if (base.starts_with("http://")) return "ws://" + base.substr(7) + "/ws/friends";
  return base + "/ws/friends";
}

rt::Task<void> clear_flag(std::shared_ptr<rt::Mutex<bool>> flag) {
  auto connected = co_await flag->lock();
  *connected = false;
}

rt::Task<void> friend_socket_reader(std::shared_ptr<net::WebSocket> ws, std::shared_ptr<rt::Mutex<bool>> flag,
                                    shell::Shell* app) {
  for (;;) {
    net::WsFrame frame = co_await ws->read();
    if (frame.kind == net::WsFrame::Kind::text) {
      auto value = json::parse(frame.data);
      if (value) (void)wire::emit(*app, wire::kFriendUpdate, json::write_compact(*value));
      continue;
    }
    if (frame.kind == net::WsFrame::Kind::binary) continue;
    if (frame.kind == net::WsFrame::Kind::closed) log::info("WebSocket connection closed");
    if (frame.kind == net::WsFrame::Kind::error) log::warning("WebSocket error: " + frame.error.message);
    break;
  }
  ws.reset();
  auto pending = clear_flag(std::move(flag));
  co_await std::move(pending);
}

rt::Task<Reply> connect_to_friend_websocket(const shell::CallInfo& info, app::AppState& st, std::string username) {
  auto flag_ptr = st.friend_socket_connected;
  auto connected = co_await flag_ptr->lock();
  if (*connected) co_return nullptr;

  // The session first: an empty token is never sent.
  std::string token;
  {
    auto ctx = co_await st.auth_context->lock();
    if (!ctx->has_value() || (*ctx)->token.empty()) co_return Reply::error("Not logged in");
    token = (*ctx)->token;
  }
  if (!vyr::backend::header_value_ok(token)) co_return Reply::error("Invalid token format");

  if (!st.websocket_client) co_return Reply::error("Failed to connect to WebSocket: no WebSocket client");
  net::WsRequest req;
  req.url = friends_socket_url(st.auth_service->base_url);
  req.connect_timeout = st.auth_service->connect_timeout;
  auto pending_connect = st.websocket_client->connect(std::move(req));
  net::WsConnectResult conn = co_await std::move(pending_connect);
  if (!conn.ok()) co_return Reply::error("Failed to connect to WebSocket: " + conn.error.message);
  *connected = true;

  std::shared_ptr<net::WebSocket> ws = conn.socket;
  std::string auth = json::write_compact(
      json::Value::object({{"token", std::move(token)}, {"type", "auth"}, {"username", std::move(username)}}));
  auto pending_auth = ws->send_text(std::move(auth));
  net::WsStatus sent = co_await std::move(pending_auth);
  if (!sent.ok()) {
    *connected = false;
    co_return Reply::error("Failed to send auth message: " + sent.error->message);
  }
  std::string subscribe = json::write_compact(json::Value::object(
      {{"topics", json::Value::array({"friend_status", "friend_requests"})}, {"type", "subscribe"}}));
  auto pending_subscribe = ws->send_text(std::move(subscribe));
  sent = co_await std::move(pending_subscribe);
  if (!sent.ok()) {
    *connected = false;
    co_return Reply::error("Failed to subscribe to friend updates: " + sent.error->message);
  }
  info.runtime.spawn(friend_socket_reader(std::move(ws), flag_ptr, &info.shell));
  co_return nullptr;
}

}  // namespace

void register_friend_socket_command(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("connect_to_friend_websocket", returns<std::nullptr_t>(), &connect_to_friend_websocket, call(), state(),
            sent<std::string>("username"));
}

}  // namespace vyr::commands::social
