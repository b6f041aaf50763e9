#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/command_names.hpp"
#include "app/register_commands.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "state/app_state.hpp"
#include "shell/testing/fake_shell.hpp"

using namespace vyr;
using namespace vyr::app;
using namespace vyr::shell;
using shell::args::always_fails;
using shell::args::returns;
using shell::testing::CallOutcome;
using shell::testing::FakeShell;

namespace test_records {
struct SendFriendRequestRequest {
  std::string username;
  std::optional<std::string> message;
};
VYR_JSON_RECORD(SendFriendRequestRequest, username, message)
}  // namespace test_records

namespace {

// Stand-ins declared with the argument lists of the real commands, so the
// decoding rules are checked against the names and keys the page uses.
void register_stand_ins(CommandTable& t) {
  using namespace args;
  t.add(
      "launch_game", returns<json::Value>(),
      [](shell::Shell&, AppState&, std::string path, std::string params) {
        return json::Value::object({{"gamePath", path}, {"launchParameters", params}});
      },
      app_handle(), state(), sent<std::string>("gamePath"), sent<std::string>("launchParameters"));
  t.add(
      "send_friend_request", returns<std::string>(),
      [](AppState&, test_records::SendFriendRequestRequest r) { return r.username; }, state(),
      sent<test_records::SendFriendRequestRequest>("request"));
  // As registered: the page also sends `userId`, which passes no parameter.
  t.add(
      "block_user", returns<std::string>(), [](AppState&, std::string username) { return username; }, state(),
      sent<std::string>("username"), unread<std::string>("userId"));
  // String arguments are taken out of the parsed payload: one key read twice
  // must still give both its value.
  t.add(
      "same_key_twice", returns<std::string>(), [](std::string a, std::string b) { return a + "|" + b; },
      sent<std::string>("text"), sent<std::string>("text"));
  t.add(
      "mark_notification_clicked", returns<json::Value>(),
      [](NotificationDbState&, std::string id, std::string at, std::optional<std::string> action) {
        return json::Value::object({{"id", id}, {"at", at}, {"action", action ? json::Value(*action) : json::Value()}});
      },
      db_state(), sent<std::string>("notificationId"), sent<std::string>("clickedAt"), optional<std::string>("action"));
  t.add(
      "get_conversation", returns<json::Value>(),
      [](std::int32_t friend_id, std::optional<std::int64_t> limit, std::optional<std::int64_t> offset, AppState&) {
        return json::Value::object({{"friendId", friend_id},
                                    {"limit", limit ? json::Value(*limit) : json::Value()},
                                    {"offset", offset ? json::Value(*offset) : json::Value()}});
      },
      sent<std::int32_t>("friendId"), optional<std::int64_t>("limit"), optional<std::int64_t>("offset"), state());
  t.add(
      "update_overlay_position", returns<json::Value>(),
      [](AppState&, std::string id, double x, double y) {
        return json::Value::object({{"id", id}, {"x", x}, {"y", y}});
      },
      state(), sent<std::string>("overlayId"), sent<double>("x"), sent<double>("y"));
  t.add(
      "set_overlay_z_index", returns<std::uint32_t>(), [](AppState&, std::string, std::uint32_t z) { return z; },
      state(), sent<std::string>("overlayId"), sent<std::uint32_t>("zIndex"));
  t.add(
      "set_auto_start", returns<bool>(), [](bool enabled) { return enabled; }, sent<bool>("enabled"));
  t.add(
      "start_download", returns<std::vector<std::string>>(),
      [](std::string, std::vector<std::string> files) { return files; }, sent<std::string>("gamePath"),
      sent<std::vector<std::string>>("filesToDownload"));
  t.add(
      "load_settings", returns<AppSettings>(), [](AppState&) { return default_settings(); }, state());
  t.add(
      "text_result", returns<std::string>(),
      [](bool ok) -> shell::Result<std::string> {
        if (ok) return std::string("done");
        return shell::Err("Failed to do it: no");
      },
      sent<bool>("ok"));
  t.add(
      "status_result", returns<std::nullptr_t>(),
      [](bool ok) -> shell::Status {
        if (ok) return {};
        return shell::Err("Failed to save settings: disk full");
      },
      sent<bool>("ok"));
  t.add(
      "optional_result", returns<std::optional<std::string>>(),
      [](bool some) -> std::optional<std::string> {
        if (some) return "value";
        return std::nullopt;
      },
      sent<bool>("some"));
  t.add(
      "init_notification_db", returns<std::nullptr_t>(), [](shell::Shell&, NotificationDbState&) { return nullptr; },
      app_handle(), db_state());
  t.add(
      "close_splashscreen", returns<std::nullptr_t>(), [](shell::Shell&) { return nullptr; }, app_handle("app"));
  t.add("get_ftp_credentials", always_fails(), []() -> Reply { return Reply::error("always fails"); });
  t.add(
      "window_label", returns<std::string>(), [](shell::Window& w) { return w.label(); }, window());
  t.add("throws", returns<json::Value>(), []() -> Reply { throw std::runtime_error("boom"); });
  t.add("throws_unknown", returns<json::Value>(), []() -> Reply { throw 42; });
  t.add(
      "coroutine", returns<std::int64_t>(),
      [](std::int64_t n) -> rt::Task<Reply> {
        co_await rt::sleep_for(std::chrono::milliseconds(1));
        co_return n * 2;
      },
      sent<std::int64_t>("n"));
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_stand_ins(table);
    shell.add_window("main");
    shell::Builder b;
    b.invoke = dispatcher.handler();
    shell.install(b);
  }
  void manage_state() {
    shell.state().manage<AppState>(std::make_shared<AppState>());
    shell.state().manage<NotificationDbState>(std::make_shared<NotificationDbState>());
  }
  CallOutcome call(const std::string& name, const std::string& payload) {
    auto o = shell.call(name, payload);
    EXPECT_TRUE(o.settled) << name;
    EXPECT_EQ(o.settle_count, 1) << name;
    return o;
  }

