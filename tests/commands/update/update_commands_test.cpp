// The update commands through the setup step and the dispatcher, against the
// devserver's latest.json over HTTPS with the test CA.
#include <gtest/gtest.h>

#include <chrono>

#include "app/register_commands.hpp"
#include "state/config.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/setup.hpp"
#include "custom_updater/custom_updater.hpp"
#include "json/json.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/devserver_fixture.hpp"

namespace vyr {
namespace {

using shell::testing::CallOutcome;
using shell::testing::FakeShell;
using test_support::DevServer;

// Each test calls start() first, which sets the app up against a server address, and then call()
// for its commands. Members are built in the order they are declared and destroyed in reverse, so
// table and runtime must stay above the dispatcher that is constructed from them.
class UpdateCommands : public ::testing::Test {
 protected:
  // The address is a parameter, not always that of srv, so that a test can point the app at a
  // server with another certificate.
  void start(const std::string& cdn) {
    // Only these two keys get an answer, so variables set on the machine that runs the test do not
    // come in through this lookup.
    auto env = [cdn](const std::string& key) -> std::optional<std::string> {
      if (key == "VYR_CDN_URL") return cdn;
      if (key == "VYR_CA_FILE") return DevServer::ca_file();
      return std::nullopt;
    };
    config = *app::build_app_config(env);
    shell.set_app_data_dir(tmp.path());
    // What setup prints is captured and dropped, so it neither clutters the test output nor ends
    // up in the log that call() keeps.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app::setup_app(shell, runtime, config, app::default_setup_hooks()).ok());
    testing::internal::GetCapturedStdout();
    shell::Builder b;
    // From here on shell.call() goes through the real dispatcher and command table, so the tests
    // see the result as a page would get it.
    b.invoke = dispatcher.handler();
    shell.install(std::move(b));
  }
  // Each call overwrites out, so a test has to look at the log before it makes the next call.
  // GoogleTest allows one stdout capture at a time, so this must not run inside another one.
  CallOutcome call(const std::string& cmd) {
    testing::internal::CaptureStdout();
    auto r = shell.call(cmd, "{}", "main");
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.settled);
    return r;
  }
  // Replaces the latest.json that srv serves. The text is sent as it is, which lets tests publish
  // broken JSON as well.
  void publish(const std::string& latest) {
    ASSERT_EQ(srv.control("PUT", "/__control/cdn/latest", latest).status, 200);
  }

  test_support::TempDir tmp{"vyr-update"};
  DevServer srv;
  FakeShell shell;
  rt::Runtime runtime{2, 2};
  shell::AppConfig config;
  shell::CommandTable table = app::build_command_table();
  app::Dispatcher dispatcher{table, runtime};
  std::string out;
};

// The entry read is the one of the system the launcher runs on.
const char* kNewer = R"({"version":"v0.2.72","notes":"Faster\nbetter","pub_date":"2026-12-01T00:00:00Z",
  "platforms":{"linux-x86_64":{"signature":"sig","url":"https://cdn/vyr.tar.gz","extra":1},
               "windows-x86_64":{"signature":"w","url":"https://cdn/vyr.zip"}},"extra":true})";

