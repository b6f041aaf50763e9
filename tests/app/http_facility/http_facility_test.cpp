// The shell's HTTP facility: which addresses it serves, how it reads the
// page's request, and a real exchange with the devserver over HTTPS.
#include <gtest/gtest.h>

#include <future>

#include "app/http_facility/http_facility.hpp"
#include "state/app_state.hpp"
#include "game_manager/game_manager.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/devserver_fixture.hpp"

namespace vyr {
namespace {

using app::check_allowed_url;
using test_support::DevServer;

// check_allowed_url gives the reason for a refusal, or an empty text when the address may be
// fetched, so the table compares emptiness alone and the loop after it pins down one reason word
// for word.
TEST(HttpFacilityUrls, OnlyUnderTheConfiguredBases) {
  // The first base has no path, so paths on that host and port pass. The second ends in /cdn,
  // which must match as a whole segment: /cdn and /cdn/manifest.json pass, /cdnx/manifest.json
  // does not.
  const std::vector<std::string> bases = {"https://api.brimvale.test:8080", "http://127.0.0.1:4000/cdn"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.brimvale.test:8080/api/admin/builds", true},
      {"https://API.brimvale.test:8080/health", true},
      {"https://api.brimvale.test:8080", true},
      {"https://api.brimvale.test:8080/api/players/search?q=a%20b%26c", true},
      {"http://127.0.0.1:4000/cdn/manifest.json", true},
      {"http://127.0.0.1:4000/cdn", true},
      // Another port, scheme, host or a path outside the base's path.
      {"https://api.brimvale.test:8443/api/admin/builds", false},
      {"https://api.brimvale.test/api/admin/builds", false},
      {"http://api.brimvale.test:8080/api/admin/builds", false},
      {"https://api.brimvale.test.evil:8080/x", false},
      {"https://evil.test/?https://api.brimvale.test:8080/", false},
      {"https://user@api.brimvale.test:8080/x", false},
      {"http://127.0.0.1:4000/cdnx/manifest.json", false},
      {"http://127.0.0.1:4000/manifest.json", false},
      {"http://127.0.0.1:4000/cdn/../manifest.json", false},
      {"http://127.0.0.1:4000/cdn/%2E%2e/manifest.json", false},
      {"http://127.0.0.1:4000/cdn/manifest.json#x", false},
      // A backslash, raw or encoded, counts as a separator for some servers.
      {"http://127.0.0.1:4000/cdn/..\\manifest.json", false},
      {"http://127.0.0.1:4000/cdn\\..\\manifest.json", false},
      {"http://127.0.0.1:4000/cdn/a%5C..%5cb", false},
      {"http://127.0.0.1:4000/cdn/a%5cb", false},
      {"file:///etc/passwd", false},
      {"manifest.json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_allowed_url(c.url, bases).empty(), c.allowed) << c.url;
  // The page hands the address over as written; a backslash is refused for
  // the same reason however it is written.
  for (const char* url : {"http://127.0.0.1:4000/cdn\\manifest.json", "http://127.0.0.1:4000/cdn%5Cmanifest.json",
                          "http://127.0.0.1:4000/cdn%5cmanifest.json", "http://127.0.0.1:4000/cdn/a\\..\\b?x=1"})
    EXPECT_EQ(check_allowed_url(url, bases), "the address holds a \\ in its path") << url;
}

// Runs the real handler against a live devserver. The handler gets the HTTP client through the
// state managed by the shell, so SetUp must manage that state before fetch() makes a call.
class HttpFacility : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = std::make_shared<app::AppState>();
    state->game_manager = std::make_shared<game_manager::GameManager>();
    // The client is given the devserver's own CA file, since the exchange runs over HTTPS with a
    // certificate that public authorities did not issue.
    state->game_manager->client = net::HttpClient::create({.ca_file = DevServer::ca_file()});
    shell.state().manage(state);
    // By default the base is the whole devserver, with no path. A test that needs a narrower base
    // replaces the handler, as FollowsNoRedirect does.
    handler = app::make_http_facility(runtime, [this] { return std::vector<std::string>{srv.https_url()}; });
  }

  // One page call; gives (ok, text).
  std::pair<bool, std::string> fetch(const std::string& args, const std::string& command = "fetch") {
    // The answer may come from a runtime thread, so it is carried over by a promise. A promise
    // takes one value: a second answer to the same call would throw in set_value.
    std::promise<std::pair<bool, std::string>> done;
    auto answer = done.get_future();
    shell::Responder r("plugin:http|" + command, [&done](bool ok, std::string text) {
      done.set_value({ok, std::move(text)});
    });
    handler(shell, command, args, std::move(r));
    // A lost answer becomes a failed result after 20 seconds, so the test reports it instead of
    // hanging.
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, "no answer"};
    return answer.get();
  }

