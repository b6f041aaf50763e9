// The local fallback accounts and the readers of the backend's sign-in,
// refresh and registration replies.
#include <gtest/gtest.h>

#include <map>

#include "auth_service/auth_service.hpp"

namespace vyr::auth {
namespace {

// Checks the sign-in code without a network: accounts are built from a made-up environment, and
// reply readers are fed literal JSON bodies. env_of wraps a map as an EnvReader; it keeps its own
// copy, so the reader outlives the argument, and a name not in the map gives nullopt while one set
// to "" gives an empty string. The account tests pass the built store on to verify_local_login.
// The reply tests mostly run tables of bodies, pinning which bad values fall back to a default and
// which end in an error.
EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& k) -> std::optional<std::string> {
    auto it = vars.find(k);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// LOCAL_ADMIN_PASSWORD makes account 1, "admin"; DEFAULT_ADMIN_PASSWORD makes account 2, named by
// DEFAULT_ADMIN_USER or "admin" when that is unset. The store is keyed by name, so with both
// passwords set and no other name, account 2 replaces account 1 and just id 2 is left. A user name
// without its password makes no account.
TEST(LocalAccounts, WhichAccountsExistFollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::map<std::string, std::uint32_t> ids;  // user name -> id
  } cases[] = {
      {{}, {}},
      {{{"LOCAL_ADMIN_PASSWORD", "a"}}, {{"admin", 1}}},
      {{{"LOCAL_ADMIN_PASSWORD", "a"}, {"DEFAULT_ADMIN_PASSWORD", "b"}}, {{"admin", 2}}},
      {{{"LOCAL_ADMIN_PASSWORD", "a"}, {"DEFAULT_ADMIN_USER", "admin"}, {"DEFAULT_ADMIN_PASSWORD", "b"}},
       {{"admin", 2}}},
      {{{"LOCAL_ADMIN_PASSWORD", "a"}, {"DEFAULT_ADMIN_USER", "ops"}, {"DEFAULT_ADMIN_PASSWORD", "b"}},
       {{"admin", 1}, {"ops", 2}}},
      {{{"DEFAULT_ADMIN_USER", "ops"}}, {}},
  };
  for (const auto& c : cases) {
    auto store = build_local_accounts(env_of(c.env));
    std::map<std::string, std::uint32_t> got;
    for (const auto& [name, a] : store) {
      EXPECT_EQ(name, a.username);
      // A SHA-1 digest is 20 bytes, so 40 hex digits.
      EXPECT_EQ(a.password_hash.size(), 40u);
      EXPECT_FALSE(a.online);
      EXPECT_EQ(a.expansion, 2);
      EXPECT_TRUE(a.last_login.has_value());
      got[name] = a.id;
    }
    // Comparing whole maps also catches an account too many, not just a missing or misnumbered
    // one.
    EXPECT_EQ(got, c.ids);
  }
  auto two = build_local_accounts(
      env_of({{"LOCAL_ADMIN_PASSWORD", "a"}, {"DEFAULT_ADMIN_USER", "ops"}, {"DEFAULT_ADMIN_PASSWORD", "b"}}));
  EXPECT_EQ(two.at("admin").battle_tag, "Fpbhl#9799");
  EXPECT_EQ(two.at("ops").battle_tag->size(), 15u);
  EXPECT_NE(two.at("admin").email, two.at("ops").email);
}

TEST(LocalAccounts, SignInChecksNameExactlyAndTheDigest) {
  // DEFAULT_ADMIN_PASSWORD is set but empty, which still counts as set: an empty password makes an
  // account that signs in with "".
  auto store = build_local_accounts(env_of({{"LOCAL_ADMIN_PASSWORD", "first"}, {"DEFAULT_ADMIN_PASSWORD", ""}}));
  // Account 2 replaced account 1 and takes the empty password.
  auto ok = verify_local_login(store, "admin", "");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->id, 2u);
  EXPECT_EQ(ok->last_login, store.at("admin").last_login);  // the time of building, every time
  // "first" belonged to the replaced account 1, so it no longer opens "admin". The name is looked
  // up as typed: another case or a trailing space is another name, and the answer is then about
  // the account, not the password.
  struct Case {
    std::string user, pw, error;
  } cases[] = {
      {"admin", "first", "Invalid password"},
      {"Admin", "", "Account not found"},
      {"admin ", "", "Account not found"},
      {"nobody", "x", "Account not found"},
  };
  for (const auto& c : cases) {
    auto r = verify_local_login(store, c.user, c.pw);
    ASSERT_FALSE(r) << c.user;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(LocalAccounts, DigestIsSha1OfNameColonPassword) {
  // Digests as any SHA-1 tool gives them for "admin:password" and "a:b".
  EXPECT_EQ(hash_password("admin", "password"), "6e19bd53117f2f6fde22714fb9523c5bf2d6b7d0");
  EXPECT_EQ(hash_password("a", "b"), "dce39106b726ba5ace6da4da038454b91e732d3f");
}

TEST(LocalAccounts, SessionTokenIsRandomPerProcessAndNotAJwt) {
  const std::string& t = local_session_token();
  // Equal addresses show that both calls return the same object, so the token cannot change
  // between calls in one process.
  EXPECT_EQ(&t, &local_session_token());
  EXPECT_GE(t.size(), 32u);
  // The parts of a JWT are joined by dots, so a token without a dot cannot be taken for one.
  EXPECT_EQ(t.find('.'), std::string::npos);
}

TEST(LoginReply, ReadsTheFourKeysWithTheirFallbacks) {
  struct Case {
    std::string body;
    std::uint32_t id;
    std::string username;
    std::optional<std::string> tag;
  } cases[] = {
      {R"({"data":{"account_id":7,"username":"abc","token":"t","battle_tag":null}})", 7, "abc", std::nullopt},
      {R"({"data":{"account_id":-1,"username":"abc","token":"t","battle_tag":"x#1"}})", 0, "abc", "x#1"},
      {R"({"data":{"account_id":2.5,"username":5,"token":"t","battle_tag":1}})", 0, "", std::nullopt},
      {R"({"data":{"account_id":"7","username":null,"token":"t","battle_tag":"b"}})", 0, "", "b"},
      {R"({"data":{"account_id":4294967301,"username":"abc","token":"t","battle_tag":null}})", 5, "abc", std::nullopt},
      {R"({"data":{"account_id":7.0,"username":"abc","token":"t","battle_tag":null},"x":1})", 0, "abc", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_login_reply(c.body);
    ASSERT_TRUE(r) << c.body << ": " << r.error();
    EXPECT_EQ(r->user.id, c.id) << c.body;
    EXPECT_EQ(r->user.username, c.username);
    EXPECT_EQ(r->user.battle_tag, c.tag);
    EXPECT_EQ(r->user.email, "");
    EXPECT_EQ(r->user.role, "user");
    // The login reply has no source for these three, so they stay unset, where the refresh reader
    // fills them in.
    EXPECT_FALSE(r->user.expansion || r->user.last_login || r->user.online);
    EXPECT_EQ(r->token, "t");
  }
  // The four keys must be present inside "data", though their values may be null: a null
  // battle_tag is accepted above, while a missing one is a format error. A token that is there but
  // not a string has its own message.
  struct Bad {
    std::string body, error;
  } bad[] = {
      {R"({"data":{"account_id":7,"username":"abc","token":"t"}})", "Invalid API response format"},
      {R"({"account_id":7,"username":"abc","token":"t","battle_tag":null})", "Invalid API response format"},
      {R"({"data":[1]})", "Invalid API response format"},
      {R"([])", "Invalid API response format"},
      {R"({"data":{"account_id":7,"username":"abc","token":1,"battle_tag":null}})", "Token is not a string"},
      {R"({"data":{"account_id":7,"username":"abc","token":null,"battle_tag":null}})", "Token is not a string"},
  };
  for (const auto& b : bad) {
    auto r = read_login_reply(b.body);
    ASSERT_FALSE(r) << b.body;
    EXPECT_EQ(r.error(), b.error);
  }
  auto nonjson = read_login_reply("<html>");
  ASSERT_FALSE(nonjson);
  // rfind with position 0 matches at the start only, so this tests the prefix and leaves the
  // parser's own wording open.
  EXPECT_EQ(nonjson.error().rfind("Failed to parse login response: ", 0), 0u);
}

// Here the id must be a JSON string, so the number 42 gives 0. A leading plus and leading zeros
// are accepted. A value past 32 bits gives 0 and does not wrap as in the login reply: 4294967295
// is kept, 4294967296 is not.
TEST(RefreshReply, UserIdIsDecimalTextOnly) {
  struct Case {
    std::string id_json;
    std::uint32_t id;
  } cases[] = {{"42", 0},      {"\"+42\"", 42}, {"\"4294967296\"", 0}, {"\"4294967295\"", 4294967295u},
               {"\"\"", 0},    {"\"+\"", 0},    {"\"-\"", 0},          {"\"-1\"", 0},
               {"\"4 2\"", 0}, {"\"007\"", 7},  {"null", 0},           {"\"99999999999999999999\"", 0}};
  // The time is passed in, so the last_login expected below is fixed: 1700000000123 ms is
  // 2023-11-14T22:13:20.123 UTC.
  auto now = json::DateTime::from_unix_millis(1700000000123);
  for (const auto& c : cases) {
    // id_json is pasted in unquoted, so each case decides by its own quotes whether the id is a
    // string, a number or null.
    std::string body = R"({"data":{"token":"n","user":{"id":)" + c.id_json + R"(,"username":"u","email":"e"}}})";
    auto r = read_refresh_reply(body, now);
    auto* s = std::get_if<SignedIn>(&r);
    ASSERT_TRUE(s) << body;
    EXPECT_EQ(s->user.id, c.id) << c.id_json;
  }
  // Both keys exist but have the wrong type, and that still counts as signed in, with empty text
  // for what could not be read. Only a missing token or user makes the reply incomplete, as the
  // loop below shows.
  auto r = read_refresh_reply(R"({"data":{"token":7,"user":"x"}})", now);
  auto* s = std::get_if<SignedIn>(&r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->token, "");
  EXPECT_EQ(s->user.username, "");
  EXPECT_EQ(s->user.expansion, 2);
  EXPECT_EQ(s->user.online, true);
  EXPECT_EQ(s->user.last_login, "2023-11-14T22:13:20.123+00:00");
  for (std::string incomplete : {R"({})", R"({"data":{"token":"t"}})", R"({"data":{"user":{}}})"})
    EXPECT_TRUE(std::holds_alternative<RefreshIncomplete>(read_refresh_reply(incomplete, now))) << incomplete;
  EXPECT_TRUE(std::holds_alternative<RefreshParseError>(read_refresh_reply("nope", now)));
}

TEST(RegisterReply, RequiredKeysInOrderAndTheRequestEmail) {
  // The reply's email "other" is ignored in favour of the address the caller passed. There is no
  // battle_tag key, and unlike in the login reply that is no error.
  auto ok =
      read_register_reply(R"({"data":{"account_id":12,"username":"new_user","token":"t","email":"other"}})", "me@x");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->user, (User{12, "new_user", "me@x", 2, std::nullopt, false, "user", std::nullopt}));
  EXPECT_EQ(ok->token, "t");
  // The keys are checked in the order account_id, username, token, and the first bad one is
  // reported: the body with no id and a numeric username names account_id. A value of the wrong
  // type is reported as missing, so a bad id fails here where the login reader would fall back to
  // 0.
  struct Bad {
    std::string body, error;
  } bad[] = {
      {R"({"success":true})", "Invalid response format: missing data field"},
      {R"({"data":{"account_id":"12","username":"u","token":"t"}})", "Invalid response: missing account_id"},
      {R"({"data":{"account_id":-3,"username":"u","token":"t"}})", "Invalid response: missing account_id"},
      {R"({"data":{"account_id":1.5,"username":"u","token":"t"}})", "Invalid response: missing account_id"},
      {R"({"data":{"username":5,"token":"t"}})", "Invalid response: missing account_id"},
      {R"({"data":{"account_id":1,"username":5,"token":"t"}})", "Invalid response: missing username"},
      {R"({"data":{"account_id":1,"username":"u","token":9}})", "Invalid response: missing token"},
  };
  for (const auto& b : bad) {
    auto r = read_register_reply(b.body, "e");
    ASSERT_FALSE(r) << b.body;
    EXPECT_EQ(r.error(), b.error);
  }
  EXPECT_EQ(read_register_reply("{", "e").error().rfind("Failed to parse response: ", 0), 0u);
}

TEST(StatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  // 409 and 400 have fixed texts and drop the server's message. The other statuses tried show the
  // status line followed by that message, or "Unknown error" when there is none.
  EXPECT_EQ(register_status_failure(503, std::string("busy")),
            "Account creation failed: 503 Service Unavailable - busy");
  EXPECT_EQ(register_status_failure(500, std::nullopt),
            "Account creation failed: 500 Internal Server Error - Unknown error");
  EXPECT_EQ(register_status_failure(409, std::string("x")), "Username already exists");
  EXPECT_EQ(register_status_failure(400, std::string("x")), "Invalid input data");
}

}  // namespace
}  // namespace vyr::auth
