// An in-process stand-in for the HTTP client: answers scripted per URL,
// body in chunks with delays, transport failures and stalls, and counts the
// requests in flight.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace vyr::game_manager::testing {

struct Script {
  long status = 200;
  std::string body;
  std::size_t chunk = 16 * 1024;
  std::chrono::milliseconds before_first{0};
  std::chrono::milliseconds between_chunks{0};
  std::optional<std::size_t> fail_after;  // transport failure once this many bytes went out
  // Of that failure: another transport failure, or the client closed under it.
  net::ErrorKind fail_as = net::ErrorKind::other;
  bool stall = false;  // no byte ever: ends when the request's time is up
  // The first request alone fails once this many bytes went out; later
  // ones deliver (a connection that broke once).
  std::optional<std::size_t> first_fails_after;
  bool ranges = false;  // answers "Range: bytes=N-" with 206 and the rest
};

class FakeHttp : public net::HttpClient {
 public:
  void serve(const std::string& url, Script s) {
    std::lock_guard l(mu_);
    scripts_[url] = std::move(s);
  }
  std::vector<std::string> requested() const {
    std::lock_guard l(mu_);
    return requested_;
  }
  int peak() const { return peak_.load(); }
  // The Range header of every request, "" where there was none.
  std::vector<std::string> ranges_asked() const {
    std::lock_guard l(mu_);
    return ranges_;
  }

  // Not a coroutine itself: the request travels on the heap.
  rt::Task<net::Result> send(net::Request req) override {
    return answer(std::make_shared<net::Request>(std::move(req)));
  }

 private:
  rt::Task<net::Result> answer(std::shared_ptr<net::Request> req) {
    Script s;
    bool known = false;
    std::string range;
    for (const auto& [k, v] : req->headers)
      if (k == "Range") range = v;
    {
      std::lock_guard l(mu_);
      requested_.push_back(req->url);
      ranges_.push_back(range);
      auto it = scripts_.find(req->url);
      if (it != scripts_.end()) {
        s = it->second;
        known = true;
        if (s.first_fails_after) {
          s.fail_after = s.first_fails_after;
          it->second.first_fails_after.reset();
        }
      }
    }
    if (!known) {
      s.status = 404;
      s.body = "no such file";
    }
    int now = ++in_flight_;
    int seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{in_flight_};

    if (s.stall) {
      co_await rt::sleep_for(req->total_timeout.count() ? req->total_timeout : req->stall_timeout);
      co_return net::Error{net::ErrorKind::timeout, "Operation timed out"};
    }
    if (s.before_first.count()) co_await rt::sleep_for(s.before_first);
    net::Response resp;
    resp.status = s.status;
    if (s.ranges && range.rfind("bytes=", 0) == 0 && s.status == 200) {
      const std::size_t from = std::stoul(range.substr(6));
      resp.status = 206;
      resp.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                   std::to_string(s.body.size() - 1) + "/" +
                                                   std::to_string(s.body.size())});
      s.body = s.body.substr(std::min(from, s.body.size()));
      if (s.fail_after) *s.fail_after = std::min(*s.fail_after, s.body.size());
    }
    resp.content_length = s.body.size();
    // Like the real client: the head once before the first body byte, and
    // every body to the sink whatever its status.
    if (req->on_response && !req->on_response(resp))
      co_return net::Error{net::ErrorKind::aborted, "the response sink refused the reply"};
    bool deliver = static_cast<bool>(req->on_body);
    std::size_t sent = 0;
    const net::Error failure{s.fail_as, s.fail_as == net::ErrorKind::aborted ? "the HTTP client was closed"
                                                                             : "Connection reset by peer"};
    while (sent < s.body.size()) {
      if (s.fail_after && sent >= *s.fail_after) co_return failure;
      std::size_t n = std::min(s.chunk, s.body.size() - sent);
      if (s.fail_after) n = std::min(n, *s.fail_after - sent);
      if (deliver && !req->on_body(std::string_view(s.body).substr(sent, n)))
        co_return net::Error{net::ErrorKind::aborted, "Callback aborted"};
      sent += n;
      if (s.between_chunks.count() && sent < s.body.size()) co_await rt::sleep_for(s.between_chunks);
    }
    if (s.fail_after && sent >= *s.fail_after && sent < s.body.size()) co_return failure;
    if (!deliver) resp.body = s.body;
    co_return resp;
  }

  mutable std::mutex mu_;
  std::map<std::string, Script> scripts_;
  std::vector<std::string> requested_;
  std::vector<std::string> ranges_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
};

}  // namespace vyr::game_manager::testing
