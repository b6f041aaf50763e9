// Starts the loopback FTP peer (tests/support/ftp_peer.py, pyftpdlib) for
// one test: a served folder, one account, optional explicit FTPS with the
// test certificates, injected refusals and stalls, and the command trace.
//
//   FtpPeer peer({.refuse = {"STOR=manifest.json"}});
//   creds = peer.credentials();           // 127.0.0.1, its port, the account
//   ... peer.trace() -> {"USER deployer", "PASS ******", "PWD", ...}
//   peer.root() / "Data/a.MPQ"
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/devserver_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test_support {

struct FtpPeerOptions {
  bool tls = false;
  bool silent = false;  // never greets
  bool ipv6 = false;
  bool no_replace = false;          // RNTO onto an existing name is refused
  std::vector<std::string> refuse;  // "CMD" or "CMD=ARG"
  std::vector<std::string> stall;   // "CMD" or "CMD=ARG": never answered
  std::string user = "deployer";
  std::string password = "Tr0ub4dor&3-ftp-secret";
};

class FtpPeer {
 public:
  explicit FtpPeer(FtpPeerOptions opts = {}) : opts_(std::move(opts)), dir_("vyr-ftp-peer") {
    std::filesystem::create_directories(root());
    std::vector<std::string> argv{"/usr/bin/python3", VYR_FTP_PEER_SCRIPT, "--root",
                                  root().string(),    "--port-file",       (dir_.path() / "port").string(),
                                  "--user",           opts_.user,          "--password",
                                  opts_.password,     "--trace",           (dir_.path() / "trace").string()};
    if (opts_.tls) {
      auto certs = DevServer::certs_dir();
      argv.insert(argv.end(), {"--tls", (certs / "server.pem").string(), (certs / "server.key").string()});
    }
    if (opts_.silent) argv.push_back("--silent");
    if (opts_.ipv6) argv.push_back("--ipv6");
    if (opts_.no_replace) argv.push_back("--no-replace");
    for (const auto& r : opts_.refuse) argv.insert(argv.end(), {"--refuse", r});
    for (const auto& s : opts_.stall) argv.insert(argv.end(), {"--stall", s});
    proc_.start(argv, dir_.path() / "peer.log");
    port_ = proc_.wait_for_port_file(dir_.path() / "port", "ftp peer", dir_.path() / "peer.log");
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
  FtpPeerOptions opts_;
  TempDir dir_;
  ChildProcess proc_;  // after dir_: ended before its folder goes
  std::uint16_t port_ = 0;
};

}  // namespace vyr::test_support