  // Destroyed in reverse: the runtime joins its tasks before the table and
  // the shell they use go away.
  FakeShell shell;
  CommandTable table;
  rt::Runtime runtime{4, 2};
  Dispatcher dispatcher{table, runtime};
};

struct ArgCase {
  const char* command;
  const char* payload;
  bool ok;
  const char* text;  // JSON result or rejection text
};

}  // namespace

TEST_F(DispatcherTest, ArgumentDecodingFollowsTheDeclaredTypes) {
  manage_state();
  const ArgCase cases[] = {
      // Required text: empty is valid, absent and null are not.
      {"launch_game", R"({"gamePath":"/g","launchParameters":""})", true, R"({"gamePath":"/g","launchParameters":""})"},
      {"launch_game", R"({"gamePath":"/g"})", false,
       "invalid args `launchParameters` for command `launch_game`: command launch_game missing required "
       "key launchParameters"},
      {"launch_game", R"({"gamePath":"/g","launchParameters":null})", false,
       "invalid args `launchParameters` for command `launch_game`: invalid type: null, expected a string"},
      // The first failing argument, in parameter order, is the one reported.
      {"launch_game", R"({"gamePath":1,"launchParameters":2})", false,
       "invalid args `gamePath` for command `launch_game`: invalid type: integer `1`, expected a string"},
      // Records travel whole under `request`; top-level fields are not read.
      {"send_friend_request", R"({"username":"bob","requestData":{},"token":"t"})", false,
       "invalid args `request` for command `send_friend_request`: command send_friend_request missing "
       "required key request"},
      {"send_friend_request", R"({"request":{"username":"bob"}})", true, R"("bob")"},
      {"send_friend_request", R"({"request":{}})", false,
       "invalid args `request` for command `send_friend_request`: missing field `username`"},
      {"send_friend_request", R"({"request":["ann",null]})", true, R"("ann")"},
      // Keys a command does not list are ignored.
      {"block_user", R"({"username":"eve","userId":7})", true, R"("eve")"},
      // Optional arguments: absent or null give none.
      {"mark_notification_clicked", R"({"notificationId":"n","clickedAt":"t","action":null})", true,
       R"({"action":null,"at":"t","id":"n"})"},
      {"mark_notification_clicked", R"({"notificationId":"n","clickedAt":"t"})", true,
       R"({"action":null,"at":"t","id":"n"})"},
      {"mark_notification_clicked", R"({"notificationId":"n","clickedAt":"t","action":"open"})", true,
       R"({"action":"open","at":"t","id":"n"})"},
      {"mark_notification_clicked", R"({"notificationId":"n","clickedAt":"t","action":5})", false,
       "invalid args `action` for command `mark_notification_clicked`: invalid type: integer `5`, expected "
       "a string"},
      // Integers: fractions and out-of-range values are refused.
      {"get_conversation", R"({"friendId":3,"limit":20})", true, R"({"friendId":3,"limit":20,"offset":null})"},
      {"get_conversation", R"({"friendId":3,"limit":1.5})", false,
       "invalid args `limit` for command `get_conversation`: invalid type: floating point `1.5`, expected "
       "i64"},
      {"get_conversation", R"({"friendId":3,"limit":20.0})", false,
       "invalid args `limit` for command `get_conversation`: invalid type: floating point `20.0`, expected "
       "i64"},
      {"get_conversation", R"({"friendId":2147483648})", false,
       "invalid args `friendId` for command `get_conversation`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"get_conversation", R"({"friendId":-2147483648,"offset":-9223372036854775808})", true,
       R"({"friendId":-2147483648,"limit":null,"offset":-9223372036854775808})"},
      {"get_conversation", R"({"friendId":1,"offset":9223372036854775808})", false,
       "invalid args `offset` for command `get_conversation`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"get_conversation", R"({"friendId":"3"})", false,
       "invalid args `friendId` for command `get_conversation`: invalid type: string \"3\", expected i32"},
      {"set_overlay_z_index", R"({"overlayId":"o","zIndex":4294967295})", true, "4294967295"},
      {"set_overlay_z_index", R"({"overlayId":"o","zIndex":-1})", false,
       "invalid args `zIndex` for command `set_overlay_z_index`: invalid value: integer `-1`, expected u32"},
      {"set_overlay_z_index", R"({"overlayId":"o","zIndex":4294967296})", false,
       "invalid args `zIndex` for command `set_overlay_z_index`: invalid value: integer `4294967296`, "
       "expected u32"},
      // float64 takes any number, integers included.
      {"update_overlay_position", R"({"overlayId":"o","x":100,"y":-20.5})", true, R"({"id":"o","x":100.0,"y":-20.5})"},
      {"update_overlay_position", R"({"overlayId":"o","x":"1","y":0})", false,
       "invalid args `x` for command `update_overlay_position`: invalid type: string \"1\", expected f64"},
      {"set_auto_start", R"({"enabled":"true"})", false,
       "invalid args `enabled` for command `set_auto_start`: invalid type: string \"true\", expected a "
       "boolean"},
      {"start_download", R"({"gamePath":"/g","filesToDownload":["a","b"]})", true, R"(["a","b"])"},
      {"start_download", R"({"gamePath":"/g","filesToDownload":["a",1]})", false,
       "invalid args `filesToDownload` for command `start_download`: invalid type: integer `1`, expected a "
       "string"},
      {"start_download", R"({"gamePath":"/g","filesToDownload":"a"})", false,
       "invalid args `filesToDownload` for command `start_download`: invalid type: string \"a\", expected "
       "a sequence"},
      // Keys are matched exactly.
      {"set_auto_start", R"({"Enabled":true})", false,
       "invalid args `enabled` for command `set_auto_start`: command set_auto_start missing required key "
       "enabled"},
      // A payload that is not an object has no keys.
      {"set_auto_start", "[true]", false,
       "invalid args `enabled` for command `set_auto_start`: command set_auto_start missing required key "
       "enabled"},
      // A repeated key keeps its last value.
      {"block_user", R"({"username":"a","username":"b"})", true, R"("b")"},
      // Supplied arguments are never read from the payload.
      {"init_notification_db", R"({"appHandle":1,"dbState":"x","state":[]})", true, "null"},
      {"close_splashscreen", "not json at all", true, "null"},
      {"close_splashscreen", "", true, "null"},
      {"close_splashscreen", "null", true, "null"},
      // Command errors come through unchanged.
      {"get_ftp_credentials", "{}", false, "always fails"},
      {"coroutine", R"({"n":21})", true, "42"},
      // Results of every kind are written as their JSON form.
      {"text_result", R"({"ok":true})", true, R"("done")"},
      {"text_result", R"({"ok":false})", false, "Failed to do it: no"},
      {"status_result", R"({"ok":true})", true, "null"},
      {"status_result", R"({"ok":false})", false, "Failed to save settings: disk full"},
      {"optional_result", R"({"some":true})", true, R"("value")"},
      {"optional_result", R"({"some":false})", true, "null"},
      {"same_key_twice", R"({"text":"abc"})", true, R"("abc|abc")"},
      {"launch_game", R"({"gamePath":"C:/g.exe","launchParameters":"-w"})", true,
       R"({"gamePath":"C:/g.exe","launchParameters":"-w"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    auto o = call(c.command, c.payload);
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.text, c.text);
  }
}