  // Members are destroyed in reverse order: the handler goes before the runtime it was built with,
  // and the runtime before the shell and the server.
  DevServer srv;
  shell::testing::FakeShell shell;
  rt::Runtime runtime{2, 2};
  shell::FacilityHandler handler;
};

TEST_F(HttpFacility, AnswersAnyStatusWithItsBodyAndHeaders) {
  // The body is JSON inside a JSON text, hence the double escaping. The server unpacks it once and
  // replies with {"success":false}.
  srv.set_faults(R"({"path":"/api/admin/builds","status":404,"body":"{\"success\":false}"})");
  // The method is given in lower case on purpose: the request log below must show it as POST.
  auto [ok, text] = fetch(json::write_compact(
      json::Value::object({{"url", srv.https_url() + "/api/admin/builds"},
                           {"method", "post"},
                           {"headers", json::Value::array({json::Value::array({"Content-Type", "application/json"}),
                                                           json::Value::array({"Authorization", "Bearer t0k"})})},
                           {"body", R"({"version":"1.0"})"}})));
  ASSERT_TRUE(ok) << text;
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  // The status travels inside the answer. A 404 still gives ok, because the exchange itself
  // worked.
  EXPECT_EQ(v->find("status")->as_uint(), 404u);
  EXPECT_EQ(v->find("statusText")->as_string(), "Not Found");
  EXPECT_EQ(v->find("body")->as_string(), R"({"success":false})");
  ASSERT_TRUE(v->find("headers")->is_array());
  // The request went out as the page made it.
  const std::string log = srv.requests();
  // The log is itself JSON text, so the method is searched with its quotes and the logged body
  // with its quotes escaped by backslashes.
  EXPECT_NE(log.find("\"POST\""), std::string::npos);
  EXPECT_NE(log.find("Bearer t0k"), std::string::npos);
  EXPECT_NE(log.find(R"({\"version\":\"1.0\"})"), std::string::npos);
}

TEST_F(HttpFacility, RefusesBeforeAnyTraffic) {
  // Clears the counters first, so that a total of 0 after all the refusals proves that none of
  // them reached the server.
  srv.reset();
  // The same host on the next port is already a different base. Nothing needs to listen there,
  // since the address is refused before a connection is made.
  const std::string other = "https://127.0.0.1:" + std::to_string(srv.port() + 1) + "/x";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"url":")" + other + R"("})", "the address is not under the backend or CDN base address"},
      {R"({"url":")" + srv.https_url() + R"(/x","method":"TRACE"})", "method TRACE is not supported"},
      {R"({"url":")" + srv.https_url() + R"(/x","headers":[["Host","evil.test"]]})",
       "the header Host is set by the shell"},
      {R"({"url":")" + srv.https_url() + R"(/x","headers":[["A"]]})", "headers must be pairs of texts"},
      {R"({"url":")" + srv.https_url() + R"(/x","body":{}})", "body must be a text"},
      {R"({"url":42})", "url must be a text"},
      {R"([1])", "the arguments are not a JSON object"},
  };
  for (const auto& [args, why] : cases) {
    auto [ok, text] = fetch(args);
    EXPECT_FALSE(ok) << args;
    // The page sees the common prefix followed by the bare reason, so a change to either part
    // shows up here.
    EXPECT_EQ(text, std::string(app::kHttpFailed) + why) << args;
  }
  EXPECT_EQ(json::parse(srv.counters())->find("total")->as_uint(), 0u);
  // An unknown command of the same plugin is refused by name, without the prefix used for failed
  // requests. Its empty arguments are not complained about.
  auto [ok, text] = fetch("{}", "fetch_send");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "Command plugin:http|fetch_send is not available in this shell");
}

