// Build deployment against the pyftpdlib peer on loopback, plain and with
// explicit FTPS: what lands on the server, the command exchange, injected
// refusals, paths refused before connecting, timeouts, and that the
// password shows up nowhere.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "game_manager/deployment.hpp"
#include "game_manager/file_digest.hpp"
#include "game_manager/game_paths.hpp"
#include "json/json.hpp"
#include "support/build_tree.hpp"
#include "support/ftp_peer.hpp"
#include "support/temp_dir.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test_support::FtpPeer;
using test_support::FtpPeerOptions;
using test_support::TempDir;
using test_support::manifest_of;
using test_support::tree_of;
using test_support::write_file;

// A binary full of CR LF pairs and lone CRs and LFs: what an ASCII-mode
// transfer would rewrite.
std::string crlf_binary() {
  // Three draws in four give a line ending and the fourth an arbitrary byte. The seed is fixed, so
  // every call returns the same bytes and a failure can be repeated. The last draw may append a
  // pair, so the length is 10,000 or 10,001.
  std::string s;
  std::mt19937 rng(7);
  while (s.size() < 10'000) {
    switch (rng() % 4) {
      case 0: s += "\r\n"; break;
      case 1: s += '\r'; break;
      case 2: s += '\n'; break;
      default: s += static_cast<char>(rng() & 0xff);
    }
  }
  return s;
}

// What one deployment left behind. The result starts as an error, so an outcome that was never
// filled in reads as a failure and not as an empty success.
struct Outcome {
  shell::Result<DeploymentResult> result = shell::Err("not run");
  std::vector<DeploymentProgress> events;
  std::string out;
};

// The store of `remote` under its temporary name, and later its rename to
// its name.
std::vector<std::string> staged(const std::string& remote) { return {"STOR " + game_manager::ftp_temp_name(remote)}; }
// The two commands that put a staged file live. For "a/b/c.bin" they are "RNFR
// a/b/.c.bin.vyr-part" and "RNTO a/b/c.bin": the temporary name stays in the same folder, so the
// rename needs no folder change.
std::vector<std::string> renamed(const std::string& remote) {
  return {"RNFR " + game_manager::ftp_temp_name(remote), "RNTO " + remote};
}