TEST_F(DispatcherTest, RecordResultsKeepTheirDeclaredOrder) {
  manage_state();
  auto o = call("load_settings", "{}");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.text, app_settings_to_json(default_settings()));
  EXPECT_EQ(o.text.rfind("{\"game_path\":null,\"auto_start\":", 0), 0u) << o.text;
}

TEST_F(DispatcherTest, PayloadThatDoesNotParseFailsTheFirstSentArgument) {
  manage_state();
  auto o = call("block_user", "{\"username\":");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text, "invalid args `username` for command `block_user`: EOF while parsing a value at line 1 column 12");
}

TEST_F(DispatcherTest, BytesPayloadFailsSentArgumentsOnly) {
  manage_state();
  auto o = shell.invoke("block_user", "\x01\x02", "main", shell::Invocation::PayloadKind::Bytes);
  ASSERT_TRUE(shell.wait(o));
  EXPECT_FALSE(o->ok);
  EXPECT_EQ(o->text,
            "invalid args `username` for command `block_user`: expected a value for key username but the IPC "
            "call used a bytes payload");
  auto c = shell.invoke("close_splashscreen", "\x01", "main", shell::Invocation::PayloadKind::Bytes);
  ASSERT_TRUE(shell.wait(c));
  EXPECT_TRUE(c->ok);
}

