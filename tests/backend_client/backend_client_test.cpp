// The backend client against the devserver: each kind of call as the
// server recorded it and answered it, the refusals that send nothing, and
// an unreachable backend; and the forms a value takes in a URL or a header.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "backend_client/account_calls.hpp"
#include "backend_client/admin_calls.hpp"
#include "backend_client/endpoint.hpp"
#include "backend_client/social_calls.hpp"
#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "support/closed_port.hpp"
#include "support/devserver_fixture.hpp"

namespace vyr::backend {
namespace {

using test_support::closed_base;
using test_support::DevServer;
using test_support::DevServerOptions;

// Runs the client's coroutines to their end against a local HTTPS devserver seeded with two
// accounts, then checks both what the caller gets and what the server recorded. The fixture owns
// the server, the runtime and the endpoint, and GoogleTest builds a new one for each TEST_F, so
// accounts, friend requests and the request log start afresh. Tests that inspect the log clear it
// after fetching their tokens, since those sign-ins are recorded too. Failures are compared by
// text because each call words its own. The last test needs no server and checks the encoders
// alone.
constexpr const char* kSeed = R"([
  {"username":"ann","email":"ann@example.test","password":"ann-secret","battle_tag":"Ann#1234","id":1},
  {"username":"bob","email":"bob@example.test","password":"bob-secret","battle_tag":"Bob#42","id":2}
])";

// Holds what a call needs, plus helpers that turn a task into a plain value so that a test reads
// top to bottom.
class Client : public ::testing::Test {
 protected:
  // The client is given the devserver's own CA file so that it can verify the server's
  // certificate. The base is a parameter so that a test can aim the same setup at a dead address.
  Endpoint endpoint(std::string base) {
    return Endpoint{std::move(base), net::HttpClient::create({.ca_file = DevServer::ca_file()}),
                    std::chrono::milliseconds(5'000), std::chrono::milliseconds(15'000)};
  }
  // The call's outcome, run to its end (held in an optional: a result has
  // no empty state to wait in).
  template <class T>
  static rt::Task<std::optional<T>> held(rt::Task<T> task) {
    // The task is moved in and lives in this coroutine's frame until its result has been returned.
    co_return co_await std::move(task);
  }
  // Blocks the test thread until the task is done, then unwraps the optional that held() added. A
  // failure of the call is still inside T, so callers must check it themselves.
  template <class T>
  T run(rt::Task<T> task) {
    return *rt::block_on(runtime, held(std::move(task)));
  }
  // Relies on the seed's pattern of name plus "-secret" as the password. ASSERT macros cannot be
  // used in a function that returns a value, so a failed sign-in is recorded by EXPECT and yields
  // an empty token.
  std::string token_of(const std::string& who) {
    auto s = run(sign_in(ep, who, who + "-secret"));
    EXPECT_TRUE(std::holds_alternative<auth::SignedIn>(s)) << who;
    return std::holds_alternative<auth::SignedIn>(s) ? std::get<auth::SignedIn>(s).token : "";
  }
  // Takes the log as it is at this moment; requests made later are not in the returned value.
  json::Value recorded() {
    auto v = json::parse(server.requests());
    EXPECT_TRUE(v);
    return v ? (*v)["requests"] : json::Value();
  }

  // Members are built in this order, and ep asks the server for its address, so server must stay
  // declared before ep.
  DevServer server{DevServerOptions{.accounts = kSeed}};
  rt::Runtime runtime{2, 2};
  Endpoint ep = endpoint(server.https_url());
};

