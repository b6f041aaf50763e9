// Debian's nginx for one test: plain HTTP on a free loopback port serving a
// folder as it stands (no open-file cache), as the CDN serves the FTP
// server's folder to players. One process, no workers, run as the launching
// user.
//
//   Nginx http(ftp.root());
//   "http://127.0.0.1:" + std::to_string(http.port()) + "/manifest.json"
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/child_process.hpp"
#include "support/loopback_port.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test_support {

class Nginx {
 public:
  static constexpr const char* kBinary = "/usr/sbin/nginx";
  static bool available() { return ::access(kBinary, X_OK) == 0; }

  explicit Nginx(const std::filesystem::path& root) : dir_("vyr-nginx") {
    std::filesystem::create_directories(dir_.path() / "tmp");
    port_ = free_loopback_port();
    const std::string d = dir_.path().string();
    std::ofstream conf(dir_.path() / "nginx.conf");
    conf << "daemon off;\nmaster_process off;\npid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n  access_log off;\n  keepalive_requests 1000000;\n"
         << "  client_body_temp_path " << d << "/tmp;\n  proxy_temp_path " << d << "/tmp;\n"
         << "  fastcgi_temp_path " << d << "/tmp;\n  uwsgi_temp_path " << d << "/tmp;\n"
         << "  scgi_temp_path " << d << "/tmp;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root.string() << ";\n  }\n}\n";
    conf.close();
    proc_.start({kBinary, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"}, dir_.path() / "nginx.out");
    wait_listening(port_, proc_.pid(), "nginx",
                   [&] { return read_all(dir_.path() / "nginx.out") + read_all(dir_.path() / "error.log"); });
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  ChildProcess proc_;  // after dir_: ended before its folder goes
};

}  // namespace vyr::test_support