TEST_F(DispatcherTest, StateThatIsNotManagedIsNamed) {
  auto o = call("load_settings", "{}");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text,
            "state not managed for field `state` on command `load_settings`. You must call `.manage()` before "
            "using this command");
  // Sent arguments before the state are decoded first, in parameter order.
  o = call("get_conversation", R"({"friendId":1.5})");
  EXPECT_EQ(o.text,
            "invalid args `friendId` for command `get_conversation`: invalid type: floating point `1.5`, "
            "expected i32");
  o = call("get_conversation", R"({"friendId":1})");
  EXPECT_EQ(o.text,
            "state not managed for field `state` on command `get_conversation`. You must call `.manage()` "
            "before using this command");
  o = call("init_notification_db", "{}");
  EXPECT_EQ(o.text,
            "state not managed for field `dbState` on command `init_notification_db`. You must call "
            "`.manage()` before using this command");
}

TEST_F(DispatcherTest, CallingWindowIsSuppliedAndAGoneOneRefusesRequests) {
  EXPECT_EQ(call("window_label", "{}").text, R"("main")");
  auto o = shell.call("window_label", "{}", "splashscreen");  // no such window any more
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.text, R"("splashscreen")");
}

TEST_F(DispatcherTest, ExceptionsInABodyRejectTheCallOnce) {
  auto o = call("throws", "{}");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text, "command throws failed: boom");
  o = call("throws_unknown", "{}");
  EXPECT_EQ(o.text, "command throws_unknown failed");
}

