// A plain WebSocket peer on 127.0.0.1 for the client tests. Paths:
//   /echo      echoes every message; the text "close" gets a close frame
//              (4000 "bye"), "drop" ends the TCP stream without one, "ping"
//              sends a ping and then "pinged"
//   /declined  answers the upgrade with 401
// It keeps the last handshake request so tests can look at its headers.
#pragma once

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <mutex>
#include <string>
#include <thread>

namespace vyr::test {

class LoopbackWsServer {
 public:
  LoopbackWsServer() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    boost::asio::co_spawn(ioc_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~LoopbackWsServer() {
    ioc_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  boost::beast::http::request<boost::beast::http::string_body> last_handshake() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_;
  }

 private:
  using tcp = boost::asio::ip::tcp;
  template <class T>
  using Task = boost::asio::awaitable<T>;

  Task<void> accept_loop() {
    for (;;) {
      tcp::socket s = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(ioc_, serve(std::move(s)), boost::asio::detached);
    }
  }

  Task<void> serve(tcp::socket s) {
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    using boost::asio::use_awaitable;
    try {
      boost::beast::flat_buffer buf;
      http::request<http::string_body> req;
      co_await http::async_read(s, buf, req, use_awaitable);
      {
        std::lock_guard<std::mutex> lock(mu_);
        last_ = req;
      }
      if (req.target() == "/declined") {
        http::response<http::string_body> res{http::status::unauthorized, 11};
        res.body() = "no token";
        res.prepare_payload();
        co_await http::async_write(s, res, use_awaitable);
        co_return;
      }
      websocket::stream<boost::beast::tcp_stream> ws(std::move(s));
      co_await ws.async_accept(req, use_awaitable);
      for (;;) {
        boost::beast::flat_buffer in;
        co_await ws.async_read(in, use_awaitable);
        std::string text = boost::beast::buffers_to_string(in.data());
        if (text == "close") {
          co_await ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(4000), "bye"),
                                  use_awaitable);
          co_return;
        }
        if (text == "drop") {
          boost::beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both);
          co_return;
        }
        if (text == "ping") {
          co_await ws.async_ping({}, use_awaitable);
          text = "pinged";
        }
        ws.text(ws.got_text());
        co_await ws.async_write(boost::asio::buffer(text), use_awaitable);
      }
    } catch (...) {
      // The client went away.
    }
  }

  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mu_;
  boost::beast::http::request<boost::beast::http::string_body> last_;
};

}  // namespace vyr::test