TEST_F(Client, AccountCallsSignInRefreshAndRegister) {
  auto signed_in = run(sign_in(ep, "ann", "ann-secret"));
  ASSERT_TRUE(std::holds_alternative<auth::SignedIn>(signed_in));
  const auth::SignedIn& ann = std::get<auth::SignedIn>(signed_in);
  EXPECT_EQ(ann.user.username, "ann");
  EXPECT_FALSE(ann.token.empty());

  // A refusal is told in the backend's words, not as an outage.
  auto refused = run(sign_in(ep, "ann", "wrong"));
  ASSERT_TRUE(std::holds_alternative<SignInFailure>(refused));
  const SignInFailure& f = std::get<SignInFailure>(refused);
  // shown is the text for the user and detail carries the HTTP status as well, so the two are
  // checked apart.
  EXPECT_EQ(f.shown.rfind("Authentication failed: ", 0), 0u) << f.shown;
  EXPECT_EQ(f.shown.find("could not be reached"), std::string::npos) << f.shown;
  EXPECT_EQ(f.detail.rfind("API login failed: 401 Unauthorized - ", 0), 0u) << f.detail;

  // The result has two layers: the outer one fails when the call itself could not be made, the
  // inner variant tells whether the backend renewed or refused. That is why the stale token below
  // gives a successful result holding RefreshRefused.
  auto renewed = run(refresh(ep, ann.token));
  ASSERT_TRUE(renewed) << renewed.error();
  ASSERT_TRUE(std::holds_alternative<auth::SignedIn>(*renewed));
  EXPECT_EQ(std::get<auth::SignedIn>(*renewed).user.username, "ann");
  auto stale = run(refresh(ep, "not-a-token"));
  ASSERT_TRUE(stale) << stale.error();
  ASSERT_TRUE(std::holds_alternative<RefreshRefused>(*stale));
  EXPECT_EQ(std::get<RefreshRefused>(*stale).message, "Token refresh failed: Invalid or expired token");

  // Registration takes its base URL as an argument of its own, beside the endpoint.
  auto joined = run(register_account(ep, server.https_url(), "cid", "cid@example.test", "cid-Passw0rd!"));
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->user.username, "cid");
  EXPECT_EQ(joined->user.email, "cid@example.test");

  // The bodies as the backend received them.
  const json::Value requests = recorded();
  std::vector<std::string> paths;
  for (const json::Value& r : requests.as_array()) paths.push_back(r["path"].as_string());
  // The log was not cleared in this test, so it lists its five calls in order, including the
  // refused login and the refused refresh.
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/auth/login", "/api/auth/login", "/api/auth/refresh",
                                             "/api/auth/refresh", "/api/auth/register"}));
}

TEST_F(Client, SocialCallsCarryTheTokenAndTellTheStatus) {
  // Both tokens are fetched before the log is cleared; otherwise these sign-ins would spoil the
  // check for an empty log.
  const std::string ann = token_of("ann"), bob = token_of("bob");
  // Refused before any request: no session, or a token no header can carry.
  server.control("DELETE", "/__control/requests");
  // nullopt stands for no session. A line feed would end the header line, so "a\nb" is refused as
  // a token. Friend and message calls word the same refusals differently.
  EXPECT_EQ(run(get_friends(ep, std::nullopt)).error(), "Not logged in");
  EXPECT_EQ(run(send_message(ep, std::nullopt, SendMessageRequest{2, "hi", std::nullopt})).error(),
            "Authentication required. Please log in first.");
  EXPECT_EQ(run(block_user(ep, std::string("a\nb"), "bob")).error(), "Invalid token format");
  EXPECT_EQ(run(get_conversation(ep, std::string("a\nb"), 2, std::nullopt, std::nullopt)).error(),
            "Invalid authentication token format");
  EXPECT_TRUE(recorded().as_array().empty()) << server.requests();

  // This must succeed first: the next call is a duplicate only because this request is pending.
  ASSERT_TRUE(run(send_friend_request(ep, ann, SendFriendRequestRequest{"bob", "hello"}))) << "first request";
  EXPECT_EQ(run(send_friend_request(ep, ann, SendFriendRequestRequest{"bob", std::nullopt})).error(),
            "Friend request already exists or you are already friends.");
  EXPECT_EQ(run(send_friend_request(ep, ann, SendFriendRequestRequest{"nobody", std::nullopt})).error(),
            "User not found. Please check the username or battle tag.");
  auto pending = run(get_friend_requests(ep, bob));
  ASSERT_TRUE(pending) << pending.error();
  // One entry shows that the duplicate and the request to an unknown user left nothing behind.
  EXPECT_EQ(pending->size(), 1u);
  auto hits = run(search_users(ep, ann, "bo"));
  ASSERT_TRUE(hits) << hits.error();
  // An assertion, because the next line indexes the first hit.
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].username, "bob");

  // Paths take their values as one encoded segment, the token as a bearer.
  server.control("DELETE", "/__control/requests");
  (void)run(remove_friend(ep, ann, "../x y"));
  const json::Value requests = recorded();
  ASSERT_EQ(requests.as_array().size(), 1u);
  EXPECT_EQ(requests.as_array()[0]["method"].as_string(), "DELETE");
  // The slash becomes %2F and the space %20, so the value stays one segment and cannot lead to
  // another path. The two dots may remain because they are not the whole segment.
  EXPECT_EQ(requests.as_array()[0]["target"].as_string(), "/api/friends/..%2Fx%20y");
  // Searches the raw log for the header pair as JSON text; the closing quote and bracket make sure
  // that nothing follows the token.
  EXPECT_NE(server.requests().find(R"(["Authorization","Bearer )" + ann + "\"]"), std::string::npos);
}