TEST_F(DispatcherTest, UnknownNamesAreAnsweredByTheShellWithoutATask) {
  // The real table: names that differ from a command in any way are unknown.
  CommandTable real = build_command_table();
  Dispatcher d(real, runtime);
  FakeShell sh;
  shell::Builder b;
  b.invoke = d.handler();
  sh.install(b);
  const std::string long_name(300, 'x');
  for (std::string name :
       {"launch_game ", "Launch_game", "LAUNCH_GAME", "", "test_soap_connection", " close_splashscreen",
        "close_splashscreen\n", "close_splash", "plugin:window|close", long_name.c_str()}) {
    SCOPED_TRACE(name);
    shell::Invocation inv;
    inv.command = name;
    bool answered = false;
    inv.responder = shell::Responder(name, [&](bool, std::string) { answered = true; });
    EXPECT_FALSE(d.dispatch(sh, inv));
    EXPECT_FALSE(answered);      // left to the shell
    EXPECT_TRUE(inv.responder);  // untouched
    inv.responder.reject("handled");
    auto o = sh.call(name, "{}");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.text, "Command " + name + " not found");
  }
}

TEST_F(DispatcherTest, ThousandConcurrentCallsEachSettleOnceOffTheDispatchingThread) {
  std::mutex mu;
  std::set<std::thread::id> body_threads;
  std::atomic<int> bodies{0};
  table.add(
      "probe", returns<json::Value>(),
      [&](std::int64_t i) -> rt::Task<Reply> {
        {
          std::lock_guard lock(mu);
          body_threads.insert(std::this_thread::get_id());
        }
        ++bodies;
        if (i % 3 == 0) co_await rt::sleep_for(std::chrono::microseconds(50));
        if (i % 7 == 0) co_return Reply::error("odd " + std::to_string(i));
        co_return i;
      },
      args::sent<std::int64_t>("i"));
  const auto dispatching = std::this_thread::get_id();
  std::vector<std::shared_ptr<CallOutcome>> outcomes;
  for (int i = 0; i < 1000; ++i) outcomes.push_back(shell.invoke("probe", "{\"i\":" + std::to_string(i) + "}"));
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(shell.wait(outcomes[i])) << i;
  }
  runtime.shutdown();  // every task has ended: nothing can settle late
  EXPECT_EQ(bodies.load(), 1000);
  for (int i = 0; i < 1000; ++i) {
    const auto& o = *outcomes[i];
    ASSERT_EQ(o.settle_count, 1) << i;
    if (i % 7 == 0) {
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.text, "odd " + std::to_string(i));
    } else {
      EXPECT_TRUE(o.ok);
      EXPECT_EQ(o.text, std::to_string(i));
    }
  }
  EXPECT_EQ(body_threads.count(dispatching), 0u);
  EXPECT_FALSE(body_threads.empty());
}

// The page's calls may reach the dispatcher from more than one thread at a
// time: each call is still started once and answered once, with its own
// result, also while the runners come and go between the bursts.
TEST_F(DispatcherTest, CallsDispatchedFromSeveralThreadsAtOnceEachSettleOnce) {
  table.add(
      "echo_i", returns<json::Value>(),
      [](std::int64_t i) -> rt::Task<Reply> {
        if (i % 5 == 0) co_await rt::sleep_for(std::chrono::microseconds(20));
        co_return i;
      },
      args::sent<std::int64_t>("i"));
  constexpr int kThreads = 4;
  constexpr int kCalls = 400;  // per thread
  std::vector<std::vector<std::shared_ptr<CallOutcome>>> outcomes(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      for (int k = 0; k < kCalls; ++k) {
        const int i = t * kCalls + k;
        outcomes[t].push_back(shell.invoke("echo_i", "{\"i\":" + std::to_string(i) + "}"));
        // Gaps now and then, around the time a runner waits for more calls,
        // so that pushes meet runners leaving as well as running.
        if (k % 50 == 49)
          for (auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10 * (k % 7));
               std::chrono::steady_clock::now() < until;) {
          }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kCalls; ++k) ASSERT_TRUE(shell.wait(outcomes[t][k])) << t << " " << k;
  runtime.shutdown();  // nothing can settle late
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kCalls; ++k) {
      const auto& o = *outcomes[t][k];
      ASSERT_EQ(o.settle_count, 1) << t << " " << k;
      EXPECT_TRUE(o.ok) << o.text;
      EXPECT_EQ(o.text, std::to_string(t * kCalls + k));
    }
  }
}

