// Starts the loopback FTP peer (tests/support/ftp_peer.py, pyftpdlib) for
// one test: a served folder, one account, optional explicit FTPS with the
// test certificates, injected refusals and stalls, and the command trace.
//
//   FtpPeer peer({.refuse = {"STOR=manifest.json"}});
//   creds = peer.credentials();           // 127.0.0.1, its port, the account
//   ... peer.trace() -> {"USER deployer", "PASS ******", "PWD", ...}
//   peer.root() / "Data/a.MPQ"
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/devserver_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test_support {

struct FtpPeerOptions {
  bool tls = false;
  bool silent = false;  // never greets
  bool ipv6 = false;
  std::vector<std::string> refuse;  // "CMD" or "CMD=ARG"
  std::vector<std::string> stall;   // "CMD" or "CMD=ARG": never answered
  std::string user = "deployer";
  std::string password = "Tr0ub4dor&3-ftp-secret";
};

class FtpPeer {
 public:
  explicit FtpPeer(FtpPeerOptions opts = {}) : opts_(std::move(opts)), dir_("vyr-ftp-peer") {
    std::filesystem::create_directories(root());
    std::vector<std::string> argv{"/usr/bin/python3", VYR_FTP_PEER_SCRIPT,
                                  "--root", root().string(),
                                  "--port-file", (dir_.path() / "port").string(),
                                  "--user", opts_.user,
                                  "--password", opts_.password,
                                  "--trace", (dir_.path() / "trace").string()};
    if (opts_.tls) {
      auto certs = DevServer::certs_dir();
      argv.insert(argv.end(), {"--tls", (certs / "server.pem").string(), (certs / "server.key").string()});
    }
    if (opts_.silent) argv.push_back("--silent");
    if (opts_.ipv6) argv.push_back("--ipv6");
    for (const auto& r : opts_.refuse) argv.insert(argv.end(), {"--refuse", r});
    for (const auto& s : opts_.stall) argv.insert(argv.end(), {"--stall", s});
    spawn(argv);
    wait_for_port();
  }
  ~FtpPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
  }
  FtpPeer(const FtpPeer&) = delete;
  FtpPeer& operator=(const FtpPeer&) = delete;

  std::filesystem::path root() const { return dir_.path() / "root"; }
  std::uint16_t port() const { return port_; }
  const std::string& user() const { return opts_.user; }
  const std::string& password() const { return opts_.password; }

  // The commands received so far, one per line as sent (PASS masked).
  std::vector<std::string> trace() const {
    std::vector<std::string> out;
    std::istringstream in(read_all(dir_.path() / "trace"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void clear_trace() const { std::ofstream(dir_.path() / "trace", std::ios::trunc); }
  // The peer's own log (pyftpdlib's lines).
  std::string log() const { return read_all(dir_.path() / "peer.log"); }

 private:
  void spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string log = (dir_.path() / "peer.log").string();
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  void wait_for_port() {
    auto file = dir_.path() / "port";
    for (int i = 0; i < 1500; ++i) {
      if (std::filesystem::exists(file)) {
        port_ = static_cast<std::uint16_t>(std::stoi(read_all(file)));
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("ftp peer ended at start: " + log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("ftp peer did not start: " + log());
  }

  FtpPeerOptions opts_;
  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace vyr::test_support
