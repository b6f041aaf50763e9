// Sign-in, refresh and registration against the devserver: every reply
// shape and transport failure, the local fallback with its texts, and the
// session left as it was after each failure. A last test runs them in a
// child process and reads everything it printed for the secrets.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <map>

#include "commands/auth/launcher_fixture.hpp"
#include "json/json.hpp"
#include "support/closed_port.hpp"
#include "support/devserver_fixture.hpp"
#include "utils/encoding/encoding.hpp"

// Drives the account commands through an in-process launcher against a live local server,
// comparing the reply text, the printed lines and the stored session. Most tests share a fixture
// that starts the server first and then a launcher holding its address; a fault set for a path
// shapes what the server answers there. The session is the shared state: failure tests plant a
// known one before the call and read it back afterwards. The last test starts this same binary
// again with two extra environment variables, which route the child into a helper that makes the
// calls and writes the tokens to a side file for the parent to search for.
extern char** environ;

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test_support::AccountsLauncher;
using test_support::closed_base;
using test_support::DevServer;
using test_support::DevServerOptions;

// Shared by the rows of the failure table where a 200 reply lacks the needed shape and no local
// account has the name. It is compared as the whole message, so a change of wording must be made
// here too.
constexpr const char* kUnreadable = "Authentication failed: The login service sent a reply that could not be read";

// The one account the server starts with. Its id 41, battle tag and password come back as literals
// in the expected replies, and the password is also searched for in the child's output. There is
// no "admin" here, which is what sends that name to the local check.
constexpr const char* kSeed =
    R"([{"username":"ann","email":"ann@example.test","password":"ann-Passw0rd!","battle_tag":"Ann#1234","id":41}])";

// Gives the string as a JSON literal with its quotes and escapes, so any input stays valid inside
// the argument texts below. It also serves to find a request body in the server's log, where the
// body appears escaped in the same way.
std::string quoted(const std::string& s) { return json::write_compact(json::Value(s)); }
std::string login_args(const std::string& u, const std::string& p) {
  return R"({"request":{"username":)" + quoted(u) + R"(,"password":)" + quoted(p) + "}}";
}
std::string register_args(const std::string& u, const std::string& e, const std::string& p) {
  return R"({"request":{"username":)" + quoted(u) + R"(,"email":)" + quoted(e) + R"(,"password":)" + quoted(p) + "}}";
}
std::string refresh_args(const std::string& t) { return R"({"token":)" + quoted(t) + "}"; }

