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

#include "app/runtime/runtime.hpp"
#include "net/http_client.hpp"

namespace vyr::game::testing {

struct Script {
  long status = 200;
  std::string body;
  std::size_t chunk = 16 * 1024;
  std::chrono::milliseconds before_first{0};
  std::chrono::milliseconds between_chunks{0};
  std::optional<std::size_t> fail_after;  // transport failure once this many bytes went out
  bool stall = false;                     // no byte ever: ends when the request's time is up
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

  // Not a coroutine itself: the request travels on the heap.
  rt::Task<net::Result> send(net::Request req) override {
    return answer(std::make_shared<net::Request>(std::move(req)));
  }

 private:
  rt::Task<net::Result> answer(std::shared_ptr<net::Request> req) {
    Script s;
    bool known = false;
    {
      std::lock_guard l(mu_);
      requested_.push_back(req->url);
      auto it = scripts_.find(req->url);
      if (it != scripts_.end()) {
        s = it->second;
        known = true;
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
      co_await rt::sleep_for(req->total_timeout);
      co_return net::Error{net::ErrorKind::timeout, "Operation timed out"};
    }
    if (s.before_first.count()) co_await rt::sleep_for(s.before_first);
    net::Response resp;
    resp.status = s.status;
    resp.content_length = s.body.size();
    // Like the real client: the head once before the first body byte, and
    // every body to the sink whatever its status.
    if (req->on_response && !req->on_response(resp))
      co_return net::Error{net::ErrorKind::aborted, "the response sink refused the reply"};
    bool deliver = static_cast<bool>(req->on_body);
    std::size_t sent = 0;
    while (sent < s.body.size()) {
      if (s.fail_after && sent >= *s.fail_after)
        co_return net::Error{net::ErrorKind::other, "Connection reset by peer"};
      std::size_t n = std::min(s.chunk, s.body.size() - sent);
      if (s.fail_after) n = std::min(n, *s.fail_after - sent);
      if (deliver && !req->on_body(std::string_view(s.body).substr(sent, n)))
        co_return net::Error{net::ErrorKind::aborted, "Callback aborted"};
      sent += n;
      if (s.between_chunks.count() && sent < s.body.size()) co_await rt::sleep_for(s.between_chunks);
    }
    if (s.fail_after && sent >= *s.fail_after && sent < s.body.size())
      co_return net::Error{net::ErrorKind::other, "Connection reset by peer"};
    if (!deliver) resp.body = s.body;
    co_return resp;
  }

  mutable std::mutex mu_;
  std::map<std::string, Script> scripts_;
  std::vector<std::string> requested_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
};

}  // namespace vyr::game::testing
