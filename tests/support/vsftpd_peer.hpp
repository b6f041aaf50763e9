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
// Fault knobs: `tmpfs_bytes` serves a tmpfs of that size (mounting needs
// root: Vsftpd::can_mount() tells), so a write past it fails with ENOSPC, a
// full disk; `max_file_bytes` starts it under a file-size limit with
// SIGXFSZ ignored, so a write past it fails as on a full disk, without
// root (vsftpd answers "451 Failure writing to local file" to both); `deny` refuses every command
// on names that match (vsftpd's deny_file); `max_rate` slows transfers so a
// test can act in the middle of one; kill_sessions() ends every session
// process, dropping the control and data connections mid-transfer.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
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
#include "support/loopback_port.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test_support {

struct VsftpdOptions {
  bool tls = false;
  std::uint64_t max_file_bytes = 0;  // 0: no limit
  std::string deny;                  // deny_file pattern, e.g. "{*.vyr-part}"
  std::uint64_t max_rate = 0;        // bytes per second, 0: unlimited
  std::string ciphers;               // ssl_ciphers (TLS 1.2 and older); vsftpd's default is 3DES only
  std::string cmds_denied;           // cmds_denied, e.g. "RNFR": answered "550 Permission denied."
  std::uint64_t tmpfs_bytes = 0;     // the served folder is a tmpfs of this size; 0: a plain folder
};

// A tmpfs mounted over a folder for the fixture's life.
class TmpfsMount {
 public:
  TmpfsMount() = default;
  TmpfsMount(const std::filesystem::path& at, std::uint64_t bytes) : at_(at) {
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0)
      throw std::runtime_error("cannot mount a tmpfs on " + at.string() + ": " + std::strerror(errno));
  }
  ~TmpfsMount() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(TmpfsMount&& o) noexcept {
    std::swap(at_, o.at_);
    return *this;
  }

 private:
  std::filesystem::path at_;
};

class Vsftpd {
 public:
  static constexpr const char* kBinary = "/usr/sbin/vsftpd";
  static bool available() { return ::access(kBinary, X_OK) == 0; }
  // Whether a tmpfs can be mounted here (root, or the right to mount).
  static bool can_mount() {
    try {
      TempDir probe("vyr-tmpfs-probe");
      TmpfsMount m(probe.path(), 1 << 20);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  explicit Vsftpd(VsftpdOptions opts = {}) : opts_(std::move(opts)), dir_("vyr-vsftpd") {
    namespace fs = std::filesystem;
    fs::create_directories(root());
    if (opts_.tmpfs_bytes) mount_ = TmpfsMount(root(), opts_.tmpfs_bytes);
    fs::create_directories(dir_.path() / "empty");
    std::ofstream(dir_.path() / "passwords") << password_ << "\n";
    port_ = free_loopback_port();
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
         // vsftpd draws each passive port at random and gives up after nine
         // taken ones. Drawn from the whole range, it meets the ephemeral
         // ports that the thousands of data connections of a large deploy
         // (and of the tests beside it) leave in TIME_WAIT; below that range
         // (and below the real-app tests' ports) only listeners can be met.
         << "pasv_min_port=" << std::max(1024, ephemeral_port_start() - 24000)
         << "\npasv_max_port=" << std::max(2048, ephemeral_port_start() - 12001) << "\n"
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

  void wait_listening() {
    test_support::wait_listening(port_, proc_.pid(), "vsftpd", [&] { return read_all(dir_.path() / "vsftpd.out"); });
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
  TmpfsMount mount_;  // after dir_: unmounted before its folder goes
  std::string password_ = "vsftpd-deploy-" + std::to_string(::getpid());
  std::uint16_t port_ = 0;
  ChildProcess proc_;  // after dir_: ended before its folder goes
};

}  // namespace vyr::test_support
