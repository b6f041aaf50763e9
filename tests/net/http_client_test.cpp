// The HTTP client against a loopback peer of the test's own: request and
// reply shapes, refusals before any traffic, timeouts, streaming and
// concurrency. The TLS cases run against the devserver (devserver tests).
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <fstream>
#include <future>
#include <thread>

#include "net/loopback_http_server.hpp"
#include "net/url_rule.hpp"

namespace vyr::net {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  Result send(Request req) { return rt::block_on(runtime, client->send(std::move(req))); }

  static Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
  }

  rt::Runtime runtime{2};
  std::shared_ptr<HttpClient> client = HttpClient::create();
  test::LoopbackHttpServer server;
};

TEST(UrlRule, SchemesAndHosts) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://cdn.example.com/manifest.json", true},
      {"https://cdn.example.com:8443", true},
      {"http://127.0.0.1:8080/api", true},
      {"http://localhost:1/", true},
      {"http://LOCALHOST:1/", true},
      {"http://[::1]:8080/x", true},
      {"http://cdn.example.com/manifest.json", false},
      {"http://127.0.0.2/", false},
      {"http://localhost.example.com/", false},
      {"ftp://127.0.0.1/file", false},
      {"file:///etc/passwd", false},
      {"https://user:secret@cdn.example.com/", false},
      {"not a url", false},
      {"https://cdn.example.com/a b", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!check_url(c.url, "https", "http", true).has_value(), c.ok) << c.url;
  // Without the loopback allowance plain http is refused everywhere.
  EXPECT_TRUE(check_url("http://127.0.0.1:8080/", "https", "http", false).has_value());

  UrlParts p;
  ASSERT_FALSE(check_url("wss://api.example.com:8080/ws/friends?x=1", "wss", "ws", true, &p));
  EXPECT_EQ(p.host, "api.example.com");
  EXPECT_EQ(p.port, "8080");
  EXPECT_EQ(p.target, "/ws/friends?x=1");
  EXPECT_TRUE(p.secure);
  ASSERT_FALSE(check_url("ws://[::1]/ws", "wss", "ws", true, &p));
  EXPECT_EQ(p.port, "80");
  EXPECT_EQ(p.target, "/ws");
}

TEST_F(HttpClientTest, RefusedBeforeAnyTraffic) {
  struct Case {
    std::string name;
    Request req;
    ErrorKind kind;
  };
  auto with = [&](auto change) {
    Request r = get(server.url("/status/200"));
    change(r);
    return r;
  };
  std::vector<Case> cases;
  cases.push_back({"plain http to a remote host", get("http://cdn.example.com/manifest.json"), ErrorKind::bad_url});
  cases.push_back({"other scheme", get("ftp://127.0.0.1/x"), ErrorKind::bad_url});
  cases.push_back({"no timeouts", with([](Request& r) { r.total_timeout = 0ms; }), ErrorKind::other});
  cases.push_back({"no connect timeout", with([](Request& r) { r.connect_timeout = 0ms; }), ErrorKind::other});
  cases.push_back({"line break in a header value", with([](Request& r) {
                     r.headers.push_back({"X-Custom", "a\r\nInjected: 1"});
                   }),
                   ErrorKind::other});
  cases.push_back({"bad header name", with([](Request& r) {
                     r.headers.push_back({"Bad Name", "v"});
                   }),
                   ErrorKind::other});
  cases.push_back({"bad method", with([](Request& r) { r.method = "GET /x HTTP/1.1\r\n"; }), ErrorKind::other});
  for (auto& c : cases) {
    auto r = send(std::move(c.req));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
    EXPECT_FALSE(r.error().message.empty());
  }
  EXPECT_EQ(server.accepted(), 0);
  // A stall limit alone is enough.
  auto r = send(with([](Request& r) {
    r.total_timeout = 0ms;
    r.stall_timeout = 2s;
  }));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().status, 200);
}

TEST_F(HttpClientTest, StatusesHeadersAndBodies) {
  for (int status : {200, 204, 401, 404, 500, 503}) {
    auto r = send(get(server.url("/status/" + std::to_string(status))));
    ASSERT_TRUE(r.ok()) << r.error().message;  // any status is a reply, not a failure
    EXPECT_EQ(r.value().status, status);
    EXPECT_EQ(r.value().header("x-test"), "yes");
    EXPECT_EQ(r.value().header("X-TEST"), "yes");
    EXPECT_FALSE(r.value().header("X-Missing"));
    if (status != 204) {
      EXPECT_EQ(r.value().body, "status " + std::to_string(status));
      EXPECT_EQ(r.value().content_length, r.value().body.size());
    }
  }

  struct Case {
    std::string method, body, type, expect_type;
  } cases[] = {
      {"POST", R"({"username":"a"})", "application/json", "application/json"},
      {"PUT", "x=1", "", "none"},  // no form type slipped in
      {"DELETE", "", "", "none"},
      {"PATCH", "{}", "application/json", "application/json"},
      {"GET", "", "", "none"},
  };
  for (const auto& c : cases) {
    Request req = get(server.url("/echo"));
    req.method = c.method;
    req.body = c.body;
    if (!c.type.empty()) req.headers.push_back({"Content-Type", c.type});
    req.headers.push_back({"X-Custom", "value with: colon"});
    auto r = send(std::move(req));
    ASSERT_TRUE(r.ok()) << c.method << ": " << r.error().message;
    EXPECT_EQ(r.value().body, c.method + "\n" + c.body);
    EXPECT_EQ(r.value().header("X-Seen-Type"), c.expect_type) << c.method;
    EXPECT_EQ(r.value().header("X-Seen-Custom"), "value with: colon");
  }
}

