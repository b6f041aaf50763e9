/*
 * Turns a page's fetch call into a native HTTP request, and refuses it unless its address lies
 * under a configured base. The handler parses the JSON arguments into a PageRequest, checks the
 * address, then spawns a coroutine on the runtime that sends the request and answers through the
 * responder. Parsing and checking finish before the spawn, so a refused call never reaches the
 * HTTP client. Failures in all these steps reject with the kHttpFailed prefix, while a reply that
 * is UTF-8 text and no redirect resolves whatever its status.
 */
#include "app/http_facility/http_facility.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "state/app_state.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "net/url_rule.hpp"
#include "utils/encoding/encoding.hpp"

namespace vyr::app {

namespace {

// The cast-free lambda takes unsigned char because std::tolower is undefined for negative char
// values, which bytes above 127 can be.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Without a '?' find gives npos and substr keeps the whole target; "/api/x?y=1" gives "/api/x".
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// A segment that a server may read as "." or "..", also when percent-encoded.
bool dot_segment(std::string_view seg) {
  std::string s = lower(seg);
  // Lower-casing first lets one search catch %2E and %2e alike, so ".%2E" becomes "..". Each
  // replacement shortens the string, so the loop ends.
  for (std::size_t at; (at = s.find("%2e")) != std::string::npos;) s.replace(at, 3, ".");
  return s == "." || s == "..";
}

bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  // The bound is <= so that the piece after the last slash is tested too: "/a/.." splits into "",
  // "a" and "..". At the end start becomes size + 1 and the loop stops.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (dot_segment(path.substr(start, slash - start))) return true;
    start = slash + 1;
  }
  return false;
}

bool token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A request as read from the page, not yet checked against the bases. It owns its strings, so it
// can be moved into a task that outlives the call.
struct PageRequest {
  std::string url;
  std::string method;
  net::Headers headers;
  std::string body;
};

// Reads the page's arguments; the error says what is wrong with them.
std::optional<std::string> read_request(const std::string& args_json, PageRequest& out) {
  auto parsed = json::parse(args_json);
  if (!parsed || !parsed->is_object()) return "the arguments are not a JSON object";
  const json::Value& a = *parsed;
  const json::Value* url = a.find("url");
  if (!url || !url->is_string()) return "url must be a text";
  out.url = url->as_string();
  out.method = "GET";
  // An explicit null counts as absent here, as it does for headers and body, so the method stays
  // GET.
  if (const json::Value* m = a.find("method"); m && !m->is_null()) {
    if (!m->is_string()) return "method must be a text";
    out.method = m->as_string();
    // Upper-casing comes before the list lookup, so "post" is accepted and sent as POST.
    std::transform(out.method.begin(), out.method.end(), out.method.begin(),
                   [](unsigned char c) { return std::toupper(c); });
  }
  static const std::vector<std::string> methods = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"};
  if (std::find(methods.begin(), methods.end(), out.method) == methods.end())
    return "method " + out.method + " is not supported";
  if (const json::Value* h = a.find("headers"); h && !h->is_null()) {
    // Shared by both header forms below. It returns an error text, or nullopt once the pair is
    // appended; names are compared in lower case but forwarded as the page spelled them.
    auto add = [&](const json::Value& name, const json::Value& value) -> std::optional<std::string> {
      if (!name.is_string() || !value.is_string()) return "headers must be pairs of texts";
      const std::string& n = name.as_string();
      if (n.empty() || !std::all_of(n.begin(), n.end(), token_char)) return "a header name is not valid";
      // The address decides the peer; a page may not name another host.
      static const std::vector<std::string> reserved = {"host", "content-length", "transfer-encoding", "connection"};
      if (std::find(reserved.begin(), reserved.end(), lower(n)) != reserved.end())
        return "the header " + n + " is set by the shell";
      out.headers.push_back({n, value.as_string()});
      return std::nullopt;
    };
    // The array form keeps the page's order and lets a name occur more than once, since each pair
    // is appended.
    if (h->is_array()) {
      for (const json::Value& pair : h->as_array()) {
        if (!pair.is_array() || pair.as_array().size() != 2) return "headers must be pairs of texts";
        if (auto e = add(pair.as_array()[0], pair.as_array()[1])) return e;
      }
    } else if (h->is_object()) {
      for (const auto& [k, v] : h->as_object())
        if (auto e = add(json::Value(k), v)) return e;
    } else {
      return "headers must be pairs of texts";
    }
  }
  if (const json::Value* b = a.find("body"); b && !b->is_null()) {
    if (!b->is_string()) return "body must be a text";
    out.body = b->as_string();
  }
  return std::nullopt;
}

// Drops the number before the first blank, leaving "Not Found". A text with no blank, or the
// placeholder for an unknown code, gives an empty string.
std::string reason_of(long status) {
  std::string t = net::status_text(status);  // "404 Not Found"
  const auto blank = t.find(' ');
  t = blank == std::string::npos ? std::string() : t.substr(blank + 1);
  return t == "<unknown status code>" ? std::string() : t;
}

