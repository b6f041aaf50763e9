// The launcher's one HTTP client (libcurl, driven from the Asio runtime).
//
// Every module that talks to the backend or the CDN sends through this:
//   net::Request req{.method = "POST", .url = base + "/api/auth/login"};
//   req.headers.push_back({"Content-Type", "application/json"});
//   req.body = json_text;
//   auto r = co_await client->send(std::move(req));
// (Build the request as a named variable: g++ 12 frees a braced temporary
// written inside the co_await expression twice.)
//   if (!r.ok()) ... r.error().kind == net::ErrorKind::timeout ...
//
// Rules kept here so callers cannot forget them: every request has a connect
// timeout and a total and/or stall timeout; TLS peer and host verification are
// always on (a CA file may be added for test and demo CAs); no verbose mode;
// no header value, request body or more than 512 bytes of a reply body ever
// reaches a log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"

namespace vyr::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  // Whole exchange; zero means none (then stall_timeout must be set).
  std::chrono::milliseconds total_timeout{30'000};
  // Ends the transfer when no byte moved for this long; zero means none.
  std::chrono::milliseconds stall_timeout{0};
  // When set, body bytes go here as they arrive instead of Response::body;
  // returning false aborts the transfer (ErrorKind::aborted). Runs on the
  // client's transfer thread: keep it short (write a file, hash, count).
  std::function<bool(std::string_view chunk)> on_body;
  // When set, called once with the status and headers of the final reply
  // (body still empty) before the first on_body chunk, so a sink can refuse
  // a bad status before writing anything; false aborts (ErrorKind::aborted).
  // Same thread rule as on_body.
  std::function<bool(const Response& head)> on_response;
  // Whether a redirect is followed (to https only, at most 10 hops). Off,
  // the 3xx reply itself is the answer.
  bool follow_redirects = true;
  // Asks for every content encoding libcurl can decode (Accept-Encoding)
  // and hands on the decoded bytes. Only for documents read whole: without
  // it no encoding is asked for and the bytes arrive as the server stores
  // them, as a game file's must (its digest and ranges are of those bytes).
  bool accept_compressed = false;
  // The most body bytes, counted after decoding, that the reply may have;
  // more ends the transfer (ErrorKind::too_large), so that a small
  // compressed reply cannot unpack into unbounded memory. Zero: no limit.
  std::uint64_t max_body = 0;
};

struct Response {
  long status = 0;
  Headers headers;   // names as the server sent them
  std::string body;  // empty when Request::on_body was set
  std::optional<std::uint64_t> content_length;

  // First header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

// `certificate`: the server's certificate is not trusted (no trusted
// authority signed it, it is not for this host, or it is out of date);
// `tls`: any other failure of the TLS layer. `too_large`: past max_body.
enum class ErrorKind { resolve, connect, tls, certificate, timeout, aborted, bad_url, too_large, other };

// "resolve", "connect", ... for messages and tests.
const char* to_string(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;  // the client's own text, never a secret
};

// A response (any status) or a transport failure.
class Result {
 public:
  // Empty: a failure; lets asio's co_spawn and futures hold one.
  Result() : ok_(false), error_{ErrorKind::other, "no result"} {}
  Result(Response r) : ok_(true), response_(std::move(r)) {}  // NOLINT
  Result(Error e) : ok_(false), error_(std::move(e)) {}       // NOLINT
  bool ok() const { return ok_; }
  Response& value() { return response_; }
  const Response& value() const { return response_; }
  const Error& error() const { return error_; }

 private:
  bool ok_;
  Response response_;
  Error error_;
};

struct ClientOptions {
  // Extra CA bundle (PEM) trusted besides the system store; from VYR_CA_FILE.
  std::string ca_file;
  // Schemes other than https are refused unless the host is loopback.
  bool allow_loopback_http = true;
};

class HttpClient;

struct CreateResult {
  std::shared_ptr<HttpClient> client;  // null on failure
  std::string error;                   // why, e.g. an unreadable CA file
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Never throws; settles once. Safe to call from any task concurrently.
  // A request is refused before any traffic (ErrorKind::bad_url) for a URL
  // that is not https (plain http only on 127.0.0.1, localhost and [::1]),
  // and (ErrorKind::other) for a header holding a line break or a request
  // without a connect timeout or without both a total and a stall timeout.
  virtual rt::Task<Result> send(Request req) = 0;

  // One client per process is meant: it owns one transfer thread and the
  // connection cache that lets requests to the same host reuse connections.
  // Null when the client cannot be built (see try_create for the reason).
  static std::shared_ptr<HttpClient> create(ClientOptions opts = {});
  static CreateResult try_create(ClientOptions opts = {});
};

}  // namespace vyr::net
