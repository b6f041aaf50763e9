// Build deployment against Debian's vsftpd on loopback, plain and with
// explicit TLS (vsftpd insists that every data connection resumes the
// control connection's TLS session): a good deployment leaves the source
// tree byte for byte and no temporary name; players reading the origin
// through nginx meanwhile meet one whole build or the switch itself; every
// way a deployment can fail before the switch (the connection dropped
// part-way, a refused store, a source changed after its manifest, a
// refused rename) leaves the old build byte for byte with no temporary
// file; and a full origin is told with the server's own reply.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "game_manager/deployment.hpp"
#include "json/json.hpp"
#include "support/build_tree.hpp"
#include "support/nginx_peer.hpp"
#include "support/vsftpd_peer.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test_support::manifest_of;
using test_support::TempDir;
using test_support::tree_of;
using test_support::Vsftpd;
using test_support::VsftpdOptions;
using test_support::write_file;

// Bytes that differ at every position from one seed to the next.
std::string noise(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& ch : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    ch = static_cast<char>(x);
  }
  return s;
}

// The folders below `dir`, by their "/" paths.
std::set<std::string> folders_of(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_directory()) out.insert(fs::relative(e.path(), dir).generic_string());
  return out;
}

// The paths below `dir` that are temporary names of a publish.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : tree_of(dir))
    if (path.find(".vyr-part") != std::string::npos) out.push_back(path);
  return out;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The arguments of every logged command `cmd`, in order.
std::vector<std::string> commands(const std::string& log, const std::string& cmd) {
  std::vector<std::string> out;
  const std::regex line("FTP command: Client \"127\\.0\\.0\\.1\", \"" + cmd + " ([^\"]*)\"");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

class VsftpdDeploy : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!Vsftpd::available()) GTEST_SKIP() << "vsftpd is not installed (scripts/install.sh installs it)";
  }
  shell::Result<DeploymentResult> deploy(const Vsftpd& ftp, const FileManifest& m,
                                         const std::optional<FileManifest>& old,
                                         const game_manager::DeploymentProgressFn& progress = nullptr) {
    game_manager::FtpOptions opts;
    opts.ca_file = test_support::DevServer::ca_file();
    testing::internal::CaptureStdout();
    auto r = game_manager::deploy_build_files(
        src.string(), m, ftp.credentials(), old, progress ? progress : [](const DeploymentProgress&) {}, opts);
    out = testing::internal::GetCapturedStdout();
    return r;
  }
  VsftpdOptions with_tls(VsftpdOptions o) const {
    o.tls = GetParam();
    return o;
  }

  TempDir tmp{"vyr-vsftpd-deploy"};
  fs::path src = tmp.path() / "build";
  std::string out;
};

