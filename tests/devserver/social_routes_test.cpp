// The devserver's social routes over real sockets: a friendship from request
// to removal, the refusals of each route, messages between friends only, the
// search hits and the own status, with the sender always the token's account.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/devserver_fixture.hpp"

namespace vyr {
namespace {

using test_support::DevServer;
using test_support::DevServerOptions;

// Position matters as well as content: each password is the username plus "-secret", which the
// suite's login builds, and the ids run 1 to 3 in the order the logins are made. cid has no battle
// tag.
const char* kAccounts = R"([
  {"username": "ann", "email": "ann@example.org", "password": "ann-secret", "battle_tag": "Ann#1234", "id": 1},
  {"username": "bob", "email": "bob@example.org", "password": "bob-secret", "battle_tag": "Bob#42", "id": 2},
  {"username": "cid", "email": "cid@example.org", "password": "cid-secret", "id": 3}
])";

// A text that does not parse is recorded as a non-fatal failure and a null Value is returned,
// since gtest's fatal assertions only work in functions returning void.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v ? *v : json::Value();
}

// Element i of an array (a shared null when out of range).
const json::Value& at(const json::Value& v, std::size_t i) {
  // Static, so the reference stays valid after the return. Otherwise the result points into v,
  // which must outlive it: the temporary of a parse() call is good only within the same
  // expression.
  static const json::Value none;
  return v.is_array() && i < v.as_array().size() ? v.as_array()[i] : none;
}

// One server and one login per account serve the whole suite, while the social state is reset
// before each test, so no test may rely on what another left behind.
class Social : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    srv_ = new DevServer({.cert = DevServerOptions::Cert::none, .accounts = kAccounts});
    for (const char* u : {"ann", "bob", "cid"}) {
      auto r = srv_->raw_request("POST", "/api/auth/login",
                                 std::string(R"({"username":")") + u + R"(","password":")" + u + R"(-secret"})");
      // Tokens are appended in login order, so account n finds its token at index n - 1.
      tokens_.push_back(parse(r.body)["data"]["token"].as_string());
    }
  }
  static void TearDownTestSuite() {
    delete srv_;
    srv_ = nullptr;
  }
  // The tokens are taken once for the suite, so the reset has to leave the logins valid. A failed
  // assertion here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(srv_->control("POST", "/__control/social/reset").status, 200); }

  // A request as account 1, 2 or 3.
  DevServer::Reply as(int who, const std::string& method, const std::string& path, const std::string& body = "") {
    return srv_->raw_request(method, path, body, {"Authorization: Bearer " + tokens_[who - 1]});
  }
  // Needs exactly one pending request received by this account. With none it records a failure and
  // returns an empty id, so the caller's respond request then misses its expected status too.
  std::string request_id_for(int who) {
    auto list = parse(as(who, "GET", "/api/friends/requests").body);
    EXPECT_EQ(list["data"].size(), 1u) << json::write_compact(list);
    return list["data"].size() ? at(list["data"], 0)["request"]["id"].as_string().str() : "";
  }
  // b_name must name account b: the request is addressed by name but accepted with b's token. b
  // may have no other request pending, or the id lookup fails. A failed ASSERT leaves only this
  // helper, and the calling test goes on.
  void befriend(int a, int b, const std::string& b_name) {
    ASSERT_EQ(as(a, "POST", "/api/friends/requests", R"({"to_username":")" + b_name + R"(","message":null})").status,
              201);
    ASSERT_EQ(as(b, "POST", "/api/friends/request/" + request_id_for(b) + "/respond", R"({"action":"Accept"})").status,
              200);
  }

  static inline DevServer* srv_ = nullptr;
  static inline std::vector<std::string> tokens_;
};