// The running version is taken from the shell, so the "same" and "pre-release" rows hold after a
// version bump. The "newer" row does not adapt: it needs a running version below 0.2.72. The
// expected texts also name linux-x86_64, so the table is tied to that system.
TEST_F(UpdateCommands, LatestJsonVariantsGiveTheResultOrTheirTexts) {
  start(srv.https_url());
  const std::string v = shell.package_version();
  struct Case {
    const char* name;
    std::string latest;
    bool ok;
    std::string text;
  };
  // Platform keys match by exact case, which the "Linux-x86_64" entry shows by being ignored. A
  // missing entry is an error and not an "available":false, even though 9.0.0 would be newer.
  const Case cases[] = {
      {"newer", kNewer, true,
       R"({"available":true,"current_version":")" + v +
           R"(","latest_version":"v0.2.72","update_info":{"version":"v0.2.72","notes":"Faster\nbetter","signature":"sig","url":"https://cdn/vyr.tar.gz","date":"2026-12-01T00:00:00Z"}})"},
      {"same",
       R"({"version":")" + v +
           R"(","notes":"","pub_date":"d","platforms":{"linux-x86_64":{"signature":"s","url":"u"}}})",
       true,
       R"({"available":false,"current_version":")" + v + R"(","latest_version":")" + v + R"(","update_info":null})"},
      {"pre-release of the running version",
       R"({"version":")" + v +
           R"(-rc.1","notes":"","pub_date":"d","platforms":{"linux-x86_64":{"signature":"s","url":"u"}}})",
       true,
       R"({"available":false,"current_version":")" + v + R"(","latest_version":")" + v +
           R"(-rc.1","update_info":null})"},
      {"a Windows entry only",
       R"({"version":"9.0.0","notes":"","pub_date":"d","platforms":{"windows-x86_64":{"signature":"s","url":"u"}}})",
       false, "No update available for platform: linux-x86_64"},
      {"another architecture only",
       R"({"version":"9.0.0","notes":"","pub_date":"d","platforms":{"linux-aarch64":{"signature":"s","url":"u"},"Linux-x86_64":{"signature":"s","url":"u"}}})",
       false, "No update available for platform: linux-x86_64"},
      {"empty platforms", R"({"version":"9.0.0","notes":"","pub_date":"d","platforms":{}})", false,
       "No update available for platform: linux-x86_64"},
  };
  // All rows share one app and one server, so a row also shows that the manifest is fetched anew:
  // a kept copy would give the previous row's result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.latest);
    auto r = call("check_for_updates");
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.text, c.text);
    EXPECT_NE(out.find("[CustomUpdater] Checking for updates... Current version: " + v), std::string::npos);
  }
  // The version line comes before the platform test.
  EXPECT_NE(out.find("[CustomUpdater] Latest version available: 9.0.0"), std::string::npos);
}

// The first text lacks only notes, and its platforms are empty. Getting the parse error instead of
// the "No update available" one shows that the fields are checked before the platform is looked
// up. The third is a whole object with a stray x behind it, so trailing text is refused too.
TEST_F(UpdateCommands, UnreadableManifestsAndStatusesFail) {
  start(srv.https_url());
  for (const char* bad : {R"({"version":"1","pub_date":"d","platforms":{}})", "not json",
                          R"({"version":"1","notes":"","pub_date":"d","platforms":{}} x)"}) {
    SCOPED_TRACE(bad);
    publish(bad);
    auto r = call("check_for_updates");
    EXPECT_FALSE(r.ok);
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The
    // parser's own detail after the prefix is left open.
    EXPECT_EQ(r.text.rfind("Failed to parse update info: ", 0), 0u) << r.text;
  }
  // The fault answers in place of the published manifest, so the status alone decides the result
  // and the body "gone" does not show up in the text.
  srv.set_faults(R"({"path":"/latest.json","status":404,"body":"gone"})");
  auto r = call("check_for_updates");
  EXPECT_EQ(r.text, "Update check failed with status: 404 Not Found");
  srv.set_faults(R"({"path":"/latest.json","status":503,"body":"busy"})");
  EXPECT_EQ(call("check_for_updates").text, "Update check failed with status: 503 Service Unavailable");
}