// The request and the responder are taken by value because the coroutine runs on after the handler
// has returned; app is only a reference and must outlive the task.
rt::Task<void> perform(shell::Shell& app, PageRequest req, shell::Responder responder) {
  std::shared_ptr<net::HttpClient> client;
  // Holding a shared_ptr of its own keeps the client alive across the co_await below. When no
  // managed state or game manager client exists, a client is made for this one request.
  if (auto state = app.state().get<AppState>(); state && state->game_manager) client = state->game_manager->client;
  if (!client) {
    const char* ca = std::getenv("VYR_CA_FILE");
    client = net::HttpClient::create({.ca_file = ca ? ca : ""});
  }
  if (!client) {
    responder.reject(std::string(kHttpFailed) + "Failed to create HTTP client");
    co_return;
  }
  net::Request out;
  out.method = std::move(req.method);
  out.url = std::move(req.url);
  out.headers = std::move(req.headers);
  out.body = std::move(req.body);
  // Only the first address was checked against the bases; a hop elsewhere
  // would carry the page's method, body and headers to a host it may not
  // reach, so no redirect is followed.
  out.follow_redirects = false;
  net::Result r = co_await client->send(std::move(out));
  if (!r.ok()) {
    responder.reject(std::string(kHttpFailed) + r.error().message);
    co_return;
  }
  net::Response& resp = r.value();
  // A 3xx reply without a Location, such as a 304, falls through and resolves like any other
  // status.
  if (resp.status >= 300 && resp.status < 400) {
    if (auto location = resp.header("Location")) {
      responder.reject(std::string(kHttpFailed) + "the reply redirects to " + log::cut_body(*location, 200) +
                       ", and requests of the page follow no redirect");
      co_return;
    }
  }
  // The body travels to the page inside a JSON string, which can't carry arbitrary bytes, so
  // binary replies are rejected rather than altered.
  if (!encoding::is_valid_utf8(resp.body)) {
    responder.reject(std::string(kHttpFailed) + "the reply is not UTF-8 text");
    co_return;
  }
  json::Value::Array headers;
  // Pairs instead of an object, so repeated names such as Set-Cookie all survive.
  for (auto& [n, v] : resp.headers) headers.push_back(json::Value::array({json::Value(n), json::Value(v)}));
  json::Value reply = json::Value::object({{"body", json::Value(std::move(resp.body))},
                                           {"headers", json::Value(std::move(headers))},
                                           {"status", json::Value(static_cast<std::int64_t>(resp.status))},
                                           {"statusText", json::Value(reason_of(resp.status))}});
  responder.resolve(json::write_compact(reply));
}

}  // namespace

std::string check_allowed_url(std::string_view url, const std::vector<std::string>& bases) {
  if (url.find('#') != std::string_view::npos) return "the address holds a fragment";
  net::UrlParts u;
  if (auto why = net::check_url(url, "https", "http", true, &u)) return *why;
  // The query is left out, so dots or backslashes there don't cause a refusal.
  const std::string path = path_of(u.target);
  if (has_dot_segment(path)) return "the address holds a . or .. segment";
  // Some servers read a backslash, raw or encoded, as a separator.
  if (path.find('\\') != std::string::npos || lower(path).find("%5c") != std::string::npos)
    return "the address holds a \\ in its path";
  for (const std::string& base : bases) {
    net::UrlParts b;
    // check_url returns a reason on failure, so a base that doesn't parse is skipped and can't
    // admit an address.
    if (net::check_url(base, "https", "http", true, &b)) continue;
    if (b.scheme != u.scheme || lower(b.host) != lower(u.host) || b.port != u.port) continue;
    std::string root = path_of(b.target);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // The added slash stops sibling names from matching: root "/api" admits "/api" and "/api/x"
    // but not "/apix". Root "/" admits every path. The comparison is case-sensitive, unlike that
    // of the hosts.
    if (root == "/" || path == root || path.starts_with(root + "/")) return {};
  }
  return "the address is not under the backend or CDN base address";
}

shell::FacilityHandler make_http_facility(rt::Runtime& runtime, std::function<std::vector<std::string>()> bases) {
  // The runtime is captured by reference and must outlive the returned handler; bases is moved in
  // and called once for each request that parses.
  return [&runtime, bases = std::move(bases)](shell::Shell& app, std::string command, std::string args_json,
                                              shell::Responder responder) {
    if (command != "fetch") {
      responder.reject("Command plugin:http|" + command + " is not available in this shell");
      return;
    }
    PageRequest req;
    if (auto bad = read_request(args_json, req)) {
      responder.reject(std::string(kHttpFailed) + *bad);
      return;
    }
    if (auto refused = check_allowed_url(req.url, bases()); !refused.empty()) {
      responder.reject(std::string(kHttpFailed) + refused);
      return;
    }
    runtime.spawn(perform(app, std::move(req), std::move(responder)));
  };
}

}  // namespace vyr::app
