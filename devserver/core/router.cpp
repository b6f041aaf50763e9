/*
 * Turns a request into a reply: Context separates the decoded path from the raw query, dispatch
 * applies its path-prefix checks, and Router picks a handler by segments and method. Routes are
 * tried in the order they were added, so the first match wins. Route groups enter a process-wide
 * list during static initialisation, and add_all_route_groups later runs them against a router.
 * Add routes before matching starts: match and match_ws return pointers into the route vectors,
 * which growth would invalidate.
 */
#include "core/router.hpp"

#include <algorithm>
#include <cctype>

#include "core/state.hpp"

namespace vyr::devserver {

namespace {

// Patterns and request paths both pass through here, so they compare segment by segment:
// "/api/friends" gives "api" and "friends", and "/" gives an empty list.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Matches `path` (split) against a pattern; fills `params`.
bool match_segments(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
                    std::map<std::string, std::string, std::less<>>& params) {
  // Drops captures left by the previous route tried with the same map. After a false return the
  // map may be partly filled, so it counts only when the result is true.
  params.clear();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::string& p = pattern[i];
    // The tail form needs at least one segment and ends the match. For "{*rest}", 7 characters
    // long, substr(2, 4) gives "rest"; remaining segments a, b and c are joined as "a/b/c".
    if (p.size() > 3 && p.starts_with("{*") && p.ends_with("}")) {
      if (i >= path.size()) return false;
      std::string rest;
      for (std::size_t k = i; k < path.size(); ++k) {
        if (k > i) rest += '/';
        rest += path[k];
      }
      params[p.substr(2, p.size() - 3)] = rest;
      return true;
    }
    if (i >= path.size()) return false;
    if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
      params[p.substr(1, p.size() - 2)] = path[i];
    } else if (p != path[i]) {
      return false;
    }
  }
  // The pattern is used up here, but the path may be longer: "/a/{id}" must not match "/a/1/x".
  return pattern.size() == path.size();
}

std::vector<std::pair<std::string, RouteGroup>>& groups() {
  // A function-local static is built on first use, so the list exists even when another source
  // file registers during its own static initialisation.
  static std::vector<std::pair<std::string, RouteGroup>> g;
  return g;
}

}  // namespace

Reply Reply::json(unsigned status, const json::Value& v) { return json_text(status, json::write_compact(v)); }

Reply Reply::json_text(unsigned status, std::string text) {
  Reply r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

Reply Reply::text(unsigned status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

Reply Reply::error(unsigned status, std::string_view message) {
  return json(status, json::Value::object({{"success", false}, {"error", std::string(message)}}));
}

Context::Context(const HttpRequest& req, State& state, bool tls, bool remote_is_loopback)
    : req_(req), state_(state), tls_(tls), loopback_(remote_is_loopback) {
  method_ = std::string(req.method_string());
  std::string_view target = sv(req.target());
  std::size_t q = target.find('?');
  path_ = percent_decode(target.substr(0, q), false);
  // Kept encoded, since decoding before query_param splits it would turn a "%26" inside a value
  // into a separator.
  if (q != std::string_view::npos) query_ = std::string(target.substr(q + 1));
}

std::string Context::param(std::string_view name) const {
  auto it = params_.find(name);
  return it == params_.end() ? std::string() : it->second;
}

std::optional<std::string> Context::query_param(std::string_view name) const {
  std::string_view q = query_;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    std::size_t eq = part.find('=');
    // For "a=1&b&a=2", a gives "1", b gives an empty string because it has no "=", and c gives
    // nullopt.
    if (percent_decode(part.substr(0, eq), true) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1), true);
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string Context::base_url() const {
  // The Host header names how the client reached us; only loopback names are
  // echoed back into URLs, anything else falls back to 127.0.0.1.
  std::string host(req_[http::field::host]);
  std::string name = host;
  if (!name.empty() && name.front() == '[') {
    // "[::1]:8080" becomes "[::1]", whose colons would mislead the split below. Without a closing
    // bracket, npos + 1 wraps to 0, the name is empty and the fallback applies.
    name = name.substr(0, name.find(']') + 1);
  } else {
    name = name.substr(0, name.find(':'));
  }
  bool loopback_name = name == "127.0.0.1" || name == "localhost" || name == "[::1]";
  bool clean = std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == ':' || c == '[' || c == ']' || c == '-';
  });
  // An accepted host keeps the port the client sent; the fallback uses the server's configured
  // port.
  if (!loopback_name || !clean) host = "127.0.0.1:" + std::to_string(state_.port);
  return std::string(tls_ ? "https://" : "http://") + host;
}

