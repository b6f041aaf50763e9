// Debian's vsftpd for one test: on a free loopback port, with a config the
// fixture writes, serving a folder of its own to one account ("anonymous"
// with a password from vsftpd's e-mail password list, the only log-in that
// works while vsftpd runs as the launching user, root or not), plain or with
// explicit TLS (the test certificates, signed by the throw-away test CA).
//
//   Vsftpd ftp({.tls = true});
//   creds = ftp.credentials();        // 127.0.0.1, its port, the account
//   ftp.root() / "Data/a.MPQ";        ftp.log();   // the protocol log
//
// Fault knobs: `max_file_bytes` starts it under a file-size limit with
// SIGXFSZ ignored, so a write past it fails as on a full disk (vsftpd
// answers "451 Failure writing to local file"); `deny` refuses every command
// on names that match (vsftpd's deny_file); `max_rate` slows transfers so a
// test can act in the middle of one; kill_sessions() ends every session
// process, dropping the control and data connections mid-transfer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "game_manager/deploy_records.hpp"
#include "support/child_process.hpp"
#include "support/devserver_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test_support {

struct VsftpdOptions {
  bool tls = false;
  std::uint64_t max_file_bytes = 0;  // 0: no limit
  std::string deny;                  // deny_file pattern, e.g. "{*.vyr-part}"
  std::uint64_t max_rate = 0;        // bytes per second, 0: unlimited
  std::string ciphers;               // ssl_ciphers (TLS 1.2 and older); vsftpd's default is 3DES only
  std::string cmds_denied;           // cmds_denied, e.g. "RNFR": answered "550 Permission denied."
};

class Vsftpd {
 public:
  static constexpr const char* kBinary = "/usr/sbin/vsftpd";
  static bool available() { return ::access(kBinary, X_OK) == 0; }

  explicit Vsftpd(VsftpdOptions opts = {}) : opts_(std::move(opts)), dir_("vyr-vsftpd") {
    namespace fs = std::filesystem;
    fs::create_directories(root());
    fs::create_directories(dir_.path() / "empty");
    std::ofstream(dir_.path() / "passwords") << password_ << "\n";
    port_ = free_port();
    std::ofstream conf(dir_.path() / "vsftpd.conf");
    conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\n"
         << "background=NO\n"
         // Root or not, no privilege is dropped or used: no chroot, no
         // seccomp sandbox (it refuses some calls of a run as root here).
         << "run_as_launching_user=YES\nseccomp_sandbox=NO\n"
         << "secure_chroot_dir=" << (dir_.path() / "empty").string() << "\n"
         << "local_enable=NO\nanonymous_enable=YES\nanon_root=" << root().string() << "\n"
         << "secure_email_list_enable=YES\nemail_password_file=" << (dir_.path() / "passwords").string() << "\n"
         << "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
         << "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
         << "pasv_enable=YES\nconnect_from_port_20=NO\ndelay_failed_login=0\n"
         << "vsftpd_log_file=" << log_path().string() << "\nlog_ftp_protocol=YES\n"
         << "xferlog_enable=YES\ndual_log_enable=YES\nxferlog_file=" << (dir_.path() / "xferlog").string() << "\n";
    if (!opts_.deny.empty()) conf << "deny_file=" << opts_.deny << "\n";
    if (opts_.max_rate) conf << "anon_max_rate=" << opts_.max_rate << "\n";
    if (!opts_.cmds_denied.empty()) conf << "cmds_denied=" << opts_.cmds_denied << "\n";
    if (opts_.tls) {
      auto certs = DevServer::certs_dir();
      // require_ssl_reuse stays at its default (YES): every data connection
      // must resume the control connection's TLS session.
      conf << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
           << "rsa_cert_file=" << (certs / "server.pem").string() << "\n"
           << "rsa_private_key_file=" << (certs / "server.key").string() << "\n";
      if (!opts_.ciphers.empty()) conf << "ssl_ciphers=" << opts_.ciphers << "\n";
    }
    conf.close();
    std::vector<std::string> argv;
    const std::string cfg = (dir_.path() / "vsftpd.conf").string();
    if (opts_.max_file_bytes) {
      // The shell's trap makes SIGXFSZ ignored across exec: a write past the
      // limit then fails with EFBIG instead of killing the session.
      argv = {"/bin/sh", "-c",
              "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(opts_.max_file_bytes) + " " + kBinary + " \"$0\"",
              cfg};
    } else {
      argv = {kBinary, cfg};
    }
    proc_.start(argv, dir_.path() / "vsftpd.out");
    wait_listening();
  }
  Vsftpd(const Vsftpd&) = delete;
  Vsftpd& operator=(const Vsftpd&) = delete;

  std::filesystem::path root() const { return dir_.path() / "root"; }
  std::uint16_t port() const { return port_; }
  FtpCredentials credentials() const { return FtpCredentials{"127.0.0.1", port_, "anonymous", password_}; }
  const std::string& password() const { return password_; }
  // The protocol log: one "FTP command"/"FTP response" line per exchange,
  // and "OK UPLOAD"/"FAIL UPLOAD"/"OK RENAME"/"OK DELETE" lines. Read once
  // every session has ended (up to 10 s): a session may write its last
  // lines, such as a failed upload's, after the client has already gone.
  std::string log() const {
    for (int i = 0; i < 1000 && !descendants(proc_.pid()).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_all(log_path());
  }

  // SIGKILL to every process below the listener: the sessions (the
  // listener itself goes on accepting).
  void kill_sessions() const {
    for (pid_t p : descendants(proc_.pid())) ::kill(p, SIGKILL);
  }

 private:
  std::filesystem::path log_path() const { return dir_.path() / "vsftpd.log"; }

  static std::uint16_t free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no free loopback port");
    ::close(s);
    return ntohs(a.sin_port);
  }

  // Waits (up to 15 s) until the port accepts, or vsftpd has ended.
  void wait_listening() {
    for (int i = 0; i < 1500; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(s);
      if (up) return;
      int status = 0;
      if (::waitpid(proc_.pid(), &status, WNOHANG) == proc_.pid())
        throw std::runtime_error("vsftpd ended at start: " + read_all(dir_.path() / "vsftpd.out"));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("vsftpd did not listen: " + read_all(dir_.path() / "vsftpd.out"));
  }

  static std::vector<pid_t> descendants(pid_t top) {
    std::set<pid_t> found{top};
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_all(e.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        pid_t parent = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent) != 1) continue;
        const pid_t pid = std::stoi(name);
        if (found.count(parent) && found.insert(pid).second) grew = true;
      }
    }
    found.erase(top);
    return {found.begin(), found.end()};
  }

  VsftpdOptions opts_;
  TempDir dir_;
  std::string password_ = "vsftpd-deploy-" + std::to_string(::getpid());
  std::uint16_t port_ = 0;
  ChildProcess proc_;  // after dir_: ended before its folder goes
};

}  // namespace vyr::test_support