// The lines of the parts, one after the other.
std::vector<std::string> lines(std::initializer_list<std::vector<std::string>> parts) {
  // Lets an expected trace mix literal commands with the results of staged() and renamed() while
  // keeping their order, since the traces are compared as whole sequences.
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each test fills `src`, takes a manifest of it and calls deploy() against a peer; it then
// compares the peer's folder and command trace with what the manifest asked for. The peer is made
// by the test itself, because its options (TLS, refusals, stalls) differ from case to case.
class Deploy : public ::testing::Test {
 protected:
  FtpCredentials creds_for(const FtpPeer& peer, std::string host = "127.0.0.1") {
    return FtpCredentials{std::move(host), peer.port(), peer.user(), peer.password()};
  }
  // Runs one deployment to its end and checks on every run that the peer's password leaks into
  // neither the output nor the error. Without `creds` the peer's own are used. `also` is called
  // from the progress callback, after the event is recorded and while the deployment is still
  // going on, so a test can change the server's folder between two steps.
  Outcome deploy(const FtpPeer& peer, const FileManifest& m, const std::optional<FileManifest>& old = std::nullopt,
                 game_manager::FtpOptions opts = {}, std::optional<FtpCredentials> creds = std::nullopt,
                 const std::function<void(const DeploymentProgress&)>& also = nullptr) {
    // The test CA is filled in only for the TLS variant and only where the caller named none. A
    // test that passes its own CA file, such as TlsIsVerified, therefore keeps it.
    if (opts.ca_file.empty() && opts_tls_) opts.ca_file = test_support::DevServer::ca_file();
    Outcome r;
    // googletest allows one stdout capture at a time, so this must be paired with
    // GetCapturedStdout below before another deploy() starts. An assertion that returned in
    // between would leave the capture open.
    testing::internal::CaptureStdout();
    r.result = game_manager::deploy_build_files(
        src.string(), m, creds ? *creds : creds_for(peer), old,
        [&](const DeploymentProgress& p) {
          r.events.push_back(p);
          if (also) also(p);
        },
        opts);
    r.out = testing::internal::GetCapturedStdout();
    // The password never reaches a line or an error text.
    EXPECT_EQ(r.out.find(peer.password()), std::string::npos) << r.out;
    if (!r.result) {
      EXPECT_EQ(r.result.error().find(peer.password()), std::string::npos) << r.result.error();
    }
    return r;
  }
  // The commands from the first one after the log-in's PWD.
  static std::vector<std::string> after_login(const std::vector<std::string>& trace) {
    // Drops the log-in, which differs between plain and TLS, and the PWD itself. Without a PWD the
    // whole trace comes back, so a failed comparison shows how far the session got.
    auto it = std::find(trace.begin(), trace.end(), "PWD");
    return it == trace.end() ? trace : std::vector<std::string>(it + 1, trace.end());
  }
  // Counts lines that begin with the prefix, not lines equal to it: "STOR" counts every store,
  // while "STOR " with a full name narrows it to that file.
  static std::size_t count(const std::vector<std::string>& trace, const std::string& prefix) {
    return std::count_if(trace.begin(), trace.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  TempDir tmp{"vyr-deploy"};
  // Built from `tmp`, so `tmp` must stay declared above it: members are initialised in declaration
  // order.
  fs::path src = tmp.path() / "build";
  bool opts_tls_ = false;
};

// Runs the same test body twice, the parameter saying whether TLS is used. It has to reach both
// sides: the test passes it to the peer, and SetUp passes it to deploy(), which then trusts the
// test CA.
class DeployBothWays : public Deploy, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { opts_tls_ = GetParam(); }
};

TEST_P(DeployBothWays, ServerTreeIsTheSourceByteForByte) {
  FtpPeer peer({.tls = GetParam()});
  // The length 8 is given because the header holds NUL bytes; built from the literal alone, the
  // string would end after "MZ\x90".
  write_file(src / "Vyr.exe", std::string("MZ\x90\0\x03\0\0\0", 8) + crlf_binary());
  write_file(src / "Data/patch.MPQ", crlf_binary());
  // Nothing but line feeds: a transfer that turned each into CR LF would store 140,000 bytes in
  // place of 70,000.
  write_file(src / "Data/enUS/locale-enUS.MPQ", std::string(70'000, '\n'));
  write_file(src / "Data/empty.bin", "");
  write_file(src / "Data/with space & #hash%.txt", "odd name\r\n");
  const FileManifest m = manifest_of(src, "1.0.0");

  Outcome r = deploy(peer, m);
  ASSERT_TRUE(r.result) << r.result.error() << "\n" << r.out;
  EXPECT_TRUE(r.result->success);
  EXPECT_EQ(r.result->files_uploaded, 5u);
  EXPECT_EQ(r.result->files_deleted, 0u);
  EXPECT_EQ(r.result->total_bytes_uploaded, m.total_size);
  EXPECT_EQ(r.result->error, std::nullopt);

  auto server = tree_of(peer.root());
  ASSERT_EQ(server.count("manifest.json"), 1u);
  // Compared first as text, so the layout on the server is fixed too, and then parsed, so that
  // what was written also reads back as the same manifest.
  EXPECT_EQ(server["manifest.json"], json::write_indented(m));
  EXPECT_EQ(json::read<FileManifest>(server["manifest.json"]).value(), m);
  // The manifest is sent from memory and has no file in `src`, so it must be taken out before the
  // two trees can be equal.
  server.erase("manifest.json");
  EXPECT_EQ(server, tree_of(src));

  auto trace = peer.trace();
  EXPECT_EQ(count(trace, "USER"), 1u) << "one control connection for the whole deployment";
  EXPECT_EQ(count(trace, "DELE"), 0u);
  auto first_stor = std::find_if(trace.begin(), trace.end(), [](auto& l) { return l.rfind("STOR", 0) == 0; });
  EXPECT_NE(std::find(trace.begin(), first_stor, "TYPE I"), first_stor) << "binary mode before the first transfer";
  EXPECT_EQ(count(trace, "EPSV"), 0u);
  // One data connection per transfer: five files and the manifest. Over IPv4 the client is
  // expected to go straight to PASV without trying EPSV.
  EXPECT_EQ(count(trace, "PASV"), 6u);
  if (GetParam()) {
    // AUTH TLS has to be the first command, ahead of USER and PASS, or the log-in would travel in
    // the clear. PROT P then asks for encryption of the data connections as well, which AUTH alone
    // does not bring.
    EXPECT_EQ(trace.front(), "AUTH TLS");
    EXPECT_NE(std::find(trace.begin(), trace.end(), "PROT P"), trace.end());
    EXPECT_EQ(r.out.find("offers no TLS"), std::string::npos);
  } else {
    EXPECT_NE(r.out.find("Warning: the FTP server offers no TLS"), std::string::npos) << r.out;
  }
  // Every event says whether the transfer is encrypted, for the banner.
  ASSERT_FALSE(r.events.empty());
  for (const auto& e : r.events) EXPECT_EQ(e.encrypted, GetParam()) << e.current_file;

  // Events: each file announced before it counts, then the manifest phase
  // and the switch; no clean-up phase without an old manifest.
  // (An event within a file, which a slow moment may bring, repeats the
  // file's announcement with more bytes; only announcements count here.)
  std::vector<DeploymentProgress> events;
  for (const auto& e : r.events)
    if (events.empty() || e.current_file != events.back().current_file ||
        e.files_uploaded != events.back().files_uploaded)
      events.push_back(e);
  r.events = events;
  // Five file announcements, one event for the manifest and one for the switch.
  ASSERT_EQ(r.events.size(), 7u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r.events[i].files_uploaded, i);
    EXPECT_EQ(r.events[i].total_files, 5u);
    EXPECT_EQ(r.events[i].total_bytes, m.total_size);
    EXPECT_EQ(r.events[i].status, "Uploading files...");
  }
  // Gathered in a set, because the order of the uploads is the manifest's and this test does not
  // depend on it.
  std::set<std::string> announced;
  for (std::size_t i = 0; i < 5; ++i) announced.insert(r.events[i].current_file);
  std::set<std::string> keys;
  for (const auto& [k, v] : m.files) keys.insert(k);
  EXPECT_EQ(announced, keys);
  EXPECT_EQ(r.events[5].current_file, "manifest.json");
  EXPECT_EQ(r.events[5].status, "Uploading manifest...");
  EXPECT_EQ(r.events[5].files_uploaded, 5u);
  EXPECT_EQ(r.events[5].bytes_uploaded, m.total_size);
  EXPECT_EQ(r.events[6].current_file, "Renaming files...");
  EXPECT_EQ(r.events[6].status, "Switching to the new build...");
  EXPECT_EQ(r.events[6].files_uploaded, 5u);
  // Every file went live in the switch, after the manifest had arrived, one
  // rename after another; the manifest last.
  const auto first_rnfr = std::find_if(trace.begin(), trace.end(), [](auto& l) { return l.rfind("RNFR", 0) == 0; });
  ASSERT_NE(first_rnfr, trace.end());
  EXPECT_EQ(std::find(first_rnfr, trace.end(), "STOR .manifest.json.vyr-part"), trace.end());
  std::vector<std::string> switch_part(first_rnfr, trace.end());
  // Six renames of two commands each and the QUIT make 13 lines. The loop below takes them in
  // pairs and stops after index 10, so the QUIT at index 12 is left for its own check.
  ASSERT_EQ(switch_part.size(), 2u * 6 + 1) << "renames only, then QUIT";
  for (std::size_t i = 0; i + 1 < switch_part.size(); i += 2) {
    EXPECT_EQ(switch_part[i].rfind("RNFR ", 0), 0u) << switch_part[i];
    EXPECT_EQ(switch_part[i + 1].rfind("RNTO ", 0), 0u) << switch_part[i + 1];
  }
  // The manifest goes live last, so while the switch is under way the server does not yet announce
  // a build whose files are still under their temporary names.
  EXPECT_EQ(switch_part[switch_part.size() - 2], "RNTO manifest.json");
  EXPECT_EQ(switch_part.back(), "QUIT");
  EXPECT_NE(r.out.find("Uploading 5 files (" + std::to_string(m.total_size) + " bytes total)\n"), std::string::npos);
  EXPECT_NE(r.out.find("Deployment completed successfully!\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, DeployBothWays, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST_F(Deploy, SecondDeployMovesOnlyTheChangesAndDeletesWhatWentAway) {
  FtpPeer peer;
  write_file(src / "keep.bin", "same");
  write_file(src / "Data/changed.MPQ", "old content");
  write_file(src / "Data/gone.MPQ", "remove me");
  write_file(src / "Data/sub/gone-too.bin", "remove me too");
  write_file(src / "Data/size-claim.bin", "12345");
  const FileManifest v1 = manifest_of(src, "1");
  ASSERT_TRUE(deploy(peer, v1).result);

  write_file(src / "Data/changed.MPQ", "new content");  // same size, other hash
  fs::remove(src / "Data/gone.MPQ");
  fs::remove_all(src / "Data/sub");
  write_file(src / "Data/new/added.bin", "added");
  // Only the old manifest handed to the second deployment is altered; the file on disk and its
  // entry in v2 stay at 5 bytes. The hashes agree and the sizes, 99 and 5, do not, which must be
  // enough for an upload.
  FileManifest v2 = manifest_of(src, "2");
  // An old entry with the same hash but another size is uploaded again.
  FileManifest old = v1;
  old.files["Data/size-claim.bin"].size = 99;

  peer.clear_trace();
  Outcome r = deploy(peer, v2, old);
  ASSERT_TRUE(r.result) << r.result.error();
  // changed.MPQ, size-claim.bin and added.bin; keep.bin is equal in hash and size and stays where
  // it is. The manifest is not counted, although it is stored too.
  EXPECT_EQ(r.result->files_uploaded, 3u);
  EXPECT_EQ(r.result->files_deleted, 2u);
  // "new content" is 11 bytes, "12345" is 5 and "added" is 5, so 21 in all.
  EXPECT_EQ(r.result->total_bytes_uploaded, 11u + 5u + 5u);

  auto trace = peer.trace();
  std::vector<std::string> stors;
  for (auto& l : trace)
    if (l.rfind("STOR ", 0) == 0) stors.push_back(l);
  // Sorted before comparing, so the check covers which files were sent and not in which order.
  std::sort(stors.begin(), stors.end());
  EXPECT_EQ(stors,
            (std::vector<std::string>{"STOR .manifest.json.vyr-part", "STOR Data/.changed.MPQ.vyr-part",
                                      "STOR Data/.size-claim.bin.vyr-part", "STOR Data/new/.added.bin.vyr-part"}));
  std::vector<std::string> deles;
  for (auto& l : trace)
    if (l.rfind("DELE ", 0) == 0) deles.push_back(l);
  std::sort(deles.begin(), deles.end());
  EXPECT_EQ(deles, (std::vector<std::string>{"DELE Data/gone.MPQ", "DELE Data/sub/gone-too.bin"}));
  // Deletions come after the manifest is in place.
  auto manifest_at = std::find(trace.begin(), trace.end(), "RNTO manifest.json");
  auto first_dele = std::find_if(trace.begin(), trace.end(), [](auto& l) { return l.rfind("DELE", 0) == 0; });
  // With the order reversed, a deployment that broke off in between would leave the old manifest
  // naming files that are already deleted.
  EXPECT_LT(manifest_at, first_dele);

  auto server = tree_of(peer.root());
  EXPECT_EQ(server["manifest.json"], json::write_indented(v2));
  server.erase("manifest.json");
  EXPECT_EQ(server, tree_of(src));
  ASSERT_FALSE(r.events.empty());
  EXPECT_EQ(r.events.back().current_file, "Cleaning up...");
  EXPECT_EQ(r.events.back().status, "Deleting old files...");

  // An old manifest that listed a file named manifest.json does not get the
  // new manifest deleted.
  FileManifest odd_old = v2;
  // The entry is absent from v2's file list, so a plain comparison of the two lists would count
  // manifest.json among the files that went away and delete the one just uploaded.
  odd_old.files["manifest.json"] = FileInfo{std::string(64, 'a'), 1, "manifest.json", "https://cdn.test/m"};
  peer.clear_trace();
  Outcome odd = deploy(peer, v2, odd_old);
  ASSERT_TRUE(odd.result) << odd.result.error();
  EXPECT_EQ(odd.result->files_deleted, 0u);
  EXPECT_EQ(count(peer.trace(), "DELE"), 0u);
  EXPECT_EQ(test_support::read_all(peer.root() / "manifest.json"), json::write_indented(v2));

  // The same manifest again: nothing moves but manifest.json.
  peer.clear_trace();
  Outcome same = deploy(peer, v2, v2);
  ASSERT_TRUE(same.result) << same.result.error();
  EXPECT_EQ(same.result->files_uploaded, 0u);
  EXPECT_EQ(same.result->total_bytes_uploaded, 0u);
  EXPECT_EQ(same.result->files_deleted, 0u);
  EXPECT_NE(same.out.find("Uploading 0 files (0 bytes total)\n"), std::string::npos);
  // The single store is the manifest, which is sent even when no file changed.
  EXPECT_EQ(count(peer.trace(), "STOR"), 1u);
}

TEST_F(Deploy, FoldersAreTestedWithCwdAndMadeWithMkdOneStepAtATime) {
  FtpPeer peer;
  write_file(src / "a/b/c.bin", "c");
  FileManifest first = manifest_of(src, "1");
  Outcome r1 = deploy(peer, first);
  ASSERT_TRUE(r1.result) << r1.result.error();
  EXPECT_EQ(after_login(peer.trace()), lines({{"CWD a", "MKD a", "CWD a/b", "MKD a/b", "PASV", "TYPE I"},
                                              staged("a/b/c.bin"),
                                              {"PASV"},
                                              staged("manifest.json"),
                                              renamed("a/b/c.bin"),
                                              renamed("manifest.json"),
                                              {"QUIT"}}));
  const auto login = peer.trace();
  // A plain peer is asked for TLS in both forms before the client goes on without it. The password
  // appears masked in the peer's trace.
  EXPECT_EQ(std::vector<std::string>(login.begin(), login.begin() + 5),
            (std::vector<std::string>{"AUTH TLS", "AUTH SSL", "USER deployer", "PASS ******", "PWD"}));

  // A second file in a/b finds both folders and makes none; a top-level file
  // needs no folder at all; manifest.json lands in the starting directory.
  write_file(src / "a/b/d.bin", "d");
  peer.clear_trace();
  FileManifest second = manifest_of(src, "2");
  Outcome r2 = deploy(peer, second, first);
  ASSERT_TRUE(r2.result) << r2.result.error();
  // Here each CWD succeeds and really moves the session, so "CWD /" must bring it back: the paths
  // that follow are relative to the starting directory, and a/b tested from inside a would mean
  // a/a/b.
  EXPECT_EQ(after_login(peer.trace()), lines({{"CWD a", "CWD /", "CWD a/b", "CWD /", "PASV", "TYPE I"},
                                              staged("a/b/d.bin"),
                                              {"PASV"},
                                              staged("manifest.json"),
                                              renamed("a/b/d.bin"),
                                              renamed("manifest.json"),
                                              {"QUIT"}}));

  write_file(src / "top.bin", "t");
  peer.clear_trace();
  // The files in a/b are unchanged against `second`, so their folders are not even tested.
  Outcome r3 = deploy(peer, manifest_of(src, "3"), second);
  ASSERT_TRUE(r3.result) << r3.result.error();
  EXPECT_EQ(after_login(peer.trace()), lines({{"PASV", "TYPE I"},
                                              staged("top.bin"),
                                              {"PASV"},
                                              staged("manifest.json"),
                                              renamed("top.bin"),
                                              renamed("manifest.json"),
                                              {"QUIT"}}));
  EXPECT_TRUE(fs::exists(peer.root() / "manifest.json"));
  // This is where the manifest would land if a folder test had left the session inside a.
  EXPECT_FALSE(fs::exists(peer.root() / "a/manifest.json"));
}

TEST_F(Deploy, FoldersFoundEarlierInTheDeploymentAreTestedAgainForEachFile) {
  // Which of the two files goes first is the manifest's order; the trace
  // tells.
  auto stored = [](const std::vector<std::string>& trace) {
    // Takes the order from the renames, whose target is the live name. "RNTO " is five characters
    // long, so substr(5) leaves the path. The manifest does not match the prefix and is left out.
    std::vector<std::string> out;
    for (const auto& l : trace)
      if (l.rfind("RNTO x/y/", 0) == 0) out.push_back(l.substr(5));
    return out;
  };
  write_file(src / "x/y/1.bin", "1");
  write_file(src / "x/y/2.bin", "2");
  const FileManifest m = manifest_of(src, "1");
  {
    FtpPeer peer;
    Outcome r = deploy(peer, m);
    ASSERT_TRUE(r.result) << r.result.error();
    const auto trace = after_login(peer.trace());
    const auto order = stored(trace);
    ASSERT_EQ(order.size(), 2u);
    // The second file repeats both tests although the first one has just made the folders. Nothing
    // is remembered between files, which is what the next block relies on.
    EXPECT_EQ(trace, lines({{"CWD x", "MKD x", "CWD x/y", "MKD x/y", "PASV", "TYPE I"},
                            staged(order[0]),
                            {"CWD x", "CWD /", "CWD x/y", "CWD /", "PASV"},
                            staged(order[1]),
                            {"PASV"},
                            staged("manifest.json"),
                            renamed(order[0]),
                            renamed(order[1]),
                            renamed("manifest.json"),
                            {"QUIT"}}));
    EXPECT_EQ(tree_of(peer.root() / "x"), tree_of(src / "x"));
  }
  {
    // The folder goes away on the server between the two files: the second
    // file's test finds it missing, and the folders are made again. (The
    // first file's staged bytes are held aside meanwhile and put back
    // before the switch.)
    FtpPeer peer;
    int seen = 0;
    TempDir held("vyr-held");
    // The hook acts on the second "Uploading files..." event, when the first file is already
    // stored under its temporary name. Its bytes are copied to `held` before the folder is
    // removed.
    Outcome r = deploy(peer, m, std::nullopt, {}, std::nullopt, [&](const DeploymentProgress& p) {
      if (p.status == "Uploading files..." && ++seen == 2) {
        for (const auto& [path, bytes] : tree_of(peer.root() / "x/y")) write_file(held.path() / path, bytes);
        fs::remove_all(peer.root() / "x/y");
      }
      // The manifest event comes after both stores and before the first rename, so this is the
      // moment to put the first file back. Without it the RNFR of that file would find nothing and
      // the deployment would fail.
      if (p.status == "Uploading manifest...")
        for (const auto& [path, bytes] : tree_of(held.path())) write_file(peer.root() / "x/y" / path, bytes);
    });
    ASSERT_TRUE(r.result) << r.result.error();
    const auto trace = after_login(peer.trace());
    const auto order = stored(trace);
    ASSERT_EQ(order.size(), 2u);
    // In the last round of tests x is found, hence the "CWD /" after it, while x/y is not, so that
    // its CWD is followed by an MKD. Only the missing level is made again.
    EXPECT_EQ(trace, lines({{"CWD x", "MKD x", "CWD x/y", "MKD x/y", "PASV", "TYPE I"},
                            staged(order[0]),
                            {"CWD x", "CWD /", "CWD x/y", "CWD /", "CWD x", "CWD /", "CWD x/y", "MKD x/y", "PASV"},
                            staged(order[1]),
                            {"PASV"},
                            staged("manifest.json"),
                            renamed(order[0]),
                            renamed(order[1]),
                            renamed("manifest.json"),
                            {"QUIT"}}));
    EXPECT_EQ(test_support::read_all(peer.root() / order[1]), test_support::read_all(src / order[1]));
  }
}

TEST_F(Deploy, ServerRefusalsFailOrWarnAsTheyShould) {
  // One refused command and what must follow from it. `refuse` is either a command, refused
  // whatever its argument, or "COMMAND=argument", which hits that one call and lets others like it
  // through.
  struct Case {
    std::string refuse;
    bool ok;
    std::string text;  // in the error (failure) or in the output (success)
    bool manifest_on_server;
    bool old_file_deleted;
  };
  // The dividing line is the switch: a refusal up to and including the manifest's rename fails the
  // deployment, while a refused DELE or QUIT comes when the new build is already live and is only
  // a warning. In each failing case the manifest is absent, even where its bytes had arrived and
  // just the rename was refused.
  const std::vector<Case> cases = {
      {"MKD", false, "Failed to create directory Data: 550 Refused by test peer.", false, false},
      {"STOR=Data/.new.bin.vyr-part", false, "Failed to upload file Data/new.bin: 550 Refused by test peer.", false,
       false},
      {"RNTO=Data/new.bin", false,
       "Failed to upload file Data/new.bin: cannot rename Data/.new.bin.vyr-part to Data/new.bin: 550 Refused by "
       "test peer.",
       false, false},
      {"STOR=.manifest.json.vyr-part", false, "Failed to upload string to manifest.json: 550 Refused by test peer.",
       false, false},
      {"RNTO=manifest.json", false,
       "Failed to upload string to manifest.json: cannot rename .manifest.json.vyr-part to manifest.json: 550 "
       "Refused by test peer.",
       false, false},
      {"DELE", true,
       "Warning: Failed to delete old file gone.bin: Failed to delete file gone.bin: 550 Refused by test peer.\n", true,
       false},
      {"QUIT", true, "Warning: Failed to disconnect from FTP: 500 Refused by test peer.\n", true, true},
  };
  // gone.bin exists just long enough to be listed in the old manifest. It is absent from `src`
  // when the new one is taken, so every case has one file to upload and one to delete.
  write_file(src / "gone.bin", "old");
  const FileManifest old = manifest_of(src, "1");
  fs::remove(src / "gone.bin");
  write_file(src / "Data/new.bin", "new");
  const FileManifest m = manifest_of(src, "2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refuse);
    FtpPeer peer({.refuse = {c.refuse}});
    // Each case has a fresh, empty peer, so the file the old manifest speaks of is placed there by
    // hand.
    write_file(peer.root() / "gone.bin", "old");
    Outcome r = deploy(peer, m, old);
    ASSERT_EQ(r.result.ok(), c.ok) << (r.result ? r.out : r.result.error());
    if (c.ok) {
      EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
      EXPECT_EQ(r.result->files_uploaded, 1u);
      // A deletion that was refused is not counted, so the result tells what really went away.
      EXPECT_EQ(r.result->files_deleted, c.old_file_deleted ? 1u : 0u);
    } else {
      EXPECT_EQ(r.result.error(), c.text);
      EXPECT_EQ(r.out.find("Deployment completed successfully!"), std::string::npos);
    }
    EXPECT_EQ(fs::exists(peer.root() / "manifest.json"), c.manifest_on_server);
    EXPECT_EQ(fs::exists(peer.root() / "gone.bin"), !c.old_file_deleted);
    if (!c.ok) {
      // No old file is deleted after a failed step (a refused rename tries
      // the name it renames onto, absent here, and gives up).
      EXPECT_EQ(count(peer.trace(), "DELE gone.bin"), 0u);
      // A failed deployment clears away what it had staged: no temporary file is left for the next
      // one to meet.
      for (const auto& [path, bytes] : tree_of(peer.root()))
        EXPECT_EQ(path.find(".vyr-part"), std::string::npos) << path;
    }
  }
}

TEST_F(Deploy, ServerThatWillNotRenameOntoAnExistingNameGetsTheOldFileDeletedJustBefore) {
  FtpPeer peer({.no_replace = true});
  write_file(src / "Data/a.MPQ", "old a");
  const FileManifest v1 = manifest_of(src, "1");
  // The server is filled by copying instead of by a first deployment, so the trace below holds
  // only the commands of the upgrade.
  fs::copy(src, peer.root(), fs::copy_options::recursive);
  write_file(peer.root() / "manifest.json", json::write_indented(v1));
  write_file(src / "Data/a.MPQ", "new a, longer");
  const FileManifest v2 = manifest_of(src, "2");

  Outcome r = deploy(peer, v2, v1);
  ASSERT_TRUE(r.result) << r.result.error() << "\n" << r.out;
  auto served = tree_of(peer.root());
  EXPECT_EQ(served["manifest.json"], json::write_indented(v2));
  served.erase("manifest.json");
  EXPECT_EQ(served, tree_of(src));
  auto trace = after_login(peer.trace());
  auto from = std::find(trace.begin(), trace.end(), "RNFR Data/.a.MPQ.vyr-part");
  ASSERT_NE(from, trace.end());
  // Makes sure that six lines exist before `from + 6` is formed. They are the refused rename, the
  // DELE, the whole rename again and the start of the manifest's. RNFR has to be sent anew, as a
  // refused RNTO ends the pair.
  ASSERT_GE(trace.end() - from, 6);
  EXPECT_EQ(std::vector<std::string>(from, from + 6),
            (std::vector<std::string>{"RNFR Data/.a.MPQ.vyr-part", "RNTO Data/a.MPQ", "DELE Data/a.MPQ",
                                      "RNFR Data/.a.MPQ.vyr-part", "RNTO Data/a.MPQ", "RNFR .manifest.json.vyr-part"}));
  EXPECT_NE(r.out.find("Warning: the server refused to rename onto Data/a.MPQ; the old file was deleted just before "
                       "the rename\n"),
            std::string::npos)
      << r.out;
}

// Each case adds one bad key to an otherwise good manifest and expects a refusal that names the
// reason and the manifest it stands in. A single peer serves all cases, so its trace must still be
// empty after the last one.
TEST_F(Deploy, BadPathsAreRefusedBeforeAnyConnection) {
  write_file(src / "ok.bin", "ok");
  fs::create_directories(tmp.path() / "outside");
  write_file(tmp.path() / "outside/secret.txt", "secret");
  // The key "link/secret.txt" has nothing wrong in its text. Only resolving it on disk shows that
  // it leaves the source folder, so a check of the characters alone would let it pass.
  fs::create_directory_symlink(tmp.path() / "outside", src / "link");
  struct Case {
    std::string key;
    bool in_old;  // placed in the old manifest instead of the new one
    std::string why;
  };
  // Commands on the control connection end at a line break, so "x\r\nDELE manifest.json" sent as a
  // name would arrive as two commands. The key with the NUL is given its length, or it would
  // shrink to a plain "x". The last two keys stand in the old manifest, whose paths end up in DELE
  // commands.
  const std::vector<Case> cases = {
      {"", false, "the path is empty"},
      {"/etc/passwd", false, "the path is absolute"},
      {"C:/Windows/x.dll", false, "the path names a drive"},
      {"Data\\patch.MPQ", false, "the path holds a backslash"},
      {"Data/../../x", false, "the path has a \"..\" component"},
      {"./x", false, "the path has a \".\" component"},
      {"Data//x", false, "the path has an empty component"},
      {"x\r\nDELE manifest.json", false, "the path holds a control character"},
      {"x\nDELE y", false, "the path holds a control character"},
      {std::string("x\0y", 3), false, "the path holds a NUL byte"},
      {"link/secret.txt", false, "it leads outside the source folder"},
      {"../escape.bin", true, "the path has a \"..\" component"},
      {"gone\r\nRMD /", true, "the path holds a control character"},
  };
  FtpPeer peer;
  for (const auto& c : cases) {
    // Some keys hold line breaks or a NUL, so the printable form is used for the failure message.
    SCOPED_TRACE(game_manager::printable_path(c.key));
    FileManifest m = manifest_of(src, "1");
    // Should the manifest list the file behind the link, every case would be refused for that and
    // not for its own key.
    m.files.erase("link/secret.txt");
    std::optional<FileManifest> old;
    FileInfo fi{std::string(64, 'a'), 2, c.key, "https://cdn.test/x"};
    if (c.in_old) {
      old = m;
      old->files[c.key] = fi;
    } else {
      m.files[c.key] = fi;
    }
    Outcome r = deploy(peer, m, old);
    ASSERT_FALSE(r.result);
    EXPECT_NE(r.result.error().find(c.why), std::string::npos) << r.result.error();
    EXPECT_NE(r.result.error().find(c.in_old ? "in the old manifest" : "in the new manifest"), std::string::npos);
    EXPECT_TRUE(peer.trace().empty()) << "connected although a path was bad";
    // The check of the paths comes before the first progress event too, so a listener sees nothing
    // of a refused deployment.
    EXPECT_TRUE(r.events.empty());
  }
}

TEST_F(Deploy, FileThatDiffersFromItsEntryFailsTheUpload) {
  struct Case {
    std::string name;
    std::string content;
    std::uint64_t size;  // in the manifest
    bool right_hash;
    std::string why;
  };
  // A file within one read block is checked before its first byte goes, a
  // larger one while it streams; both ways are here.
  std::vector<Case> cases;
  // 200,000 bytes for the small file and 3,145,735 for the large one. Both go through the same
  // three mismatches and must end in the same texts.
  for (std::size_t n : {std::size_t{200'000}, std::size_t{(3u << 20) + 7}}) {
    const std::string body(n, 'x'), size = std::to_string(n), tag = "-" + size;
    cases.push_back(
        {"other-hash" + tag + ".bin", body, n, false, "the local file's SHA-256 differs from its manifest entry"});
    // The hash is left right in the two size cases, so the size alone has to be noticed. For
    // 200,000 bytes the entries claim 199,999 here and 200,005 below.
    cases.push_back({"longer" + tag + ".bin", body, n - 1, true,
                     "the local file is larger than its manifest entry (" + std::to_string(n - 1) + " bytes)"});
    cases.push_back(
        {"shorter" + tag + ".bin", body, n + 5, true,
         "the local file is shorter than its manifest entry (" + size + " of " + std::to_string(n + 5) + " bytes)"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FtpPeer peer;
    // The source is emptied for every case, so the manifest lists one file and no earlier mismatch
    // can fail the deployment first.
    fs::remove_all(src);
    write_file(src / c.name, c.content);
    FileManifest m = manifest_of(src, "1");
    // Changed only after manifest_of has read the file, so that every other field still describes
    // what is on disk.
    m.files[c.name].size = c.size;
    if (!c.right_hash) m.files[c.name].hash = std::string(64, '0');
    Outcome r = deploy(peer, m);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), "Failed to upload file " + c.name + ": " + c.why);
    EXPECT_FALSE(fs::exists(peer.root() / "manifest.json"));
    // A wrong size is seen before the transfer; a wrong digest before the
    // last bytes leave, so the server never holds the whole file.
    if (c.right_hash) {
      EXPECT_EQ(count(peer.trace(), "STOR"), 0u);
    } else {
      // The short store went to the temporary name, which is gone again;
      // the live name never appeared.
      EXPECT_EQ(count(peer.trace(), "STOR " + game_manager::ftp_temp_name(c.name)), 1u);
      EXPECT_EQ(count(peer.trace(), "DELE " + game_manager::ftp_temp_name(c.name)), 1u);
      EXPECT_EQ(count(peer.trace(), "RNFR"), 0u);
    }
    EXPECT_TRUE(tree_of(peer.root()).empty()) << "nothing at the live name, no temporary file";
  }
}

TEST_F(Deploy, LoginAndConnectFailuresNameTheStep) {
  write_file(src / "a.bin", "a");
  const FileManifest m = manifest_of(src, "1");
  FtpPeer peer;
  FtpCredentials wrong = creds_for(peer);
  // Replacing only the real password would leave "wrong-" behind, and searching only for the one
  // sent could miss the real one. deploy() checks for the peer's password and the test for the
  // whole of this one.
  wrong.password = "wrong-" + peer.password();  // holds the real one: must be scrubbed too
  Outcome bad_pass = deploy(peer, m, std::nullopt, {}, wrong);
  ASSERT_FALSE(bad_pass.result);
  // Only the start is compared: 530 is the FTP reply for a refused log-in, and the words after it
  // are the server's.
  EXPECT_EQ(bad_pass.result.error().rfind("Failed to login to FTP: 530", 0), 0u) << bad_pass.result.error();
  EXPECT_EQ(bad_pass.out.find(wrong.password), std::string::npos);
  // Either value would end its USER or PASS line early and turn the rest into a command of its
  // own. The exact text shows that the client refused it itself, and the DELE count below that
  // nothing got through.
  for (auto [user, pass] : {std::pair<std::string, std::string>{"deployer\r\nDELE manifest.json", peer.password()},
                            {peer.user(), peer.password() + "\nDELE x"}}) {
    Outcome r = deploy(peer, m, std::nullopt, {}, FtpCredentials{"127.0.0.1", peer.port(), user, pass});
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), "Failed to login to FTP: the user name or password holds a line break or NUL");
  }
  EXPECT_EQ(count(peer.trace(), "DELE"), 0u);

  struct Case {
    std::string host;
    std::uint16_t port;
    std::string start;
  };
  // The first four are refused for the value itself, with a fixed reason: "user:pw@" and "/x"
  // would be read as other parts of an address. For port 1, where normally nothing listens, only
  // the prefix is given, as the rest depends on the system.
  const std::vector<Case> cases = {
      {"", 21, "Failed to connect to FTP server: the host is empty"},
      {"user:pw@127.0.0.1", 21, "Failed to connect to FTP server: the host is not a host name or address"},
      {"127.0.0.1/x", 21, "Failed to connect to FTP server: the host is not a host name or address"},
      {"127.0.0.1", 0, "Failed to connect to FTP server: port 0 cannot be used"},
      {"127.0.0.1", 1, "Failed to connect to FTP server: "},
  };
  for (const auto& c : cases) {
    FtpCredentials cr = creds_for(peer, c.host);
    cr.port = c.port;
    Outcome r = deploy(peer, m, std::nullopt, {}, cr);
    ASSERT_FALSE(r.result) << c.host;
    EXPECT_EQ(r.result.error().rfind(c.start, 0), 0u) << r.result.error();
  }
}

TEST_F(Deploy, TlsIsVerified) {
  write_file(src / "a.bin", "a");
  FtpPeer peer({.tls = true});
  // Without the test CA the server's certificate is not trusted: no
  // fall-back to plain FTP, no log-in.
  Outcome r = deploy(peer, manifest_of(src, "1"), std::nullopt, {.ca_file = test_support::DevServer::other_ca_file()});
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().rfind("Failed to connect to FTP server: ", 0), 0u) << r.result.error();
  // Told by its kind, so the panel can say the certificate is not trusted.
  EXPECT_EQ(r.result.error_kind(), "certificate_untrusted") << r.result.error();
  // No USER means that neither name nor password was sent to a server that could not prove who it
  // is.
  EXPECT_EQ(count(peer.trace(), "USER"), 0u);
}

TEST_F(Deploy, StalledServerEndsInTheNormalFailureText) {
  write_file(src / "a.bin", std::string(1000, 'a'));
  const FileManifest m = manifest_of(src, "1");
  // Every limit is one second, so whichever of them ends the wait, the test stays short. The 20
  // seconds allowed below are no measure of speed; they tell an ended wait from a hang, even on a
  // slow machine.
  game_manager::FtpOptions quick{.connect_timeout = std::chrono::milliseconds(1000),
                                 .response_timeout = std::chrono::milliseconds(1000),
                                 .stall_timeout = std::chrono::milliseconds(1000)};
  {
    // A server that does not speak counts as a failed connection, not as a failed log-in.
    FtpPeer silent({.silent = true});
    auto t0 = std::chrono::steady_clock::now();
    Outcome r = deploy(silent, m, std::nullopt, quick);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().rfind("Failed to connect to FTP server: ", 0), 0u) << r.result.error();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  }
  {
    // Here the log-in succeeds and the wait begins at the store, so the error must name the file
    // instead of the connection.
    FtpPeer stalls({.stall = {"STOR"}});
    auto t0 = std::chrono::steady_clock::now();
    Outcome r = deploy(stalls, m, std::nullopt, quick);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().rfind("Failed to upload file a.bin: ", 0), 0u) << r.result.error();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  }
}

// Opening the socket is not enough, as that can succeed on a machine without the address ::1; the
// bind shows that the address is there. The port stays zero, so the system picks a free one and
// the probe cannot collide with anything.
bool have_ipv6_loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST_F(Deploy, Ipv6UsesEpsv) {
  if (!have_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  write_file(src / "d/a.bin", "a");
  FtpPeer peer({.ipv6 = true});
  Outcome r = deploy(peer, manifest_of(src, "1"), std::nullopt, {}, creds_for(peer, "::1"));
  ASSERT_TRUE(r.result) << r.result.error();
  // One EPSV for the file and one for the manifest. A PASV reply can only carry an IPv4 address,
  // so it must not be used here at all.
  EXPECT_EQ(count(peer.trace(), "EPSV"), 2u);
  EXPECT_EQ(count(peer.trace(), "PASV"), 0u);
  EXPECT_EQ(test_support::read_all(peer.root() / "d/a.bin"), "a");
}

// The rule behind the partial uploads: a file is left alone only when the old manifest has its
// path with the same hash and the same size. Each check changes one of these from the matching
// entry.
TEST(DeployRules, WhatCountsAsChanged) {
  FileInfo a{std::string(64, 'a'), 10, "x", "u"};
  FileManifest old;
  EXPECT_TRUE(game_manager::is_file_changed(old, "x", a)) << "empty old manifest";
  old.files["x"] = a;
  EXPECT_FALSE(game_manager::is_file_changed(old, "x", a));
  EXPECT_TRUE(game_manager::is_file_changed(old, "y", a));
  FileInfo other_hash = a;
  other_hash.hash = std::string(64, 'b');
  EXPECT_TRUE(game_manager::is_file_changed(old, "x", other_hash));
  FileInfo other_size = a;
  other_size.size = 11;
  EXPECT_TRUE(game_manager::is_file_changed(old, "x", other_size));
  // The same digest in capitals counts as a change. That costs one needless upload but cannot
  // leave an outdated file on the server.
  FileInfo upper = a;
  upper.hash = std::string(64, 'A');
  EXPECT_TRUE(game_manager::is_file_changed(old, "x", upper)) << "hashes compare exactly";
}

}  // namespace
}  // namespace vyr