// Calls are started in the order they came: on a pool of one thread, one
// after the other, the first dispatched first, across several runner turns.
TEST(DispatcherOrder, CallsStartInTheOrderTheyWereDispatched) {
  FakeShell sh;
  sh.add_window("main");
  CommandTable t;
  std::mutex mu;
  std::vector<std::int64_t> started;
  t.add(
      "note", returns<json::Value>(),
      [&](std::int64_t i) -> Reply {
        std::lock_guard lock(mu);
        started.push_back(i);
        return nullptr;
      },
      args::sent<std::int64_t>("i"));
  rt::Runtime rt{1, 1};
  Dispatcher d{t, rt};
  shell::Builder b;
  b.invoke = d.handler();
  sh.install(b);
  // The first call holds the only worker until the rest are queued, so the
  // runner finds them all waiting.
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  t.add("gate", returns<std::nullptr_t>(), [opened]() -> Reply {
    opened.wait();
    return nullptr;
  });
  std::vector<std::shared_ptr<CallOutcome>> outcomes{sh.invoke("gate")};
  constexpr int kCalls = 300;
  for (int i = 0; i < kCalls; ++i) outcomes.push_back(sh.invoke("note", "{\"i\":" + std::to_string(i) + "}"));
  open.set_value();
  for (auto& o : outcomes) ASSERT_TRUE(sh.wait(o));
  std::vector<std::int64_t> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[i] = i;
  std::lock_guard lock(mu);
  EXPECT_EQ(started, expected);
}

