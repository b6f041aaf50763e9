// The devserver's router and the types every route file uses.
//
// A route group is one file in devserver/routes/ that registers itself:
//
//   #include "core/router.hpp"
//   #include "core/state.hpp"
//   namespace vyr::devserver {
//   VYR_DEVSERVER_ROUTES(friends_routes) {
//     routes.get("/api/friends", [](Context& c) {
//       const Account& me = c.account();          // bearer already checked
//       return Reply::json(200, json::Value::object({{"success", true}}));
//     });
//     routes.post("/api/friends/request/{id}/respond", [](Context& c) {
//       std::string id = c.param("id"); ...
//     });
//     routes.ws("/ws/friends", [](std::shared_ptr<WsConnection> ws) {
//       ws->on_text([w = std::weak_ptr(ws)](std::string frame) { ... });
//     });
//   }
//   }  // namespace vyr::devserver
//
// Every path under /api/ except /api/auth/ is refused with 401 before its
// handler runs unless the request carries "Authorization: Bearer <token>"
// with a token this server issued and that has not expired; the handler gets
// that account from Context::account(). Handlers run on the server's threads,
// several at once, so state a group keeps must be guarded by its own mutex.
#pragma once

#include <boost/beast/http.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace vyr::devserver {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;

class State;

// Beast's own string_view as a standard one.
inline std::string_view sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

struct Account {
  std::uint32_t id = 0;
  std::string username;
  std::string email;
  std::string password_hash;  // crypto_pwhash_str form
  std::optional<std::string> battle_tag;
  // Role on the administration backend: "admin", "gm", "developer", or
  // empty for a player. Only an active "admin" passes /api/admin/.
  std::string role;
  bool is_active = true;
  std::int64_t created_at = 0;  // unix seconds
};

struct Reply {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is streamed from this file instead of `body`.
  std::optional<std::filesystem::path> file;
  // The part of `file` to send (a 206 range reply); the length runs to the
  // file's end when unset.
  std::uint64_t file_offset = 0;
  std::optional<std::uint64_t> file_length;

  static Reply json(unsigned status, const json::Value& v);
  // Raw JSON text (for records written in their declared field order).
  static Reply json_text(unsigned status, std::string text);
  static Reply text(unsigned status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  // {"success":false,"error":message}, the backend's failure envelope.
  static Reply error(unsigned status, std::string_view message);
};

class Context {
 public:
  Context(const HttpRequest& req, State& state, bool tls, bool remote_is_loopback);

  const HttpRequest& request() const { return req_; }
  std::string_view method() const { return method_; }
  const std::string& path() const { return path_; }    // percent-decoded
  const std::string& query() const { return query_; }  // raw, without "?"
  bool tls() const { return tls_; }
  bool remote_is_loopback() const { return loopback_; }
  State& state() const { return state_; }

  // A {name} segment of the matched pattern ("" when absent).
  std::string param(std::string_view name) const;
  // A decoded query parameter (first occurrence).
  std::optional<std::string> query_param(std::string_view name) const;
  // The body parsed as JSON, or the reader's error.
  json::Result<json::Value> json_body() const { return json::parse(req_.body()); }
  // "http://host:port" or "https://..." as the client reached this server.
  std::string base_url() const;

  // The bearer token's account; only valid inside routes that need one
  // (every /api/ path outside /api/auth/).
  const Account& account() const { return *account_; }
  const std::optional<Account>& maybe_account() const { return account_; }

  // Set by the router.
  std::map<std::string, std::string, std::less<>> params_;
  std::optional<Account> account_;

 private:
  const HttpRequest& req_;
  State& state_;
  bool tls_;
  bool loopback_;
  std::string method_;
  std::string path_;
  std::string query_;
};

using Handler = std::function<Reply(Context&)>;

// One accepted WebSocket. send() and close() may be called from any thread;
// the callbacks run on the connection's own strand, one at a time.
class WsConnection {
 public:
  virtual ~WsConnection() = default;
  virtual void send(std::string text) = 0;
  virtual void close() = 0;  // with 1000
  // Closes with this code and reason once the queued frames are out.
  virtual void close_with(std::uint16_t code, std::string reason) = 0;
  // Ends the TCP connection at once, without a close frame (the peer sees 1006).
  virtual void drop() = 0;
  // Frames longer than this are refused with 1009 (call before any frame).
  virtual void set_read_limit(std::size_t bytes) = 0;
  // The upgrade request's path, query and headers.
  virtual const HttpRequest& request() const = 0;
  virtual const std::string& path() const = 0;
  virtual State& state() const = 0;

  void on_text(std::function<void(std::string)> fn) { on_text_ = std::move(fn); }
  void on_close(std::function<void()> fn) { on_close_ = std::move(fn); }

  std::function<void(std::string)> on_text_;
  std::function<void()> on_close_;
};
using WsHandler = std::function<void(std::shared_ptr<WsConnection>)>;

class Router {
 public:
  // Patterns: literal segments, "{name}" for one segment, and a final
  // "{*name}" for the rest of the path.
  void route(std::string method, std::string pattern, Handler h);
  void get(std::string p, Handler h) { route("GET", std::move(p), std::move(h)); }
  void post(std::string p, Handler h) { route("POST", std::move(p), std::move(h)); }
  void put(std::string p, Handler h) { route("PUT", std::move(p), std::move(h)); }
  void del(std::string p, Handler h) { route("DELETE", std::move(p), std::move(h)); }
  void ws(std::string pattern, WsHandler h);

  struct HttpMatch {
    const Handler* handler = nullptr;
    bool path_known = false;  // some method matched the path
    std::map<std::string, std::string, std::less<>> params;
  };
  HttpMatch match(std::string_view method, std::string_view path) const;
  const WsHandler* match_ws(std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  struct WsRoute {
    std::vector<std::string> segments;
    WsHandler handler;
  };
  std::vector<Route> routes_;
  std::vector<WsRoute> ws_routes_;
};

// Self-registration of route groups (see VYR_DEVSERVER_ROUTES).
using RouteGroup = void (*)(Router&);
int register_route_group(const char* name, RouteGroup group);
void add_all_route_groups(Router& router);

// Answers a request through the router: the bearer rule, then the handler,
// 404 for unknown paths and 405 for a known path with another method.
Reply dispatch(const Router& router, Context& ctx);

}  // namespace vyr::devserver

#define VYR_DEVSERVER_ROUTES(name)                                                                            \
  static void name(::vyr::devserver::Router& routes);                                                         \
  [[maybe_unused]] static const int name##_registered = ::vyr::devserver::register_route_group(#name, &name); \
  static void name([[maybe_unused]] ::vyr::devserver::Router& routes)
