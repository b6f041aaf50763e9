// The social commands against the devserver: every request as the server
// recorded it, the status texts of each command, the refusals that send
// nothing, an unreachable backend and one that stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/config.hpp"
#include "commands/auth/launcher_fixture.hpp"
#include "json/json.hpp"
#include "support/closed_port.hpp"
#include "support/devserver_fixture.hpp"

namespace vyr {
namespace {

using test_support::AccountsLauncher;
using test_support::closed_base;
using test_support::DevServer;
using test_support::DevServerOptions;

// Ids, names and battle tags reappear in the expected requests and results below, so a change here
// has to be made there too. Each password is the username plus "-secret", as token_of() assumes.
constexpr const char* kSeed = R"([
  {"username":"ann","email":"ann@example.test","password":"ann-secret","battle_tag":"Ann#1234","id":1},
  {"username":"bob","email":"bob@example.test","password":"bob-secret","battle_tag":"Bob#42","id":2},
  {"username":"cid","email":"cid@example.test","password":"cid-secret","battle_tag":"Cid#7","id":3},
  {"username":"dan","email":"dan@example.test","password":"dan-secret","battle_tag":"Dan#99","id":4}
])";

// A parse failure is reported with the text itself and yields a default value, so the checks after
// it still run.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}
// A missing entry gives a shared null instead of an out-of-range access, so a short or wrong reply
// shows up as a failed comparison. The null is static because a reference to it is returned.
const json::Value& at(const json::Value& v, std::size_t i) {
  static const json::Value none;
  return v.is_array() && i < v.as_array().size() ? v.as_array()[i] : none;
}
// Gives the string quoted and escaped, ready to be pasted into hand-written JSON such as the
// command arguments and fault rules.
std::string jstr(const std::string& s) { return json::write_compact(json::Value(s)); }

// Answers two settings and leaves the others unset, so the backend address alone decides whether a
// test talks to the devserver or to a closed port.
shell::AppConfig config_for(const std::string& backend) {
  return *app::build_app_config([backend](const std::string& k) -> std::optional<std::string> {
    if (k == "VYR_BACKEND_URL") return backend;
    if (k == "VYR_CA_FILE") return DevServer::ca_file();
    return std::nullopt;
  });
}

// A token of the devserver for one of the seed accounts.
std::string token_of(DevServer& s, const std::string& who) {
  // The name is pasted in without escaping, which is fine for the plain names of the seed
  // accounts. The request goes around the launcher, so no command under test is involved.
  auto r =
      s.raw_request("POST", "/api/auth/login", R"({"username":")" + who + R"(","password":")" + who + R"(-secret"})");
  return parse(r.body)["data"]["token"].as_string();
}

// One command as the page sends it, with what the server must have seen.
struct Sent {
  std::string command;
  std::string args;
  std::string method;
  std::string target;  // path and query as sent
  // Compared character by character with what the server recorded, so key order and explicit nulls
  // count. Empty means the request carried no body.
  std::string body;
  bool json_type;      // Content-Type: application/json (else none at all)
  std::string result;  // the JSON result; empty: checked by `check`
  // Used only when result is empty. With both empty the outcome of the command is not looked at,
  // just the request it sent, as for the made-up message id a/b.
  std::function<void(const json::Value&)> check = nullptr;
};

class Social : public ::testing::Test {
 protected:
  // The launcher's configuration needs the server's address, so server must stay declared before
  // l. The test user ann is signed in with a token the devserver really issued and her seed id 1.
  Social()
      : server(DevServerOptions{.accounts = kSeed}), l(app::default_setup_hooks(), config_for(server.https_url())) {
    ann = token_of(server, "ann");
    sign_in("ann", ann, 1);
  }
  // Replaces the session in the state directly and checks nothing, which lets the tests below put
  // in empty or malformed tokens.
  void sign_in(const std::string& name, const std::string& token, std::uint32_t id) {
    *l.state()->auth_context->lock_blocking() = app::AuthContext{name, token, id};
  }
  // Acts as another user by plain HTTP, to prepare server state. It logs in first, so one call
  // here makes two requests.
  DevServer::Reply as(const std::string& who, const std::string& method, const std::string& path,
                      const std::string& body = "") {
    return server.raw_request(method, path, body, {"Authorization: Bearer " + token_of(server, who)});
  }
  json::Value recorded() { return parse(server.requests())["requests"]; }
  void forget_requests() { server.control("DELETE", "/__control/requests"); }
  void fault(const std::string& path, const std::string& rule) {
    // The rule is a run of JSON members without braces. For path /api/friends and rule
    // "status":404,"body":"gone" the server gets
    // {"path":"/api/friends","status":404,"body":"gone"}.
    server.set_faults(R"({"path":)" + jstr(path) + "," + rule + "}");
  }

  DevServer server;
  AccountsLauncher l;
  std::string ann;
};