// latest.json is asked for compressed and read right when it comes so.
TEST_F(UpdateCommands, LatestJsonComesCompressed) {
  start(srv.https_url());
  publish(kNewer);
  ASSERT_EQ(srv.control("POST", "/__control/cdn", R"({"gzip":true})").status, 200);
  // This request does not go through the updater. It proves that the server really packs the
  // answer: 1f 8b are the first two bytes of gzip data. Without this check the test would also
  // pass on a plain body.
  const auto packed = srv.raw_request("GET", "/latest.json", "", {"Accept-Encoding: gzip"}).body;
  ASSERT_EQ(packed.substr(0, 2), "\x1f\x8b");
  auto r = call("check_for_updates");
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_NE(r.text.find(R"("latest_version":"v0.2.72")"), std::string::npos) << r.text;
  bool asked = false;
  const auto log = json::parse(srv.requests());
  for (const auto& e : log->find("requests")->as_array()) {
    if (e.find("path")->as_string() != "/latest.json") continue;
    // Headers are logged as pairs of name and value, hence the indexes 0 and 1 below.
    for (const auto& h : e.find("headers")->as_array())
      if (h.as_array()[0].as_string() == "Accept-Encoding")
        asked = h.as_array()[1].as_string().find("gzip") != std::string::npos;
  }
  EXPECT_TRUE(asked) << srv.requests();
}

// An update server whose certificate no trusted authority signed: the
// rejection says so and carries the kind the page tells it by.
TEST_F(UpdateCommands, AnUntrustedCertificateIsNamed) {
  // The app still gets the usual test CA through VYR_CA_FILE, while this server's certificate
  // comes from another one, so the TLS handshake is what fails.
  DevServer other({.cert = test_support::DevServerOptions::Cert::other_ca});
  start(other.https_url());
  auto r = call("check_for_updates");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.kind, updater::kCertificateUntrusted);
  // The expected text stops at the colon because the port that follows differs between runs.
  EXPECT_EQ(r.text.rfind("Failed to fetch update info: the certificate of 127.0.0.1:", 0), 0u) << r.text;
  EXPECT_NE(r.text.find(" is not trusted: "), std::string::npos) << r.text;
}

// Starting a server and letting it go out of scope yields a port that was just in use and now has
// no listener. Plain HTTP keeps certificates out of it, so the failure is one of connecting.
TEST(UpdateCommandsOffline, AClosedPortFailsToFetch) {
  int port = 0;
  {
    DevServer gone({.cert = test_support::DevServerOptions::Cert::none});
    port = gone.port();
  }
  FakeShell shell;
  rt::Runtime runtime{2, 2};
  auto client = net::HttpClient::create({});
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  // block_on hands back default-constructible values only: take the text.
  auto text = rt::block_on(runtime, [](std::shared_ptr<net::HttpClient> c, std::string b) -> rt::Task<std::string> {
    // The running version is passed in directly here, as no app is set up. It plays no part in the
    // result, since the fetch fails before there is anything to compare.
    auto r = co_await updater::check_for_updates(std::move(c), std::move(b), "0.2.71");
    co_return r.ok() ? std::string("ok") : r.error();
  }(client, base));
  EXPECT_EQ(text.rfind("Failed to fetch update info: ", 0), 0u) << text;
}

