// Build deployment over FTP beside curl, against the same loopback
// pyftpdlib server (tests/support/ftp_peer.py) in the same run:
//   big   one file of VYR_BENCH_FTP_MIB MiB (default 1024) vs `curl -T`
//   many  10,000 files (VYR_BENCH_FTP_FILES) of 1 to 8 KiB in 10 x 10
//         nested folders vs one `curl --ftp-create-dirs` run uploading them
//         all (one connection), and vs one curl run sending, per file, the
//         very commands a deployment sends (the CWD test of each folder and
//         the way back, PASV, STOR under the temporary name, RNFR, RNTO):
//         plain curl sends 5 commands a file here, a deployment 8 (its
//         renames come all together at the end, curl's after each file)
// and over explicit TLS against Debian's vsftpd (the test fixture, its
// throw-away CA; vsftpd wants every data connection to resume the control
// connection's session):
//   tls big   the same large file vs `curl --ssl-reqd -T`
//   tls many  2,000 small files (VYR_BENCH_FTP_TLS_FILES) vs one
//             `curl --ssl-reqd` run; curl is given the one CA certificate
//             (--cacert), and is held to TLS 1.2 (--tls-max 1.2): over TLS
//             1.3 it never reads the single-use ticket of a short data
//             connection, so vsftpd refuses its next one (522). vsftpd is
//             given ssl_ciphers=HIGH for that (its default is 3DES only).
// Each side runs in a child process (ours forked, curl executed) so its
// wall time and peak resident memory (wait4) are its own; the server's
// folder is emptied, and the page cache written out, before every run. Two rounds, alternating, best time
// kept (VYR_BENCH_FTP_ROUNDS sets the count); five for the large file (VYR_BENCH_FTP_BIG_ROUNDS). Prints times, throughput, the ratio ours/curl, and peak RSS.
// VYR_BENCH_FTP_ROWS=plain or =tls runs only those rows (both by default).
// Corpora are made under /tmp and removed at the end.
// With $BENCH_SUMMARY set, the two time ratios and the peak-memory ratio
// (one large file against the many small ones: flat when near 1) join the
// summary table of scripts/bench.sh; a row whose runs failed is left out.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "game_manager/deployment.hpp"
#include "game_manager/file_digest.hpp"
#include "game_manager/ftp_client.hpp"
#ifdef VYR_BENCH_FTP_TLS
#include "support/vsftpd_peer.hpp"
#endif
#include "../summary_row.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kUser = "bench";
const std::string kPassword = "bench-only-password";

void write_random(const fs::path& p, std::uint64_t size, std::mt19937_64& rng) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 15);
  while (size > 0) {
    for (auto& w : block) w = rng();
    std::uint64_t n = std::min<std::uint64_t>(size, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

vyr::FileManifest manifest_of(const fs::path& dir) {
  vyr::FileManifest m;
  m.version = "bench";
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string key = fs::relative(e.path(), dir).generic_string();
    vyr::FileInfo fi{*vyr::game_manager::hash_file_hex(e.path().string()), e.file_size(), key,
                     "https://cdn.test/" + key};
    m.total_size += fi.size;
    m.files[key] = std::move(fi);
  }
  return m;
}

struct Measured {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the side's own process
  long max_rss_kib = 0;
  int status = -1;
};

// Runs `child` in a forked process (stdout and stderr to /dev/null).
// What earlier runs left dirty in the page cache is written out first, so
// that no side pays for the writeback of the side before it.
Measured measure(const std::function<int()>& child) {
  ::sync();
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::_exit(child());
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Measured m;
  m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  m.max_rss_kib = ru.ru_maxrss;
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  m.cpu_seconds = secs(ru.ru_utime) + secs(ru.ru_stime);
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return m;
}

int exec_curl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp("curl", argv.data());
  return 127;
}

