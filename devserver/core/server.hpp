// One loopback port serving HTTP and HTTPS (told apart by the first bytes of
// each connection), with WebSocket upgrades on either.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/router.hpp"
#include "core/state.hpp"

namespace vyr::devserver {

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::filesystem::path cert_file;  // PEM chain; HTTPS is off without it
  std::filesystem::path key_file;
  unsigned threads = 4;
};

class Server {
 public:
  Server(ServerOptions opts, State& state, const Router& router);
  ~Server();
  // Binds and listens; returns an error text or "".
  std::string listen();
  std::uint16_t port() const { return port_; }
  // Runs until stop(); the calling thread is one of the workers.
  void run();
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace vyr::devserver