// Calls that arrive together still run as tasks of their own: a body that
// holds its worker until a later call of the same burst has run must not
// hold that call back.
TEST_F(DispatcherTest, ACallOfABurstNeverWaitsForAnotherCallsBody) {
  // Every worker is kept busy first, so that the burst below is queued whole
  // and taken in one go when they come free.
  std::promise<void> open_gates;
  std::shared_future<void> gates = open_gates.get_future().share();
  std::atomic<int> at_gate{0};
  table.add("gate", returns<std::nullptr_t>(), [gates, &at_gate]() -> Reply {
    ++at_gate;
    gates.wait();
    return nullptr;
  });
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  table.add("hold", returns<std::string>(), [release]() -> Reply {
    // Blocks the worker thread itself (no suspension), as a slow body would.
    bool freed = release.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    return freed ? Reply("freed") : Reply::error("held back");
  });
  table.add("free", returns<std::nullptr_t>(), [&released]() -> Reply {
    released.set_value();
    return nullptr;
  });
  std::vector<std::shared_ptr<CallOutcome>> outcomes;
  for (unsigned i = 0; i < runtime.worker_count(); ++i) outcomes.push_back(shell.invoke("gate"));
  for (int i = 0; i < 500 && at_gate.load() < static_cast<int>(runtime.worker_count()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(at_gate.load(), static_cast<int>(runtime.worker_count()));
  auto hold = shell.invoke("hold");
  auto freer = shell.invoke("free");
  open_gates.set_value();
  for (auto& o : outcomes) ASSERT_TRUE(shell.wait(o));
  ASSERT_TRUE(shell.wait(hold));
  ASSERT_TRUE(shell.wait(freer));
  EXPECT_TRUE(hold->ok) << hold->text;
  EXPECT_EQ(hold->text, "\"freed\"");
  EXPECT_TRUE(freer->ok) << freer->text;
}

// Calls that come one by one, with short gaps, meet runners in every state:
// running a body, waiting a moment for more, signing off. A call that
// blocks its worker until the next call has run must never hold it back.
TEST_F(DispatcherTest, ACallThatFollowsABlockingOneIsNeverHeldBehindIt) {
  constexpr int kRounds = 40;
  std::vector<std::promise<void>> freed(kRounds);
  std::vector<std::shared_future<void>> waits;
  for (auto& p : freed) waits.push_back(p.get_future().share());
  table.add(
      "hold", returns<std::string>(),
      [&waits](std::int64_t i) -> Reply {
        bool ok = waits[static_cast<std::size_t>(i)].wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        return ok ? Reply("freed") : Reply::error("held back");
      },
      args::sent<std::int64_t>("i"));
  table.add(
      "free", returns<std::nullptr_t>(),
      [&freed](std::int64_t i) -> Reply {
        freed[static_cast<std::size_t>(i)].set_value();
        return nullptr;
      },
      args::sent<std::int64_t>("i"));
  // Gaps around the time a runner waits for more calls before it signs off.
  const std::chrono::microseconds gaps[] = {std::chrono::microseconds(0), std::chrono::microseconds(5),
                                            std::chrono::microseconds(15), std::chrono::microseconds(40)};
  for (int i = 0; i < kRounds; ++i) {
    const auto gap = gaps[i % 4];
    SCOPED_TRACE("round " + std::to_string(i));
    const std::string arg = "{\"i\":" + std::to_string(i) + "}";
    auto hold = shell.invoke("hold", arg);
    for (auto until = std::chrono::steady_clock::now() + gap; std::chrono::steady_clock::now() < until;) {
    }
    auto freer = shell.invoke("free", arg);
    ASSERT_TRUE(shell.wait(hold));
    ASSERT_TRUE(shell.wait(freer));
    EXPECT_EQ(hold->text, "\"freed\"");
    EXPECT_EQ(hold->settle_count, 1);
    EXPECT_TRUE(freer->ok) << freer->text;
  }
}

// A runner waits a moment for the next call of a burst, and the first calls
// of a burst wake the workers: once the calls have settled and that moment
// is over, the pool sleeps and the process uses no CPU, for any shape of
// burst.
TEST_F(DispatcherTest, APoolLeftIdleAfterABurstUsesNoCpu) {
  auto cpu_now = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  struct Burst {
    int calls;
    std::chrono::microseconds gap;  // between two calls
  };
  for (const Burst burst : {Burst{1, {}}, Burst{3, {}}, Burst{2000, {}}, Burst{200, std::chrono::microseconds(10)}}) {
    SCOPED_TRACE(std::to_string(burst.calls) + " calls, " + std::to_string(burst.gap.count()) + " us apart");
    std::vector<std::shared_ptr<CallOutcome>> outcomes;
    for (int i = 0; i < burst.calls; ++i) {
      outcomes.push_back(shell.invoke("text_result", R"({"ok":true})"));
      for (auto until = std::chrono::steady_clock::now() + burst.gap; std::chrono::steady_clock::now() < until;) {
      }
    }
    for (auto& o : outcomes) ASSERT_TRUE(shell.wait(o));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before = cpu_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A worker that kept looking would have used the whole 200 ms.
    EXPECT_LT(cpu_now() - before, std::chrono::milliseconds(40));
  }
}

TEST_F(DispatcherTest, CallsLostWhenTheRuntimeStopsAreRejectedNotLeftPending) {
  runtime.shutdown();
  auto o = shell.invoke("block_user", R"({"username":"a"})");
  // The task can never run; dropping it settles the call.
  ASSERT_TRUE(o->settled);
  EXPECT_FALSE(o->ok);
  EXPECT_EQ(o->text, "command block_user ended without a result");
}

// A result that is one string reaches a caller that takes strings as that
// string's own text, never escaped on the way, whichever way the command
// built it; a caller that takes JSON only gets the JSON of the same value.
TEST_F(DispatcherTest, AStringResultCrossesAsItsOwnTextAndAnyOtherAsJson) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"q\" b\\ s/ \b\f\n\r\t", R"("q\" b\\ s/ \b\f\n\r\t")"},
      {std::string("\0\x1f", 2) + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\"\\u0000\\u001f\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xEF\xBB\xBFx", "\"\xEF\xBB\xBFx\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string at = std::to_string(n++);
    table.add("as_std_string" + at, returns<std::string>(), [t = c.text]() { return t; });
    table.add("as_value" + at, returns<std::string>(), [t = c.text]() { return json::Value(t); });
    table.add("as_result" + at, returns<std::string>(), [t = c.text]() -> shell::Result<std::string> { return t; });
    for (const std::string& name : {"as_std_string" + at, "as_value" + at, "as_result" + at}) {
      struct Got {
        bool as_string = false;
        bool ok = false;
        std::string text;
      };
      std::promise<Got> done;
      Invocation inv;
      inv.command = name;
      inv.payload = "{}";
      inv.window_label = "main";
      inv.responder = Responder(
          name,
          [&done](bool ok, std::string text) {
            done.set_value({false, ok, std::move(text)});
          },
          [&done](std::string text) {
            done.set_value({true, true, std::move(text)});
          });
      ASSERT_TRUE(dispatcher.dispatch(shell, inv));
      const Got got = done.get_future().get();
      EXPECT_TRUE(got.ok && got.as_string) << name << " " << c.json;
      EXPECT_EQ(got.text, c.text) << name << " " << c.json;
      // The fake shell's callers take JSON only.
      EXPECT_EQ(call(name, "{}").text, c.json) << name;
    }
  }
  // Anything else is its JSON text, to both kinds of caller.
  std::promise<std::string> done;
  Invocation inv;
  inv.command = "optional_result";
  inv.payload = R"({"some":true})";
  inv.window_label = "main";
  inv.responder = Responder(
      "optional_result", [&done](bool, std::string text) { done.set_value(text); },
      [&done](std::string text) { done.set_value("as a string: " + text); });
  ASSERT_TRUE(dispatcher.dispatch(shell, inv));
  EXPECT_EQ(done.get_future().get(), R"("value")");
}