class Peer {
 public:
  Peer(const fs::path& dir) : dir_(dir) {
    fs::create_directories(root());
    std::vector<std::string> args{"/usr/bin/python3", VYR_FTP_PEER_SCRIPT,
                                  "--root",           root().string(),
                                  "--port-file",      (dir_ / "port").string(),
                                  "--user",           kUser,
                                  "--password",       kPassword,
                                  "--quiet"};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int log = ::open((dir_ / "peer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, 1);
      ::dup2(log, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 1000 && !fs::exists(dir_ / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream(dir_ / "port") >> port_;
  }
  ~Peer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  fs::path root() const { return dir_ / "root"; }
  int port() const { return port_; }
  void empty() const {
    fs::remove_all(root());
    fs::create_directories(root());
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Row {
  Measured best;
  bool ok = true;
  std::string failure;  // the first reason the row does not stand
};

void fail_row(Row& row, const std::string& why) {
  row.ok = false;
  if (row.failure.empty()) row.failure = why;
}

void keep_best(Row& row, const Measured& m) {
  if (m.status != 0) fail_row(row, "exited with status " + std::to_string(m.status));
  if (row.best.status != 0 || m.seconds < row.best.seconds) row.best = m;
}

// Why a side's run left the server short: the files of `m` missing under
// `root` or of another size (a curl that ends at once, even with status 0,
// sent nothing). Empty when all are there.
std::string files_missing(const fs::path& root, const vyr::FileManifest& m) {
  std::size_t whole = 0;
  for (const auto& [key, info] : m.files) {
    std::error_code ec;
    if (fs::file_size(root / key, ec) == info.size && !ec) ++whole;
  }
  if (whole == m.files.size()) return "";
  return "left " + std::to_string(whole) + " of " + std::to_string(m.files.size()) + " files on the server";
}

void check_files(Row& row, const fs::path& root, const vyr::FileManifest& m) {
  if (auto why = files_missing(root, m); !why.empty()) fail_row(row, why);
}

// The row of ours against curl on one figure, or "did not run" and why.
void row_of(const std::string& work, const std::string& peer, const Row& ours, const Row& curl,
            double Measured::*figure, const std::string& target) {
  vyr::bench::summary_ratio(work, peer, {ours.best.*figure, ours.failure}, {curl.best.*figure, curl.failure}, target);
}

void report(const char* name, std::uint64_t bytes, std::size_t files, const Row& ours, const Row& curl) {
  double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("%-5s %zu files, %.1f MiB\n", name, files, mib);
  std::printf("  deploy_build  %8.2f s  %8.1f MiB/s  %6.1f files/s  CPU %6.2f s  peak RSS %6.1f MiB%s\n",
              ours.best.seconds, mib / ours.best.seconds, files / ours.best.seconds, ours.best.cpu_seconds,
              ours.best.max_rss_kib / 1024.0, ours.ok ? "" : "  (FAILED)");
  std::printf("  curl          %8.2f s  %8.1f MiB/s  %6.1f files/s  CPU %6.2f s  peak RSS %6.1f MiB%s\n",
              curl.best.seconds, mib / curl.best.seconds, files / curl.best.seconds, curl.best.cpu_seconds,
              curl.best.max_rss_kib / 1024.0, curl.ok ? "" : "  (FAILED)");
  std::printf("  ratio deploy_build / curl (time): %.2f\n", ours.best.seconds / curl.best.seconds);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row shows as it is done
  const std::string rows = std::getenv("VYR_BENCH_FTP_ROWS") ? std::getenv("VYR_BENCH_FTP_ROWS") : "plain,tls";
  const bool plain_rows = rows.find("plain") != std::string::npos;
  std::uint64_t big_mib = 1024;
  if (const char* v = std::getenv("VYR_BENCH_FTP_MIB")) big_mib = std::strtoull(v, nullptr, 10);
  std::string tmpl = (fs::temp_directory_path() / "vyr-ftp-bench-XXXXXX").string();
  fs::path work = ::mkdtemp(tmpl.data());
  std::mt19937_64 rng(42);

  fs::path big = work / "big", many = work / "many";
  write_random(big / "Data/huge.MPQ", big_mib << 20, rng);
  std::uniform_int_distribution<int> small(1024, 8192);
  int many_files = 10'000;
  if (const char* v = std::getenv("VYR_BENCH_FTP_FILES")) many_files = std::max(1, std::atoi(v));
  for (int i = 0; i < many_files; ++i)
    write_random(many / ("d" + std::to_string(i % 10)) / ("e" + std::to_string((i / 10) % 10)) /
                     ("f" + std::to_string(i) + ".bin"),
                 static_cast<std::uint64_t>(small(rng)), rng);
  const vyr::FileManifest big_m = manifest_of(big), many_m = manifest_of(many);  // also warms the cache

  Peer peer(work / "peer");
  const std::string base = "ftp://127.0.0.1:" + std::to_string(peer.port()) + "/";
  const vyr::FtpCredentials creds{"127.0.0.1", static_cast<std::uint16_t>(peer.port()), kUser, kPassword};
  auto ours = [&](const fs::path& src, const vyr::FileManifest& m) {
    return measure([&] {
      auto r = vyr::game_manager::deploy_build_files(src.string(), m, creds, std::nullopt, nullptr);
      return r ? 0 : 1;
    });
  };

  // curl's many-file run: one invocation, one connection, every file by a
  // config entry (no command-line length limit).
  fs::path cfg = work / "curl-many.cfg";
  {
    std::ofstream out(cfg);
    out << "user = \"" << kUser << ":" << kPassword << "\"\nftp-create-dirs\nsilent\nshow-error\n";
    for (const auto& [key, info] : many_m.files)
      out << "upload-file = \"" << (many / key).string() << "\"\nurl = \"" << base << key << "\"\n";
  }
  auto curl_big = [&] {
    return measure([&] {
      return exec_curl({"curl", "-sS", "-u", kUser + ":" + kPassword, "-T", (big / "Data/huge.MPQ").string(),
                        "--ftp-create-dirs", base + "Data/huge.MPQ"});
    });
  };
  auto curl_many = [&] { return measure([&] { return exec_curl({"curl", "-K", cfg.string()}); }); };

  // curl sending a deployment's own commands: one config entry per file
  // (`next` keeps the connection), the folders made beforehand so that each
  // test finds its folder, as a deployment's do after its first files.
  fs::path same_cfg = work / "curl-same.cfg";
  {
    std::ofstream out(same_cfg);
    bool first = true;
    for (const auto& [key, info] : many_m.files) {
      if (!std::exchange(first, false)) out << "next\n";
      out << "user = \"" << kUser << ":" << kPassword << "\"\nsilent\nshow-error\nftp-method = nocwd\ndisable-epsv\n";
      for (std::size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1))
        out << "quote = \"*CWD " << key.substr(0, at) << "\"\nquote = \"*CWD /\"\n";
      const std::string temp = vyr::game_manager::ftp_temp_name(key);
      out << "quote = \"-RNFR " << temp << "\"\nquote = \"-RNTO " << key << "\"\n";
      out << "upload-file = \"" << (many / key).string() << "\"\nurl = \"" << base << temp << "\"\n";
    }
  }
  auto curl_same = [&] {
    for (const auto& [key, info] : many_m.files) fs::create_directories((peer.root() / key).parent_path());
    return measure([&] { return exec_curl({"curl", "-K", same_cfg.string()}); });
  };

  int rounds = 2;
  if (const char* v = std::getenv("VYR_BENCH_FTP_ROUNDS")) rounds = std::max(1, std::atoi(v));
  // A large file's run takes a second or two and one busy spell on the
  // machine moves it by a third: it gets more rounds than the small files.
  int big_rounds = std::max(rounds, 5);
  if (const char* v = std::getenv("VYR_BENCH_FTP_BIG_ROUNDS")) big_rounds = std::max(1, std::atoi(v));
  Row ob, cb, om, cm, cs;
  for (int round = 0; plain_rows && round < big_rounds; ++round) {
    peer.empty();
    keep_best(ob, ours(big, big_m));
    bool same = fs::exists(peer.root() / "Data/huge.MPQ") &&
                *vyr::game_manager::hash_file_hex((peer.root() / "Data/huge.MPQ").string()) ==
                    big_m.files.at("Data/huge.MPQ").hash;
    if (!same) fail_row(ob, "the file on the server is not the one sent");
    peer.empty();
    keep_best(cb, curl_big());
    check_files(cb, peer.root(), big_m);
    if (round >= rounds) continue;
    peer.empty();
    keep_best(om, ours(many, many_m));
    if (!fs::exists(peer.root() / "manifest.json")) fail_row(om, "no manifest.json on the server");
    peer.empty();
    keep_best(cm, curl_many());
    check_files(cm, peer.root(), many_m);
    peer.empty();
    keep_best(cs, curl_same());
    check_files(cs, peer.root(), many_m);
  }
  if (plain_rows) {
    std::printf("FTP deployment to pyftpdlib on loopback (best of %d rounds, %d for the large file)\n", rounds,
                big_rounds);
    report("big", big_m.total_size, big_m.files.size(), ob, cb);
    report("many", many_m.total_size, many_m.files.size(), om, cm);
    const double mib = static_cast<double>(many_m.total_size) / (1 << 20);
    std::printf("  curl, same commands %8.2f s  %8.1f MiB/s  %6.1f files/s  CPU %6.2f s  peak RSS %6.1f MiB%s\n",
                cs.best.seconds, mib / cs.best.seconds, many_m.files.size() / cs.best.seconds, cs.best.cpu_seconds,
                cs.best.max_rss_kib / 1024.0, cs.ok ? "" : "  (FAILED)");
    std::printf("  ratio deploy_build / curl with the same commands (time): %.2f\n", om.best.seconds / cs.best.seconds);
  }
#ifdef VYR_BENCH_FTP_TLS
  // Explicit TLS against vsftpd.
  Row otb, ctb, otm, ctm;
  int tls_files = 2'000;
  if (const char* v = std::getenv("VYR_BENCH_FTP_TLS_FILES")) tls_files = std::max(1, std::atoi(v));
  const fs::path tls_many = work / "tls-many";
  for (int i = 0; i < tls_files; ++i)
    write_random(tls_many / ("d" + std::to_string(i % 10)) / ("e" + std::to_string((i / 10) % 10)) /
                     ("f" + std::to_string(i) + ".bin"),
                 static_cast<std::uint64_t>(small(rng)), rng);
  const vyr::FileManifest tls_m = manifest_of(tls_many);
  bool tls_ran = rows.find("tls") != std::string::npos && vyr::test_support::Vsftpd::available();
  if (tls_ran) {
    vyr::test_support::Vsftpd ftp({.tls = true, .ciphers = "HIGH"});
    const vyr::FtpCredentials tcreds = ftp.credentials();
    const std::string ca = vyr::test_support::DevServer::ca_file();
    const std::string tbase = "ftp://127.0.0.1:" + std::to_string(tcreds.port) + "/";
    auto ours_tls = [&](const fs::path& src, const vyr::FileManifest& m) {
      return measure([&] {
        vyr::game_manager::FtpOptions o;
        o.ca_file = ca;
        auto r = vyr::game_manager::deploy_build_files(src.string(), m, tcreds, std::nullopt, nullptr, o);
        return r ? 0 : 1;
      });
    };
    const std::vector<std::string> tls_args{"--ssl-reqd", "--tls-max", "1.2", "--cacert", ca};
    fs::path tcfg = work / "curl-tls-many.cfg";
    {
      std::ofstream out(tcfg);
      out << "user = \"" << tcreds.username << ":" << tcreds.password
          << "\"\nftp-create-dirs\nsilent\nshow-error\nssl-reqd\ntls-max = 1.2\ncacert = \"" << ca << "\"\n";
      for (const auto& [key, info] : tls_m.files)
        out << "upload-file = \"" << (tls_many / key).string() << "\"\nurl = \"" << tbase << key << "\"\n";
    }
    auto empty_ftp = [&] {
      fs::remove_all(ftp.root());
      fs::create_directories(ftp.root());
    };
    for (int round = 0; round < big_rounds; ++round) {
      empty_ftp();
      keep_best(otb, ours_tls(big, big_m));
      check_files(otb, ftp.root(), big_m);
      empty_ftp();
      keep_best(
          ctb, measure([&] {
            std::vector<std::string> a{"curl", "-sS", "-u", tcreds.username + ":" + tcreds.password};
            a.insert(a.end(), tls_args.begin(), tls_args.end());
            a.insert(a.end(), {"-T", (big / "Data/huge.MPQ").string(), "--ftp-create-dirs", tbase + "Data/huge.MPQ"});
            return exec_curl(a);
          }));
      check_files(ctb, ftp.root(), big_m);
      if (round >= rounds) continue;
      empty_ftp();
      keep_best(otm, ours_tls(tls_many, tls_m));
      if (!fs::exists(ftp.root() / "manifest.json")) fail_row(otm, "no manifest.json on the server");
      empty_ftp();
      keep_best(ctm, measure([&] { return exec_curl({"curl", "-K", tcfg.string()}); }));
      check_files(ctm, ftp.root(), tls_m);
    }
    std::printf("Explicit TLS to vsftpd on loopback (best of %d rounds, %d for the large file)\n", rounds, big_rounds);
    report("tls big", big_m.total_size, big_m.files.size(), otb, ctb);
    report("tls many", tls_m.total_size, tls_m.files.size(), otm, ctm);
    if (otm.ok && ctm.ok)
      std::printf("  ratio deploy_build / curl (CPU), many: %.2f\n", otm.best.cpu_seconds / ctm.best.cpu_seconds);
  } else {
    std::printf("Explicit TLS rows skipped (not asked for, or vsftpd is not installed)\n");
  }
#endif
  if (plain_rows)
    std::printf("  resident memory: deploy_build %.1f MiB for %.0f MiB in one file, %.1f MiB for %d files\n",
                ob.best.max_rss_kib / 1024.0, big_m.total_size / 1048576.0, om.best.max_rss_kib / 1024.0, many_files);
  const std::string mib_text = std::to_string(big_mib) + " MiB";
  std::string files_text = std::to_string(many_files);
  if (many_files >= 1000) files_text.insert(files_text.size() - 3, ",");
  // Rows not asked for are left out; a row asked for whose side failed
  // reads "did not run" with the reason.
  if (plain_rows) {
    row_of("FTP deploy, one " + mib_text + " file (time)", "curl -T", ob, cb, &Measured::seconds, "<= 1.1");
    row_of("FTP deploy, " + files_text + " nested small files (time)", "curl, one connection (5 commands a file)", om,
           cm, &Measured::seconds, "none");
    row_of("FTP deploy, " + files_text + " nested small files (time)", "curl sending our 8 commands a file", om, cs,
           &Measured::seconds, "<= 1.1");
    vyr::bench::summary_ratio("FTP deploy peak RSS, one " + mib_text + " file",
                              "the same for " + files_text + " small files",
                              {static_cast<double>(ob.best.max_rss_kib), ob.failure},
                              {static_cast<double>(om.best.max_rss_kib), om.failure}, "<= 1.15");
  }
#ifdef VYR_BENCH_FTP_TLS
  std::string tls_text = std::to_string(tls_files);
  if (tls_files >= 1000) tls_text.insert(tls_text.size() - 3, ",");
  const bool tls_asked = rows.find("tls") != std::string::npos;
  if (tls_asked && !tls_ran) {
    for (const char* work :
         {"FTPS deploy, one file (time)", "FTPS deploy, small files (time)", "FTPS deploy, small files (CPU)"})
      vyr::bench::summary_not_run(work, "curl --ssl-reqd", "<= 1.2", "vsftpd is not installed");
  }
  if (tls_ran) {
    row_of("FTPS deploy, one " + mib_text + " file (time)", "curl --ssl-reqd -T", otb, ctb, &Measured::seconds,
           "<= 1.2");
    row_of("FTPS deploy, " + tls_text + " small files (time)", "curl --ssl-reqd, one CA cert", otm, ctm,
           &Measured::seconds, "<= 1.2");
    row_of("FTPS deploy, " + tls_text + " small files (CPU)", "curl --ssl-reqd, one CA cert", otm, ctm,
           &Measured::cpu_seconds, "<= 1.2");
  }
#endif
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  std::printf("  (ours runs in a fork of the bench, whose own peak RSS is %.1f MiB)\n", self.ru_maxrss / 1024.0);
  fs::remove_all(work);
  bool ok = !plain_rows || (ob.ok && cb.ok && om.ok && cm.ok);
#ifdef VYR_BENCH_FTP_TLS
  if (tls_ran) ok = ok && otb.ok && ctb.ok && otm.ok && ctm.ok;
#endif
  return ok ? 0 : 1;
}