void Router::route(std::string method, std::string pattern, Handler h) {
  routes_.push_back(Route{std::move(method), split_path(pattern), std::move(h)});
}

void Router::ws(std::string pattern, WsHandler h) { ws_routes_.push_back(WsRoute{split_path(pattern), std::move(h)}); }

Router::HttpMatch Router::match(std::string_view method, std::string_view path) const {
  HttpMatch m;
  auto segs = split_path(path);
  std::map<std::string, std::string, std::less<>> params;
  for (const Route& r : routes_) {
    if (!match_segments(r.segments, segs, params)) continue;
    // The search goes on, because a later route may have the same path with the wanted method. If
    // none does, this flag makes the answer 405 instead of 404.
    m.path_known = true;
    if (r.method == method || (method == "HEAD" && r.method == "GET")) {
      m.handler = &r.handler;
      m.params = std::move(params);
      return m;
    }
  }
  return m;
}

const WsHandler* Router::match_ws(std::string_view path) const {
  auto segs = split_path(path);
  std::map<std::string, std::string, std::less<>> params;
  for (const WsRoute& r : ws_routes_) {
    if (match_segments(r.segments, segs, params)) return &r.handler;
  }
  return nullptr;
}

// The returned count gives the macro's static variable an initialiser, and that is what makes the
// registration run.
int register_route_group(const char* name, RouteGroup group) {
  groups().emplace_back(name, group);
  return static_cast<int>(groups().size());
}

void add_all_route_groups(Router& router) {
  // Registration order depends on link order; sort so runs are alike.
  auto g = groups();
  // The order decides which of two overlapping patterns wins, so it must not vary between builds.
  std::sort(g.begin(), g.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [name, fn] : g) fn(router);
}

namespace {

bool needs_bearer(std::string_view path) {
  return (path == "/api" || path.starts_with("/api/")) && !path.starts_with("/api/auth/");
}

// The account is looked up afresh from the token's subject, so a valid token whose account is not
// found yields nothing as well.
std::optional<Account> bearer_account(const Context& ctx) {
  std::string_view auth = sv(ctx.request()[http::field::authorization]);
  constexpr std::string_view prefix = "Bearer ";
  if (!auth.starts_with(prefix)) return std::nullopt;
  auto claims = ctx.state().tokens.verify(auth.substr(prefix.size()));
  if (!claims) return std::nullopt;
  return ctx.state().accounts.find_by_id(claims->sub);
}

}  // namespace

Reply dispatch(const Router& router, Context& ctx) {
  const bool control = ctx.path() == "/__control" || ctx.path().starts_with("/__control/");
  if (control && !ctx.state().control_routes) return Reply::error(404, "Not Found");
  if (control && !ctx.remote_is_loopback()) return Reply::error(403, "Forbidden");
  if (needs_bearer(ctx.path())) {
    // Done before matching, so an unknown path under /api/ without a valid token gets 401 rather
    // than 404.
    ctx.account_ = bearer_account(ctx);
    if (!ctx.account_) return Reply::error(401, "Unauthorized");
  }
  auto m = router.match(ctx.method(), ctx.path());
  if (!m.handler) {
    if (m.path_known) return Reply::error(405, "Method Not Allowed");
    return Reply::error(404, "Not Found");
  }
  // The handler reads these through param(), so they must be in place before the call.
  ctx.params_ = std::move(m.params);
  try {
    return (*m.handler)(ctx);
  } catch (const std::exception& e) {
    return Reply::error(500, std::string("Internal error: ") + e.what());
  }
}

}  // namespace vyr::devserver
