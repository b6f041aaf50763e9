// launch_game as the page reaches it: the real dispatcher on the fake shell,
// a scripted CDN, and the stand-in game client as Brimvale-VyR.exe, which
// writes down the arguments and working folder it was started with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "commands/game/launch.hpp"
#include "game_manager/downloads.hpp"
#include "game_cdn_fixture.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using commands::game::split_launch_parameters;
using game_manager::testing::Script;
using shell::testing::CallOutcome;
using test_support::digest_of;
using test_support::read_all;
using Statuses = std::vector<std::pair<std::string, std::string>>;  // status, message

// Creates missing parent folders and replaces a file already there. Binary mode keeps the client's
// bytes exact, which its size and digest depend on.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Looks at the owner's execute bit alone, not at whether this process could start the file. The
// file has to exist for the answer to mean anything.
bool owner_may_run(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// A test publishes a build, lays out the folder and calls launch(). Then statuses() tells what the
// page was told, and record() tells whether the game really ran and with what.
class Launch : public test_support::GameCdnFixture {
 protected:
  Launch() : GameCdnFixture("vyr-launch", "Torvanis Game", "3.3.5") {}
  void SetUp() override {
    GameCdnFixture::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so it has to be asked for here
    // before going on.
    if (HasFatalFailure()) return;
    client = read_all(VYR_GAME_STANDIN_BIN);
    ASSERT_FALSE(client.empty());
  }

  // The client in the folder as a download leaves it: no execute bit.
  void install_client(const std::string& bytes, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    write_file(exe, bytes);
    // Set after the write, because the file must exist first, and set explicitly, because a new
    // file's mode would depend on the umask and an overwritten one would keep its old mode.
    fs::permissions(exe, perms);
  }

  // Events are cleared first, so statuses() covers this launch alone. An empty `path` stands for
  // the fixture's folder, so an empty gamePath cannot be sent through this helper.
  CallOutcome launch(const std::string& params = "", const std::string& path = "") {
    shell.clear_events();
    std::string a = "{\"gamePath\":" + json::write_compact(json::Value(path.empty() ? game.string() : path)) +
                    ",\"launchParameters\":" + json::write_compact(json::Value(params)) + "}";
    return call("launch_game", a);
  }
  // Keeps the order and any repeats, so comparing the whole list also catches a status announced
  // twice or out of turn.
  Statuses statuses() const {
    Statuses s;
    for (const auto& e : shell.events()) {
      if (e.name != "launch_status") continue;
      EXPECT_EQ(e.payload.rfind("{\"message\":", 0), 0u) << e.payload;  // keys in ascending order
      auto v = *json::parse(e.payload);
      s.emplace_back(v.find("status")->as_string(), v.find("message")->as_string());
    }
    return s;
  }
  // What the stand-in client wrote, or "" when it did not run within 10 s.
  std::string record() const {
    // The game is a separate process and may write its record after the command has settled, so
    // the file is polled every 20 ms. The steady clock keeps the limit unaffected by changes to
    // the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // A record left by an earlier launch would be returned at once, so a test that starts the
      // game again has to remove the file first.
      if (fs::exists(game / "launch-record.txt")) return read_all(game / "launch-record.txt");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  // For {"-x"} this gives the cwd line with the game folder, then "arg=-x", then "fds=0,1,2". The
  // last line requires that the game holds only the three standard descriptors and inherits none
  // of the launcher's other files or sockets. The result is never empty, so it cannot equal the ""
  // of a game that did not run.
  std::string record_of(const std::vector<std::string>& args) const {
    std::string r = "cwd=" + game.string() + "\n";
    for (const auto& a : args) r += "arg=" + a + "\n";
    return r + "fds=0,1,2\n";
  }
  // The newline ties the match to the end of a line; the start is not tied. It reads `out`, so it
  // speaks of the latest call() only.
  bool has_line(const std::string& line) const { return out.find(line + "\n") != std::string::npos; }

  // Base classes are constructed before members, so `game` already has its value here.
  fs::path exe = game / "Brimvale-VyR.exe";
  std::string client;
};

const std::pair<std::string, std::string> kLaunching{"launching", "Starting game..."};
const std::pair<std::string, std::string> kLaunched{"launched", "Game launched successfully!"};
const std::pair<std::string, std::string> kFetching{"fetching_manifest", "Fetching latest manifest from CDN..."};
const std::pair<std::string, std::string> kValidating{"validating", "Validating game files..."};
const std::pair<std::string, std::string> kRepaired{"validation_complete", "File validation and updates completed"};

TEST_F(Launch, AnUpToDateFolderGoesStraightToTheGameWithTheSplitParametersAndItsFolder) {
  publish({{"Brimvale-VyR.exe", client}, {"Data/common.MPQ", "common"}});
  install_client(client);
  write_file(game / "Data/common.MPQ", "common");
  // Two blanks in a row, a quoted path with a blank inside and backslashes, all in one string.
  auto r = launch(R"(-windowed  "C:\My Games\x y" -a)");
  ASSERT_TRUE(r.ok) << r.text;
  // A success is returned as JSON, so the string keeps its quotes. The error texts in the tests
  // below come without them.
  EXPECT_EQ(r.text, R"("Game launched successfully!")");
  EXPECT_EQ(statuses(), (Statuses{kFetching,
                                  kValidating,
                                  {"validation_complete", "All game files are up to date"},
                                  kLaunching,
                                  kLaunched}));
  // The double blank yields no empty argument, the quotes are gone and the backslashes reach the
  // game single.
  EXPECT_EQ(record(), record_of({"-windowed", "C:\\My Games\\x y", "-a"}));
  // The log prints the list with escapes, so each backslash appears doubled here although the game
  // received one.
  EXPECT_TRUE(has_line(R"(Launching with parameters: ["-windowed", "C:\\My Games\\x y", "-a"])")) << out;
  EXPECT_TRUE(has_line("Successfully launched Brimvale-VyR.exe")) << out;
  // The verified client alone became runnable, for its owner only.
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  EXPECT_FALSE(owner_may_run(game / "Data/common.MPQ"));
  // Sizes and the client's digest agree, so the launch does not go on to hash the whole folder.
  EXPECT_EQ(out.find("deep validation"), std::string::npos);
}

TEST_F(Launch, BlankParametersStartTheGameWithoutArguments) {
  publish({{"Brimvale-VyR.exe", client}});
  install_client(client);
  for (const char* params : {"", "   ", "\"\""}) {
    // Without this the second and third rounds would read the first round's record and pass even
    // if the game had not started.
    fs::remove(game / "launch-record.txt");
    auto r = launch(params);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(record(), record_of({})) << params;
    // Two quotes are not blank: the split just yields nothing.
    EXPECT_EQ(has_line("No launch parameters specified"), std::string(params) != "\"\"") << out;
  }
}

TEST_F(Launch, MissingFilesOnlyAreDownloadedWithoutDigests) {
  publish({{"Brimvale-VyR.exe", client}, {"Data/a.MPQ", "aaa"}, {"Data/b.MPQ", "bbb"}, {"Data/c.MPQ", "ccc"}});
  install_client(client);
  auto r = launch();
  ASSERT_TRUE(r.ok) << r.text;
  // There is no deep_validating step: files that are merely absent need no hashing to be known as
  // missing.
  EXPECT_EQ(statuses(), (Statuses{kFetching,
                                  kValidating,
                                  {"downloading", "Downloading 3 missing files..."},
                                  kRepaired,
                                  kLaunching,
                                  kLaunched}));
  EXPECT_TRUE(has_line("Validation found issues: 3 missing files, 0 corrupted files")) << out;
  EXPECT_EQ(read_all(game / "Data/b.MPQ"), "bbb");
  EXPECT_EQ(record(), record_of({}));
}

TEST_F(Launch, ASizeMismatchTakesTheDigestPathAndItsListHoldsTheMissingFilesFirst) {
  publish({{"Brimvale-VyR.exe", client}, {"Data/a.MPQ", "aaa"}, {"Data/b.MPQ", "bbb"}, {"Data/c.MPQ", "ccc"}});
  install_client(client);
  // Two bytes where the manifest says three. This single difference sends the launch down the
  // digest path, although a.MPQ and b.MPQ are simply missing.
  write_file(game / "Data/c.MPQ", "cc");
  auto r = launch();
  ASSERT_TRUE(r.ok) << r.text;
  // The count of 3 is the two missing files plus the one of the wrong size, and the message no
  // longer says "missing".
  EXPECT_EQ(statuses(), (Statuses{kFetching,
                                  kValidating,
                                  {"deep_validating", "Size mismatches detected, performing hash verification..."},
                                  {"downloading", "Downloading 3 files..."},
                                  kRepaired,
                                  kLaunching,
                                  kLaunched}));
  EXPECT_TRUE(has_line("Downloading 3 files that failed validation...")) << out;
  EXPECT_EQ(read_all(game / "Data/c.MPQ"), "ccc");
  EXPECT_EQ(read_all(game / "Data/a.MPQ"), "aaa");
}

TEST_F(Launch, AClientDamagedInPlaceIsFetchedAgainBeforeItRuns) {
  publish({{"Brimvale-VyR.exe", client}, {"Data/common.MPQ", "common"}});
  std::string damaged = client;
  // XOR with a value other than zero always changes the byte. The index is valid because SetUp
  // refuses an empty client.
  damaged[damaged.size() / 2] ^= 0x5a;  // same size: only its digest tells
  // The damaged copy may already be run, so a missing execute bit cannot be what holds it back.
  install_client(damaged, fs::perms::owner_all);
  write_file(game / "Data/common.MPQ", "common");
  auto r = launch("-x");
  ASSERT_TRUE(r.ok) << r.text;
  // The client's digest is checked even when every size agrees, and a mismatch leads to the same
  // steps as a wrong size.
  EXPECT_EQ(statuses(), (Statuses{kFetching,
                                  kValidating,
                                  {"deep_validating", "Size mismatches detected, performing hash verification..."},
                                  {"downloading", "Downloading 1 files..."},
                                  kRepaired,
                                  kLaunching,
                                  kLaunched}));
  EXPECT_TRUE(has_line("Validation found issues: 0 missing files, 1 corrupted files")) << out;
  EXPECT_EQ(read_all(exe), client);
  // The fresh download has to be made runnable again; the rights of the damaged file are not
  // enough to rely on.
  EXPECT_TRUE(owner_may_run(exe));
  EXPECT_EQ(record(), record_of({"-x"}));
}

// The client deleted from an installed folder: Play's check finds it
// missing like any other listed file, downloads it and starts it. A client
// the manifest does not list cannot be repaired: that launch ends after the
// manifest with the missing-client error, announced, and nothing is fetched.
TEST_F(Launch, AMissingClientIsRepairedWhenTheManifestListsIt) {
  publish({{"Brimvale-VyR.exe", client}, {"Data/common.MPQ", "common"}});
  // This also creates the game folder. Without the folder the launch would be refused before the
  // manifest is asked for.
  write_file(game / "Data/common.MPQ", "common");
  auto r = launch("-x");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(statuses(), (Statuses{kFetching,
                                  kValidating,
                                  {"downloading", "Downloading 1 missing files..."},
                                  kRepaired,
                                  kLaunching,
                                  kLaunched}));
  EXPECT_EQ(read_all(exe), client);
  EXPECT_TRUE(owner_may_run(exe));
  EXPECT_EQ(record(), record_of({"-x"}));

  fs::remove(exe);
  fs::remove(game / "launch-record.txt");
  // The new manifest replaces the first. The client's URL is still served, so what prevents the
  // repair is its absence from the list, not a failing download.
  publish({{"Data/common.MPQ", "common"}});
  auto unlisted = launch();
  const std::string gone = "Brimvale-VyR.exe not found in the specified directory";
  EXPECT_EQ(unlisted.text, gone);
  // No validating step appears: the launch ends as soon as the manifest turns out not to list the
  // client.
  EXPECT_EQ(statuses(), (Statuses{kFetching, {"error", gone}}));
  auto asked = http->requested();
  EXPECT_EQ(asked.back(), "https://cdn.example/manifest.json");
  EXPECT_FALSE(fs::exists(exe));
}

// Play pressed while the home page's install of the folder runs: the launch
// waits for it and then finds the folder up to date, so no file is fetched
// twice and no repair of its own starts.
TEST_F(Launch, ALaunchDuringAnInstallWaitsForItInsteadOfRepairing) {
  const std::string common(20'000, 'c');
  publish({{"Brimvale-VyR.exe", client}, {"Data/common.MPQ", common}});
  // Must come after publish(), which serves the same URL without delays. 20,000 bytes in chunks of
  // 1000 are 20 chunks, so with 20 ms between them the install lasts about 0.4 s, long enough for
  // the launch to begin while it runs.
  http->serve("https://cdn.example/build/Data/common.MPQ",
              Script{.body = common, .chunk = 1000, .between_chunks = std::chrono::milliseconds(20)});
  const std::string args = "{\"gamePath\":" + json::write_compact(json::Value(game.string())) +
                           R"(,"filesToDownload":["Brimvale-VyR.exe","Data/common.MPQ"]})";
  CallOutcome installed;
  // Goes to the shell directly and not through call(): gtest allows one capture of standard output
  // at a time, and launch() needs it on the main thread.
  std::thread install([&] { installed = shell.call("start_download", args); });
  while (!game_manager::download_running(game.string())) std::this_thread::yield();
  auto r = launch();
  // Joined before any ASSERT, since an early return with the thread still joinable would end the
  // program. The join also makes `installed` readable here without a race.
  install.join();
  ASSERT_TRUE(installed.ok) << installed.text;
  ASSERT_TRUE(r.ok) << r.text;
  // The wait is announced before the manifest is fetched, so the check sees the folder as the
  // install left it.
  EXPECT_EQ(statuses(), (Statuses{{"downloading", "Waiting for the install under way to finish..."},
                                  kFetching,
                                  kValidating,
                                  {"validation_complete", "All game files are up to date"},
                                  kLaunching,
                                  kLaunched}));
  auto asked = http->requested();
  // A second request for either file would mean that the launch had started a repair beside the
  // install.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "https://cdn.example/build/Data/common.MPQ"), 1);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "https://cdn.example/build/Brimvale-VyR.exe"), 1);
  EXPECT_EQ(record(), record_of({}));
}

TEST_F(Launch, FailuresAreAnnouncedOnceAndReturnedUnchanged) {
  // The manifest cannot be fetched.
  install_client(client, fs::perms::owner_all);
  http->serve("https://cdn.example/manifest.json", Script{.status = 503});
  auto r = launch();
  const std::string no_manifest =
      "Failed to fetch manifest from CDN: Manifest request failed with status: 503 Service Unavailable";
  EXPECT_EQ(r.text, no_manifest);
  EXPECT_EQ(statuses(), (Statuses{kFetching, {"error", no_manifest}}));

  // A file cannot be downloaded: what came before stays, the game does not start.
  publish({{"Brimvale-VyR.exe", client}, {"Data/a.MPQ", "aaa"}, {"Data/b.MPQ", "bbb"}});
  // After publish(), or its good reply for b.MPQ would replace this one.
  http->serve("https://cdn.example/build/Data/b.MPQ", Script{.status = 500});
  r = launch();
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("File download failed: Some downloads failed: ", 0), 0u) << r.text;
  auto s = statuses();
  // Fatal, because the indexes below need four entries; the first two are the fetching and
  // validating steps.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[2], (std::pair<std::string, std::string>{"downloading", "Downloading 2 missing files..."}));
  EXPECT_EQ(s[3], (std::pair<std::string, std::string>{"error", r.text}));
  EXPECT_EQ(read_all(game / "Data/a.MPQ"), "aaa");
  EXPECT_FALSE(fs::exists(game / "launch-record.txt"));

  // The manifest does not list the client and it may not run: the system's text.
  publish({{"readme.txt", "r"}});
  std::ofstream(game / "readme.txt") << "r";
  // Takes away the execute bit that the first part of this test had granted. The manifest lists
  // only readme.txt, so the launch has no digest to check the client against.
  install_client(client);
  r = launch();
  EXPECT_EQ(r.text, "Failed to launch game: Permission denied (os error 13)");
  EXPECT_EQ(statuses().back(), (std::pair<std::string, std::string>{"error", r.text}));
  EXPECT_FALSE(owner_may_run(exe));  // nothing the manifest vouches for, so left as it was
}

TEST_F(Launch, RefusedFoldersAndAMissingFolderFailBeforeAnyRequestOrEvent) {
  // The folder exists, so the first case below is refused for its relative path and not for a
  // missing folder.
  fs::create_directories(game);
  struct Case {
    std::string path, error;
  } cases[] = {
      {"Torvanis Game", "Invalid game path: the game folder path is not absolute: Torvanis Game"},
      {(tmp.path() / "nowhere").string(), "Brimvale-VyR.exe not found in the specified directory"},
  };
  for (const auto& c : cases) {
    auto r = launch("", c.path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.error);
    EXPECT_TRUE(statuses().empty()) << c.path;
  }
  shell.clear_events();
  ::testing::internal::CaptureStdout();
  // Called directly because launch() would turn the empty path into the fixture's folder. The
  // capture only keeps the output out of the test log.
  auto empty = shell.call("launch_game", R"({"gamePath":"","launchParameters":""})");
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(empty.text, "Invalid game path: the game folder path is empty");
  auto no_params = shell.call("launch_game", R"({"gamePath":"/games"})");
  EXPECT_FALSE(no_params.ok);
  EXPECT_NE(no_params.text.find("launchParameters"), std::string::npos) << no_params.text;
  // Covers all four calls above, so it has to stand before the launch below, which does fetch the
  // manifest.
  EXPECT_TRUE(http->requested().empty());

  // A folder of the client's name counts as present; starting it then fails.
  fs::create_directories(exe);
  // The client is left out of the manifest, so no repair is tried and the folder of that name
  // reaches the start itself, where the system refuses to execute a directory.
  publish({{"readme.txt", "r"}});
  std::ofstream(game / "readme.txt") << "r";
  auto dir = launch();
  EXPECT_EQ(dir.text, "Failed to launch game: Permission denied (os error 13)");
  // Shows that this launch got past the early checks, unlike the refusals above, which announced
  // nothing.
  EXPECT_EQ(statuses().front(), kFetching);
}

// A quote only switches blanks between separating and belonging to the word; it neither starts nor
// ends one. So -name="Ana Bell" x gives "-name=Ana Bell" and "x", and a""b stays one word. An
// unclosed quote runs to the end of the text, an empty pair of quotes yields no argument, and a
// tab is an ordinary character, not a separator.
TEST(SplitLaunchParameters, BlanksOutsideQuotesSeparateAndQuotesAreDropped) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {"a  b", {"a", "b"}},
      {R"("C:\My Games\x y" -a)", {R"(C:\My Games\x y)", "-a"}},
      {R"(a""b)", {"ab"}},
      {R"("abc)", {"abc"}},
      {R"("")", {}},
      {"a\tb", {"a\tb"}},
      {"  -windowed -console  ", {"-windowed", "-console"}},
      {R"(-name="Ana Bell" x)", {"-name=Ana Bell", "x"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_launch_parameters(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vyr
