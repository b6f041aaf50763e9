/*
 * Runs start-up against a fake backend and shell, with a map in place of the process environment.
 * run() loads .env, builds the context on a thread with a large stack, then hands the backend a
 * builder whose setup step puts the application state into the shell before the loop starts. The
 * tests follow that path through its order, its exit code and the text written to the error
 * stream. Setup, the close hook and the splash commands are also driven alone through small
 * fixtures, and the last test joins them again in one full run.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "commands/splash/splash.hpp"
#include "state/config.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/startup.hpp"
#include "shell/testing/fake_shell.hpp"

using namespace vyr;
using namespace vyr::app;
using namespace vyr::shell;
using shell::testing::FakeBackend;
using shell::testing::FakeShell;
namespace fs = std::filesystem;

namespace {

// Owns a fresh directory for the lifetime of the object and removes it with its contents at the
// end, also when an assertion leaves the test early.
struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    // Two random numbers go into the name, so test processes running at the same time do not share
    // a directory.
    path = fs::temp_directory_path() / ("vyr-start-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  // Binary mode keeps the bytes as given. The stream is a temporary, so the file is flushed and
  // closed by the time this returns and can be read at once.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
  }
};

// Options whose environment is a map, so .env and the configuration
// overrides never touch the real process environment.
struct Harness {
  std::map<std::string, std::string> vars;
  std::ostringstream err;
  TempDir env_dir;
  TempDir data_dir;
  StartOptions options;

  // The functions stored in options capture this object, so a Harness has to stay where it was
  // built; a copy would keep using the variables of the first one.
  Harness() {
    options.env_dir = env_dir.path;
    // A pair of functions: one asks whether a name is set, the other sets it. emplace leaves an
    // existing name alone, so the first value wins here as well.
    options.env = {[this](const std::string& k) { return vars.count(k) > 0; },
                   [this](const std::string& k, const std::string& v) { vars.emplace(k, v); }};
    // Tells a missing variable from an empty one: nothing for a name not in the map, an empty text
    // for a name set to "".
    options.lookup = [this](const std::string& k) -> std::optional<std::string> {
      auto it = vars.find(k);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    options.workers = 2;
    // Messages go to a string, so tests can compare the exact text and also see that a good start
    // prints nothing.
    options.err = &err;
  }
};

// Follows the pointer without a check, so it is for use after run() has got as far as creating the
// shell.
FakeShell& shell_of(FakeBackend& b) { return *b.shell; }

}  // namespace

TEST(Startup, RegistersInOrderAndBuildsTheContextOnAnEightMegabyteThread) {
  Harness h;
  FakeBackend backend;
  std::thread::id context_thread;
  std::size_t context_stack = 0;
  // The original lookup is copied before the member is replaced. Calling h.options.lookup from
  // inside the wrapper would call the wrapper itself without end.
  auto lookup = h.options.lookup;
  // The configuration is read through this function while the context is built, which makes it the
  // place to record the thread and stack in use at that moment.
  h.options.lookup = [&](const std::string& k) {
    context_thread = std::this_thread::get_id();
    pthread_attr_t attr;
    // Fills attr with the attributes of the running thread, including its real stack size. What it
    // fills must be released with pthread_attr_destroy.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &context_stack);
    pthread_attr_destroy(&attr);
    return lookup(k);
  };
  bool loop_ran = false;
  // Takes the place of the GUI event loop. Its return value becomes the result of run(), and 7 is
  // chosen so it cannot be mistaken for the normal 0 or the failure code 101.
  backend.loop = [&](FakeShell& sh) {
    loop_ran = true;
    // The setup step has run: both states are managed.
    EXPECT_TRUE(sh.state().get<AppState>());
    auto db = sh.state().get<NotificationDbState>();
    EXPECT_TRUE(db);
    // The database state exists after setup, but the optional behind its lock is still empty.
    EXPECT_FALSE(db->db->lock_blocking()->has_value());
    return 7;
  };
  EXPECT_EQ(run(backend, h.options), 7);
  EXPECT_TRUE(loop_ran);
  ASSERT_TRUE(backend.received);
  // Registration order as the builder recorded it: the three facilities come before setup, and the
  // invoke handler and window hook after it.
  EXPECT_EQ(backend.received->registrations,
            (std::vector<std::string>{"dialog", "updater", "http", "setup", "invoke_handler", "window_event"}));
  EXPECT_TRUE(backend.received->dialog_facility);
  EXPECT_TRUE(backend.received->http_facility);
  EXPECT_TRUE(backend.received->updater_facility);
  EXPECT_NE(context_thread, backend.run_thread);
  // Compared with "at least" because the system may give a thread somewhat more stack than was
  // asked for.
  EXPECT_GE(context_stack, kContextStackSize);
  EXPECT_EQ(h.err.str(), "");
}

TEST(Startup, LoadsDotEnvBeforeTheConfigurationReadsIt) {
  Harness h;
  h.vars["VYR_CDN_URL"] = "https://cdn.example.test";  // already set: keeps its value
  // Three cases in one file: a new value with a trailing slash, a name that is already set, and a
  // name that is not part of the configuration checked below.
  h.env_dir.write(".env",
                  "VYR_BACKEND_URL=http://127.0.0.1:9443/\nVYR_CDN_URL=https://other.test\nDEFAULT_ADMIN_USER=a\n");
  FakeBackend backend;
  EXPECT_EQ(run(backend, h.options), 0);
  ASSERT_TRUE(backend.context);
  EXPECT_EQ(backend.context->config.backend_base_url, "http://127.0.0.1:9443");
  EXPECT_EQ(backend.context->config.cdn_base_url, "https://cdn.example.test");
  EXPECT_EQ(h.vars["DEFAULT_ADMIN_USER"], "a");
  // The same two values must also reach the services that setup builds from the configuration.
  auto st = shell_of(backend).state().get<AppState>();
  EXPECT_EQ(st->auth_service->base_url, "http://127.0.0.1:9443");
  EXPECT_EQ(st->game_manager->cdn_base_url, "https://cdn.example.test");
}

// Breaks start-up at four points: building the context, the backend itself, the setup step and the
// loop. All four give 101 and one line of text, and the start of that line tells a failed context
// from a failure while running.
TEST(Startup, FailuresArePrintedAndExitWith101) {
  {
    SCOPED_TRACE("context");
    Harness h;
    h.vars["VYR_BACKEND_URL"] = "http://api.example.test";  // plain http off loopback
    FakeBackend backend;
    EXPECT_EQ(run(backend, h.options), 101);
    EXPECT_FALSE(backend.received);  // the backend never ran: no window
    EXPECT_EQ(h.err.str(),
              "the generated application context failed during its creation: VYR_BACKEND_URL is not a usable "
              "base address (plain http is allowed for loopback hosts only): http://api.example.test\n");
  }
  {
    SCOPED_TRACE("running");
    Harness h;
    FakeBackend backend;
    // Makes the fake backend's run report this error, as a machine without a display would.
    backend.fail_run = "no display";
    EXPECT_EQ(run(backend, h.options), 101);
    EXPECT_EQ(h.err.str(), "error while running the application: no display\n");
  }
  {
    SCOPED_TRACE("setup");
    Harness h;
    // Fails the first step of setup. The message then gains a prefix at each level on its way out:
    // HTTP client, setup, running the application.
    h.options.hooks.make_game_manager = [](const shell::AppConfig&) -> shell::Result<std::shared_ptr<GameManager>> {
      return shell::Err("no TLS backend");
    };
    FakeBackend backend;
    EXPECT_EQ(run(backend, h.options), 101);
    EXPECT_EQ(h.err.str(),
              "error while running the application: Failed to setup app: Failed to create HTTP client: no TLS "
              "backend\n");
  }
  {
    SCOPED_TRACE("exception in the loop");
    Harness h;
    FakeBackend backend;
    // The return type is spelled out because a lambda that only throws would otherwise return void
    // and not fit a loop that returns int.
    backend.loop = [](FakeShell&) -> int { throw std::runtime_error("bad"); };
    EXPECT_EQ(run(backend, h.options), 101);
    EXPECT_EQ(h.err.str(), "error while running the application: bad\n");
  }
}

TEST(Startup, BigStackThreadReportsWhatItThrows) {
  // An exception that leaves a thread's own function ends the process. This one has to be carried
  // back and thrown again in the caller, with its type kept.
  EXPECT_THROW((void)run_on_big_stack(kContextStackSize, [] { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_TRUE(run_on_big_stack(kContextStackSize, [] {}).ok());
}

// ---------------------------------------------------------------------------
// Setup step

namespace {

// Calls setup_app without a backend. The hooks are wrapped so that each notes its name in trace,
// which lets a test compare the order of the steps.
struct SetupFixture {
  FakeShell shell;
  rt::Runtime runtime{2, 1};
  TempDir data;
  // The lookup finds nothing, so this is the configuration made of defaults alone.
  shell::AppConfig config = *build_app_config([](const std::string&) { return std::nullopt; });
  std::vector<std::string> trace;
  SetupHooks hooks = default_setup_hooks();

  SetupFixture() {
    // Must be set before setup runs, since the settings file is looked for in this directory.
    shell.set_app_data_dir(data.path);
    // Keeps the default hook, so that the wrapper can note the call and still build the real game
    // manager.
    auto gm = hooks.make_game_manager;
    hooks.make_game_manager = [this, gm](const shell::AppConfig& c) {
      trace.push_back("game_manager");
      return gm(c);
    };
    hooks.create_process_monitor = [this] {
      trace.push_back("process_monitor");
      return std::make_shared<ProcessMonitor>();
    };
    hooks.load_settings_file = [this](SettingsManager& m) {
      // The store holds the defaults when the load starts.
      trace.push_back(std::string("load_settings(close_to_tray=") +
                      (m.get_settings_blocking().close_to_tray == true ? "true" : "other") + ")");
      // The real load runs after the note, so trace shows the state before the file is read and
      // the tests see the state after it.
      m.load_settings_file();
    };
    // One fixed account takes the place of the ones setup would build, so the result does not
    // depend on the surroundings of the test.
    hooks.build_local_accounts = [this] {
      trace.push_back("local_accounts");
      return LocalAccountStore{{"admin", LocalAccount{.username = "admin"}}};
    };
  }
  // A failed setup is reported here but does not stop the test. The pointer returned is then null,
  // so check it before use where a failure is possible.
  std::shared_ptr<AppState> setup() {
    EXPECT_TRUE(setup_app(shell, runtime, config, hooks).ok());
    return shell.state().get<AppState>();
  }
};

}  // namespace

TEST(Setup, BuildsTheStateInOrderWithTheDefaultsWhenThereIsNoSettingsFile) {
  SetupFixture f;
  auto st = f.setup();
  ASSERT_TRUE(st);
  // The entry close_to_tray=true shows that the defaults are in the store before loading starts.
  // Without them, a missing file would leave the settings empty.
  EXPECT_EQ(f.trace, (std::vector<std::string>{"game_manager", "process_monitor", "load_settings(close_to_tray=true)",
                                               "local_accounts"}));
  auto s = st->settings_manager->get_settings_blocking();
  EXPECT_EQ(s.close_to_tray, true);
  EXPECT_EQ(s.theme, "dark");
  EXPECT_EQ(st->game_manager->cdn_base_url, kDefaultCdnUrl);
  EXPECT_EQ(st->game_manager->request_timeout, std::chrono::seconds(300));
  EXPECT_TRUE(st->game_manager->client);
  EXPECT_EQ(st->auth_service->base_url, kDefaultBackendUrl);
  EXPECT_EQ(st->auth_service->accounts.count("admin"), 1u);
  // The outer star reads the value behind the guard. The guard is a temporary, so the lock is free
  // again at the end of the statement.
  EXPECT_FALSE(*st->friend_socket_connected->lock_blocking());
  EXPECT_FALSE(st->auth_context->lock_blocking()->has_value());
  EXPECT_TRUE(st->overlays.windows->read_blocking()->empty());
  EXPECT_TRUE(st->overlays.settings->read_blocking()->empty());
  EXPECT_NE(st->overlays.windows.get(), nullptr);
  EXPECT_TRUE(f.shell.state().get<NotificationDbState>());
  EXPECT_TRUE(fs::exists(f.data.path));
}

TEST(Setup, AnUnreadableCaFileEndsStartUp) {
  SetupFixture f;
  f.config.ca_file = (f.data.path / "missing-ca.pem").string();
  auto status = setup_app(f.shell, f.runtime, f.config, f.hooks);
  ASSERT_FALSE(status.ok());
  // rfind with position 0 tests how the text begins. What follows depends on the temporary path
  // and the system, so it is not compared.
  EXPECT_EQ(status.error().rfind("Failed to create HTTP client: cannot read the CA file ", 0), 0u) << status.error();
  // The client is created before the state is handed to the shell, so a failure there leaves no
  // half-built state for a command to find.
  EXPECT_FALSE(f.shell.state().get<AppState>());
}

TEST(Setup, LocksOfTheStateAreIndependent) {
  SetupFixture f;
  auto st = f.setup();
  // The two overlay maps: a writer of one does not hold up the other.
  auto w = st->overlays.windows->try_write();
  // The writer stays held during the next two checks. The refused read of the same map proves that
  // the lock is really taken, which gives the success on the other map its meaning.
  ASSERT_TRUE(w.owns_lock());
  EXPECT_TRUE(st->overlays.settings->try_write().owns_lock());
  EXPECT_FALSE(st->overlays.windows->try_read().owns_lock());
  w.unlock();
  // Nor do the settings, the friends-socket flag and the sign-in context.
  auto s = st->settings_manager->settings().try_lock();
  // The settings lock is held to the end of the test, while the locks below are temporaries. Each
  // of them must be free although this one is taken.
  ASSERT_TRUE(s.owns_lock());
  EXPECT_TRUE(st->friend_socket_connected->try_lock().owns_lock());
  EXPECT_TRUE(st->auth_context->try_lock().owns_lock());
  EXPECT_TRUE(f.shell.state().get<NotificationDbState>()->db->try_lock().owns_lock());
}

// Defaults apply to the file as a whole, not to single keys. A file that parses replaces them all,
// so {"close_to_tray":null} leaves the theme absent and not "dark"; a file that cannot be read as
// settings leaves them all in place.
TEST(Setup, ReadsTheSettingsFileBeforeAnyCommand) {
  struct Case {
    const char* name;
    const char* file;
    std::optional<bool> close_to_tray;
    std::optional<std::string> theme;
  };
  const Case cases[] = {
      {"file values", R"({"close_to_tray":false,"theme":"light","other":1})", false, "light"},
      {"absent key stays absent", R"({"theme":"auto"})", std::nullopt, "auto"},
      {"null stays absent", R"({"close_to_tray":null})", std::nullopt, std::nullopt},
      {"unparsable file gives the defaults", "{not json", true, "dark"},
      {"wrong type gives the defaults", R"({"close_to_tray":"yes"})", true, "dark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupFixture f;
    // Has to be written before setup(), which reads it once while building the state.
    f.data.write("settings.json", c.file);
    auto st = f.setup();
    auto s = st->settings_manager->get_settings_blocking();
    EXPECT_EQ(s.close_to_tray, c.close_to_tray);
    EXPECT_EQ(s.theme, c.theme);
  }
}

// ---------------------------------------------------------------------------
// Close hook

TEST(CloseHook, CloseToTrayDecidesBetweenHidingAndClosing) {
  // kept says whether the window must survive the user's close. In the second row it stays
  // although hiding fails, because the setting alone decides.
  struct Case {
    const char* name;
    std::optional<bool> close_to_tray;
    bool hide_fails;
    bool kept;
  };
  const Case cases[] = {
      {"true hides and cancels", true, false, true},
      {"a failed hide still cancels", true, true, true},
      {"false closes", false, false, false},
      {"absent closes", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupFixture f;
    auto st = f.setup();
    // Replaces the settings in memory, not in the file. The guard used for it is a temporary and
    // is gone by the end of that statement, as it must be: the close hook takes the same lock.
    AppSettings s;
    s.close_to_tray = c.close_to_tray;
    *st->settings_manager->settings().lock_blocking() = s;
    auto main = f.shell.add_window("main");
    if (c.hide_fails) main->fail_operation("hide", "hide refused");
    // A builder that carries the close hook alone is enough here; no command is called in this
    // test.
    shell::Builder b;
    b.on_window_event = &on_window_event;
    f.shell.install(b);
    // user_close returns true when the hook cancelled the close and the window was kept.
    EXPECT_EQ(f.shell.user_close("main"), c.kept);
    EXPECT_EQ(f.shell.get_window("main") != nullptr, c.kept);
    // Visibility is checked where the hide was allowed to work. With a refused hide, the test asks
    // no more than that the window still exists.
    if (c.kept && !c.hide_fails) {
      EXPECT_FALSE(main->snapshot().visible);
    }
  }
}

TEST(CloseHook, WaitsForTheSettingsLockHeldByATask) {
  SetupFixture f;
  auto st = f.setup();
  f.shell.add_window("main");
  shell::Builder b;
  b.on_window_event = &on_window_event;
  f.shell.install(b);
  // Taken before the thread starts, so the hook cannot get past the lock early.
  auto held = st->settings_manager->settings().lock_blocking();
  // Atomic because it is read while the other thread runs. kept can be a plain bool, since it is
  // read after join().
  std::atomic<bool> done{false};
  bool kept = true;
  std::thread gui_stand_in([&] {
    // The hook blocks until the lock is free, then sees the value written
    // under it.
    kept = f.shell.user_close("main");
    done = true;
  });
  // The value was true until now. Had the hook read it before the lock was released, the window
  // would be kept; the closed window at the end shows that it read false.
  held->close_to_tray = false;
  EXPECT_FALSE(done.load());
  // Must come before join(): the thread waits for this lock, so joining first would block both
  // sides for good.
  held.unlock();
  gui_stand_in.join();
  EXPECT_FALSE(kept);
  EXPECT_FALSE(f.shell.get_window("main"));
}

// ---------------------------------------------------------------------------
// Splash handshake

namespace {

// A shell with the splash commands alone, called through the real dispatcher. The dispatcher is
// built from table and runtime, so it has to be declared after both.
struct SplashFixture {
  FakeShell shell;
  CommandTable table;
  rt::Runtime runtime{2, 1};
  Dispatcher dispatcher{table, runtime};
  SplashFixture() {
    commands::splash::register_splash_commands(table);
    shell::Builder b;
    b.invoke = dispatcher.handler();
    b.on_window_event = &on_window_event;
    shell.install(b);
    // The windows begin as they do in a real start: main hidden, the splash window showing.
    shell::testing::FakeWindowState hidden;
    hidden.visible = false;
    shell.add_window("main", hidden);
    shell.add_window("splashscreen");
  }
};

}  // namespace

// The payload is written in a fixed form: progress comes first even when the arguments name text
// first, and a whole number gains a decimal, so 40 becomes 40.0. Values outside 0 to 100, such as
// 150 and -5, pass through unclamped.
TEST(Splash, ProgressPayloadsKeepTheValuesAsSent) {
  struct Case {
    const char* args;
    const char* payload;
  };
  const Case cases[] = {
      {R"({"progress":40,"text":"Connecting to servers..."})",
       R"({"progress":40.0,"text":"Connecting to servers..."})"},
      {R"({"text":"x","progress":150})", R"({"progress":150.0,"text":"x"})"},
      {R"({"progress":-5,"text":""})", R"({"progress":-5.0,"text":""})"},
      {R"({"progress":12.5,"text":"a\"b"})", R"({"progress":12.5,"text":"a\"b"})"},
      {R"({"progress":1e16,"text":"big"})", R"({"progress":1e16,"text":"big"})"},
  };
  SplashFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Dropped before each call, so exactly one event can be expected from it.
    f.shell.clear_events();
    auto o = f.shell.call("update_splash_progress", c.args);
    EXPECT_TRUE(o.ok);
    // A command without a result answers with the JSON text null, not with an empty text.
    EXPECT_EQ(o.text, "null");
    auto ev = f.shell.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "splash-progress");
    EXPECT_EQ(ev[0].payload, c.payload);
  }
  // Not finite: null (cannot arrive as JSON, but the payload is defined).
  EXPECT_EQ(commands::splash::splash_progress_payload(std::nan(""), "t"), R"({"progress":null,"text":"t"})");
  EXPECT_EQ(commands::splash::splash_progress_payload(-INFINITY, "t"), R"({"progress":null,"text":"t"})");
}

TEST(Splash, ProgressFailuresAndAMissingSplashWindow) {
  SplashFixture f;
  // A number inside quotes is not converted; the argument is refused with its name and the type
  // that was expected.
  auto o = f.shell.call("update_splash_progress", R"({"progress":"40","text":"x"})");
  EXPECT_EQ(o.text,
            "invalid args `progress` for command `update_splash_progress`: invalid type: string \"40\", "
            "expected f64");
  o = f.shell.call("update_splash_progress", R"({"progress":40})");
  EXPECT_EQ(o.text,
            "invalid args `text` for command `update_splash_progress`: command update_splash_progress "
            "missing required key text");
  // Both calls failed while their arguments were being read, so nothing was sent to the splash
  // window.
  EXPECT_TRUE(f.shell.events().empty());

  // From here on sending fails, and the command must pass that error on unchanged.
  f.shell.fail_emit(std::string(shell::kSendFailed));
  o = f.shell.call("update_splash_progress", R"({"progress":40,"text":"x"})");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text, shell::kSendFailed);
  f.shell.fail_emit(std::nullopt);

  (void)f.shell.get_window("splashscreen")->destroy();
  // Progress that arrives after the splash window has gone is no error: the call succeeds and
  // sends nothing.
  o = f.shell.call("update_splash_progress", R"({"progress":50,"text":"x"})");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.text, "null");
  EXPECT_TRUE(f.shell.events().empty());
}

TEST(Splash, CloseDestroysTheSplashThenShowsAndFocusesMain) {
  SplashFixture f;
  auto o = f.shell.call("close_splashscreen", "{}");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.text, "null");
  // The splash window goes first, and main is shown before it is given the focus.
  EXPECT_EQ(f.shell.requests(), (std::vector<std::string>{"splashscreen:destroy", "main:show", "main:set_focus"}));
  EXPECT_FALSE(f.shell.get_window("splashscreen"));
  auto main = f.shell.get_window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(*main->is_visible());
  EXPECT_TRUE(*main->is_focused());

  // Again: the splash window is gone, "main" is shown and focused again.
  f.shell.clear_requests();
  o = f.shell.call("close_splashscreen", "{}");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(f.shell.requests(), (std::vector<std::string>{"main:show", "main:set_focus"}));
}

TEST(Splash, CloseWithMissingWindowsAndARefusingLoop) {
  {
    SplashFixture f;
    (void)f.shell.get_window("main")->destroy();
    // Lets the queued destroy take effect, then the log is cleared so that it holds the requests
    // of the command alone.
    f.shell.run_pending();
    f.shell.clear_requests();
    auto o = f.shell.call("close_splashscreen", "{}");
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(f.shell.requests(), (std::vector<std::string>{"splashscreen:destroy"}));
    f.shell.clear_requests();
    o = f.shell.call("close_splashscreen", "{}");  // neither window exists
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(f.shell.requests().empty());
  }
  {
    SplashFixture f;
    // The shell now takes no more messages, as when its loop has ended. The call must still be
    // answered, with an error, so the page is not left waiting.
    f.shell.set_accepting(false);
    auto o = f.shell.call("close_splashscreen", "{}");
    EXPECT_TRUE(o.settled);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.text, "Failed to close splash screen: runtime error: failed to send message to the webview");
  }
}

TEST(Splash, TheWholeHandshakeThroughStartUp) {
  Harness h;
  h.options.workers = 2;
  FakeBackend backend;
  std::vector<shell::testing::EmittedEvent> events;
  backend.loop = [&](FakeShell& sh) {
    // Created by the backend from the configuration: main hidden, splash shown.
    EXPECT_EQ(sh.window_labels(), (std::vector<std::string>{"main", "splashscreen"}));
    EXPECT_FALSE(*sh.get_window("main")->is_visible());
    EXPECT_TRUE(*sh.get_window("splashscreen")->is_visible());
    // Eight steps, so eight events are expected at the end, from 10.0 to 100.0.
    for (int p : {10, 30, 40, 60, 70, 80, 95, 100}) {
      auto o = sh.call("update_splash_progress", "{\"progress\":" + std::to_string(p) + ",\"text\":\"step\"}");
      EXPECT_TRUE(o.ok) << o.text;
    }
    auto o = sh.call("close_splashscreen", "{}");
    EXPECT_TRUE(o.ok) << o.text;
    events = sh.events();
    return 0;
  };
  EXPECT_EQ(run(backend, h.options), 0);
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events.front().payload, R"({"progress":10.0,"text":"step"})");
  EXPECT_EQ(events.back().payload, R"({"progress":100.0,"text":"step"})");
  auto& sh = *backend.shell;
  EXPECT_FALSE(sh.get_window("splashscreen"));
  EXPECT_TRUE(*sh.get_window("main")->is_visible());
  // These are all the window requests of the whole run; the progress updates add none, as they are
  // sent as events.
  EXPECT_EQ(sh.requests(), (std::vector<std::string>{"splashscreen:destroy", "main:show", "main:set_focus"}));
}
