// The game files against the devserver as CDN, over HTTPS with its test CA:
// a fresh install, an update, and the CDN's faults, each leaving the folder
// whole; refused manifest paths; the four download slots on the server's own
// counter; the manifest compressed and the game files as stored; a server
// whose certificate is not trusted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <set>

#include "game_manager/downloads.hpp"
#include "game_manager/file_digest.hpp"
#include "game_manager/game_manager.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/devserver_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vyr::game_manager {
namespace {

namespace fs = std::filesystem;
using shell::testing::FakeShell;
using test_support::DevServer;
using test_support::read_all;
using test_support::TempDir;

template <class T>
rt::Task<std::optional<T>> settle(rt::Task<T> t) {
  co_return co_await std::move(t);
}

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  return s;
}

std::string digest_of(const std::string& bytes) {
  Sha256 s;
  s.update(bytes);
  return s.finish_hex();
}

struct FileStamp {
  std::string bytes;
  std::int64_t mtime_ns;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {read_all(p), st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec};
}

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind(".vyr-", 0) == 0) out.push_back(e.path().string());
  return out;
}

class CdnDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    client = net::HttpClient::create({.ca_file = DevServer::ca_file()});
    ASSERT_TRUE(client);
    build_file("Vyr.exe", pattern(70'000, 1));
    build_file("Data/common.MPQ", pattern(3 * 1048576 + 5, 2));
    build_file("Data/enUS/locale-enUS.MPQ", pattern(100'000, 3));
    build_file("Interface/readme.txt", "read me");
    build_file("Interface/empty.txt", "");
  }
  void TearDown() override {
    log = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fputs(log.c_str(), stderr);
  }
  void build_file(const std::string& rel, const std::string& bytes) {
    fs::create_directories((build / rel).parent_path());
    std::ofstream(build / rel, std::ios::binary) << bytes;
  }
  // A devserver serving the build folder as it is now.
  void serve() {
    srv.reset();
    srv = std::make_unique<DevServer>(test_support::DevServerOptions{.build_dir = build});
    gm.cdn_base_url = srv->https_url();
    gm.client = client;
  }
  ValidationResult validate() {
    auto r = *rt::block_on(runtime, settle(validate_installation(gm, game.string(), shell)));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : ValidationResult{};
  }
  shell::Status fetch(const std::vector<std::string>& keys) {
    return *rt::block_on(runtime, settle(start_download(gm, game.string(), keys, shell)));
  }
  std::vector<std::string> to_download(const ValidationResult& r) {
    auto v = r.missing_files;
    v.insert(v.end(), r.corrupted_files.begin(), r.corrupted_files.end());
    return v;
  }
  json::Value counters() { return *json::parse(srv->counters()); }
  std::set<std::string> files_requested() {
    std::set<std::string> out;
    const json::Value c = counters();
    for (auto& [path, n] : c.find("per_path")->as_object())
      if (path.rfind("/files/", 0) == 0) out.insert(path.substr(7));
    return out;
  }
  // Installs the whole build, so a test starts from a complete folder.
  void install() {
    fs::create_directories(game);
    ASSERT_TRUE(fetch(to_download(validate())).ok());
    srv->reset();
    shell.clear_events();
  }

  TempDir tmp{"vyr-cdn"};
  fs::path build = tmp.path() / "build";
  fs::path game = tmp.path() / "game";
  rt::Runtime runtime{4, 2};
  FakeShell shell;
  std::shared_ptr<net::HttpClient> client;
  std::unique_ptr<DevServer> srv;
  GameManager gm;
  std::string log;
};

TEST_F(CdnDownloads, FreshInstallBringsTheFolderUpToDate) {
  serve();
  fs::create_directories(game);
  ValidationResult before = validate();
  EXPECT_EQ(before.missing_files.size(), 5u);
  EXPECT_EQ(before.critical_files_missing,
            (std::vector<std::string>{"Data/common.MPQ", "Data/enUS/locale-enUS.MPQ", "Vyr.exe"}));
  ASSERT_TRUE(fetch(to_download(before)).ok());
  for (auto& e : fs::recursive_directory_iterator(build))
    if (e.is_regular_file()) {
      EXPECT_EQ(read_all(game / fs::relative(e.path(), build)), read_all(e.path())) << e.path();
    }
  EXPECT_TRUE(leftovers(game).empty());
  ValidationResult after = validate();
  EXPECT_TRUE(after.valid);
  EXPECT_EQ(after.integrity_score, 1.0f);

  auto ev = shell.events();
  std::string complete;
  for (auto& e : ev)
    if (e.name == "download_complete") complete = e.payload;
  EXPECT_EQ(
      complete,
      R"({"errors":[],"failures":[],"files_downloaded":5,"message":"All downloads completed successfully!","success":true,"total_bytes":3315740,"total_files":5})");
}

TEST_F(CdnDownloads, AnUpdateFetchesTheChangedFilesOnly) {
  serve();
  install();
  const FileStamp untouched = stamp(game / "Data/enUS/locale-enUS.MPQ");
  // A new build: one file grows, one keeps its size with other bytes, one is new.
  build_file("Interface/readme.txt", "read me, please");
  build_file("Vyr.exe", pattern(70'000, 99));
  build_file("Data/patch.MPQ", pattern(5000, 4));
  serve();
  ValidationResult fast = validate();
  EXPECT_EQ(fast.missing_files, std::vector<std::string>{"Data/patch.MPQ"});
  // The same-size change is found without reading: the digest recorded at
  // download differs from the new manifest's.
  EXPECT_EQ(fast.corrupted_files, (std::vector<std::string>{"Interface/readme.txt", "Vyr.exe"}));
  // The digest check catches the same-size change of the critical file.
  auto manifest = *rt::block_on(runtime, settle(fetch_manifest(gm)));
  ASSERT_TRUE(manifest.ok());
  ValidationResult deep = deep_validate_files(gm, game.string(), *manifest, shell);
  EXPECT_EQ(deep.corrupted_files, (std::vector<std::string>{"Interface/readme.txt", "Vyr.exe"}));
  srv->reset();
  ASSERT_TRUE(fetch(to_download(deep)).ok());
  EXPECT_EQ(files_requested(), (std::set<std::string>{"Data/patch.MPQ", "Interface/readme.txt", "Vyr.exe"}));
  EXPECT_EQ(stamp(game / "Data/enUS/locale-enUS.MPQ"), untouched);
  EXPECT_EQ(read_all(game / "Vyr.exe"), pattern(70'000, 99));
  EXPECT_TRUE(validate().valid);
}

// Each fault of the CDN fails that file alone and leaves its old version
// exactly as it was, with no temporary file beside it.
TEST_F(CdnDownloads, FaultsOfTheCdnKeepTheOldFile) {
  serve();
  install();
  // The build moves on, so the folder's copy is old and must be replaced.
  const std::string common = "Data/common.MPQ";
  build_file(common, pattern(3 * 1048576 + 5, 77));
  serve();
  struct Case {
    std::string fault;
    std::string key;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {R"({"tamper":true})", common,
       "Download failed for Data/common.MPQ: SHA-256 mismatch: expected " + digest_of(read_all(build / common))},
      {R"({"status":404,"body":"gone"})", common,
       "Download failed for Data/common.MPQ: Download failed with status: 404 Not Found"},
      {R"({"truncate_after_bytes":200000})", common, "Download failed for Data/common.MPQ: Failed to download chunk: "},
      {R"({"stall_after_bytes":200000})", common, "Download timeout for Data/common.MPQ"},
  };
  gm.stall_timeout = std::chrono::milliseconds(500);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const FileStamp before = stamp(game / c.key);
    std::string rule = c.fault;
    rule.insert(1, "\"path\":\"/files/" + c.key + "\",");
    srv->set_faults(rule);
    auto s = fetch({c.key, "Interface/readme.txt"});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("Some downloads failed: " + c.error_prefix, 0), 0u) << s.error();
    EXPECT_EQ(stamp(game / c.key), before);
    // A transfer cut short keeps its part for a resume; bad bytes do not.
    EXPECT_EQ(leftovers(game).size(), c.fault.find("after_bytes") != std::string::npos ? 1u : 0u);
    srv->clear_faults();
  }
  ASSERT_TRUE(fetch({common}).ok());
  EXPECT_EQ(read_all(game / common), pattern(3 * 1048576 + 5, 77));
  EXPECT_TRUE(leftovers(game).empty());
}

// A manifest naming paths outside the folder: nothing is requested,
// created or written for them, in validation as in download, and a canary
// beside the folder keeps its bytes and time.
TEST_F(CdnDownloads, AHostileManifestTouchesNothingOutside) {
  serve();
  fs::create_directories(game);
  const fs::path canary = tmp.path() / "canary.txt";
  std::ofstream(canary) << "canary bytes";
  const FileStamp before = stamp(canary);
  const std::string url = srv->https_url() + "/files/Interface/readme.txt";
  const std::string info = R"({"hash":")" + digest_of("read me") + R"(","size":7,"path":"x","url":")" + url + R"("})";
  const std::string hostile =
      R"({"files":{"../canary.txt":)" + info + "," + json::write_compact(json::Value(canary.string())) + ":" + info +
      R"(,"Data\\..\\..\\canary.txt":)" + info + R"(,"ok.txt":)" + info + R"(},"version":"evil","total_size":28})";
  srv->set_faults(R"({"path":"/manifest.json","status":200,"body":)" + json::write_compact(json::Value(hostile)) + "}");
  ValidationResult r = validate();
  EXPECT_EQ(r.missing_files, std::vector<std::string>{"ok.txt"});
  EXPECT_EQ(r.validation_errors,
            (std::vector<std::string>{"Refused manifest path ../canary.txt: the path has a \"..\" component",
                                      "Refused manifest path " + canary.string() + ": the path is absolute",
                                      "Refused manifest path Data\\..\\..\\canary.txt: the path holds a backslash"}));
  auto s = fetch({"../canary.txt", canary.string(), "Data\\..\\..\\canary.txt", "ok.txt"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "Some downloads failed: Refused manifest path ../canary.txt: the path has a \"..\" component, Refused "
            "manifest path " +
                canary.string() +
                ": the path is absolute, Refused manifest path "
                "Data\\..\\..\\canary.txt: the path holds a backslash");
  EXPECT_EQ(stamp(canary), before);
  EXPECT_EQ(read_all(game / "ok.txt"), "read me");
  EXPECT_EQ(files_requested(), std::set<std::string>{"Interface/readme.txt"});  // for ok.txt only
  EXPECT_FALSE(fs::exists(game / "Data"));
}

TEST_F(CdnDownloads, AtMostFourTransfersAtOnceAndAllFourUsed) {
  for (int i = 0; i < 12; ++i) build_file("Data/part" + std::to_string(i) + ".bin", pattern(20'000, i + 10));
  serve();
  fs::create_directories(game);
  ValidationResult r = validate();
  srv->reset();
  srv->set_faults(R"({"latency_ms":150})");
  ASSERT_TRUE(fetch(to_download(r)).ok());
  EXPECT_EQ(counters().find("peak_in_flight")->as_uint(), 4u);
  EXPECT_EQ(files_requested().size(), 17u);
}

// The file route's ranges, as a resuming client meets them.
TEST_F(CdnDownloads, TheCdnServesRangesUnlessRefused) {
  serve();
  const std::string bytes = read_all(build / "Vyr.exe");
  struct Case {
    const char* range;
    bool refused;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bytes=69990-", false, 206, bytes.substr(69990)},
      {"bytes=10-19", false, 206, bytes.substr(10, 10)},
      {"bytes=-5", false, 206, bytes.substr(69995)},
      {"bytes=70000-", false, 416, ""},
      {"bytes=5-2", false, 416, ""},
      {"bytes=69990-", true, 200, bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    srv->control("POST", "/__control/cdn", c.refused ? R"({"ranges":false})" : R"({"ranges":true})");
    auto r = srv->raw_request("GET", "/files/Vyr.exe", "", {std::string("Range: ") + c.range});
    EXPECT_EQ(r.status, c.status);
    if (c.status != 416) {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

// A rate the old total limit could not carry: no total limit now, only the
// stall limit, which a slow but moving transfer never meets.
TEST_F(CdnDownloads, ASlowFileLongerThanTheOldTotalLimitCompletes) {
  serve();
  fs::create_directories(game);
  gm.request_timeout = std::chrono::milliseconds(400);
  gm.stall_timeout = std::chrono::seconds(3);  // a loaded machine's pauses stay well inside it
  srv->set_faults(R"({"path":"/files/Data/enUS/locale-enUS.MPQ","rate_bytes_per_s":100000})");
  auto s = fetch({"Data/enUS/locale-enUS.MPQ"});  // about a second
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read_all(game / "Data/enUS/locale-enUS.MPQ"), read_all(build / "Data/enUS/locale-enUS.MPQ"));
}

// A body that stops ends within the stall limit (with its two resumes,
// each of which stalls again), far inside the total limit it once had.
TEST_F(CdnDownloads, AStallEndsTheTransferWithinTheStallLimit) {
  serve();
  fs::create_directories(game);
  gm.stall_timeout = std::chrono::milliseconds(300);
  srv->set_faults(R"({"path":"/files/Data/common.MPQ","stall_after_bytes":100000})");
  const auto start = std::chrono::steady_clock::now();
  auto s = fetch({"Data/common.MPQ"});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Some downloads failed: Download timeout for Data/common.MPQ");
  EXPECT_LT(took, std::chrono::seconds(30));
  // Each resume asked for the rest only, so the part grew by each stall's bytes.
  auto parts = leftovers(game);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(fs::file_size(parts[0]), 300000u);
}

// A run that broke off (here: every try cut short, as by a kill) leaves its
// part; the next run asks only for the rest, or, from a server without
// ranges, fetches the whole file again; either way the file is whole and
// no part is left.
TEST_F(CdnDownloads, AnInterruptedFileResumesWithARangeOrStartsAgain) {
  serve();
  const std::string key = "Data/common.MPQ";
  const std::uint64_t size = fs::file_size(build / key);
  struct Case {
    const char* name;
    bool ranges;
    std::uint64_t served_next;  // body bytes the CDN answered the second run with
  };
  const std::vector<Case> cases = {
      {"ranges", true, size - 3 * 1048576},
      {"no ranges", false, size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    fs::create_directories(game);
    srv->reset();
    srv->set_faults(R"({"path":"/files/Data/common.MPQ","truncate_after_bytes":1048576})");
    ASSERT_FALSE(fetch({key}).ok());
    auto parts = leftovers(game);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(read_all(parts[0]), read_all(build / key).substr(0, 3 * 1048576));
    srv->clear_faults();
    srv->control("POST", "/__control/cdn",
                 std::string(R"({"reset_served":true,"ranges":)") + (c.ranges ? "true" : "false") + "}");
    ASSERT_TRUE(fetch({key}).ok());
    EXPECT_EQ(read_all(game / key), read_all(build / key));
    EXPECT_TRUE(leftovers(game).empty());
    auto served = *json::parse(srv->control("GET", "/__control/cdn").body);
    EXPECT_EQ(served.find("bytes")->find("/files/Data/common.MPQ")->as_uint(), c.served_next);
    EXPECT_EQ(served.find("range_replies")->as_uint(), c.ranges ? 1u : 0u);
  }
}

// Part files of a crash or an older build, anywhere in the folder, are gone
// after the next install.
TEST_F(CdnDownloads, LeftoversAreGoneAfterTheNextInstall) {
  serve();
  fs::create_directories(game / "Data/enUS");
  std::ofstream(game / "Data/.vyr-00000000deadbeef.part") << std::string(100'000, 'x');
  std::ofstream(game / "Data/enUS/.vyr-1111111111111111.part") << "left by a kill";
  std::ofstream(game / ".vyr-2222222222222222.part") << "";
  ASSERT_TRUE(fetch(to_download(validate())).ok());
  EXPECT_TRUE(leftovers(game).empty());
  EXPECT_TRUE(validate().valid);
}

// What the fast check finds through the record, without reading files whose
// size and time are as recorded.
TEST_F(CdnDownloads, TheFastCheckFindsSameSizeChangesThroughTheRecord) {
  serve();
  install();
  ASSERT_TRUE(fs::exists(game / ".vyr_verified.json"));
  const fs::path readme = game / "Interface/readme.txt";
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> corrupted;
  };
  const std::vector<Case> cases = {
      // Rewritten in place with other bytes of the same length: its time
      // no longer matches the record, so it is digested.
      {"changed on disk", [&] { std::ofstream(readme, std::ios::binary) << "READ ME"; }, {"Interface/readme.txt"}},
      // A copy of the folder: every time differs, the contents do not.
      {"copied folder",
       [&] {
         const fs::path copy = tmp.path() / "copy";
         fs::remove_all(copy);
         fs::copy(game, copy, fs::copy_options::recursive);
         fs::remove_all(game);
         fs::rename(copy, game);
       },
       {}},
      // The build moves on with a file of the same size.
      {"new build",
       [&] {
         build_file("Interface/readme.txt", "READ ME");
         serve();
       },
       {"Interface/readme.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    ValidationResult r = validate();
    EXPECT_EQ(r.corrupted_files, c.corrupted);
    EXPECT_TRUE(r.missing_files.empty());
    if (!c.corrupted.empty()) {
      ASSERT_TRUE(fetch(to_download(r)).ok());
      EXPECT_EQ(read_all(readme), read_all(build / "Interface/readme.txt"));
    }
    EXPECT_TRUE(validate().valid);
  }
}

// An entry the system cannot hold is refused in the check and in the
// download, like the other refused entries, and the rest installs.
TEST_F(CdnDownloads, AnOverlongEntryIsReportedWhileTheOthersInstall) {
  serve();
  fs::create_directories(game);
  auto m = *json::parse(*rt::block_on(runtime, settle([&]() -> rt::Task<std::string> {
                                        auto r = co_await fetch_manifest(gm);
                                        co_return r.ok() ? json::write_compact(*r) : std::string("{}");
                                      }())));
  const std::string overlong = "Data/" + std::string(300, 'o') + ".MPQ";
  json::Value entry = *m.find("files")->find("Interface/readme.txt");
  m.as_object().find("files")->second.as_object().insert_or_assign(overlong, entry);
  srv->set_faults(R"({"path":"/manifest.json","status":200,"body":)" +
                  json::write_compact(json::Value(json::write_compact(m))) + "}");
  ValidationResult r = validate();
  const std::string refused = "Refused manifest path " + overlong + ": the path is longer than the system allows";
  EXPECT_EQ(r.validation_errors, std::vector<std::string>{refused});
  EXPECT_EQ(r.missing_files.size(), 5u);
  auto all = to_download(r);
  all.push_back(overlong);
  auto s = fetch(all);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Some downloads failed: " + refused);
  EXPECT_TRUE(validate().missing_files.empty());
}

// Two calls for one folder at the same time: one transfer per file, both
// calls succeed.
TEST_F(CdnDownloads, TwoCallsForOneFolderGiveOneTransferPerFile) {
  serve();
  fs::create_directories(game);
  auto keys = to_download(validate());
  srv->reset();
  // Long enough for the second call to find the first one running.
  srv->set_faults(R"({"path":"/files/Data/common.MPQ","rate_bytes_per_s":3000000})");
  const std::string path = game.string();
  shell::Status a, b;
  std::thread first([&] { a = fetch(keys); });
  while (!download_running(path)) std::this_thread::yield();
  b = fetch(keys);
  first.join();
  EXPECT_TRUE(a.ok());
  EXPECT_TRUE(b.ok());
  const json::Value c = counters();
  for (auto& [path, n] : c.find("per_path")->as_object())
    if (path.rfind("/files/", 0) == 0) {
      EXPECT_EQ(n.as_uint(), 1u) << path;
    }
  EXPECT_EQ(files_requested().size(), 5u);
}

// The request log's entries of one path: each as its list of headers.
std::vector<std::vector<std::pair<std::string, std::string>>> headers_of(const DevServer& srv,
                                                                         const std::string& path) {
  std::vector<std::vector<std::pair<std::string, std::string>>> out;
  auto log = json::parse(srv.requests());
  for (const auto& e : log->find("requests")->as_array()) {
    if (e.find("path")->as_string() != path) continue;
    auto& h = out.emplace_back();
    for (const auto& pair : e.find("headers")->as_array())
      h.emplace_back(pair.as_array()[0].as_string(), pair.as_array()[1].as_string());
  }
  return out;
}

std::optional<std::string> header(const std::vector<std::pair<std::string, std::string>>& hs, std::string_view name) {
  for (const auto& [k, v] : hs)
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  return std::nullopt;
}

// The manifest is asked for in every encoding the client decodes and read
// right when the CDN sends it gzip-encoded; a game file is asked for as it
// is stored, since its digest and ranges are of those bytes. The manifest's
// size limit counts the decoded bytes.
TEST_F(CdnDownloads, TheManifestComesCompressedAndGameFilesAsStored) {
  serve();
  // As the launcher gets it (its urls name the https address).
  net::Request asked;
  asked.url = gm.cdn_base_url + "/manifest.json";
  net::Result got = rt::block_on(runtime, client->send(std::move(asked)));
  ASSERT_TRUE(got.ok());
  const std::string plain = got.value().body;
  srv->control("POST", "/__control/cdn", R"({"gzip":true})");
  const std::string packed = srv->raw_request("GET", "/manifest.json", "", {"Accept-Encoding: gzip"}).body;
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b") << "the CDN sends it gzip-encoded";
  ASSERT_LT(packed.size(), plain.size() / 2);
  srv->reset();
  srv->control("POST", "/__control/cdn", R"({"gzip":true})");

  fs::create_directories(game);
  ValidationResult r = validate();
  EXPECT_EQ(r.files_checked, 5u);
  EXPECT_EQ(r.missing_files.size(), 5u);
  ASSERT_TRUE(fetch({"Vyr.exe", "Data/common.MPQ"}).ok());
  EXPECT_EQ(read_all(game / "Data/common.MPQ"), read_all(build / "Data/common.MPQ"));

  const auto manifests = headers_of(*srv, "/manifest.json");
  ASSERT_EQ(manifests.size(), 2u);  // the check's and the download's
  for (const auto& h : manifests) {
    auto accept = header(h, "Accept-Encoding");
    ASSERT_TRUE(accept) << "the manifest is asked for compressed";
    EXPECT_NE(accept->find("gzip"), std::string::npos) << *accept;
  }
  for (const char* file : {"/files/Vyr.exe", "/files/Data/common.MPQ"}) {
    const auto gets = headers_of(*srv, file);
    ASSERT_FALSE(gets.empty()) << file;
    for (const auto& h : gets) EXPECT_FALSE(header(h, "Accept-Encoding")) << file << " asked for an encoding";
  }

  // A limit between the compressed and the decoded size: the reply is
  // refused once its decoded bytes pass it.
  gm.manifest_max_bytes = (packed.size() + plain.size()) / 2;
  auto big = *rt::block_on(runtime, settle(fetch_manifest(gm)));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error_kind(), "manifest_unreadable");
  EXPECT_EQ(big.error().rfind("Failed to parse manifest JSON: the reply from 127.0.0.1:", 0), 0u) << big.error();
  EXPECT_NE(big.error().find("is larger than " + std::to_string(gm.manifest_max_bytes) + " bytes"), std::string::npos)
      << big.error();
  gm.manifest_max_bytes = plain.size();
  EXPECT_TRUE(rt::block_on(runtime, settle(fetch_manifest(gm)))->ok()) << "exactly at the limit is read";
}

// A server whose certificate is not trusted: the manifest's rejection and a
// game file's failure carry the kind that says so, not a lost connection.
TEST_F(CdnDownloads, AnUntrustedCertificateIsToldByItsKind) {
  serve();
  fs::create_directories(game);
  GameManager untrusting = gm;
  untrusting.client = net::HttpClient::create();  // the system's authorities only
  auto m = *rt::block_on(runtime, settle(fetch_manifest(untrusting)));
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error_kind(), "certificate_untrusted");
  EXPECT_EQ(m.error().rfind("Failed to fetch manifest: the certificate of 127.0.0.1:", 0), 0u) << m.error();
  EXPECT_NE(m.error().find(" is not trusted: "), std::string::npos) << m.error();

  // The manifest from a trusted CDN; one file from a server signed by
  // another authority.
  DevServer other({.cert = test_support::DevServerOptions::Cert::other_ca, .build_dir = build});
  auto manifest = *rt::block_on(runtime, settle(fetch_manifest(gm)));
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  FileManifest moved = *manifest;
  moved.files.at("Vyr.exe").url = other.https_url() + "/files/Vyr.exe";
  shell.clear_events();
  auto s = *rt::block_on(runtime,
                         settle(download_files(gm, game.string(), {"Vyr.exe", "Interface/readme.txt"}, moved, shell)));
  ASSERT_FALSE(s.ok());
  std::string complete;
  for (auto& e : shell.events())
    if (e.name == "download_complete") complete = e.payload;
  auto payload = json::parse(complete);
  ASSERT_TRUE(payload) << complete;
  const auto& failures = payload->find("failures")->as_array();
  ASSERT_EQ(failures.size(), 1u) << complete;
  EXPECT_EQ(failures[0].find("file")->as_string(), "Vyr.exe");
  EXPECT_EQ(failures[0].find("kind")->as_string(), "certificate_untrusted") << complete;
  EXPECT_EQ(read_all(game / "Interface/readme.txt"), "read me");
  EXPECT_FALSE(fs::exists(game / "Vyr.exe"));
}

}  // namespace
}  // namespace vyr::game_manager
