// The launcher's WebSocket client (Boost.Beast): wss with SNI and host-name
// verification against the system store plus the configured CA file; plain
// ws only towards the loopback hosts.
//
//   auto ws = co_await client->connect({.url = "wss://host:8080/ws/friends"});
//   if (!ws.ok()) ... ws.error.message ...
//   co_await ws.socket->send_text(R"({"type":"auth"})");
//   for (;;) { auto f = co_await ws.socket->read(); if (f.kind != WsFrame::Kind::text) break; ... }
//
// One read and one send (or close) may be outstanding at once, from
// different tasks: a reader task can wait for frames while another task
// sends. Pings are answered while a read is outstanding. Dropping the last
// reference closes the connection without a close frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace vyr::net {

struct WsOptions {
  // Extra CA bundle (PEM) trusted besides the system store; from VYR_CA_FILE.
  std::string ca_file;
  // ws:// is refused unless the host is loopback (and refused everywhere
  // when false).
  bool allow_loopback_plain = true;
};

struct WsRequest {
  std::string url;  // wss://host[:port]/path (ws:// only for loopback hosts)
  Headers headers;  // extra handshake headers; none by default
  // From the start of name resolution to the end of the opening handshake.
  std::chrono::milliseconds connect_timeout{10'000};
  // How long a close handshake may take.
  std::chrono::milliseconds close_timeout{5'000};
};

struct WsStatus {
  std::optional<Error> error;
  bool ok() const { return !error; }
};

struct WsFrame {
  enum class Kind {
    text,    // data holds the message
    binary,  // data holds the message
    closed,  // the peer sent a close frame (close_code, close_reason)
    ended,   // the stream ended without a close frame
    error,   // a read failed (error)
  };
  Kind kind = Kind::error;
  std::string data;
  std::uint16_t close_code = 0;
  std::string close_reason;
  Error error;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // One text frame, resumed once it is written.
  virtual rt::Task<WsStatus> send_text(std::string text) = 0;
  // The next data message, or how the connection ended.
  virtual rt::Task<WsFrame> read() = 0;
  // Sends a close frame and waits (close_timeout) for the peer's.
  virtual rt::Task<WsStatus> close(std::uint16_t code = 1000, std::string reason = {}) = 0;
};

struct WsConnectResult {
  std::shared_ptr<WebSocket> socket;  // null on failure
  Error error;                        // resolve, connect, tls, timeout, bad_url or other
  bool ok() const { return socket != nullptr; }
};

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // Never throws.
  virtual rt::Task<WsConnectResult> connect(WsRequest req) = 0;

  struct Created {
    std::shared_ptr<WebSocketClient> client;  // null on failure
    std::string error;
  };
  static Created try_create(WsOptions opts = {});
  static std::shared_ptr<WebSocketClient> create(WsOptions opts = {}) { return try_create(std::move(opts)).client; }
};

}  // namespace vyr::net
