// The native friends WebSocket against the devserver's /ws/friends: the two
// frames byte for byte, every JSON text frame as one "friend-update", one
// connection at a time, and a new one after the server closed the old.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "state/config.hpp"
#include "commands/auth/launcher_fixture.hpp"
#include "json/json.hpp"
#include "support/devserver_fixture.hpp"

namespace vyr {
namespace {

using test_support::AccountsLauncher;
using test_support::DevServer;
using test_support::DevServerOptions;

// The tests lean on these ids and names: ann is 1 and bob is 2 in the expected payloads, and each
// password is the username plus "-secret", which token_of() builds by hand.
constexpr const char* kSeed = R"([
  {"username":"ann","email":"ann@example.test","password":"ann-secret","battle_tag":"Ann#1234","id":1},
  {"username":"bob","email":"bob@example.test","password":"bob-secret","battle_tag":"Bob#42","id":2},
  {"username":"cid","email":"cid@example.test","password":"cid-secret","id":3}
])";

// EXPECT does not leave the function, so text that is not JSON marks the test failed and a default
// value goes back to the caller.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Keys other than these two read as unset, so the launcher under test talks to the given devserver
// and uses its CA file for the https address.
shell::AppConfig config_for(const std::string& backend) {
  return *app::build_app_config([backend](const std::string& k) -> std::optional<std::string> {
    if (k == "VYR_BACKEND_URL") return backend;
    if (k == "VYR_CA_FILE") return DevServer::ca_file();
    return std::nullopt;
  });
}

// Polls about 10 seconds at most (500 times 20 ms), with a last look after the final sleep. Frames
// and events arrive on their own time, so the tests wait for a state and do not sleep a fixed
// while.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class FriendSocket : public ::testing::Test {
 protected:
  // The server member is declared before the launcher and so is built first; config_for() needs
  // its address here. Destruction runs the other way, launcher first.
  FriendSocket()
      : server(DevServerOptions{.accounts = kSeed}), l(app::default_setup_hooks(), config_for(server.https_url())) {
    // The session is written straight into the state with a real token, so no launcher login
    // command takes part.
    ann = token_of("ann");
    *l.state()->auth_context->lock_blocking() = app::AuthContext{"ann", ann, 1};
  }
  std::string token_of(const std::string& who) {
    auto r = server.raw_request("POST", "/api/auth/login",
                                R"({"username":")" + who + R"(","password":")" + who + R"(-secret"})");
    return parse(r.body)["data"]["token"].as_string();
  }
  DevServer::Reply as(const std::string& who, const std::string& method, const std::string& path,
                      const std::string& body = "") {
    // Logs in afresh for each request. The token kept in ann has to stay valid across these later
    // logins, since the socket uses it.
    return server.raw_request(method, path, body, {"Authorization: Bearer " + token_of(who)});
  }
  json::Value channel() { return parse(server.control("GET", "/__control/friends-socket").body); }
  std::vector<std::string> frames() {
    std::vector<std::string> out;
    // Holds the parsed document in a named value while the loop below walks into it.
    const json::Value c = channel();
    for (const auto& f : c["frames"].as_array()) out.push_back(f.as_string());
    return out;
  }
  // The payloads of "friend-update", as the page would receive them.
  std::vector<std::string> updates() {
    std::vector<std::string> out;
    // Events pile up over the whole test, so the expected counts below include the earlier ones.
    for (const auto& e : l.shell.events())
      if (e.name == "friend-update") out.push_back(e.payload);
    return out;
  }
  void push(const std::string& text) {
    // The text travels as a JSON string, so quotes inside it are escaped and the frame carries
    // exactly the given characters.
    auto r = server.control("POST", "/__control/friends-socket/send",
                            json::write_compact(json::Value::object({{"text", text}})));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  bool connected() { return *l.state()->friend_socket_connected->lock_blocking(); }

  DevServer server;
  AccountsLauncher l;
  std::string ann;
};

TEST_F(FriendSocket, AuthAndSubscribeFramesThenEveryJsonTextFrameAsAnEvent) {
  // Makes ann and bob friends before the socket opens, so bob's later status change concerns her
  // and this set-up adds no event to the counts.
  ASSERT_EQ(as("bob", "POST", "/api/friends/requests", R"({"to_username":"ann"})").status, 201);
  auto pending = parse(as("ann", "GET", "/api/friends/requests").body);
  const std::string id = pending["data"].as_array().at(0)["request"]["id"].as_string();
  ASSERT_EQ(as("ann", "POST", "/api/friends/request/" + id + "/respond", R"({"action":"Accept"})").status, 200);

  // The name differs from the session's and holds quotes: the auth frame must take it from the
  // argument, escaped, and the token from the session.
  auto r = l.call("connect_to_friend_websocket", R"({"username":"Ann \"A\""})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  EXPECT_TRUE(connected());
  // The call can return before the server has noted both frames, hence the wait.
  ASSERT_TRUE(wait_for([&] { return frames().size() == 2; })) << json::write_compact(channel());
  EXPECT_EQ(frames(), (std::vector<std::string>{
                          R"({"token":")" + ann + R"(","type":"auth","username":"Ann \"A\""})",
                          R"({"topics":["friend_status","friend_requests"],"type":"subscribe"})",
                      }));
  ASSERT_TRUE(wait_for([&] { return updates().size() == 1; }));
  EXPECT_EQ(updates()[0], R"({"type":"auth_success"})");

  // Any JSON value is passed on; a frame that is not JSON is dropped.
  for (const char* text : {"42", "hello", R"({"b":1,"a":[true,null]})", R"("text")", "null"}) push(text);
  // Five texts were pushed and "hello" is dropped, so four join the auth_success: 5. Three valid
  // texts follow "hello", which shows that a bad frame does not end the reader.
  ASSERT_TRUE(wait_for([&] { return updates().size() == 5; })) << updates().size();
  const auto seen = updates();
  // Skips auth_success. The object pushed as b, a comes out as a, b: the payload is parsed and
  // written again, not copied.
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()),
            (std::vector<std::string>{"42", R"({"a":[true,null],"b":1})", R"("text")", "null"}));

  // What the backend publishes for ann arrives the same way.
  ASSERT_EQ(as("bob", "PUT", "/api/friends/status", R"({"status":"away"})").status, 200);
  ASSERT_EQ(as("cid", "POST", "/api/friends/requests", R"({"to_username":"ann","message":"hi"})").status, 201);
  // The 5 from before plus one status change and one friend request; the indexes 5 and 6 follow
  // the order of the two calls above.
  ASSERT_TRUE(wait_for([&] { return updates().size() == 7; })) << updates().size();
  auto status = parse(updates()[5]);
  EXPECT_EQ(status["event_type"], json::Value("FriendStatusChange"));
  EXPECT_EQ(json::write_compact(status["data"]), R"({"status":"away","status_message":null,"user_id":2})");
  auto request = parse(updates()[6]);
  EXPECT_EQ(request["event_type"], json::Value("NewFriendRequest"));
  EXPECT_EQ(request["data"]["request"]["from_username"], json::Value("cid"));
  EXPECT_EQ(request["data"]["request"]["message"], json::Value("hi"));
}