TEST(CommandTable, RegistrationIsExactAndSingle) {
  CommandTable t;
  t.add("a", returns<std::nullptr_t>(), [] { return nullptr; });
  EXPECT_THROW(t.add("a", returns<std::nullptr_t>(), [] { return nullptr; }), std::logic_error);
  EXPECT_TRUE(t.contains("a"));
  EXPECT_FALSE(t.contains("A"));
  EXPECT_FALSE(t.contains("a "));
}

// What the page's declaration of the wire is written from: every command of
// the list declares its result, and its keys as the page sends them.
TEST(CommandTable, EveryCommandDeclaresItsKeysAndResult) {
  const CommandTable t = build_command_table();
  for (auto name : kCommandNames) {
    const Command* c = t.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_TRUE(c->result.shape || !c->result.form.empty()) << name;
    for (const ArgDecl& a : c->args) EXPECT_FALSE(a.key.empty()) << name;
  }
  auto keys = [&](std::string_view name) {
    std::string out;
    for (const ArgDecl& a : t.find(name)->args)
      out += std::string(a.key) + (a.read ? "" : "(unread)") + (a.optional ? "?" : "") + " ";
    return out;
  };
  // Supplied arguments (state, appHandle, window) are not the page's keys.
  EXPECT_EQ(keys("launch_game"), "gamePath launchParameters ");
  EXPECT_EQ(keys("close_splashscreen"), "");
  EXPECT_EQ(keys("get_conversation"), "friendId limit? offset? ");
  EXPECT_EQ(keys("block_user"), "username userId(unread)? ");
  EXPECT_EQ(keys("deploy_build"), "buildId sourcePath manifest ftpCreds oldManifest? ");
  EXPECT_EQ(t.find("load_settings")->result.shape, &json::shape_of<AppSettings>);
  EXPECT_EQ(t.find("get_ftp_credentials")->result.form, "never");
}

TEST(CommandTable, ReportsWhichCommandsNoModuleRegistersYet) {
  CommandTable t = build_command_table();
  std::vector<std::string> missing;
  for (auto n : kCommandNames)
    if (!t.contains(n)) missing.emplace_back(n);
  for (const auto& n : t.names()) EXPECT_TRUE(is_command_name(n)) << n;
  std::string list;
  for (const auto& n : missing) list += " " + n;
  std::printf("[commands] %zu of %zu registered; not yet registered (%zu):%s\n", t.size(), kCommandNames.size(),
              missing.size(), list.c_str());
  EXPECT_TRUE(t.contains("update_splash_progress"));
  EXPECT_TRUE(t.contains("close_splashscreen"));
}