// Compression is asked for only where a request wants it; a reply encoded
// all the same reaches the others as it came. The body limit counts the
// decoded bytes, so a small compressed reply cannot unpack past it.
TEST_F(HttpClientTest, CompressionOnlyWhenAskedAndTheLimitCountsDecodedBytes) {
  Request plain = get(server.url("/gzip?mb=1"));
  auto raw = send(std::move(plain));
  ASSERT_TRUE(raw.ok()) << raw.error().message;
  EXPECT_EQ(raw.value().header("X-Seen-Accept-Encoding"), "none");
  ASSERT_GE(raw.value().body.size(), 2u);
  EXPECT_EQ(raw.value().body.substr(0, 2), "\x1f\x8b") << "handed on undecoded";
  EXPECT_LT(raw.value().body.size(), 64u << 10);

  Request asked = get(server.url("/gzip?mb=4"));
  asked.accept_compressed = true;
  asked.max_body = 4u << 20;  // exactly the decoded size
  auto decoded = send(std::move(asked));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  const auto seen = decoded.value().header("X-Seen-Accept-Encoding");
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->find("gzip"), std::string::npos) << *seen;
  EXPECT_EQ(decoded.value().body, std::string(4u << 20, 'z'));

  // 64 MiB decoded from some tens of KiB, against a 1 MiB limit: ended
  // at the limit, to a body or to a sink alike.
  for (bool sink : {false, true}) {
    Request bomb = get(server.url("/gzip?mb=64"));
    bomb.accept_compressed = true;
    bomb.max_body = 1u << 20;
    std::uint64_t streamed = 0;
    if (sink) bomb.on_body = [&](std::string_view chunk) { return (streamed += chunk.size()), true; };
    auto r = send(std::move(bomb));
    ASSERT_FALSE(r.ok()) << "sink " << sink;
    EXPECT_EQ(r.error().kind, ErrorKind::too_large) << r.error().message;
    EXPECT_EQ(r.error().message.rfind("the reply from 127.0.0.1:", 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find("is larger than 1048576 bytes"), std::string::npos) << r.error().message;
    EXPECT_LE(streamed, 1u << 20);
  }
  // The limit holds for plain replies too.
  Request big = get(server.url("/big?mb=2"));
  big.max_body = 1u << 20;
  auto r = send(std::move(big));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::too_large);
}

TEST_F(HttpClientTest, ReusesConnections) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(send(get(server.url("/status/200"))).ok());
  Request post = get(server.url("/echo"));
  post.method = "POST";
  post.body = "x";
  ASSERT_TRUE(send(std::move(post)).ok());
  EXPECT_EQ(server.accepted(), 1);
}

TEST_F(HttpClientTest, UnreachablePortIsAConnectError) {
  unsigned short port;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }  // closed again: nothing listens there now
  auto r = send(get("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::connect) << r.error().message;
  EXPECT_NE(r.error().message.find(std::to_string(port)), std::string::npos) << r.error().message;
}

TEST_F(HttpClientTest, UnknownHostIsAResolveError) {
  auto r = send(get("https://no-such-host.invalid/"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::resolve) << r.error().message;
}

TEST_F(HttpClientTest, TimeoutsEndTransfers) {
  // A stall ends at the stall limit, not at the (far) total limit.
  Request stall = get(server.url("/stall"));
  stall.total_timeout = 60s;
  stall.stall_timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = send(std::move(stall));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::timeout);
  EXPECT_NE(r.error().message.find("stalled"), std::string::npos) << r.error().message;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);

  // A stall limit only: the same.
  Request stall_only = get(server.url("/stall"));
  stall_only.total_timeout = 0ms;
  stall_only.stall_timeout = 300ms;
  r = send(std::move(stall_only));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::timeout);

  // The total limit ends a reply that never comes.
  Request slow = get(server.url("/sleep?ms=5000"));
  slow.total_timeout = 300ms;
  r = send(std::move(slow));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::timeout);
}