TEST_F(FriendSocket, OneConnectionUntilTheServerClosesItThenANewOne) {
  ASSERT_TRUE(l.call("connect_to_friend_websocket", R"({"username":"ann"})").ok);
  // With the flag set the command succeeds without dialling, so the frame count stays at 2.
  auto again = l.call("connect_to_friend_websocket", R"({"username":"ann"})");
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.text, "null");
  ASSERT_TRUE(wait_for([&] { return frames().size() == 2; }));
  EXPECT_EQ(channel()["connections"], json::Value(1)) << "no second connection";

  ::testing::internal::CaptureStdout();
  ASSERT_EQ(server.control("POST", "/__control/friends-socket/close").status, 200);
  const bool cleared = wait_for([&] { return !connected(); });
  // Taken before the assertion on cleared, so a timeout does not leave stdout captured. The reader
  // has to print its line before it clears the flag, or this text could be empty.
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(cleared) << "the flag stays set after the reader ended";
  EXPECT_EQ(out, "WebSocket connection closed\n");
  EXPECT_TRUE(updates().size() == 1) << "a close frame is no event";

  ASSERT_TRUE(l.call("connect_to_friend_websocket", R"({"username":"ann"})").ok);
  // The new connection sends its own auth and subscribe: 2 old frames plus 2. The connection count
  // also runs on, while live counts the open one.
  ASSERT_TRUE(wait_for([&] { return frames().size() == 4; }));
  EXPECT_EQ(channel()["connections"], json::Value(2));
  EXPECT_EQ(channel()["live"], json::Value(1));
}

TEST_F(FriendSocket, ARefusedTokenEndsTheReaderAndTheChannelCanComeBack) {
  // A token the server did not issue: it answers auth_error and closes.
  *l.state()->auth_context->lock_blocking() = app::AuthContext{"ann", "forged.token.value", 1};
  l.capture = false;  // this test reads what the reader prints itself
  ::testing::internal::CaptureStdout();
  // Capture starts before the call because the refusal may arrive while it is still running.
  // Results are kept in plain bools and asserted once stdout is restored.
  const bool ok = l.call("connect_to_friend_websocket", R"({"username":"ann"})").ok;
  const bool cleared = wait_for([&] { return !connected(); });
  std::string out = ::testing::internal::GetCapturedStdout();
  l.capture = true;
  // The connect itself succeeds; the refusal comes later, as a frame on the open socket.
  ASSERT_TRUE(ok);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(out, "WebSocket connection closed\n");
  ASSERT_EQ(updates().size(), 1u);
  EXPECT_EQ(parse(updates()[0])["type"], json::Value("auth_error"));

  *l.state()->auth_context->lock_blocking() = app::AuthContext{"ann", ann, 1};
  ASSERT_TRUE(l.call("connect_to_friend_websocket", R"({"username":"ann"})").ok);
  ASSERT_TRUE(wait_for([&] { return updates().size() == 2; }));
  EXPECT_EQ(updates()[1], R"({"type":"auth_success"})");
}

TEST_F(FriendSocket, AnUnreachableChannelLeavesTheFlagSoTheNextCallTries) {
  // The address is changed on the running service, so the command must read it at each call;
  // restoring it below is enough for the next try to succeed.
  l.state()->auth_service->base_url = "https://127.0.0.1:1";
  auto r = l.call("connect_to_friend_websocket", R"({"username":"ann"})");
  EXPECT_FALSE(r.ok);
  // A find that may match only at position 0 is a starts-with test; the rest is the transport's
  // own wording.
  EXPECT_EQ(r.text.rfind("Failed to connect to WebSocket: ", 0), 0u) << r.text;
  EXPECT_FALSE(connected());
  l.state()->auth_service->base_url = server.https_url();
  EXPECT_TRUE(l.call("connect_to_friend_websocket", R"({"username":"ann"})").ok);
  EXPECT_TRUE(connected());
}

}  // namespace
}  // namespace vyr