TEST_F(Client, AdminCallsAskTheBackend) {
  const std::string ann = token_of("ann");
  // The server answers this path with the given status and body instead of its own. The body is
  // JSON inside a JSON string, hence the escaped quotes.
  server.set_faults(R"({"path":"/api/admin/users/profile","status":200,"body":"{\"data\":{\"is_admin\":true}}"})");
  EXPECT_TRUE(run(is_admin(ep, ann)));
  server.set_faults(R"({"path":"/api/admin/users/profile","status":403,"body":"{}"})");
  // is_admin returns a plain bool, so a refusal reads as "not an admin"; the unreachable backend
  // further down gives the same answer.
  EXPECT_FALSE(run(is_admin(ep, ann)));
  EXPECT_TRUE(run(check_health(ep)));
  auto changelog = run(fetch_changelog(ep));
  ASSERT_TRUE(changelog) << changelog.error();
  // The changelog comes back as text, so it is parsed here to show that it is valid JSON.
  EXPECT_TRUE(json::parse(*changelog)) << *changelog;
}

// Every kind of call, with nothing listening: the call's own text.
TEST_F(Client, AnUnreachableBackendIsTheCallsOwnFailure) {
  // Only the address differs from ep, so the failures below come from the connection. Where a
  // prefix is checked, the rest is the network error's own text.
  const Endpoint gone = endpoint(closed_base());
  auto s = run(sign_in(gone, "ann", "ann-secret"));
  ASSERT_TRUE(std::holds_alternative<SignInFailure>(s));
  EXPECT_EQ(std::get<SignInFailure>(s).shown, "Authentication failed: The login service could not be reached");
  EXPECT_EQ(run(refresh(gone, "t")).error().rfind("Failed to call refresh endpoint: ", 0), 0u);
  EXPECT_EQ(run(register_account(gone, gone.base_url, "x", "x@e.test", "p"))
                .error()
                .rfind("Failed to connect to admin-backend: ", 0),
            0u);
  EXPECT_EQ(run(get_friends(gone, std::string("t"))).error().rfind("Network error: ", 0), 0u);
  EXPECT_EQ(run(send_message(gone, std::string("t"), SendMessageRequest{2, "hi", std::nullopt})).error(),
            "Cannot connect to server. Please check your internet connection.");
  EXPECT_EQ(run(mark_as_read(gone, std::string("t"), "m1")).error().rfind("Failed to mark message as read: ", 0), 0u);
  EXPECT_FALSE(run(is_admin(gone, "t")));
  EXPECT_EQ(run(check_health(gone)).error().rfind("Backend connection failed: ", 0), 0u);
  EXPECT_EQ(run(fetch_changelog(gone)).error().rfind("Failed to fetch changelog: ", 0), 0u);
  // Without a client nothing is sent at all.
  const Endpoint none{server.https_url(), nullptr};
  EXPECT_EQ(run(fetch_changelog(none)).error(), "Failed to fetch changelog: Failed to create HTTP client");
  EXPECT_EQ(run(get_friends(none, std::string("t"))).error(), "Network error: no HTTP client");
}

TEST(BackendForms, EncodingsAndHeaders) {
  // Letters, digits and - . _ ~ stay as they are; other characters become a percent sign and two
  // hex digits per byte. The é below is two bytes in UTF-8 and so gives two such groups.
  EXPECT_EQ(percent_encode("a b&c#d=e/f?g%h~i.j-k_l"), "a%20b%26c%23d%3De%2Ff%3Fg%25h~i.j-k_l");
  EXPECT_EQ(percent_encode("é"), "%C3%A9");
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(percent_encode_segment("Name#1234"), "Name%231234");
  // A segment that is exactly "." or ".." would be read as a step in the path, so its dots are
  // encoded. Three dots are an ordinary name and stay.
  EXPECT_EQ(percent_encode_segment(".."), "%2E%2E");
  EXPECT_EQ(percent_encode_segment("."), "%2E");
  EXPECT_EQ(percent_encode_segment("..."), "...");
  // Tab is the one control character accepted here, and bytes above 0x7f pass too.
  EXPECT_TRUE(header_value_ok("Bearer a\tb\xc3\xa9"));
  // The length 3 is needed for the string with the zero byte: without it the string would end at
  // "a", which is a valid value, and the check would fail.
  for (std::string bad : {std::string("a\x01"), std::string("a\nb"), std::string("a\rb"), std::string("a\x7f"),
                          std::string("a\0b", 3), std::string("a\x1f")})
    EXPECT_FALSE(header_value_ok(bad));
}

}  // namespace
}  // namespace vyr::backend
