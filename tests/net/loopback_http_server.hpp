// A small plain-HTTP server on 127.0.0.1 for the client tests that need a
// peer misbehaving in exact ways (stalls, slow bodies, cut bodies). Runs on
// its own thread; every route answers by its path:
//   /status/NNN          that status, body "status NNN", header X-Test: yes
//   /echo                200, body "METHOD\nBODY", X-Seen-Type / X-Seen-Custom
//   /sleep?ms=M          200 after M ms
//   /stall               Content-Length 1000, 100 bytes, then nothing
//   /slow?chunks=N&ms=M  N chunks of 1 KiB, one every M ms
//   /big?mb=N            N MiB in 64 KiB writes
//   /truncated           Content-Length 1000, 10 bytes, then close
//   /gzip?mb=N           N MiB of 'z', gzip-encoded, whatever was asked for;
//                        X-Seen-Accept-Encoding: the request's, or "none"
#pragma once

#include <zlib.h>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace vyr::test {

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    boost::asio::co_spawn(ioc_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~LoopbackHttpServer() {
    ioc_.stop();
    thread_.join();
  }

  unsigned short port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int accepted() const { return accepted_.load(); }
  int peak_in_flight() const { return peak_.load(); }

 private:
  using tcp = boost::asio::ip::tcp;
  template <class T>
  using Task = boost::asio::awaitable<T>;

  Task<void> accept_loop() {
    for (;;) {
      tcp::socket s = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      ++accepted_;
      boost::asio::co_spawn(ioc_, serve(std::move(s)), boost::asio::detached);
    }
  }

  static long query_number(const std::string& target, const std::string& key, long fallback) {
    auto pos = target.find(key + "=");
    if (pos == std::string::npos) return fallback;
    return std::strtol(target.c_str() + pos + key.size() + 1, nullptr, 10);
  }

  Task<void> sleep(long ms) {
    boost::asio::steady_timer t(ioc_, std::chrono::milliseconds(ms));
    co_await t.async_wait(boost::asio::use_awaitable);
  }

  Task<void> write(tcp::socket& s, const std::string& bytes) {
    co_await boost::asio::async_write(s, boost::asio::buffer(bytes), boost::asio::use_awaitable);
  }

  static std::string head(int status, std::size_t length, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra +
           "\r\n";
  }

  // `n` bytes of 'z' in the gzip format.
  static std::string gzip_of_z(std::size_t n) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string in(64 << 10, 'z'), out;
    char buf[64 << 10];
    for (std::size_t fed = 0;;) {
      const std::size_t step = std::min(in.size(), n - fed);
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(step);
      fed += step;
      const int flush = fed == n ? Z_FINISH : Z_NO_FLUSH;
      int rc;
      do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = deflate(&z, flush);
        out.append(buf, sizeof buf - z.avail_out);
      } while (z.avail_out == 0);
      if (flush == Z_FINISH && rc == Z_STREAM_END) break;
    }
    deflateEnd(&z);
    return out;
  }

  struct InFlight {
    explicit InFlight(LoopbackHttpServer& s) : s(s) {
      int now = ++s.in_flight_;
      int peak = s.peak_.load();
      while (now > peak && !s.peak_.compare_exchange_weak(peak, now)) {
      }
    }
    ~InFlight() { --s.in_flight_; }
    LoopbackHttpServer& s;
  };

  Task<void> serve(tcp::socket s) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buf;
    try {
      for (;;) {
        http::request<http::string_body> req;
        co_await http::async_read(s, buf, req, boost::asio::use_awaitable);
        InFlight counting(*this);
        std::string target(req.target());
        std::string path = target.substr(0, target.find('?'));
        if (path.rfind("/status/", 0) == 0) {
          int status = std::atoi(path.c_str() + 8);
          std::string body = "status " + std::to_string(status);
          co_await write(s, head(status, body.size(), "X-Test: yes\r\n") + body);
        } else if (path == "/echo") {
          std::string body = std::string(req.method_string()) + "\n" + req.body();
          std::string type = req.count(http::field::content_type) ? std::string(req[http::field::content_type])
                                                                  : "none";
          std::string custom = req.count("X-Custom") ? std::string(req["X-Custom"]) : "none";
          co_await write(s, head(200, body.size(), "X-Seen-Type: " + type + "\r\nX-Seen-Custom: " + custom + "\r\n") +
                                body);
        } else if (path == "/sleep") {
          co_await sleep(query_number(target, "ms", 100));
          co_await write(s, head(200, 2) + "ok");
        } else if (path == "/stall") {
          co_await write(s, head(200, 1000) + std::string(100, 's'));
          co_await sleep(60'000);
        } else if (path == "/slow") {
          long chunks = query_number(target, "chunks", 5), ms = query_number(target, "ms", 100);
          co_await write(s, head(200, chunks * 1024));
          for (long i = 0; i < chunks; ++i) {
            co_await sleep(ms);
            co_await write(s, std::string(1024, 'a' + i % 26));
          }
        } else if (path == "/big") {
          std::size_t total = query_number(target, "mb", 1) << 20;
          co_await write(s, head(200, total));
          std::string chunk(64 << 10, 'b');
          for (std::size_t sent = 0; sent < total; sent += chunk.size()) co_await write(s, chunk);
        } else if (path == "/gzip") {
          const std::size_t total = query_number(target, "mb", 1) << 20;
          std::string accept = req.count(http::field::accept_encoding) ? std::string(req[http::field::accept_encoding])
                                                                       : "none";
          std::string body = gzip_of_z(total);
          co_await write(s, head(200, body.size(),
                                 "Content-Encoding: gzip\r\nX-Seen-Accept-Encoding: " + accept + "\r\n") +
                                body);
        } else if (path == "/truncated") {
          co_await write(s, head(200, 1000) + "0123456789");
          co_return;
        } else {
          co_await write(s, head(404, 0));
        }
        if (!req.keep_alive()) co_return;
      }
    } catch (...) {
      // The client went away.
    }
  }

  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<int> accepted_{0};
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
};

}  // namespace vyr::test