TEST_F(HttpClientTest, SlowButMovingBodyCompletes) {
  // Each gap (150 ms) is under the stall limit, the whole (1.5 s) over it.
  Request req = get(server.url("/slow?chunks=10&ms=150"));
  req.stall_timeout = 600ms;
  req.total_timeout = 30s;
  auto r = send(std::move(req));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().body.size(), 10u * 1024);
}

TEST_F(HttpClientTest, CutBodyIsAnError) {
  auto r = send(get(server.url("/truncated")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::other);
  EXPECT_NE(r.error().message.find("ended before"), std::string::npos) << r.error().message;
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST_F(HttpClientTest, StreamsToTheSink) {
  // The head comes first, once, before any body byte.
  std::atomic<int> heads{0};
  std::atomic<long> status_seen{0};
  std::atomic<bool> body_before_head{false};
  std::size_t bytes = 0;
  Request req = get(server.url("/big?mb=20"));
  req.on_response = [&](const Response& head) {
    ++heads;
    status_seen = head.status;
    EXPECT_EQ(head.content_length, 20u << 20);
    return true;
  };
  req.on_body = [&](std::string_view chunk) {
    if (heads == 0) body_before_head = true;
    bytes += chunk.size();
    return true;
  };
  ASSERT_TRUE(send(get(server.url("/status/200"))).ok());  // warm up the connection and threads
  long before = resident_kib();
  auto r = send(std::move(req));
  long grew = resident_kib() - before;
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(bytes, 20u << 20);
  EXPECT_TRUE(r.value().body.empty());
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(status_seen, 200);
  EXPECT_FALSE(body_before_head);
  // Loose: a buffered 20 MiB body would show up whole.
  EXPECT_LT(grew, 8 * 1024) << "resident memory grew by " << grew << " KiB";
}

TEST_F(HttpClientTest, ReceiverCanEndTheTransfer) {
  struct Case {
    std::string name;
    std::function<void(Request&)> set;
  } cases[] = {
      {"head refused", [](Request& r) { r.on_response = [](const Response& h) { return h.status == 200; }; }},
      {"body refused", [](Request& r) { r.on_body = [](std::string_view) { return false; }; }},
      {"body throws",
       [](Request& r) { r.on_body = [](std::string_view) -> bool { throw std::runtime_error("disk full"); }; }},
  };
  for (auto& c : cases) {
    Request req = get(server.url("/status/404"));
    c.set(req);
    auto r = send(std::move(req));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, ErrorKind::aborted) << c.name;
  }
  // The client stays usable afterwards.
  EXPECT_TRUE(send(get(server.url("/status/200"))).ok());
}

TEST_F(HttpClientTest, ManyTasksAtOnceHoldNoWorker) {
  // Two workers, 40 transfers that each wait 300 ms at the server: they can
  // only overlap if no worker waits on a transfer.
  constexpr int kTasks = 40;
  std::vector<std::future<Result>> results;
  for (int i = 0; i < kTasks; ++i)
    results.push_back(boost::asio::co_spawn(runtime.tasks(), client->send(get(server.url("/sleep?ms=300"))),
                                            boost::asio::use_future));
  for (auto& f : results) {
    auto r = f.get();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().body, "ok");
  }
  EXPECT_GT(server.peak_in_flight(), 2);
}

TEST_F(HttpClientTest, RequestBuiltInsideTheAwaitExpression) {
  // The way modules call it from a task, with sinks that own memory: every
  // capture is released once, and before the task resumes.
  auto owned = std::make_shared<int>(7);
  auto task = [](std::shared_ptr<HttpClient> c, std::string url, std::shared_ptr<int> o) -> rt::Task<int> {
    int ok = 0;
    for (int i = 0; i < 20; ++i) {
      Request req;
      req.url = url;
      req.on_body = [o](std::string_view) { return *o == 7; };
      auto r = co_await c->send(std::move(req));
      if (r.ok()) ++ok;
      Request head_only;
      head_only.url = url;
      head_only.on_response = [o](const Response&) { return true; };
      auto r2 = co_await c->send(std::move(head_only));
      if (r2.ok()) ++ok;
    }
    co_return ok;
  };
  EXPECT_EQ(rt::block_on(runtime, task(client, server.url("/status/200"), owned)), 40);
  EXPECT_EQ(owned.use_count(), 1);
}

TEST(HttpClientCreate, CaFileMustHoldCertificates) {
  auto missing = HttpClient::try_create({.ca_file = "/nonexistent/ca.pem"});
  EXPECT_FALSE(missing.client);
  EXPECT_NE(missing.error.find("/nonexistent/ca.pem"), std::string::npos) << missing.error;

  std::string path = ::testing::TempDir() + "/not-a-ca.pem";
  std::ofstream(path) << "hello\n";
  auto junk = HttpClient::try_create({.ca_file = path});
  EXPECT_FALSE(junk.client);
  EXPECT_NE(junk.error.find("no PEM certificate"), std::string::npos) << junk.error;
}

}  // namespace
}  // namespace vyr::net