TEST_F(Social, EachRequestAsTheBackendRecordsIt) {
  // bob is ann's friend and wrote to her; cid asked her to be friends.
  ASSERT_EQ(as("bob", "POST", "/api/friends/requests", R"({"to_username":"ann"})").status, 201);
  // Request ids are given out by the server, so they are read back from ann's list. Bob's request
  // is the only one there at this point.
  std::string bob_request =
      at(parse(as("ann", "GET", "/api/friends/requests").body)["data"], 0)["request"]["id"].as_string();
  ASSERT_EQ(as("ann", "POST", "/api/friends/request/" + bob_request + "/respond", R"({"action":"Accept"})").status,
            200);
  // Sent after bob's request was accepted and has left the pending list, so cid's request is again
  // the entry at index 0.
  ASSERT_EQ(as("cid", "POST", "/api/friends/requests", R"({"to_username":"ann","message":"hello"})").status, 201);
  std::string cid_request =
      at(parse(as("ann", "GET", "/api/friends/requests").body)["data"], 0)["request"]["id"].as_string();
  // Kept for two cases below: the conversation must start with this message, and mark_as_read
  // needs a real id.
  auto m = parse(as("bob", "POST", "/api/messages/send", R"({"recipient_id":1,"content":"m0"})").body);
  const std::string bob_message = m["data"]["id"].as_string();

  // The order of the cases matters, as each one works on the state left by those before. The
  // conversation has two messages because send_message ran earlier, the search for "b" reports bob
  // as a friend because remove_friend comes later, and each get_user_status reads the status set
  // just above it. The status words differ by direction: InGame is sent as in-game and read back
  // as ingame, Busy is sent as dnd and read back as busy.
  const std::vector<Sent> cases = {
      {"get_friends", "{}", "GET", "/api/friends", "", false,
       R"([{"id":"2","username":"bob","battle_tag":"Bob#42","status":"offline","last_seen":null,"is_online":false}])"},
      {"get_friend_requests", "{}", "GET", "/api/friends/requests", "", false, "",
       [&](const json::Value& v) {
         // Only cid's request is pending; the accepted one from bob must not be listed. The
         // assertion leaves just this lambda, and the loop then goes on to check the request.
         ASSERT_EQ(v.size(), 1u);
         // Writing the parsed object again puts its keys in alphabetical order, so created_at
         // leads. The check wants a string there and does not pin the time.
         EXPECT_EQ(json::write_compact(at(v, 0)).rfind(R"({"created_at":")", 0), 0u);
         EXPECT_EQ(at(v, 0)["id"], json::Value(cid_request));
         EXPECT_EQ(at(v, 0)["from_username"], json::Value("cid"));
         EXPECT_EQ(at(v, 0)["to_username"], json::Value("ann"));
         EXPECT_EQ(at(v, 0)["message"], json::Value("hello"));
         EXPECT_EQ(at(v, 0)["status"], json::Value("Pending"));
       }},
      {"respond_to_friend_request", R"({"request":{"request_id":)" + jstr(cid_request) + R"(,"action":"ACCEPT"}})",
       "POST", "/api/friends/request/" + cid_request + "/respond",
       R"({"request_id":)" + jstr(cid_request) + R"(,"action":"Accept"})", true,
       R"("Friend request accept successfully")"},
      {"send_friend_request", R"({"request":{"to_username":"Dan#99"}})", "POST", "/api/friends/requests",
       R"({"to_username":"Dan#99","message":null})", true, R"("Friend request sent successfully")"},
      {"update_user_status", R"({"request":{"status":"InGame"}})", "PUT", "/api/friends/status",
       R"({"status":"in-game","status_message":null})", true, R"("Status updated successfully")"},
      {"get_user_status", "{}", "GET", "/api/users/profile", "", false, R"({"status":"ingame","status_message":null})"},
      {"update_user_status", R"({"request":{"status":"Busy","status_message":"raid"}})", "PUT", "/api/friends/status",
       R"({"status":"dnd","status_message":"raid"})", true, R"("Status updated successfully")"},
      {"get_user_status", "{}", "GET", "/api/users/profile", "", false, R"({"status":"busy","status_message":"raid"})"},
      {"broadcast_login_status", "{}", "POST", "/api/friends/broadcast-login", "", true,
       R"("Login status broadcasted successfully")"},
      {"send_message", R"({"request":{"recipient_id":2,"content":" hi ","message_type":"TEXT"}})", "POST",
       "/api/messages/send", R"({"recipient_id":2,"content":" hi ","message_type":"Text"})", true,
       R"("Message sent successfully")"},
      {"get_conversation", R"({"friendId":2,"limit":50,"offset":0})", "GET",
       "/api/messages/conversation/2?limit=50&offset=0", "", true, "",
       [&](const json::Value& v) {
         // Bob's m0 from the set-up, then the " hi " sent by the send_message case above, oldest
         // first.
         ASSERT_EQ(v.size(), 2u);
         EXPECT_EQ(at(v, 0)["id"], json::Value(bob_message));
         // The fields named from_username and to_username carry the numeric account ids as text
         // here: 2 is bob, 1 is ann.
         EXPECT_EQ(at(v, 0)["from_username"], json::Value("2"));
         EXPECT_EQ(at(v, 0)["to_username"], json::Value("1"));
         // Holds because the mark_as_read case for this message comes later in the table.
         EXPECT_EQ(at(v, 0)["read"], json::Value(false));
         // The blanks around the text survive the trip, so the command does not trim what it
         // sends.
         EXPECT_EQ(at(v, 1)["content"], json::Value(" hi "));
       }},
      {"get_conversation", R"({"friendId":2})", "GET", "/api/messages/conversation/2", "", true, "",
       [](const json::Value& v) { EXPECT_EQ(v.size(), 2u); }},
      {"mark_as_read", R"({"messageId":)" + jstr(bob_message) + "}", "PUT", "/api/messages/" + bob_message + "/read",
       "", false, R"("Message marked as read")"},
      {"search_users_for_friends", R"({"username":"ann","query":"a b&c#d=e/"})", "GET",
       "/api/users/search?q=a%20b%26c%23d%3De%2F", "", false, "[]"},
      {"search_users_for_friends", R"({"query":""})", "GET", "/api/users/search?q=", "", false, "[]"},
      {"search_users_for_friends", R"({"query":"b"})", "GET", "/api/users/search?q=b", "", false,
       R"([{"username":"bob","battle_tag":"Bob#42","is_friend":true,"is_blocked":false}])"},
      {"block_user", R"({"username":"Dan#99","userId":4})", "POST", "/api/friends/block/Dan%2399", "", false,
       R"("User blocked successfully")"},
      {"remove_friend", R"({"username":"bob","friendId":"2"})", "DELETE", "/api/friends/2", "", false,
       R"("Friend removed successfully")"},
      {"mark_as_read", R"({"messageId":"a/b"})", "PUT", "/api/messages/a%2Fb/read", "", false, ""},
      {"remove_friend", R"({"friendId":".."})", "DELETE", "/api/friends/%2E%2E", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    // Drops the set-up traffic and the previous case, so the log afterwards holds this command's
    // request alone.
    forget_requests();
    auto r = l.call(c.command, c.args);
    // Three kinds of case: a fixed result text, a check on the parsed result, or neither. The last
    // kind is for ids the server does not know, where the escaping of the path is the point.
    if (!c.result.empty()) {
      EXPECT_TRUE(r.ok) << r.text;
      EXPECT_EQ(r.text, c.result);
    } else if (c.check) {
      ASSERT_TRUE(r.ok) << r.text;
      c.check(parse(r.text));
    }
    auto log = recorded();
    // Exactly one request: a retry or an extra lookup would fail here. It is an assertion because
    // the checks below read entry 0.
    ASSERT_EQ(log.size(), 1u) << json::write_compact(log);
    const json::Value& e = at(log, 0);
    EXPECT_EQ(e["method"], json::Value(c.method));
    // The target is compared in its escaped form. The query a b&c#d=e/ must arrive as
    // a%20b%26c%23d%3De%2F, and the friend id .. as %2E%2E, so that argument text cannot change
    // the shape of the path or the query.
    EXPECT_EQ(e["target"], json::Value(c.target));
    EXPECT_EQ(e["body"], json::Value(c.body));
    // Values are gathered into lists so that a header sent twice fails as well as a missing one.
    // Some requests without a body still carry the content type, get_conversation and
    // broadcast_login_status among them, which is why json_type is stated per case.
    std::vector<std::string> auth, type;
    for (const auto& h : e["headers"].as_array()) {
      if (at(h, 0).as_string() == "Authorization") auth.push_back(at(h, 1).as_string());
      if (at(h, 0).as_string() == "Content-Type") type.push_back(at(h, 1).as_string());
    }
    EXPECT_EQ(auth, std::vector<std::string>{"Bearer " + ann});
    EXPECT_EQ(type, c.json_type ? std::vector<std::string>{"application/json"} : std::vector<std::string>{});
  }
}

TEST_F(Social, StatusTextsOfEveryCommand) {
  // Each row replaces the backend's reply on one path and states what the command makes of it. For
  // the lists, data that is null or absent counts as empty. In the friends list the entry 7 is
  // skipped, while an entry whose profile is null stays and gets the default values. An account_id
  // of 42 becomes the text "42", but a friend request whose id is the number 5 ends up with an
  // empty id.
  struct Case {
    // The path has to be the one the command will request, without the query: the search is
    // matched by /api/users/search although it asks for ?q=a.
    std::string command, args, path;
    std::string rule;  // the fault knobs
    // Success does not follow from the status alone: a 200 can fail through its envelope or its
    // shape, and a 204 with no body is a success for the actions.
    bool ok;
    // Empty where only success or failure is checked. The texts differ by command for the same
    // status: a 429 has its own sentence when sending a message or a friend request, but falls
    // into "Unexpected error" when reading a conversation. A 400 on send_message also depends on
    // the body: "not friends" gets its own sentence, anything else follows "Invalid message: ".
    std::string text;  // the whole result or error text
  } cases[] = {
      // The list readers: status, envelope and its data.
      {"get_friends", "{}", "/api/friends", R"("status":404,"body":"gone")", false,
       "API returned status: 404 Not Found"},
      {"get_friends", "{}", "/api/friends", R"("status":599,"body":"")", false,
       "API returned status: 599 <unknown status code>"},
      {"get_friends", "{}", "/api/friends", R"("status":200,"body":"{\"success\":false,\"data\":[1]}")", false,
       "API request failed"},
      {"get_friends", "{}", "/api/friends", R"("status":200,"body":"{\"success\":false,\"error\":\"nope\"}")", false,
       "nope"},
      {"get_friends", "{}", "/api/friends", R"("status":200,"body":"{\"success\":true,\"data\":null}")", true, "[]"},
      {"get_friends", "{}", "/api/friends",
       R"("status":200,"body":"{\"success\":true,\"data\":[{\"profile\":{\"account_id\":42,\"status\":\"Away\"},\"is_online\":true},7,{\"profile\":null}]}")",
       true,
       R"([{"id":"42","username":"Unknown","battle_tag":null,"status":"away","last_seen":null,"is_online":true},)"
       R"({"id":"","username":"Unknown","battle_tag":null,"status":"offline","last_seen":null,"is_online":false}])"},
      {"get_friend_requests", "{}", "/api/friends/requests", R"("status":401,"body":"")", false,
       "API returned status: 401 Unauthorized"},
      {"get_friend_requests", "{}", "/api/friends/requests", R"("status":200,"body":"{\"success\":true}")", true, "[]"},
      {"get_friend_requests", "{}", "/api/friends/requests",
       R"("status":200,"body":"{\"success\":true,\"data\":[{\"request\":{\"id\":5,\"message\":\"x\"},\"from_profile\":{},\"message\":\"top\"},{\"request\":{}}]}")",
       true,
       R"([{"id":"","from_username":"Unknown","to_username":"Unknown","message":"x","created_at":"","status":"Pending"}])"},
      // send_friend_request's own table.
      {"send_friend_request", R"({"request":{"to_username":"dan"}})", "/api/friends/requests",
       R"("status":400,"body":"bad tag")", false, "Invalid request: bad tag"},
      {"send_friend_request", R"({"request":{"to_username":"dan"}})", "/api/friends/requests",
       R"("status":401,"body":"x")", false, "Authentication failed. Please log in again."},
      {"send_friend_request", R"({"request":{"to_username":"dan"}})", "/api/friends/requests",
       R"("status":403,"body":"x")", false, "Permission denied. You may be blocked by this user."},
      {"send_friend_request", R"({"request":{"to_username":"dan"}})", "/api/friends/requests",
       R"("status":404,"body":"x")", false, "User not found. Please check the username or battle tag."},
      {"send_friend_request", R"({"request":{"to_username":"dan"}})", "/api/friends/requests",
       R"("status":409,"body":"x")", false, "Friend request already exists or you are already friends."},
      {"send_friend_request", R"({"request":{"to_username":"dan"}})", "/api/friends/requests",
       R"("status":429,"body":"x")", false, "Too many requests. Please wait before sending another friend request."},
      {"send_friend_request", R"({"request":{"to_username":"dan"}})", "/api/friends/requests",
       R"("status":503,"body":"x")", false, "Server error. Please try again later."},
      {"send_friend_request", R"({"request":{"to_username":"dan"}})", "/api/friends/requests",
       R"("status":418,"body":"nope")", false, "Unexpected error (418 I'm a teapot): nope"},
      {"send_friend_request", R"({"request":{"to_username":"dan"}})", "/api/friends/requests",
       R"("status":204,"body":"")", true, R"("Friend request sent successfully")"},
      // The actions: the prefix and the reply body.
      {"respond_to_friend_request", R"({"request":{"request_id":"r1","action":"Ignore"}})",
       "/api/friends/request/r1/respond", R"("status":403,"body":"")", false, "Failed to respond to friend request: "},
      {"respond_to_friend_request", R"({"request":{"request_id":"r1","action":"Ignore"}})",
       "/api/friends/request/r1/respond", R"("status":200,"body":"")", true, R"("Friend request ignore successfully")"},
      {"remove_friend", R"({"friendId":"9"})", "/api/friends/9", R"("status":403,"body":"")", false,
       "Failed to remove friend: "},
      {"block_user", R"({"username":"x"})", "/api/friends/block/x", R"("status":500,"body":"down")", false,
       "Failed to block user: down"},
      {"update_user_status", R"({"request":{"status":"away"}})", "/api/friends/status", R"("status":400,"body":"bad")",
       false, "Failed to update status: bad"},
      {"broadcast_login_status", "{}", "/api/friends/broadcast-login", R"("status":502,"body":"later")", false,
       "Failed to broadcast login status: later"},
      {"broadcast_login_status", "{}", "/api/friends/broadcast-login", R"("status":204,"body":"")", true,
       R"("Login status broadcasted successfully")"},
      {"mark_as_read", R"({"messageId":"m1"})", "/api/messages/m1/read", R"("status":404,"body":"gone")", false,
       "Failed to mark message as read: gone"},
      // The own status.
      {"get_user_status", "{}", "/api/users/profile", R"("status":500,"body":"x")", false,
       "API returned status: 500 Internal Server Error"},
      {"get_user_status", "{}", "/api/users/profile", R"("status":200,"body":"{\"success\":false}")", false,
       "Failed to get user profile"},
      {"get_user_status", "{}", "/api/users/profile", R"("status":200,"body":"{\"data\":{}}")", false, ""},
      {"get_user_status", "{}", "/api/users/profile",
       R"("status":200,"body":"{\"success\":true,\"data\":{\"status\":\"DoNotDisturb\",\"status_message\":5}}")", true,
       R"({"status":"donotdisturb","status_message":null})"},
      {"get_user_status", "{}", "/api/users/profile", R"("status":200,"body":"{\"success\":true,\"data\":\"text\"}")",
       true, R"({"status":"offline","status_message":null})"},
      // send_message's table.
      {"send_message", R"({"request":{"recipient_id":2,"content":"x"}})", "/api/messages/send",
       R"("status":400,"body":"not friends")", false, "You can only send messages to friends"},
      {"send_message", R"({"request":{"recipient_id":2,"content":"x"}})", "/api/messages/send",
       R"("status":400,"body":"")", false, "Invalid message: "},
      {"send_message", R"({"request":{"recipient_id":2,"content":"x"}})", "/api/messages/send",
       R"("status":401,"body":"x")", false, "Authentication failed. Please log in again."},
      {"send_message", R"({"request":{"recipient_id":2,"content":"x"}})", "/api/messages/send",
       R"("status":403,"body":"x")", false, "Permission denied. You may be blocked by this user."},
      {"send_message", R"({"request":{"recipient_id":2,"content":"x"}})", "/api/messages/send",
       R"("status":404,"body":"x")", false, "Recipient not found or not in your friends list."},
      {"send_message", R"({"request":{"recipient_id":2,"content":"x"}})", "/api/messages/send",
       R"("status":429,"body":"x")", false, "Too many messages. Please wait before sending another message."},
      {"send_message", R"({"request":{"recipient_id":2,"content":"x"}})", "/api/messages/send",
       R"("status":500,"body":"x")", false, "Server error. Please try again later."},
      {"send_message", R"({"request":{"recipient_id":2,"content":"x"}})", "/api/messages/send",
       R"("status":418,"body":"tea")", false, "Unexpected error (418 I'm a teapot): tea"},
      // get_conversation's table.
      {"get_conversation", R"({"friendId":2})", "/api/messages/conversation/2", R"("status":400,"body":"b")", false,
       "Unexpected error (400 Bad Request): b"},
      {"get_conversation", R"({"friendId":2})", "/api/messages/conversation/2", R"("status":401,"body":"x")", false,
       "Authentication failed. Please log in again."},
      {"get_conversation", R"({"friendId":2})", "/api/messages/conversation/2", R"("status":403,"body":"x")", false,
       "Permission denied. You may not have access to this conversation."},
      {"get_conversation", R"({"friendId":2})", "/api/messages/conversation/2", R"("status":404,"body":"x")", false,
       "Conversation not found or user does not exist."},
      {"get_conversation", R"({"friendId":2})", "/api/messages/conversation/2", R"("status":429,"body":"slow")", false,
       "Unexpected error (429 Too Many Requests): slow"},
      {"get_conversation", R"({"friendId":2})", "/api/messages/conversation/2", R"("status":502,"body":"x")", false,
       "Server error. Please try again later."},
      {"get_conversation", R"({"friendId":2})", "/api/messages/conversation/2", R"("status":200,"body":"{}")", false,
       "Failed to parse conversation data"},
      {"get_conversation", R"({"friendId":2})", "/api/messages/conversation/2",
       R"("status":200,"body":"[{\"id\":\"m\",\"sender_id\":42,\"recipient_id\":1,\"content\":\"c\",\"message_type\":\"Text\",\"sent_at\":\"t\",\"read_at\":\"r\"}]")",
       true, R"([{"id":"m","from_username":"42","to_username":"1","content":"c","timestamp":"t","read":true}])"},
      // The search: a bare array; failures are failures.
      {"search_users_for_friends", R"({"query":"a"})", "/api/users/search", R"("status":401,"body":"")", false,
       "API returned status: 401 Unauthorized"},
      {"search_users_for_friends", R"({"query":"a"})", "/api/users/search",
       R"("status":200,"body":"[{\"username\":\"x\",\"is_friend\":true}]")", false, ""},
      {"search_users_for_friends", R"({"query":"a"})", "/api/users/search",
       R"("status":200,"body":"[{\"username\":\"x\",\"is_friend\":true,\"is_blocked\":false,\"extra\":1}]")", true,
       R"([{"username":"x","battle_tag":null,"is_friend":true,"is_blocked":false}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.rule);
    // Rules are removed before the next is set, so a row is answered by its own rule and not by
    // one left from an earlier row.
    server.clear_faults();
    fault(c.path, c.rule);
    auto r = l.call(c.command, c.args);
    // These are EXPECTs so that one wrong row does not hide the rows after it; the trace names the
    // command and its rule.
    EXPECT_EQ(r.ok, c.ok) << r.text;
    if (!c.text.empty()) {
      EXPECT_EQ(r.text, c.text);
    }
  }
  // The unreadable replies: the reader's own text after a fixed start, and a line.
  server.clear_faults();
  fault("/api/friends", R"("status":200,"body":"<html>")");
  // The body is not JSON at all. Only the start of the text is compared, because what follows is
  // the parser's own message.
  auto r = l.call("get_friends");
  EXPECT_EQ(r.text.rfind("Failed to parse response: ", 0), 0u) << r.text;
  // The printed line names the friends response while the returned text does not, so the two are
  // checked apart.
  EXPECT_EQ(l.out.rfind("Failed to parse friends response: ", 0), 0u) << l.out;
  // Valid JSON this time, but the entry lacks is_friend and is_blocked. One such entry fails the
  // whole search, unlike the friends list, which fills gaps with defaults.
  fault("/api/users/search", R"("status":200,"body":"[{\"username\":\"x\"}]")");
  r = l.call("search_users_for_friends", R"({"query":"a"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("Failed to parse search results: ", 0), 0u) << r.text;
  // Here the printed line is the returned error itself plus a line break.
  EXPECT_EQ(l.out, r.text + "\n");
}

// Every command with a valid argument, and its refusal texts.
struct Refusal {
  // The two texts expected from a command: one when there is no usable session, one when the token
  // holds a byte that is not allowed.
  std::string command, args, signed_out, bad_token;
};
// The arguments have to pass each command's own checks, since those run before the session is
// looked at and would answer with another text. Sending a friend request, sending a message and
// reading a conversation have a longer wording than the others.
const std::vector<Refusal> kRefusals = {
    {"get_friends", "{}", "Not logged in", "Invalid token format"},
    {"get_friend_requests", "{}", "Not logged in", "Invalid token format"},
    {"send_friend_request", R"({"request":{"to_username":"dan"}})", "Authentication required. Please log in first.",
     "Invalid authentication token format"},
    {"respond_to_friend_request", R"({"request":{"request_id":"r","action":"accept"}})", "Not logged in",
     "Invalid token format"},
    {"remove_friend", R"({"friendId":"2"})", "Not logged in", "Invalid token format"},
    {"block_user", R"({"username":"dan"})", "Not logged in", "Invalid token format"},
    {"update_user_status", R"({"request":{"status":"away"}})", "Not logged in", "Invalid token format"},
    {"get_user_status", "{}", "Not logged in", "Invalid token format"},
    {"broadcast_login_status", "{}", "Not logged in", "Invalid token format"},
    {"send_message", R"({"request":{"recipient_id":2,"content":"x"}})", "Authentication required. Please log in first.",
     "Invalid authentication token format"},
    {"get_conversation", R"({"friendId":2})", "Authentication required. Please log in first.",
     "Invalid authentication token format"},
    {"mark_as_read", R"({"messageId":"m"})", "Not logged in", "Invalid token format"},
    {"search_users_for_friends", R"({"query":"a"})", "Not logged in", "Invalid token format"},
    {"connect_to_friend_websocket", R"({"username":"ann"})", "Not logged in", "Invalid token format"},
};

TEST_F(Social, NoSessionAndBadTokensSendNothing) {
  // An empty token counts as signed out, not as malformed. The NUL row gives the length 7 (3 + 1 +
  // 3) because a string built from the literal alone would stop at the NUL. The escape row splits
  // its literal because the letters def are hex digits and would be read as part of \x1b.
  struct Session {
    std::string name;
    std::optional<std::string> token;  // none: nobody signed in
    // Picks the expected column of kRefusals: bad_token when set, signed_out otherwise.
    bool bad;
  } sessions[] = {{"nobody", std::nullopt, false},
                  {"empty token", "", false},
                  {"line break", "abc\ndef", true},
                  {"NUL", std::string("abc\0def", 7), true},
                  {"escape",
                   "abc\x1b"
                   "def",
                   true},
                  {"DEL", "abc\x7f", true}};
  // Clears what the set-up sent, so the zero checked after the loops speaks for the commands
  // alone.
  forget_requests();
  for (const auto& s : sessions) {
    // A session with an empty token and no session at all are different states, and both have to
    // be refused with the same text.
    if (s.token) sign_in("ann", *s.token, 1);
    else *l.state()->auth_context->lock_blocking() = std::nullopt;
    for (const auto& c : kRefusals) {
      SCOPED_TRACE(s.name + " " + c.command);
      auto r = l.call(c.command, c.args);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.text, s.bad ? c.bad_token : c.signed_out);
    }
  }
  // Checked once, after 6 sessions times 14 commands: none of the 84 calls may have reached the
  // server.
  EXPECT_EQ(recorded().size(), 0u);
  // The socket command is covered by the devserver's own count of friend connections.
  EXPECT_EQ(parse(server.control("GET", "/__control/friends-socket").body)["connections"], json::Value(0));
  // A tab and other bytes pass: the backend answers (401 for a token it did not issue).
  sign_in("ann", "abc\tdéf", 1);
  // Shows where the token check ends: a tab and the bytes of é are let through, so the answer now
  // comes from the backend and not from the launcher.
  EXPECT_EQ(l.call("get_friends").text, "API returned status: 401 Unauthorized");
}

TEST_F(Social, LocalChecksComeBeforeTheSession) {
  *l.state()->auth_context->lock_blocking() = std::nullopt;
  forget_requests();
  // With nobody signed in, input that passes the local checks ends in this text. It therefore
  // marks acceptance in the tables below, without a request being sent.
  const std::string kPasses = "Authentication required. Please log in first.";
  // Blank names include the wide space U+3000. A plain name may hold letters and digits of other
  // scripts, but after the # only 0 to 9 count. The name part before a # is held to less: " Name"
  // is refused for its blank, " Name#12" passes. The last row has two mistakes, a-b and a message
  // of 501 characters, and expects the message text, so the length of the message is checked
  // before the characters of the name.
  struct Case {
    std::string to_username;
    // Without a value the key is left out of the request altogether, which is a different input
    // from an empty message; both are accepted.
    std::optional<std::string> message;
    std::string text;
  } friend_cases[] = {
      {"   ", std::nullopt, "Username cannot be empty"},
      {"\u3000\t", std::nullopt, "Username cannot be empty"},
      {std::string(50, 'a'), std::nullopt, kPasses},
      {std::string(51, 'a'), std::nullopt, "Username too long (max 50 characters)"},
      {[] {
         std::string s;
         // 50 characters of two bytes each, 100 bytes in UTF-8. It passes, so the limit of 50
         // counts characters and not bytes.
         for (int i = 0; i < 50; ++i) s += "\u00e9";
         return s;
       }(),
       std::nullopt, kPasses},
      {[] {
         std::string s;
         // One character over the limit, with three bytes each. This has to give the length text,
         // not the one about allowed characters.
         for (int i = 0; i < 51; ++i) s += "\u4e2d";
         return s;
       }(),
       std::nullopt, "Username too long (max 50 characters)"},
      {" Name", std::nullopt, "Username can only contain letters, numbers, and underscores"},
      {" Name#12", std::nullopt, kPasses},
      {"Name#1234", std::nullopt, kPasses},
      {"Name#12a4", std::nullopt, "Battle tag number must contain only digits"},
      {"Name#", std::nullopt, "Invalid battle tag format. Use: Username#1234"},
      {"#1234", std::nullopt, "Invalid battle tag format. Use: Username#1234"},
      {"a#1#2", std::nullopt, "Invalid battle tag format. Use: Username#1234"},
      {"Name#\u0661\u0662", std::nullopt, "Battle tag number must contain only digits"},
      {"Name\u0661\u0662", std::nullopt, kPasses},
      {"J\u00f6rg_1", std::nullopt, kPasses},
      {"a-b", std::nullopt, "Username can only contain letters, numbers, and underscores"},
      {"a.b", std::nullopt, "Username can only contain letters, numbers, and underscores"},
      {"dan", std::string(500, 'm'), kPasses},
      {"dan", "", kPasses},
      {"a-b", std::string(501, 'm'), "Friend request message too long (max 500 characters)"},
  };
  for (const auto& c : friend_cases) {
    SCOPED_TRACE(c.to_username);
    // Built as a JSON value and not pasted together, so tabs and other special characters in the
    // names are escaped properly.
    json::Value req = json::Value::object({{"to_username", c.to_username}});
    if (c.message) req["message"] = *c.message;
    auto r = l.call("send_friend_request", json::write_compact(json::Value::object({{"request", req}})));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.text);
  }
  // The first two rows also carry a bad recipient and fix the order of the checks: empty content
  // first, then length, then recipient, and the session last.
  struct MessageCase {
    std::string content;
    // Zero and negative ids are both refused locally.
    int recipient;
    std::string text;
  } message_cases[] = {
      {" \t\n ", -5, "Message content cannot be empty"},
      {std::string(2001, 'x'), 0, "Message too long (max 2000 characters)"},
      {std::string(2000, 'x'), 2, kPasses},
      {[] {
         std::string s;
         // 2000 characters but 4000 bytes, again to show that characters are counted.
         for (int i = 0; i < 2000; ++i) s += "\u00e9";
         return s;
       }(),
       2, kPasses},
      {"hi", 0, "Invalid recipient ID"},
      {"hi", -5, "Invalid recipient ID"},
  };
  for (const auto& c : message_cases) {
    // Cuts the content to its first 10 bytes, so a failure does not print 2000 characters.
    SCOPED_TRACE(c.content.substr(0, 10));
    auto r = l.call("send_message",
                    json::write_compact(json::Value::object(
                        {{"request", json::Value::object({{"recipient_id", c.recipient}, {"content", c.content}})}})));
    EXPECT_EQ(r.text, c.text);
  }
  // The conversation reader has its own text for a bad id, and also gives it before it asks for a
  // session.
  EXPECT_EQ(l.call("get_conversation", R"({"friendId":0})").text, "Invalid friend ID");
  EXPECT_EQ(l.call("get_conversation", R"({"friendId":-3})").text, "Invalid friend ID");
  // Covers the three commands tried above: neither a refused nor an accepted input may have sent
  // anything.
  EXPECT_EQ(recorded().size(), 0u);
}

// Uses no Social fixture because no server is wanted. The session holds a made-up token, which is
// enough: it passes the format check, so each command gets as far as opening the connection.
TEST(SocialTransport, AClosedPortGivesEachCommandsTransportText) {
  AccountsLauncher l(app::default_setup_hooks(), config_for(closed_base()));
  *l.state()->auth_context->lock_blocking() = app::AuthContext{"ann", "token", 1};
  struct Case {
    // Compared as a beginning only. Where it ends in a colon and a space, the transport's own
    // reason follows, which this test leaves open.
    std::string command, args, start;
    std::string line_start;  // printed line, empty: none
  } cases[] = {
      {"get_friends", "{}", "Network error: ", "Failed to fetch friends: "},
      {"get_friend_requests", "{}", "Network error: ", "Failed to fetch friend requests: "},
      {"get_user_status", "{}", "Network error: ", "Failed to fetch user profile: "},
      {"send_friend_request", R"({"request":{"to_username":"dan"}})",
       "Cannot connect to server. Please check your internet connection.", ""},
      {"send_message", R"({"request":{"recipient_id":2,"content":"x"}})",
       "Cannot connect to server. Please check your internet connection.", ""},
      {"get_conversation", R"({"friendId":2})", "Cannot connect to server. Please check your internet connection.", ""},
      {"respond_to_friend_request", R"({"request":{"request_id":"r","action":"accept"}})",
       "Failed to respond to friend request: ", "Failed to respond to friend request: "},
      {"remove_friend", R"({"friendId":"2"})", "Failed to remove friend: ", "Failed to remove friend: "},
      {"block_user", R"({"username":"dan"})", "Failed to block user: ", "Failed to block user: "},
      {"update_user_status", R"({"request":{"status":"away"}})",
       "Failed to update status: ", "Failed to update status: "},
      {"broadcast_login_status", "{}", "Failed to broadcast login status: ", "Failed to broadcast login status: "},
      {"mark_as_read", R"({"messageId":"m"})", "Failed to mark message as read: ", "Failed to mark message as read: "},
      {"search_users_for_friends", R"({"query":"a"})", "Failed to search users: ", "Failed to search users: "},
      {"connect_to_friend_websocket", R"({"username":"ann"})", "Failed to connect to WebSocket: ", ""},
  };
  // Three groups come out of the table: the readers of friends, requests and profile return
  // "Network error: " but print a line naming the operation, the actions and the search use the
  // same start for both, and the remaining four print nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = l.call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind(c.start, 0), 0u) << r.text;
    // An empty line_start is a demand for silence, not a skipped check: the command must have
    // printed nothing.
    if (c.line_start.empty()) {
      EXPECT_EQ(l.out, "");
    } else {
      EXPECT_EQ(l.out.rfind(c.line_start, 0), 0u) << l.out;
    }
  }
  // A failed connect must not leave the flag set, or the next call would take the socket for
  // connected and return without trying.
  EXPECT_FALSE(*l.state()->friend_socket_connected->lock_blocking());
}

TEST_F(Social, AStalledBackendEndsInTheTimeoutText) {
  // Shortened on the running service so that four stalls in a row stay quick.
  l.state()->auth_service->request_timeout = std::chrono::milliseconds(1500);
  struct Case {
    // The first three commands turn a timeout into a sentence of their own. The friends list has
    // no separate text and reports it under "Network error: ", like the closed port.
    std::string command, args, path, start;
  } cases[] = {
      {"send_message", R"({"request":{"recipient_id":2,"content":"x"}})", "/api/messages/send",
       "Request timed out. Please check your internet connection and try again."},
      {"send_friend_request", R"({"request":{"to_username":"dan"}})", "/api/friends/requests",
       "Request timed out. Please check your internet connection and try again."},
      {"get_conversation", R"({"friendId":2})", "/api/messages/conversation/2",
       "Request timed out. Please check your internet connection and try again."},
      {"get_friends", "{}", "/api/friends", "Network error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    server.clear_faults();
    // Headers and a first byte, then nothing.
    fault(c.path, R"("stall_after_bytes":1)");
    // Measured with the steady clock, which does not jump when the system time is changed.
    auto started = std::chrono::steady_clock::now();
    auto r = l.call(c.command, c.args);
    // Ten times the 1.5 second timeout, so a slow machine does not fail the test. Since the reply
    // has already begun when it stalls, the limit must also cover reading the body, not just
    // connecting.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind(c.start, 0), 0u) << r.text;
  }
}

}  // namespace
}  // namespace vyr