TEST_F(Social, AFriendshipFromRequestToRemoval) {
  // By battle tag, letter case ignored; the sender is the token's account
  // even when the body claims another.
  auto sent = as(1, "POST", "/api/friends/requests", R"({"to_username":"bob#42","message":"hi","from":"cid"})");
  ASSERT_EQ(sent.status, 201) << sent.body;
  // The body claimed "cid", so "ann" can only have come from the token.
  EXPECT_EQ(parse(sent.body)["data"]["from_username"], json::Value("ann"));
  EXPECT_EQ(parse(as(1, "GET", "/api/friends/requests").body)["data"].size(), 0u) << "only received ones are listed";

  auto list = parse(as(2, "GET", "/api/friends/requests").body);
  ASSERT_EQ(list["data"].size(), 1u);
  const json::Value& item = at(list["data"], 0);
  EXPECT_EQ(item["request"]["message"], json::Value("hi"));
  EXPECT_EQ(item["request"]["status"], json::Value("Pending"));
  EXPECT_TRUE(item["request"]["created_at"].is_string());
  EXPECT_EQ(item["from_profile"]["username"], json::Value("ann"));
  EXPECT_EQ(item["to_profile"]["username"], json::Value("bob"));
  const std::string id = item["request"]["id"].as_string();

  // The refused answer must leave the request pending, as bob accepts the same id next.
  EXPECT_EQ(as(1, "POST", "/api/friends/request/" + id + "/respond", R"({"action":"Accept"})").status, 404)
      << "only the receiver answers";
  EXPECT_EQ(as(2, "POST", "/api/friends/request/" + id + "/respond", R"({"action":"Accept"})").status, 200);
  // A request is answered once: a later Decline conflicts and does not undo the friendship, which
  // the list below still shows.
  EXPECT_EQ(as(2, "POST", "/api/friends/request/" + id + "/respond", R"({"action":"Decline"})").status, 409);

  auto friends = parse(as(1, "GET", "/api/friends").body);
  ASSERT_EQ(friends["success"], json::Value(true));
  ASSERT_EQ(friends["data"].size(), 1u);
  // Comparing the whole compact text also catches added or missing fields, which single lookups
  // would let pass.
  EXPECT_EQ(json::write_compact(at(friends["data"], 0)),
            R"({"is_online":false,"profile":{"account_id":2,"battle_tag":"Bob#42","last_seen":null,)"
            R"("status":"Offline","status_message":null,"username":"bob"}})");

  // Statuses travel in the launcher's words and come back in the backend's.
  EXPECT_EQ(as(2, "PUT", "/api/friends/status", R"({"status":"dnd","status_message":"raid"})").status, 200);
  EXPECT_EQ(at(parse(as(1, "GET", "/api/friends").body)["data"], 0)["profile"]["status"], json::Value("DoNotDisturb"));
  auto profile = parse(as(2, "GET", "/api/users/profile").body);
  EXPECT_EQ(profile["data"]["status"], json::Value("dnd"));
  EXPECT_EQ(profile["data"]["status_message"], json::Value("raid"));

  EXPECT_EQ(as(1, "DELETE", "/api/friends/2").status, 200);
  EXPECT_EQ(as(1, "DELETE", "/api/friends/2").status, 404);
  // Removal by one side ends the friendship for both.
  EXPECT_EQ(parse(as(2, "GET", "/api/friends").body)["data"].size(), 0u);
}

TEST_F(Social, FriendRequestRefusals) {
  befriend(1, 2, "bob");
  // Blocking needs no friendship first. The table below relies on this block and on ann and bob
  // being friends.
  ASSERT_EQ(as(3, "POST", "/api/friends/block/ann").status, 200);
  struct Case {
    int who;
    std::string body;
    int status;
  } cases[] = {
      {1, R"({"to_username":"nobody"})", 404}, {1, R"({"to_username":"Ann#1234"})", 400},  // oneself
      {1, R"({"to_username":"bob"})", 409},                                                // already friends
      {1, R"({"to_username":"cid"})", 403},                                                // cid blocked ann
      {3, R"({"to_username":"ann"})", 403},  // and ann cannot be asked by cid either
      {1, R"({"message":"x"})", 400},          {1, "not json", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(as(c.who, "POST", "/api/friends/requests", c.body).status, c.status) << c.body;
  // cid's block concerns ann alone, so bob's request goes through and sets up the two conflicts
  // that follow.
  ASSERT_EQ(as(2, "POST", "/api/friends/requests", R"({"to_username":"cid"})").status, 201);
  EXPECT_EQ(as(2, "POST", "/api/friends/requests", R"({"to_username":"cid"})").status, 409) << "one pending request";
  EXPECT_EQ(as(3, "POST", "/api/friends/requests", R"({"to_username":"bob"})").status, 409) << "nor one back";
  // The id lookup expects a single request, so it also shows that the refused repeat added none.
  EXPECT_EQ(as(3, "POST", "/api/friends/request/" + request_id_for(3) + "/respond", R"({"action":"accept"})").status,
            400)
      << "the action in the backend's spelling only";
}

TEST_F(Social, BlockingEndsTheFriendshipAndItsMessages) {
  befriend(1, 2, "bob");
  // %23 is the escaped "#", which written plainly would start a URL fragment; the server has to
  // decode it to Bob#42.
  EXPECT_EQ(as(1, "POST", "/api/friends/block/Bob%2342").status, 200);  // a battle tag as one segment
  EXPECT_EQ(parse(as(1, "GET", "/api/friends").body)["data"].size(), 0u);
  // The blocked side gets 403, whereas accounts that merely are not friends get 400.
  EXPECT_EQ(as(2, "POST", "/api/messages/send", R"({"recipient_id":1,"content":"hey"})").status, 403);
  EXPECT_EQ(as(1, "POST", "/api/friends/block/nobody").status, 404);
  auto hits = parse(as(1, "GET", "/api/users/search?q=bo").body);
  // A blocked account is still found, only flagged. The search answers with a bare array, without
  // the "data" envelope of the friend routes.
  EXPECT_EQ(json::write_compact(hits),
            R"([{"battle_tag":"Bob#42","is_blocked":true,"is_friend":false,"username":"bob"}])");
}

TEST_F(Social, MessagesGoBetweenFriendsAndOnlyTheRecipientMarksThemRead) {
  EXPECT_EQ(as(1, "POST", "/api/messages/send", R"({"recipient_id":2,"content":"early"})").status, 400);
  befriend(1, 2, "bob");
  // In order: blank content, an unknown account, oneself, an id sent as a string, and content of
  // 2001 characters.
  struct Case {
    std::string body;
    int status;
  } refusals[] = {
      {R"({"recipient_id":2,"content":"   "})", 400},
      {R"({"recipient_id":99,"content":"x"})", 404},
      {R"({"recipient_id":1,"content":"x"})", 400},
      {R"({"recipient_id":"2","content":"x"})", 400},
      {R"({"recipient_id":2,"content":")" + std::string(2001, 'x') + "\"}", 400},
  };
  for (const auto& c : refusals)
    EXPECT_EQ(as(1, "POST", "/api/messages/send", c.body).status, c.status) << c.body.substr(0, 60);

  // The turns alternate: ann sends m0, bob m1, ann m2. Each body claims sender 3, which the sender
  // ids checked below must not show.
  for (int i = 0; i < 3; ++i) {
    auto r = as(i % 2 ? 2 : 1, "POST", "/api/messages/send",
                R"({"recipient_id":)" + std::to_string(i % 2 ? 1 : 2) + R"(,"content":"m)" + std::to_string(i) +
                    R"(","message_type":"Text","sender_id":3})");
    ASSERT_EQ(r.status, 201) << r.body;
  }
  auto conv = parse(as(2, "GET", "/api/messages/conversation/1").body);
  ASSERT_TRUE(conv.is_array());
  // Exactly three, so none of the refused messages was stored.
  ASSERT_EQ(conv.size(), 3u);
  EXPECT_EQ(at(conv, 0)["content"], json::Value("m0"));
  EXPECT_EQ(at(conv, 0)["sender_id"], json::Value(1));
  EXPECT_EQ(at(conv, 1)["sender_id"], json::Value(2));
  EXPECT_EQ(at(conv, 0)["read_at"], json::Value());
  // Paging counts from the newest: offset 1 skips m2 and limit 1 then gives m1, although the full
  // conversation starts with the oldest.
  auto newest_two_but_one = parse(as(1, "GET", "/api/messages/conversation/2?limit=1&offset=1").body);
  ASSERT_EQ(newest_two_but_one.size(), 1u);
  EXPECT_EQ(at(newest_two_but_one, 0)["content"], json::Value("m1"));

  const std::string first = at(conv, 0)["id"].as_string();
  // The first message is m0, from ann to bob, so only bob's token may mark it.
  EXPECT_EQ(as(1, "PUT", "/api/messages/" + first + "/read").status, 404) << "the sender cannot";
  EXPECT_EQ(as(2, "PUT", "/api/messages/" + first + "/read").status, 200);
  EXPECT_TRUE(at(parse(as(1, "GET", "/api/messages/conversation/2").body), 0)["read_at"].is_string());
  // A well-formed id without an account gives 404, one that is not a number 400.
  EXPECT_EQ(as(1, "GET", "/api/messages/conversation/77").status, 404);
  EXPECT_EQ(as(1, "GET", "/api/messages/conversation/x").status, 400);
}

TEST_F(Social, SearchAndStatusWords) {
  befriend(1, 3, "cid");
  EXPECT_EQ(json::write_compact(parse(as(1, "GET", "/api/users/search?q=").body)), "[]");
  // Letter case is ignored, and of the three names only "cid" contains an i.
  auto hits = parse(as(1, "GET", "/api/users/search?q=I").body);
  ASSERT_EQ(hits.size(), 1u) << json::write_compact(hits);
  EXPECT_EQ(at(hits, 0)["username"], json::Value("cid"));
  EXPECT_EQ(at(hits, 0)["is_friend"], json::Value(true));
  // The accounts give cid no battle tag, so the second hit rests on the server supplying one with
  // a "#".
  EXPECT_EQ(parse(as(1, "GET", "/api/users/search?q=%23").body).size(), 2u) << "by tag, and not ann herself";
  EXPECT_EQ(as(1, "GET", "/api/users/search").status, 400);

  for (const char* bad : {R"({"status":"busy"})", R"({"status":""})", R"({"status":3})", "[]"})
    EXPECT_EQ(as(1, "PUT", "/api/friends/status", bad).status, 400) << bad;
  // Still offline, so none of the refused updates changed the status.
  EXPECT_EQ(parse(as(1, "GET", "/api/users/profile").body)["data"]["status"], json::Value("offline"));
  EXPECT_EQ(as(1, "POST", "/api/friends/broadcast-login").status, 200);
  EXPECT_EQ(parse(as(1, "GET", "/api/users/profile").body)["data"]["status"], json::Value("online"));
  // ann is cid's only friend, hence element 0; the friend list says "Online" where the own profile
  // says "online".
  EXPECT_EQ(at(parse(as(3, "GET", "/api/friends").body)["data"], 0)["profile"]["status"], json::Value("Online"));
  EXPECT_EQ(as(1, "PUT", "/api/friends/status", R"({"status":"in-game"})").status, 200);
  EXPECT_EQ(parse(as(1, "GET", "/api/users/profile").body)["data"]["status"], json::Value("in-game"));
  // Sent without the helper that adds the Authorization header, so no account is known.
  EXPECT_EQ(srv_->raw_request("GET", "/api/friends").status, 401);
}

}  // namespace
}  // namespace vyr