TEST_P(VsftpdDeploy, GoodDeploymentIsTheSourceTreeWithNoTemporaryName) {
  Vsftpd ftp(with_tls({}));
  // What the previous deployment left on the server.
  write_file(src / "Data/keep.MPQ", noise(5'000, 1));
  write_file(src / "Data/changed.MPQ", noise(300'000, 2));
  write_file(src / "gone.bin", "remove me");
  const FileManifest v1 = manifest_of(src, "1");
  fs::copy(src, ftp.root(), fs::copy_options::recursive);
  write_file(ftp.root() / "manifest.json", json::write_indented(v1));
  // The new build: one file changed (larger than a read block), one new in
  // a new folder, one empty, one gone.
  write_file(src / "Data/changed.MPQ", noise(3'000'007, 3));
  write_file(src / "Data/new/added.bin", "\r\n\r\nbinary\n\r");
  write_file(src / "empty.bin", "");
  fs::remove(src / "gone.bin");
  const FileManifest v2 = manifest_of(src, "2");

  auto r = deploy(ftp, v2, v1);
  ASSERT_TRUE(r) << r.error() << "\n" << out << "\n" << ftp.log();
  EXPECT_EQ(r->files_uploaded, 3u);
  EXPECT_EQ(r->files_deleted, 1u);

  auto served = tree_of(ftp.root());
  ASSERT_EQ(served.count("manifest.json"), 1u);
  EXPECT_EQ(served["manifest.json"], json::write_indented(v2));
  served.erase("manifest.json");
  EXPECT_EQ(served, tree_of(src)) << "byte for byte, nothing more";
  EXPECT_EQ(temporaries(ftp.root()), std::vector<std::string>{});

  // The server's own log: every store went to a temporary name beside its
  // file and was renamed to its name; the manifest the same way, last.
  const std::string log = ftp.log();
  // The files go in the manifest's order, manifest.json last; the renames
  // in the same order, after every store.
  const std::vector<std::string> stores = commands(log, "STOR"), from = commands(log, "RNFR"),
                                 to = commands(log, "RNTO");
  EXPECT_EQ(from, stores) << log;
  ASSERT_EQ(to.size(), 4u) << log;
  EXPECT_EQ(to.back(), "manifest.json");
  std::vector<std::string> pairs;
  for (std::size_t i = 0; i < to.size(); ++i) pairs.push_back(stores[i] + " -> " + to[i]);
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs,
            (std::vector<std::string>{".empty.bin.vyr-part -> empty.bin", ".manifest.json.vyr-part -> manifest.json",
                                      "Data/.changed.MPQ.vyr-part -> Data/changed.MPQ",
                                      "Data/new/.added.bin.vyr-part -> Data/new/added.bin"}));
  EXPECT_EQ(count_of(log, "OK RENAME"), 4u) << log;
  EXPECT_EQ(commands(log, "DELE"), std::vector<std::string>{"gone.bin"});
  if (GetParam()) {
    EXPECT_EQ(commands(log, "AUTH"), std::vector<std::string>{"TLS"});
    // vsftpd answers 522 to a data connection that does not resume the
    // control connection's session; none did.
    EXPECT_EQ(log.find("522 "), std::string::npos) << log;
  }
}

TEST_P(VsftpdDeploy, FailureBeforeTheSwitchLeavesTheOldBuildWhole) {
  struct Case {
    std::string name;
    VsftpdOptions server;
    bool drop_part_way = false;  // every session killed within a file, most of the build staged
    bool change_last = false;    // the last file's source changed after its manifest (same size)
    bool deny_last = false;      // the server refuses the store of the last file
    std::string cause;           // after "Failed to upload file <last or first>: ", when fixed
  };
  const std::vector<Case> cases = {
      // Slowed so the sessions die within a file.
      {"connection dropped part-way", {.max_rate = 2u << 20}, true},
      {"server refuses the last file", {}, false, false, true, "550 Permission denied."},
      {"last source changed after the manifest",
       {},
       false,
       true,
       false,
       "the local file's SHA-256 differs from its manifest entry"},
      // Every file is staged, but the server renames nothing: the switch
      // fails at its first pair, and the old build stays.
      {"server refuses the renames", {.cmds_denied = "RNFR"}, false, false, false, "cannot rename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(src);
    for (int i = 0; i < 10; ++i) write_file(src / ("Data/f" + std::to_string(i) + ".MPQ"), "old " + std::to_string(i));
    write_file(src / "Data/sub/same.bin", "unchanged");
    write_file(src / "gone.bin", "dropped by the new build");
    const FileManifest v1 = manifest_of(src, "1");
    for (int i = 0; i < 10; ++i) write_file(src / ("Data/f" + std::to_string(i) + ".MPQ"), noise(256u << 10, i));
    write_file(src / "Data/new/a.bin", noise(100'000, 20));
    write_file(src / "Data/new/deeper/b.bin", noise(100'000, 21));
    fs::remove(src / "gone.bin");
    // The files in the order the deployment takes them.
    auto order_of = [&](const FileManifest& m) {
      std::vector<std::string> order;
      for (const auto& [path, info] : m.files)
        if (game_manager::is_file_changed(v1, path, info)) order.push_back(path);
      return order;
    };
    // One file late in that order is large, so the drop comes within it
    // (a small one is in the socket buffers at once).
    const std::string large = order_of(manifest_of(src, "2")).at(9);
    write_file(src / large, noise(6u << 20, 30));
    const FileManifest v2 = manifest_of(src, "2");
    const std::vector<std::string> order = order_of(v2);
    ASSERT_EQ(order.size(), 12u);
    ASSERT_EQ(order.at(9), large);
    const std::string last = order.back();
    VsftpdOptions server = c.server;
    if (c.deny_last) server.deny = "{*" + game_manager::ftp_temp_name(fs::path(last).filename().string()) + "}";
    Vsftpd ftp(with_tls(server));
    // The origin holds the old build and its manifest.
    for (const auto& [path, info] : v1.files)
      write_file(ftp.root() / path,
                 path == "gone.bin" ? "dropped by the new build" : test_support::read_all(src / path));
    for (int i = 0; i < 10; ++i)
      write_file(ftp.root() / ("Data/f" + std::to_string(i) + ".MPQ"), "old " + std::to_string(i));
    write_file(ftp.root() / "manifest.json", json::write_indented(v1));
    const auto before = tree_of(ftp.root());
    const auto folders_before = folders_of(ftp.root());
    if (c.change_last) write_file(src / last, noise(fs::file_size(src / last), 99));

    std::atomic<bool> dropped{false};
    std::vector<std::string> statuses;
    auto progress = [&](const DeploymentProgress& p) {
      statuses.push_back(p.status);
      // Within a file (bytes beyond the files done), half the build staged.
      std::uint64_t done = 0;
      for (std::size_t i = 0; i < p.files_uploaded && i < order.size(); ++i) done += v2.files.at(order[i]).size;
      if (c.drop_part_way && !dropped && p.current_file == large && p.bytes_uploaded > done) {
        dropped = true;
        ftp.kill_sessions();
      }
    };
    auto r = deploy(ftp, v2, v1, progress);
    ASSERT_FALSE(r) << out;
    if (c.drop_part_way) {
      EXPECT_TRUE(dropped) << "no progress within a file";
      EXPECT_EQ(r.error().rfind("Failed to upload file ", 0), 0u) << r.error();
    } else if (!c.server.cmds_denied.empty()) {
      EXPECT_EQ(r.error().rfind("Failed to upload file " + order.front() + ": cannot rename " +
                                    game_manager::ftp_temp_name(order.front()) + " to " + order.front() +
                                    ": 550 Permission denied.",
                                0),
                0u)
          << r.error();
    } else {
      EXPECT_EQ(r.error(), "Failed to upload file " + last + ": " + c.cause) << out;
    }
    // Every live file and the manifest byte for byte as before; no
    // temporary file, no folder made for the new build.
    EXPECT_EQ(tree_of(ftp.root()), before);
    EXPECT_EQ(folders_of(ftp.root()), folders_before);
    EXPECT_EQ(temporaries(ftp.root()), std::vector<std::string>{});
    // The switch began only where every file had arrived.
    const bool switched = std::count(statuses.begin(), statuses.end(), "Switching to the new build...") > 0;
    EXPECT_EQ(switched, !c.server.cmds_denied.empty());
    const std::string log = ftp.log();
    EXPECT_EQ(count_of(log, "OK RENAME"), 0u) << log;
    EXPECT_EQ(commands(log, "RNTO").size(), c.server.cmds_denied.empty() ? 0u : order.size()) << log;
    // What every store left was deleted by name (over a new connection after
    // the drop), and nothing else: the file the new build drops stays.
    auto stores = commands(log, "STOR"), deletes = commands(log, "DELE");
    std::sort(stores.begin(), stores.end());
    std::sort(deletes.begin(), deletes.end());
    EXPECT_EQ(deletes, stores) << log;
  }
}

// A player: rounds of manifest.json, then every file it names, each checked
// against it (size and SHA-256), over one kept-alive HTTP connection.
class Player {
 public:
  using Clock = std::chrono::steady_clock;
  struct Round {
    Clock::time_point start, end;
    std::string version;
    std::size_t files = 0, bad = 0;  // bad: missing, or not what the manifest says
    std::string first_bad;
  };

  Player(std::uint16_t port, std::atomic<bool>& stop) : base_("http://127.0.0.1:" + std::to_string(port) + "/") {
    thread_ = std::thread([this, &stop] {
      CURL* h = curl_easy_init();
      while (!stop) rounds.push_back(round(h));
      rounds.push_back(round(h));  // one whole round after the end
      curl_easy_cleanup(h);
    });
  }
  ~Player() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Round> rounds;

 private:
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
  }
  long get(CURL* h, const std::string& path, std::string& body) {
    body.clear();
    const std::string url = base_ + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    long status = 0;
    if (curl_easy_perform(h) != CURLE_OK) return 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  static std::string sha256(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += {hex[md[i] >> 4], hex[md[i] & 15]};
    return out;
  }
  Round round(CURL* h) {
    Round r;
    r.start = Clock::now();
    std::string body;
    const bool got = get(h, "manifest.json", body) == 200;
    auto m = json::read<FileManifest>(got ? body : std::string());
    if (!got || !m) {
      r.bad = 1;
      r.first_bad = "manifest.json";
    } else {
      r.version = m->version;
      for (const auto& [path, info] : m->files) {
        ++r.files;
        if (get(h, path, body) != 200 || body.size() != info.size || sha256(body) != info.hash) {
          if (!r.bad++) r.first_bad = path;
        }
      }
    }
    r.end = Clock::now();
    return r;
  }

  std::string base_;
  std::thread thread_;
};

TEST_P(VsftpdDeploy, PlayersReadingDuringTheDeploymentMeetOneBuildOrTheSwitch) {
  if (!test_support::Nginx::available()) GTEST_SKIP() << "nginx is not installed (scripts/install.sh installs it)";
  // The old build: 1,200 small files in 40 folders and three large ones.
  // The new one: most small files and every large one changed, some new,
  // some gone.
  auto small = [](int i) { return "Data/d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".bin"; };
  for (int i = 0; i < 1200; ++i) write_file(src / small(i), noise(1000 + (i * 37) % 7000, i));
  for (int i = 0; i < 3; ++i) write_file(src / ("Data/large" + std::to_string(i) + ".MPQ"), noise(6u << 20, 5000 + i));
  const FileManifest v1 = manifest_of(src, "1");
  Vsftpd ftp(with_tls({}));
  fs::copy(src, ftp.root(), fs::copy_options::recursive);
  write_file(ftp.root() / "manifest.json", json::write_indented(v1));
  for (int i = 0; i < 1200; ++i)
    if (i % 10) write_file(src / small(i), noise(1000 + (i * 53) % 7000, 10'000 + i));
  for (int i = 0; i < 3; ++i) write_file(src / ("Data/large" + std::to_string(i) + ".MPQ"), noise(6u << 20, 6000 + i));
  for (int i = 1200; i < 1300; ++i) write_file(src / small(i), noise(2000, i));
  for (int i = 0; i < 1200; i += 25) fs::remove(src / small(i));
  const FileManifest v2 = manifest_of(src, "2");

  test_support::Nginx http(ftp.root());
  using Clock = Player::Clock;
  Clock::time_point switch_start{}, switch_end{};
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<Player>> players;
  for (int i = 0; i < 3; ++i) players.push_back(std::make_unique<Player>(http.port(), stop));
  const auto t0 = Clock::now();
  auto r = deploy(ftp, v2, v1, [&](const DeploymentProgress& p) {
    if (p.status == "Switching to the new build...") switch_start = Clock::now();
    if (p.status == "Deleting old files...") switch_end = Clock::now();
  });
  const auto t1 = Clock::now();
  stop = true;
  for (auto& p : players) p->join();
  ASSERT_TRUE(r) << r.error();
  ASSERT_NE(switch_start, Clock::time_point{});
  ASSERT_NE(switch_end, Clock::time_point{});

  auto served = tree_of(ftp.root());
  EXPECT_EQ(served["manifest.json"], json::write_indented(v2));
  served.erase("manifest.json");
  EXPECT_EQ(served, tree_of(src));

  std::size_t rounds = 0, old_during_upload = 0, met_switch = 0, met_and_bad = 0, new_after = 0;
  for (const auto& p : players) {
    for (const auto& round : p->rounds) {
      ++rounds;
      const bool overlaps = round.start < switch_end && round.end > switch_start;
      if (overlaps) ++met_switch;
      if (round.bad) {
        ++met_and_bad;
        // Only a round that was under way at the switch may meet a file its
        // manifest does not describe.
        EXPECT_TRUE(overlaps) << "a round on build " << round.version << " met " << round.bad << " bad files (first "
                              << round.first_bad << ") away from the switch";
      }
      if (round.version == "1" && round.start > t0 && round.end < switch_start) ++old_during_upload;
      if (round.version == "2" && !round.bad) ++new_after;
    }
  }
  // The players did read while the files were uploading, and the new build
  // after.
  EXPECT_GE(old_during_upload, 3u);
  EXPECT_GE(new_after, 3u);
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::cout << "[ players  ] " << rounds << " rounds; " << old_during_upload
            << " whole on the old build during the upload; " << met_switch << " under way at the switch, "
            << met_and_bad << " of them met a file not matching their manifest; " << new_after
            << " whole on the new build\n"
            << "[ switch   ] the renames took " << ms(switch_end - switch_start) << " ms of the deployment's "
            << ms(t1 - t0) << " ms (" << r->files_uploaded << " files, " << r->total_bytes_uploaded << " bytes)\n";
}

TEST_P(VsftpdDeploy, FullOriginGivesTheServersReply) {
  // A tmpfs of 3 MiB: the old build fills 1.2 MiB. Each case's new files
  // fit one at a time, but staging needs the changed files' room twice
  // over, or a file alone is too large.
  const bool tmpfs = Vsftpd::can_mount();
  if (!tmpfs) std::cout << "[ note     ] no tmpfs can be mounted here: the full origin is vsftpd's file-size limit\n";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::size_t>> files;  // changed or new, with their sizes
    std::string fails;                                       // the file the server cannot take
  };
  const std::vector<Case> cases = {
      {"one file larger than the room left", {{"huge.bin", 4u << 20}}, "huge.bin"},
      {"the changed file staged beside its old bytes", {{"a.bin", 1'200'000}, {"zz-more.bin", 1'000'000}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VsftpdOptions o;
    if (tmpfs) o.tmpfs_bytes = 3u << 20;
    else o.max_file_bytes = 2u << 20;
    Vsftpd ftp(with_tls(o));
    fs::remove_all(src);
    write_file(src / "a.bin", noise(1'200'000, 1));
    write_file(src / "b.bin", "small");
    const FileManifest v1 = manifest_of(src, "1");
    fs::copy(src, ftp.root(), fs::copy_options::recursive);
    write_file(ftp.root() / "manifest.json", json::write_indented(v1));
    const auto before = tree_of(ftp.root());
    for (const auto& [name, size] : c.files) write_file(src / name, noise(size, 7));
    const FileManifest v2 = manifest_of(src, "2");
    if (!tmpfs && c.fails.empty()) continue;  // a size limit is per file: nothing fills up
    auto r = deploy(ftp, v2, v1);
    ASSERT_FALSE(r) << out;
    std::string which = c.fails;
    if (which.empty()) {
      // Whichever of the two came second found the room gone.
      which = r.error().substr(std::string("Failed to upload file ").size());
      which = which.substr(0, which.find(':'));
    }
    EXPECT_EQ(r.error(), "Failed to upload file " + which + ": 451 Failure writing to local file.");
    EXPECT_EQ(tree_of(ftp.root()), before);
    EXPECT_EQ(temporaries(ftp.root()), std::vector<std::string>{});
  }
}

// The switch's commands are the same over TLS: this one runs plain only.
class VsftpdSwitch : public VsftpdDeploy {};

TEST_P(VsftpdSwitch, ThousandsOfFilesSwitchWhole) {
  // More renames than the replies libcurl keeps for one exchange (about
  // 6,700 pairs of vsftpd's replies): the switch takes several exchanges.
  Vsftpd ftp(with_tls({}));
  for (int i = 0; i < 7'500; ++i) write_file(src / ("d" + std::to_string(i % 10)) / (std::to_string(i) + ".bin"), "x");
  const FileManifest m = manifest_of(src, "1");
  auto r = deploy(ftp, m, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  auto served = tree_of(ftp.root());
  EXPECT_EQ(served["manifest.json"], json::write_indented(m));
  served.erase("manifest.json");
  EXPECT_EQ(served, tree_of(src));
  EXPECT_EQ(count_of(ftp.log(), "OK RENAME"), 7'501u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, VsftpdDeploy, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });
INSTANTIATE_TEST_SUITE_P(Plain, VsftpdSwitch, ::testing::Values(false), [](const auto&) { return "Plain"; });

}  // namespace
}  // namespace vyr