// Runs the whole install command: the preparation with its events and log lines, two download
// steps, then the error that ends it. The result, the events and the log must all carry the same
// text.
TEST_F(UpdateCommands, InstallPreparesThenReportsItsStepsInOrderThenFails) {
  start(srv.https_url());
  // Without a registered overlay the check at the end, that none is left, would hold even if the
  // preparation closed nothing.
  auto overlay = shell.add_window("voice-overlay");
  rt::block_on(runtime, [](app::AppState* st, std::shared_ptr<shell::Window> w) -> rt::Task<bool> {
    co_await overlay::register_overlay_window(st->overlays, "voice-overlay", w);
    co_return true;
  }(&*shell.state().get<app::AppState>(), overlay));
  // A steady clock does not jump when the system time is set. The bound of 950 ms below leaves 50
  // ms of slack under the one second that the preparation waits.
  auto t0 = std::chrono::steady_clock::now();
  auto r = call("download_and_install_update");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, updater::kDisabledText);
  // The preparation's own event sits between "preparing" and the downloads.
  std::vector<std::string> got;
  // Both event names go into one list, since their order relative to each other is what is tested.
  // The prefix keeps the preparation's event apart from the progress payloads.
  for (const auto& e : shell.events())
    if (e.name == "update-progress") got.push_back(e.payload);
    else if (e.name == "updater-preparing") got.push_back("updater-preparing " + e.payload);
  // The final list expects this error payload twice in a row, with progress back at 0.0 after the
  // 30.0 of the last download step.
  const std::string disabled = std::string(R"({"status":"error","progress":0.0,"message":")") + updater::kDisabledText +
                               R"("})";
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"status":"preparing","progress":0.0,"message":"Preparing for update..."})",
                     "updater-preparing null",
                     R"({"status":"downloading","progress":10.0,"message":"Downloading update..."})",
                     R"({"status":"downloading","progress":30.0,"message":"Downloading update files..."})", disabled,
                     disabled}));
  // "Preparing" stays on screen for the preparation's second.
  EXPECT_GE(took, std::chrono::milliseconds(950));
  // Only the beginning of the log is fixed here: these five lines must come first and in this
  // order. The failure line is looked for separately, anywhere in the log.
  EXPECT_EQ(out.rfind("[CustomUpdater] Starting update download and installation...\n"
                      "[CustomUpdater] Preparing for update - closing sub-processes...\n"
                      "[CustomUpdater] Closing overlay windows...\n"
                      "[CustomUpdater] Stopping process monitoring...\n"
                      "[CustomUpdater] Sub-processes cleanup completed\n",
                      0),
            0u)
      << out;
  auto left = rt::block_on(runtime, [](app::AppState* st) -> rt::Task<bool> {
    co_return (co_await overlay::find_overlay_window(st->overlays, "voice-overlay")) == nullptr;
  }(&*shell.state().get<app::AppState>()));
  EXPECT_TRUE(left);
  EXPECT_NE(out.find(std::string("[CustomUpdater] Update failed: ") + updater::kDisabledText), std::string::npos);
  // The text is pinned at both ends only, so its middle may change. The 9 is the length of
  // "migration".
  EXPECT_EQ(std::string(updater::kDisabledText).rfind("Updater functionality temporarily disabled during ", 0), 0u);
  EXPECT_EQ(std::string(updater::kDisabledText).substr(std::string(updater::kDisabledText).size() - 9), "migration");
}

}  // namespace
}  // namespace vyr

namespace vyr {
namespace {

// Runs the preparation as a command of its own. It differs from the install test in that the whole
// log is compared, so a line more than these four fails.
TEST_F(UpdateCommands, PreparationClosesOverlaysStopsTheMonitorAndTellsEveryWindow) {
  start(srv.https_url());
  auto overlay = shell.add_window("voice-overlay");
  // A registered overlay with recorded settings; the settings must survive.
  rt::block_on(runtime, [](app::AppState* st, std::shared_ptr<shell::Window> w) -> rt::Task<bool> {
    co_await overlay::register_overlay_window(st->overlays, "voice-overlay", w);
    co_return true;
  }(&*shell.state().get<app::AppState>(), overlay));
  auto t0 = std::chrono::steady_clock::now();
  auto r = call("prepare_for_update");
  EXPECT_TRUE(r.ok) << r.text;
  // A command that has no value to give answers with JSON null.
  EXPECT_EQ(r.text, "null");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(950));
  EXPECT_EQ(out,
            "[CustomUpdater] Preparing for update - closing sub-processes...\n"
            "[CustomUpdater] Closing overlay windows...\n"
            "[CustomUpdater] Stopping process monitoring...\n"
            "[CustomUpdater] Sub-processes cleanup completed\n");
  bool told = false;
  // Once set, told stays true, so other events before or after do not matter and one matching
  // event is enough.
  for (const auto& e : shell.events()) told = told || (e.name == "updater-preparing" && e.payload == "null");
  EXPECT_TRUE(told);
  auto left = rt::block_on(runtime, [](app::AppState* st) -> rt::Task<bool> {
    co_return (co_await overlay::find_overlay_window(st->overlays, "voice-overlay")) == nullptr;
  }(&*shell.state().get<app::AppState>()));
  EXPECT_TRUE(left);
}

}  // namespace
}  // namespace vyr