// Unreadable text is recorded as a failure, but the test goes on with a default value instead of
// dereferencing an empty result.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Replaces one setup hook and keeps the defaults for the rest. The local accounts then read their
// variables from the map, not from the process environment, and a name missing from the map counts
// as unset. The map is captured by value because the hook runs after this function has returned.
app::SetupHooks hooks_with_local(std::map<std::string, std::string> env) {
  auto h = app::default_setup_hooks();
  h.build_local_accounts = [env] {
    return auth::build_local_accounts([env](const std::string& k) -> std::optional<std::string> {
      auto it = env.find(k);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  };
  return h;
}

// Answers two names and leaves the others unset, so the machine's own environment does not enter
// the configuration through this lookup. The CA file goes along because the fixture passes an
// https address. The result is dereferenced unchecked: the address must be one the builder
// accepts.
shell::AppConfig config_for(const std::string& backend) {
  return *app::build_app_config([backend](const std::string& k) -> std::optional<std::string> {
    if (k == "VYR_BACKEND_URL") return backend;
    if (k == "VYR_CA_FILE") return DevServer::ca_file();
    return std::nullopt;
  });
}

// GoogleTest builds a new fixture for each test, so faults, registered accounts and sessions do
// not carry over from one test to the next. The local admin password given here differs from the
// seeded one, which shows which side accepted a sign-in.
class Backend : public ::testing::Test {
 protected:
  Backend()
      : server(DevServerOptions{.accounts = kSeed}),
        l(hooks_with_local({{"LOCAL_ADMIN_PASSWORD", "local-Adm1n"}}), config_for(server.https_url())) {}
  // Short limits for the cases of a backend that never answers; the others
  // keep the service's own, so a loaded machine does not fail them.
  void limits_for(const std::string& rule) {
    // The choice is made from the text of the rule: one that delays or hangs gets the short limit.
    // A new kind of silent fault must be added here, or its row waits for the full 30 seconds.
    const bool silent = rule.find("latency_ms") != std::string::npos || rule.find("hang") != std::string::npos;
    // The limit of 1500 ms is what the sign-in message reports as "within 2 seconds", so changing
    // it can change that expected text.
    l.state()->auth_service->request_timeout = silent ? std::chrono::milliseconds(1500)
                                                      : std::chrono::milliseconds(30000);
  }
  // The rule is a run of key and value pairs without braces. For the login path and "hang":true
  // the server receives {"path":"/api/auth/login","hang":true}.
  void fault(const std::string& path, const std::string& rule) {
    server.set_faults(R"({"path":")" + path + "\"," + rule + "}");
  }
  // Returns a copy. The lock is a temporary that ends with the return statement, so it is no
  // longer held when the caller makes its next command call.
  std::optional<app::AuthContext> session() { return *l.state()->auth_context->lock_blocking(); }
  // Plants a name, token and id that no reply in these tests carries, so any overwriting shows up
  // in the comparison afterwards.
  void set_session() { *l.state()->auth_context->lock_blocking() = app::AuthContext{"earlier", "earlier-token", 3}; }

  // The server must stay declared before the launcher: members are built in this order, and the
  // launcher's configuration asks the running server for its address. Destruction goes the other
  // way, so the launcher ends first.
  DevServer server;
  AccountsLauncher l;
};

TEST_F(Backend, SignInAgainstTheBackendSetsTheSession) {
  auto r = l.call("login", login_args("ann", "ann-Passw0rd!"));
  ASSERT_TRUE(r.ok) << r.text;
  auto v = parse(r.text);
  EXPECT_EQ(v["success"], json::Value(true));
  EXPECT_EQ(v["message"], json::Value("Login successful"));
  const std::string token = v["token"].as_string();
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);  // the backend's own token
  // Parsed and written again, the user comes out with its keys sorted, so this compares values
  // alone. The order on the wire is checked below on the raw text.
  EXPECT_EQ(
      json::write_compact(v["user"]),
      R"({"battle_tag":"Ann#1234","email":"","expansion":null,"id":41,"last_login":null,"online":null,"role":"user","username":"ann"})");
  // The user record keeps its declared key order on the wire.
  EXPECT_NE(r.text.find(R"("user":{"id":41,"username":"ann","email":"","expansion":null,)"), std::string::npos)
      << r.text;
  EXPECT_EQ(session(), (app::AuthContext{"ann", token, 41}));
  EXPECT_EQ(l.out, "Login attempt for user: ann\n");
  // The body was the two keys in ascending order.
  EXPECT_NE(server.requests().find(quoted(R"({"password":"ann-Passw0rd!","username":"ann"})")), std::string::npos);
}

TEST_F(Backend, RejectedSignInFallsBackToTheLocalAccount) {
  // The seed has no "admin", so the server answers 401, and the password is the local one from the
  // fixture's hooks. Success can therefore come from the local check alone.
  auto r = l.call("login", login_args("admin", "local-Adm1n"));
  ASSERT_TRUE(r.ok) << r.text;
  auto v = parse(r.text);
  EXPECT_EQ(v["success"], json::Value(true));
  EXPECT_EQ(v["token"], json::Value(auth::local_session_token()));
  EXPECT_EQ(v["user"]["id"], json::Value(1));
  EXPECT_EQ(v["user"]["expansion"], json::Value(2));
  EXPECT_EQ(v["user"]["online"], json::Value(false));
  EXPECT_TRUE(v["user"]["last_login"].is_string());
  EXPECT_EQ(session(), (app::AuthContext{"admin", auth::local_session_token(), 1}));
  // The comparison is exact: the log line carries the status and the raw reply body, while the
  // player's reply has none of it.
  EXPECT_EQ(l.out,
            "Login attempt for user: admin\n"
            "API authentication failed: API login failed: 401 Unauthorized - "
            R"({"error":"Invalid username or password","success":false})"
            ", trying local fallback\n")
      << l.out;
}

// Without a local account of that name the player reads the backend's own
// outcome; with one, the local check speaks.
TEST_F(Backend, EveryBackendFailureTriesTheLocalPathThenTellsItsOwnOutcome) {
  // Two texts are expected per row because the log and the player are told different things. The
  // log's reason is matched by its start, since parser and transport errors end in varying detail;
  // the player's message is matched whole. The "admin" row shows the local check winning: the
  // reply was unreadable, yet the message is about the password.
  struct Case {
    std::string name;
    std::string rule;  // fault on /api/auth/login; empty: none
    std::string backend_text_start;
    std::string user, password, message;
  } cases[] = {
      {"401", "", "API login failed: 401 Unauthorized - ", "ann", "wrong",
       "Authentication failed: Invalid username or password"},
      {"403 without a text", R"("status":403,"body":"<html>")", "API login failed: 403 Forbidden - <html>", "ann", "x",
       "Authentication failed: 403 Forbidden"},
      {"500 with body", R"("status":500,"body":"boom")", "API login failed: 500 Internal Server Error - boom", "nobody",
       "x", "Authentication failed: The login service is unavailable (500 Internal Server Error)"},
      {"odd status", R"("status":599,"body":"")", "API login failed: 599 <unknown status code> - ", "nobody", "x",
       "Authentication failed: The login service is unavailable (599 <unknown status code>)"},
      {"not JSON", R"("status":200,"body":"<html>")", "Failed to parse login response: ", "admin", "wrong",
       "Authentication failed: Invalid password"},
      {"no battle_tag", R"("status":200,"body":"{\"data\":{\"account_id\":1,\"username\":\"x\",\"token\":\"t\"}}")",
       "Invalid API response format", "nobody", "x", kUnreadable},
      {"no data", R"("status":200,"body":"{\"success\":true}")", "Invalid API response format", "nobody", "x",
       kUnreadable},
      {"numeric token",
       R"("status":200,"body":"{\"data\":{\"account_id\":1,\"username\":\"x\",\"token\":5,\"battle_tag\":null}}")",
       "Token is not a string", "nobody", "x", kUnreadable},
      {"not JSON, no local account", R"("status":200,"body":"<html>")", "Failed to parse login response: ", "nobody",
       "x", kUnreadable},
      {"never answers", R"("hang":true)", "Failed to send login request: ", "nobody", "x",
       "Authentication failed: The login service did not answer within 2 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row with an empty rule relies on the server's own answer, which a fault left from the row
    // before would replace.
    server.clear_faults();
    if (!c.rule.empty()) fault("/api/auth/login", c.rule);
    limits_for(c.rule);
    set_session();
    auto started = std::chrono::steady_clock::now();
    auto r = l.call("login", login_args(c.user, c.password));
    // The bound lies between the two request limits, 1.5 and 30 seconds, so a row that runs into
    // the long limit by mistake fails here instead of merely being slow.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
    ASSERT_TRUE(r.ok) << r.text;
    // The raw text is compared, not a parsed value, which fixes the key order and requires user
    // and token to be present as null.
    EXPECT_EQ(r.text, R"({"success":false,"message":)" + quoted(c.message) + R"(,"user":null,"token":null})");
    std::string fallback = "API authentication failed: " + c.backend_text_start;
    EXPECT_NE(l.out.find(fallback), std::string::npos) << l.out;
    // Searching across the line break proves that the final message follows the fallback line
    // directly, with nothing printed between them.
    EXPECT_NE(l.out.find(", trying local fallback\nLogin failed: " + c.message + "\n"), std::string::npos) << l.out;
    EXPECT_EQ(session(), (app::AuthContext{"earlier", "earlier-token", 3}));
  }
}

TEST_F(Backend, UnreachableBackendFallsBackToo) {
  // This test needs a launcher of its own, because the fixture's one points at the running server.
  // The empty map leaves it without a local admin password.
  AccountsLauncher away(hooks_with_local({}), config_for(closed_base()));
  auto r = away.call("login", login_args("nobody", "x"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(
      r.text,
      R"({"success":false,"message":"Authentication failed: The login service could not be reached","user":null,"token":null})");
  // A reverse search from position 0 can match at the start alone, so this is a prefix test. The
  // tail is the transport's own error text and is left open.
  EXPECT_EQ(away.out.rfind("Login attempt for user: nobody\nAPI authentication failed: Failed to send login request: ",
                           0),
            0u)
      << away.out;
  EXPECT_FALSE(away.state()->auth_context->lock_blocking()->has_value());
}

// An odd id does not fail the sign-in. A negative, fractional, text or null id becomes 0, while a
// whole number too large for 32 bits keeps its low bits: 4294967301 - 4294967296 = 5.
TEST_F(Backend, OddAccountIdsOfASignInReply) {
  struct Case {
    // The text is pasted into a body that is itself a JSON string, so a quote needs two levels of
    // escaping: the fourth row reaches the launcher as "7" in quotes.
    std::string id_json;
    std::uint32_t id;
  } cases[] = {{"7", 7}, {"-1", 0}, {"2.5", 0}, {"\\\"7\\\"", 0}, {"4294967301", 5}, {"null", 0}};
  for (const auto& c : cases) {
    fault("/api/auth/login", R"("status":200,"body":"{\"data\":{\"account_id\":)" + c.id_json +
                                 R"(,\"username\":\"abc\",\"token\":\"t\",\"battle_tag\":null}}")");
    auto r = l.call("login", login_args("abc", "x"));
    auto v = parse(r.text);
    EXPECT_EQ(v["success"], json::Value(true)) << c.id_json;
    EXPECT_EQ(v["user"]["id"], json::Value(c.id)) << c.id_json;
    EXPECT_EQ(session(), (app::AuthContext{"abc", "t", c.id}));
  }
}

TEST_F(Backend, RefreshReplacesTheSessionWithTheNewToken) {
  // The sign-in has to come first: it gives a token the server will accept, and it puts that token
  // in the session, without which the new one would not be stored.
  auto first = parse(l.call("login", login_args("ann", "ann-Passw0rd!")).text);
  auto r = l.call("refresh_token", refresh_args(first["token"].as_string()));
  ASSERT_TRUE(r.ok) << r.text;
  auto v = parse(r.text);
  EXPECT_EQ(v["success"], json::Value(true));
  EXPECT_EQ(v["message"], json::Value("Token refreshed successfully"));
  EXPECT_EQ(v["user"]["id"], json::Value(41));
  // The refreshed user differs from the one given at sign-in: the email is filled, expansion and
  // online have values, and the battle tag is null although the account has one.
  EXPECT_EQ(v["user"]["email"], json::Value("ann@example.test"));
  EXPECT_EQ(v["user"]["expansion"], json::Value(2));
  EXPECT_EQ(v["user"]["online"], json::Value(true));
  EXPECT_EQ(v["user"]["battle_tag"], json::Value(nullptr));
  // The time varies, so just its last six characters are checked, which state UTC. A text shorter
  // than six would make substr throw.
  EXPECT_EQ(v["user"]["last_login"].as_string().substr(v["user"]["last_login"].as_string().size() - 6), "+00:00");
  EXPECT_EQ(session(), (app::AuthContext{"ann", v["token"].as_string(), 41}));
  EXPECT_EQ(l.out, "Attempting token refresh...\nToken refresh successful for user: ann\n");
}

// Failures come in two forms. A refused token, a server error or a reply without a user gives a
// normal result with success false; an unreadable reply or no reply at all rejects the call
// itself.
TEST_F(Backend, RefreshFailuresLeaveTheSessionAlone) {
  struct Case {
    std::string name, rule;
    // True when the command itself fails and the reply is bare error text instead of a result
    // object.
    bool rejected;
    std::string text;  // message of the result, or start of the rejection
  } cases[] = {
      {"401", "", false, "Token refresh failed: Invalid or expired token"},
      {"500", R"("status":500,"body":"x")", false, "Token refresh failed: Server error"},
      {"403", R"("status":403,"body":"x")", false, "Token refresh failed: Invalid or expired token"},
      {"2xx without user", R"("status":200,"body":"{\"data\":{\"token\":\"t\"}}")", false,
       "Token refresh failed: Server error"},
      {"2xx not JSON", R"("status":200,"body":"nope")", true, "Failed to parse refresh response: "},
      {"never answers", R"("latency_ms":30000)", true, "Failed to call refresh endpoint: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_faults();
    if (!c.rule.empty()) fault("/api/auth/refresh", c.rule);
    limits_for(c.rule);
    set_session();
    // The token is not one the server issued, so the row without a rule gets a genuine 401 from
    // it.
    auto r = l.call("refresh_token", refresh_args("forged.token.value"));
    EXPECT_EQ(r.ok, !c.rejected) << r.text;
    if (c.rejected) {
      EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << r.text;
      EXPECT_EQ(l.out, "Attempting token refresh...\n");
    } else {
      EXPECT_EQ(r.text, R"({"success":false,"message":)" + quoted(c.text) + R"(,"user":null,"token":null})");
      // The prefix really appears twice: the log line puts "Token refresh failed: " before a
      // message that already begins with those words.
      EXPECT_EQ(l.out, "Attempting token refresh...\nToken refresh failed: " + c.text + "\n");
    }
    EXPECT_EQ(session(), (app::AuthContext{"earlier", "earlier-token", 3}));
  }
  AccountsLauncher away(hooks_with_local({}), config_for(closed_base()));
  auto r = away.call("refresh_token", refresh_args("t"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("Failed to call refresh endpoint: ", 0), 0u) << r.text;
}

// Here the id must be text, the reverse of sign-in. The bare number 42 gives 0, "+42" gives 42,
// and 4294967296, one above the 32-bit maximum, gives 0 instead of wrapping; 4294967295 still
// fits.
TEST_F(Backend, RefreshReadsTheUserIdAsDecimalText) {
  struct Case {
    std::string id_json;
    std::uint32_t id;
  } cases[] = {{"42", 0}, {"\\\"+42\\\"", 42}, {"\\\"4294967296\\\"", 0}, {"\\\"4294967295\\\"", 4294967295u}};
  for (const auto& c : cases) {
    fault("/api/auth/refresh", R"("status":200,"body":"{\"data\":{\"token\":\"n\",\"user\":{\"id\":)" + c.id_json +
                                   R"(,\"username\":\"u\"}}}")");
    *l.state()->auth_context->lock_blocking() = app::AuthContext{"u", "t", 1};
    auto v = parse(l.call("refresh_token", refresh_args("t")).text);
    EXPECT_EQ(v["user"]["id"], json::Value(c.id)) << c.id_json;
    EXPECT_EQ(v["user"]["email"], json::Value(""));
    // The session was planted with "t", the same token the call sends, because a session holding
    // another token is left alone. Its id moves from 1 to the one just read, even when that is 0.
    EXPECT_EQ(session(), (app::AuthContext{"u", "n", c.id}));
  }
}

// A refresh that comes back after a sign-out, or after another user signed
// in, leaves the session it finds: only the one holding the refreshed token
// takes the new token.
TEST_F(Backend, ALateRefreshDoesNotBringBackAnEndedSession) {
  auto first = parse(l.call("login", login_args("ann", "ann-Passw0rd!")).text);
  const std::string token = first["token"].as_string();
  // The calls run one after another, but signing out before the refresh leaves the state that a
  // late reply would find.
  ASSERT_TRUE(l.call("clear_auth_context").ok);
  EXPECT_FALSE(session().has_value());
  auto r = parse(l.call("refresh_token", refresh_args(token)).text);
  // The refresh itself still succeeds and hands its caller a new token; what is held back is the
  // write to the session.
  EXPECT_EQ(r["success"], json::Value(true));
  EXPECT_FALSE(session().has_value());
  set_session();
  // The token sent is valid but is not the one in the planted session, so that session must
  // survive. The reply is parsed merely to check that it is JSON.
  parse(l.call("refresh_token", refresh_args(r["token"].as_string())).text);
  EXPECT_EQ(session(), (app::AuthContext{"earlier", "earlier-token", 3}));
}

TEST_F(Backend, RegistrationSignsTheNewAccountInNatively) {
  // Starting from another user's session shows that registration replaces a session and does not
  // just fill an empty one.
  set_session();
  auto r = l.call("register", register_args("new_user", "new@example.test", "long-enough-1"));
  ASSERT_TRUE(r.ok) << r.text;
  auto v = parse(r.text);
  EXPECT_EQ(v["success"], json::Value(true));
  EXPECT_EQ(v["message"], json::Value("Registration successful"));
  EXPECT_EQ(v["user"]["email"], json::Value("new@example.test"));
  EXPECT_EQ(v["user"]["expansion"], json::Value(2));
  EXPECT_EQ(v["user"]["online"], json::Value(false));
  EXPECT_EQ(v["user"]["last_login"], json::Value(nullptr));
  EXPECT_TRUE(v["token"].is_string());
  EXPECT_EQ(l.out, "Registration attempt for user: new_user\n");
  // The server chooses the new id, so the expected session is built from the reply and not from a
  // literal.
  EXPECT_EQ(session(), (app::AuthContext{"new_user", v["token"].as_string(),
                                         static_cast<std::uint32_t>(v["user"]["id"].as_uint())}));
  // The new account signs in.
  EXPECT_EQ(parse(l.call("login", login_args("new_user", "long-enough-1")).text)["success"], json::Value(true));
}

TEST_F(Backend, RegistrationFailureTexts) {
  // The first two rows use the server's own checks: "ann" is already seeded, and "short" is
  // refused as a password. The "text account_id" row marks a difference from sign-in, which reads
  // such an id as 0 and succeeds, while registration refuses the reply.
  struct Case {
    std::string name, rule, user, password, message;
  } cases[] = {
      {"409", "", "ann", "long-enough-1", "Username already exists"},
      {"400", "", "bob", "short", "Invalid input data"},
      {"503 busy", R"("status":503,"body":"busy")", "bob", "long-enough-1",
       "Account creation failed: 503 Service Unavailable - busy"},
      {"409 with any body", R"("status":409,"body":"whatever")", "bob", "long-enough-1", "Username already exists"},
      {"not JSON", R"("status":201,"body":"<html>")", "bob", "long-enough-1", "Failed to parse response: "},
      {"no data", R"("status":200,"body":"{}")", "bob", "long-enough-1", "Invalid response format: missing data field"},
      {"text account_id",
       R"("status":200,"body":"{\"data\":{\"account_id\":\"12\",\"username\":\"u\",\"token\":\"t\"}}")", "bob",
       "long-enough-1", "Invalid response: missing account_id"},
      {"numeric token", R"("status":200,"body":"{\"data\":{\"account_id\":12,\"username\":\"u\",\"token\":1}}")", "bob",
       "long-enough-1", "Invalid response: missing token"},
      {"never answers", R"("latency_ms":30000)", "bob", "long-enough-1", "Failed to connect to admin-backend: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_faults();
    if (!c.rule.empty()) fault("/api/auth/register", c.rule);
    limits_for(c.rule);
    set_session();
    auto r = l.call("register", register_args(c.user, "x@example.test", c.password));
    // Every row is a normal result with success false, even when nothing answers. Refresh rejects
    // the call in that case.
    ASSERT_TRUE(r.ok);
    auto v = parse(r.text);
    EXPECT_EQ(v["success"], json::Value(false));
    EXPECT_EQ(v["message"].as_string().rfind(c.message, 0), 0u) << v["message"].as_string();
    EXPECT_TRUE(v["user"].is_null() && v["token"].is_null());
    EXPECT_NE(l.out.find("Registration failed: " + c.message), std::string::npos) << l.out;
    EXPECT_EQ(session(), (app::AuthContext{"earlier", "earlier-token", 3}));
  }
  // A 2xx reply of the shape asked for, with no battle tag.
  fault("/api/auth/register",
        R"("status":200,"body":"{\"data\":{\"account_id\":12,\"username\":\"new_user\",\"token\":\"t\"}}")");
  // The short request limit set for the last row is still in force for this call.
  auto ok = l.call("register", register_args("new_user", "me@example.test", "long-enough-1"));
  // The reply held no email, so the address in the result is the one from the request.
  EXPECT_EQ(
      ok.text,
      R"({"success":true,"message":"Registration successful","user":{"id":12,"username":"new_user","email":"me@example.test","expansion":2,"last_login":null,"online":false,"role":"user","battle_tag":null},"token":"t"})");
}

TEST_F(Backend, RegistrationAddressComesFromTheEnvironmentAtEachCall) {
  // The launcher is built before the variable is set, so the later success can come only from
  // reading it at the time of the call.
  AccountsLauncher away(hooks_with_local({}), config_for(closed_base()));
  auto off = away.call("register", register_args("carl", "c@example.test", "long-enough-1"));
  EXPECT_EQ(parse(off.text)["message"].as_string().rfind("Failed to connect to admin-backend: ", 0), 0u);
  ::setenv("ADMIN_BACKEND_URL", server.http_url().c_str(), 1);  // plain http on loopback is allowed
  auto on = away.call("register", register_args("carl", "c@example.test", "long-enough-1"));
  EXPECT_EQ(parse(on.text)["success"], json::Value(true)) << on.text;
  ::setenv("ADMIN_BACKEND_URL", "http://backend.example.test:8080", 1);
  // Plain http to a host that is not loopback is refused, and the message names the variable at
  // fault after the usual connection prefix.
  auto plain = away.call("register", register_args("dora", "d@example.test", "long-enough-1"));
  // The checks in this test are EXPECT, so a failed one still reaches the unsetenv below. A
  // variable left set would redirect registrations in later tests of the same process.
  EXPECT_EQ(parse(plain.text)["message"].as_string().rfind("Failed to connect to admin-backend: ADMIN_BACKEND_URL", 0),
            0u)
      << plain.text;
  ::unsetenv("ADMIN_BACKEND_URL");
}

// The child half of the next test: the same test started again in a process of
// its own (so its whole output can be read), with the backend named in its
// environment.
void run_as_child(const char* base) {
  AccountsLauncher l(hooks_with_local({}), config_for(base));
  // With capture on, the printed lines would end up in the launcher's own string and never reach
  // the log file that the parent searches.
  l.capture = false;
  auto login = parse(l.call("login", login_args("ann", "ann-Passw0rd!")).text);
  auto refreshed = parse(l.call("refresh_token", refresh_args(login["token"].as_string())).text);
  l.call("save_credentials", R"({"username":"ann","password":"ann-Passw0rd!"})");
  auto loaded = l.call("load_credentials");
  // One item per line, in the order the parent reads them. They go to a separate file because in
  // the log they would be the very leak being looked for. The parent sets this variable together
  // with the backend address.
  std::ofstream(std::getenv("VYR_CHILD_TOKENS")) << login["token"].as_string() << "\n"
                                                 << refreshed["token"].as_string() << "\n"
                                                 << (loaded.ok ? "loaded" : loaded.text) << "\n";
}

TEST(SecretsInOutput, NeitherPasswordNorTokenIsPrinted) {
  // The child runs this same test, and the variable tells it apart. Without the early return it
  // would start a child of its own, and so on.
  if (const char* base = std::getenv("VYR_CHILD_BACKEND")) return run_as_child(base);
  DevServer server(DevServerOptions{.accounts = kSeed});
  test_support::TempDir tmp("vyr-output");
  fs::path out = tmp.path() / "out.log", tokens = tmp.path() / "tokens";
  // On Linux this link names the running binary, whatever the working directory or the way it was
  // started.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  env_store.push_back("VYR_CHILD_BACKEND=" + server.https_url());
  env_store.push_back("VYR_CHILD_TOKENS=" + tokens.string());
  // Pointers are taken only once the list of strings is complete: a later push_back could move the
  // strings and leave the pointers dangling. The list must also outlive the spawn call.
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  // Both the environment and the argument array must end in a null pointer, which is how their
  // length is found.
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=SecretsInOutput.NeitherPasswordNorTokenIsPrinted";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The order matters: stdout is opened on the file first and stderr is then made a copy of it.
  // Reversed, stderr would still go to the parent's output and escape the search.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, and 0 means the child was started.
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read after the wait, when the child has ended and its output is complete.
  std::string printed = test_support::read_all(out);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;

  std::istringstream t(test_support::read_all(tokens));
  std::string token1, token2, loaded;
  std::getline(t, token1);
  std::getline(t, token2);
  std::getline(t, loaded);
  // The third line holds the error text when loading failed, so a mismatch here shows the reason.
  ASSERT_EQ(loaded, "loaded");
  // Guards the search below: a missing or tiny token would mean that no real secret had been
  // looked for.
  ASSERT_GT(token1.size(), 20u);
  ASSERT_GT(token2.size(), 20u);
  // The run did print its lines, just not the secrets.
  EXPECT_NE(printed.find("Login attempt for user: ann"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Token refresh successful for user: ann"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Credentials saved to: "), std::string::npos) << printed;
  // Besides the plain values, the search covers the Base64 form of the password and the part of
  // the first token after its last dot, so a printed fragment of that kind is caught as well.
  for (const std::string& secret : {std::string("ann-Passw0rd!"), encoding::base64_encode("ann-Passw0rd!"), token1,
                                    token2, token1.substr(token1.rfind('.') + 1)})
    EXPECT_EQ(printed.find(secret), std::string::npos) << secret << " in:\n" << printed;
}

}  // namespace
}  // namespace vyr
