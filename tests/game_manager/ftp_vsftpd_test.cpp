// Build deployment against Debian's vsftpd on loopback, plain and with
// explicit TLS (vsftpd insists that every data connection resumes the
// control connection's TLS session): a good deployment leaves the source
// tree byte for byte and no temporary name, and every way a file can fail
// (the connection dropped mid-file, a refused store, a full target, a
// source changed after its manifest) leaves the live names with their old
// bytes and no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <regex>

#include "game_manager/deployment.hpp"
#include "json/json.hpp"
#include "support/build_tree.hpp"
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
  // The files go in the manifest's order, manifest.json last; each file's
  // rename follows its own store.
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

TEST_P(VsftpdDeploy, FailedFileLeavesTheLiveNameWithItsOldBytes) {
  struct Case {
    std::string name;
    VsftpdOptions server;
    bool drop_mid_file = false;  // every session killed once the file is under way
    bool change_source = false;  // same size, other bytes, after the manifest
    std::string cause;           // the error after "Failed to upload file Data/big.bin: ", when fixed
    std::string server_saw;      // in the server's log
  };
  const std::size_t big = 6u << 20;
  const std::vector<Case> cases = {
      // Slowed so the transfer is still going when the sessions die.
      {"connection dropped mid-file", {.max_rate = 2u << 20}, true, false, "", ""},
      {"server refuses the store",
       {.deny = "{*.vyr-part}"},
       false,
       false,
       "550 Permission denied.",
       "\"550 Permission denied.\""},
      // A file-size limit on the server: its write fails as on a full disk
      // (vsftpd then drops the data connection, so the cause is libcurl's).
      {"full target", {.max_file_bytes = 1u << 20}, false, false, "", "FAIL UPLOAD"},
      // The server takes it as a complete upload: only the temporary name
      // holds the wrong bytes, and then not for long.
      {"source changed after the manifest",
       {},
       false,
       true,
       "the local file's SHA-256 differs from its manifest entry",
       "OK UPLOAD"},
      // The whole file is there under its temporary name, but may not be
      // renamed: the live name must not be deleted to make room for it.
      {"server refuses the rename",
       {.cmds_denied = "RNFR"},
       false,
       false,
       "cannot rename Data/.big.bin.vyr-part to Data/big.bin: 550 Permission denied.",
       "OK UPLOAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vsftpd ftp(with_tls(c.server));
    fs::remove_all(src);
    write_file(src / "Data/big.bin", "the old bytes");
    write_file(src / "Data/same.bin", "unchanged");
    const FileManifest v1 = manifest_of(src, "1");
    fs::copy(src, ftp.root(), fs::copy_options::recursive);
    const std::string old_manifest = json::write_indented(v1);
    write_file(ftp.root() / "manifest.json", old_manifest);
    const auto before = tree_of(ftp.root());

    write_file(src / "Data/big.bin", noise(big, 4));
    const FileManifest v2 = manifest_of(src, "2");
    if (c.change_source) write_file(src / "Data/big.bin", noise(big, 5));

    std::atomic<bool> dropped{false};
    auto progress = [&](const DeploymentProgress& p) {
      // An event within the file: bytes counted before the file is done.
      if (c.drop_mid_file && !dropped && p.current_file == "Data/big.bin" && p.bytes_uploaded > 0) {
        dropped = true;
        ftp.kill_sessions();
      }
    };
    auto r = deploy(ftp, v2, v1, progress);
    ASSERT_FALSE(r) << out;
    if (c.drop_mid_file) EXPECT_TRUE(dropped) << "no progress within the file";
    if (c.cause.empty()) {
      EXPECT_EQ(r.error().rfind("Failed to upload file Data/big.bin: ", 0), 0u) << r.error();
    } else {
      EXPECT_EQ(r.error(), "Failed to upload file Data/big.bin: " + c.cause) << out;
    }
    EXPECT_EQ(tree_of(ftp.root()), before) << "the live names keep their old bytes; no temporary file stays";
    EXPECT_EQ(temporaries(ftp.root()), std::vector<std::string>{});
    const std::string log = ftp.log();
    // Sent after a refused RNFR too (and refused in turn), as a pair is.
    const bool rename_refused = !c.server.cmds_denied.empty();
    EXPECT_EQ(commands(log, "RNTO"),
              rename_refused ? std::vector<std::string>{"Data/big.bin"} : std::vector<std::string>{})
        << log;
    if (rename_refused) {
      EXPECT_EQ(count_of(log, "OK RENAME"), 0u) << log;
    }
    if (!c.server_saw.empty()) EXPECT_NE(log.find(c.server_saw), std::string::npos) << log;
    if (!c.server.deny.empty()) continue;
    // What the failed store left was deleted, by name (over a new
    // connection after the drop).
    EXPECT_EQ(commands(log, "DELE"), std::vector<std::string>{"Data/.big.bin.vyr-part"}) << log;
    EXPECT_TRUE(
        std::regex_search(log,
                          std::regex(R"(OK DELETE: Client "127\.0\.0\.1", "[^"]*/root/Data/\.big\.bin\.vyr-part")")))
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, VsftpdDeploy, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace vyr
