// Starts the devserver on a free loopback port for one test, with the test
// certificates of this build folder, and talks to its control routes.
//
//   DevServer srv({.build_dir = dir.path(), .accounts = R"([{"username":"ann",...}])"});
//   client.send({.url = srv.https_url() + "/manifest.json"}) with CA srv.ca_file()
//   srv.control("POST", "/__control/faults", R"({"path":"/manifest.json","status":503})");
//
// The certificates (tests/support/make_test_certs.sh) are made once per build
// folder on first use. The server ends with the fixture, and with the test
// process if that dies first.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test_support {

struct DevServerOptions {
  enum class Cert {
    loopback,    // server.pem: 127.0.0.1, ::1, localhost, signed by ca.pem
    other_host,  // other-host.pem: only "other-host.invalid", signed by ca.pem
    other_ca,    // other-ca-server.pem: loopback names, signed by an untrusted CA
    none,        // plain HTTP only
  };
  Cert cert = Cert::loopback;
  std::filesystem::path build_dir;  // served as the game build when set
  std::string accounts;             // seed accounts (JSON text) when not empty
  std::vector<std::string> args;    // further command-line options
  // How long it may take to start (it digests the build first).
  std::chrono::seconds start_limit{15};
};

class DevServer {
 public:
  struct Reply {
    int status = 0;
    std::string body;
  };

  explicit DevServer(DevServerOptions opts = {}) : dir_("vyr-devserver") {
    std::vector<std::string> argv{VYR_DEVSERVER_BIN, "--port", "0", "--port-file", (dir_.path() / "port").string(),
                                  "--control"};
    if (opts.cert != DevServerOptions::Cert::none) {
      const char* base = opts.cert == DevServerOptions::Cert::loopback     ? "server"
                         : opts.cert == DevServerOptions::Cert::other_host ? "other-host"
                                                                           : "other-ca-server";
      argv.insert(argv.end(), {"--cert", (certs_dir() / (std::string(base) + ".pem")).string(), "--key",
                               (certs_dir() / (std::string(base) + ".key")).string()});
    }
    if (!opts.build_dir.empty()) argv.insert(argv.end(), {"--build-dir", opts.build_dir.string()});
    if (!opts.accounts.empty()) {
      auto f = dir_.path() / "accounts.json";
      std::ofstream(f) << opts.accounts;
      argv.insert(argv.end(), {"--accounts", f.string()});
    }
    argv.insert(argv.end(), opts.args.begin(), opts.args.end());
    proc_.start(argv, dir_.path() / "out.log");
    port_ = proc_.wait_for_port_file(dir_.path() / "port", "devserver", dir_.path() / "out.log", opts.start_limit);
  }

  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return proc_.pid(); }
  std::string http_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string https_url(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_);
  }
  // What the server printed on standard output and standard error.
  std::string output() const { return read_all(dir_.path() / "out.log"); }

  // Generated once per build folder; see make_test_certs.sh for the files.
  static std::filesystem::path certs_dir() {
    static const std::filesystem::path dir = [] {
      std::filesystem::path d = VYR_TEST_CERTS_DIR;
      if (!std::filesystem::exists(d / "ready")) {
        std::string cmd = std::string("bash '") + VYR_TEST_CERTS_SCRIPT + "' '" + d.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make test certificates");
      }
      return d;
    }();
    return dir;
  }
  static std::string ca_file() { return (certs_dir() / "ca.pem").string(); }
  static std::string other_ca_file() { return (certs_dir() / "other-ca.pem").string(); }

  // One request to the control routes over plain HTTP.
  Reply control(const std::string& method, const std::string& path, const std::string& body = "") const {
    return raw_request(method, path, body);
  }
  void set_faults(const std::string& json) { expect_ok(control("POST", "/__control/faults", json)); }
  void clear_faults() { expect_ok(control("DELETE", "/__control/faults")); }
  void reset() { expect_ok(control("POST", "/__control/reset")); }
  std::string counters() const { return expect_ok(control("GET", "/__control/counters")).body; }
  std::string requests() const { return expect_ok(control("GET", "/__control/requests")).body; }

  // A plain HTTP request on a fresh connection (for tests that need nothing
  // of a client but the bytes on the wire).
  Reply raw_request(const std::string& method, const std::string& path, const std::string& body = "",
                    const std::vector<std::string>& headers = {}) const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("cannot connect to the devserver");
    }
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\nConnection: close\r\n";
    for (const auto& h : headers) req += h + "\r\n";
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t off = 0; off < req.size();) {
      ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    std::string resp;
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      resp.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    Reply r;
    if (resp.size() > 12 && resp.starts_with("HTTP/1.")) r.status = std::atoi(resp.c_str() + 9);
    auto split = resp.find("\r\n\r\n");
    if (split != std::string::npos) r.body = resp.substr(split + 4);
    return r;
  }

 private:
  static const Reply& expect_ok(const Reply& r) {
    if (r.status != 200) throw std::runtime_error("control request failed: " + r.body);
    return r;
  }

  TempDir dir_;
  ChildProcess proc_;  // after dir_: ended before its folder goes
  std::uint16_t port_ = 0;
};

}  // namespace vyr::test_support