// The first address is checked; a redirect from it would take the page's
// method, body and headers elsewhere. None is followed, wherever it points,
// and the page is told why.
TEST_F(HttpFacility, FollowsNoRedirect) {
  DevServer other;  // another https host the page may not reach
  // The base is narrowed to /api/admin, so that /files and /health on the very same server count
  // as outside it.
  const std::string base = srv.https_url() + "/api/admin";
  handler = app::make_http_facility(runtime, [base] { return std::vector<std::string>{base}; });
  struct Case {
    const char* name;
    std::string location;
  };
  const Case cases[] = {
      {"another https host", other.https_url("localhost") + "/api/admin/builds"},
      {"the same host outside the base", srv.https_url() + "/files/Data/common.MPQ"},
      {"a relative address outside the base", "/health"},
      {"inside the base", base + "/users"},
  };
  for (const auto& c : cases) {
    // Both logs are emptied for each case, so the counts below belong to this one request and not
    // to an earlier case.
    srv.reset();
    other.reset();
    // 307 is the redirect that asks a client to repeat the same method and body at the new
    // address, so following it would resend the POST in full.
    srv.set_faults(json::write_compact(
        json::Value::object({{"path", "/api/admin/builds"}, {"status", 307}, {"location", c.location}})));
    auto [ok, text] = fetch(json::write_compact(
        json::Value::object({{"url", base + "/builds"},
                             {"method", "POST"},
                             {"headers", json::Value::array({json::Value::array({"Authorization", "Bearer t0k"})})},
                             {"body", R"({"version":"1.0"})"}})));
    EXPECT_FALSE(ok) << c.name;
    // The Location is quoted just as the server sent it: the relative case reads "redirects to
    // /health", not a resolved address.
    EXPECT_EQ(text, std::string(app::kHttpFailed) + "the reply redirects to " + c.location +
                        ", and requests of the page follow no redirect")
        << c.name;
    // One request reached the first server, none the second.
    auto log = json::parse(srv.requests());
    ASSERT_TRUE(log) << c.name;
    ASSERT_EQ(log->find("requests")->as_array().size(), 1u) << c.name << srv.requests();
    EXPECT_EQ(log->find("requests")->as_array()[0].find("path")->as_string(), "/api/admin/builds");
    EXPECT_EQ(json::parse(other.requests())->find("requests")->as_array().size(), 0u) << c.name;
  }
  // A 3xx without a Location is an answer like any other.
  srv.set_faults(R"({"path":"/api/admin/cached","status":304})");
  auto [ok, text] = fetch(R"({"url":")" + base + R"(/cached"})");
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(json::parse(text)->find("status")->as_uint(), 304u);
}

TEST_F(HttpFacility, TransportFailureIsAnError) {
  auto [ok, text] = fetch(R"({"url":")" + srv.https_url() + R"(/files/none"})");
  EXPECT_TRUE(ok) << text;  // a 404 is an answer
  // The status line and headers arrive, then the connection closes. A reply cut short must fail as
  // a whole and not pass as an answer with part of its body.
  srv.set_faults(R"({"path":"/cut","close_after_headers":true})");
  auto [ok2, text2] = fetch(R"({"url":")" + srv.https_url() + R"(/cut"})");
  EXPECT_FALSE(ok2);
  // The wording after the prefix comes from the transport, so the prefix alone is compared.
  EXPECT_TRUE(text2.starts_with(app::kHttpFailed)) << text2;
}

}  // namespace
}  // namespace vyr
