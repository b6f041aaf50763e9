// The HTTP and WebSocket clients against the devserver over TLS with the
// throw-away test CAs: certificate refusals, timeouts, streaming, statuses,
// headers and concurrency.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <future>

#include "net/http_client.hpp"
#include "net/websocket.hpp"
#include "support/devserver_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vyr::net {
namespace {

using namespace std::chrono_literals;
using test_support::DevServer;
using test_support::DevServerOptions;
using test_support::TempDir;

constexpr std::size_t kBigBytes = 20u << 20;

std::string sha256_hex(std::string_view data) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// A game build of a few small files and one of 20 MiB, made once.
const std::filesystem::path& build_dir() {
  static TempDir dir("vyr-net-build");
  static bool made = [] {
    for (int i = 0; i < 8; ++i) {
      std::ofstream f(dir.path() / ("data" + std::to_string(i) + ".bin"), std::ios::binary);
      std::string body(64 * 1024 + i, static_cast<char>('a' + i));
      f << body;
    }
    std::ofstream big(dir.path() / "big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < kBigBytes / block.size(); ++i) {
      for (std::size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j);
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return true;
  }();
  (void)made;
  return dir.path();
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class NetDevServerTest : public ::testing::Test {
 protected:
  static DevServer& server() {
    static DevServer srv({.build_dir = build_dir()});
    return srv;
  }
  void SetUp() override { server().reset(); }

  Result send(Request req, HttpClient& c) { return rt::block_on(runtime, c.send(std::move(req))); }
  Result send(Request req) { return send(std::move(req), *client); }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") {
    return server().https_url(host) + path;
  }

  rt::Runtime runtime{2};
  std::shared_ptr<HttpClient> client = HttpClient::create({.ca_file = DevServer::ca_file()});
};

TEST_F(NetDevServerTest, TrustedCaOverEveryLoopbackName) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto r = send(get(url("/latest.json", host)));
    ASSERT_TRUE(r.ok()) << host << ": " << r.error().message;
    EXPECT_EQ(r.value().status, 200) << host;
    EXPECT_FALSE(r.value().body.empty());
  }
}

TEST_F(NetDevServerTest, CertificatesThatMustBeRefused) {
  DevServer other_ca({.cert = DevServerOptions::Cert::other_ca});
  DevServer other_host({.cert = DevServerOptions::Cert::other_host});
  auto system_only = HttpClient::create();
  auto wrong_trust = HttpClient::create({.ca_file = DevServer::other_ca_file()});
  struct Case {
    std::string name;
    HttpClient& client;
    std::string url;
  } cases[] = {
      {"server certificate from an untrusted CA", *client, other_ca.https_url() + "/latest.json"},
      {"certificate for another host name", *client, other_host.https_url() + "/latest.json"},
      {"test CA not configured", *system_only, url("/latest.json")},
      {"only another CA configured", *wrong_trust, url("/latest.json")},
  };
  for (auto& c : cases) {
    auto r = send(get(c.url), c.client);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, ErrorKind::certificate) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.error().message.rfind("the certificate of 127.0.0.1:", 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find(" is not trusted: "), std::string::npos) << r.error().message;
  }
  // The certificate of the right CA and name still passes with the same client.
  EXPECT_TRUE(send(get(url("/latest.json"))).ok());
}

TEST_F(NetDevServerTest, StoppedServerIsAConnectError) {
  std::string gone;
  {
    DevServer brief;
    gone = brief.https_url() + "/latest.json";
  }
  auto r = send(get(gone));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::connect) << r.error().message;
}

TEST_F(NetDevServerTest, StatusesBodiesAndTheHeadersSent) {
  struct Case {
    int status;
    std::string body;
  } cases[] = {{404, "no such file"}, {500, R"({"error":"boom"})"}, {503, "try later"}};
  for (const auto& c : cases) {
    server().set_faults(
        R"({"path":"/latest.json","status":)" + std::to_string(c.status) + R"(,"body":)" +
        (c.body.front() == '{' ? "\"" + std::string("{\\\"error\\\":\\\"boom\\\"}") + "\"" : "\"" + c.body + "\"") +
        "}");
    auto r = send(get(url("/latest.json")));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().status, c.status);
    EXPECT_EQ(r.value().body, c.body);
  }
  server().clear_faults();

  // A route behind the bearer rule: 401 without a token.
  auto denied = send(get(url("/api/friends")));
  ASSERT_TRUE(denied.ok());
  EXPECT_EQ(denied.value().status, 401);

  Request post = get(url("/api/auth/login"));
  post.method = "POST";
  post.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc"}};
  post.body = R"({"username":"nobody","password":"wrong-password"})";
  auto login = send(std::move(post));
  ASSERT_TRUE(login.ok()) << login.error().message;
  EXPECT_EQ(login.value().status, 401);
  EXPECT_TRUE(login.value().header("content-type"));
  auto log = server().requests();
  EXPECT_NE(log.find("application/json"), std::string::npos);
  EXPECT_NE(log.find("Bearer abc"), std::string::npos);
  EXPECT_NE(log.find("wrong-password"), std::string::npos);
  EXPECT_EQ(log.find("100-continue"), std::string::npos);
}

TEST_F(NetDevServerTest, BrokenRepliesAreErrors) {
  struct Case {
    std::string fault;
    ErrorKind kind;
  } cases[] = {
      {R"({"path":"/files/data1.bin","truncate_after_bytes":1000})", ErrorKind::other},
      {R"({"path":"/files/data1.bin","close_after_headers":true})", ErrorKind::other},
  };
  for (const auto& c : cases) {
    server().set_faults(c.fault);
    auto r = send(get(url("/files/data1.bin")));
    ASSERT_FALSE(r.ok()) << c.fault;
    EXPECT_EQ(r.error().kind, c.kind) << c.fault << ": " << r.error().message;
  }
  server().clear_faults();
  auto whole = send(get(url("/files/data1.bin")));
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  EXPECT_EQ(whole.value().body.size(), 64u * 1024 + 1);
}

TEST_F(NetDevServerTest, StallEndsAtTheStallLimit) {
  server().set_faults(R"({"path":"/files/big.bin","stall_after_bytes":100000})");
  Request req = get(url("/files/big.bin"));
  req.total_timeout = 120s;
  req.stall_timeout = 500ms;
  std::size_t got = 0;
  req.on_body = [&](std::string_view chunk) {
    got += chunk.size();
    return true;
  };
  auto start = std::chrono::steady_clock::now();
  auto r = send(std::move(req));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  // The stall limit ended it, not the total one (the message tells them apart).
  EXPECT_EQ(r.error().kind, ErrorKind::timeout) << r.error().message;
  EXPECT_NE(r.error().message.find("stalled"), std::string::npos) << r.error().message;
  // The stall clock runs from the request on, so a loaded server that takes
  // longer than the limit to send its first bytes is a stall too: what
  // arrived is at most what the server sent before it stopped.
  EXPECT_LE(got, 100000u) << r.error().message;
  EXPECT_GE(took, 500ms);

  // Latency beyond the total limit.
  server().set_faults(R"({"path":"/latest.json","latency_ms":3000})");
  Request slow = get(url("/latest.json"));
  slow.total_timeout = 400ms;
  r = send(std::move(slow));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::timeout) << r.error().message;
}

TEST_F(NetDevServerTest, SlowButMovingBodyCompletes) {
  // 64 KiB at 40 KiB/s: about 1.6 s in all, never a second without bytes.
  server().set_faults(R"({"path":"/files/data3.bin","rate_bytes_per_s":40960})");
  Request req = get(url("/files/data3.bin"));
  req.total_timeout = 0ms;
  req.stall_timeout = 1s;
  auto r = send(std::move(req));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().body, std::string(64 * 1024 + 3, 'd'));
}

TEST_F(NetDevServerTest, TwentyMegabytesStreamWithFlatMemory) {
  ASSERT_TRUE(send(get(url("/latest.json"))).ok());  // threads, TLS and the connection are up
  std::string expected = sha256_hex(test_support::read_all(build_dir() / "big.bin"));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  std::size_t bytes = 0;
  long status = 0;
  Request req = get(url("/files/big.bin"));
  req.on_response = [&](const Response& head) {
    status = head.status;
    return head.status == 200;
  };
  req.on_body = [&](std::string_view chunk) {
    bytes += chunk.size();
    EVP_DigestUpdate(md, chunk.data(), chunk.size());
    return true;
  };
  long before = resident_kib();
  auto r = send(std::move(req));
  long grew = resident_kib() - before;
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(bytes, kBigBytes);
  EXPECT_EQ(r.value().content_length, kBigBytes);
  EXPECT_EQ(sha256_hex(std::string_view()).size(), 64u);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    static const char* h = "0123456789abcdef";
    hex += h[digest[i] >> 4];
    hex += h[digest[i] & 15];
  }
  EXPECT_EQ(hex, expected);
  // Loose: a buffered body would add its 20 MiB.
  EXPECT_LT(grew, 8 * 1024) << "resident memory grew by " << grew << " KiB";
}

TEST_F(NetDevServerTest, ManyTasksFetchAtOnce) {
  server().set_faults(R"({"latency_ms":200})");
  constexpr int kTasks = 48;
  std::vector<std::future<Result>> results;
  for (int i = 0; i < kTasks; ++i)
    results.push_back(boost::asio::co_spawn(runtime.tasks(),
                                            client->send(get(url("/files/data" + std::to_string(i % 8) + ".bin"))),
                                            boost::asio::use_future));
  for (int i = 0; i < kTasks; ++i) {
    auto r = results[i].get();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().status, 200);
    EXPECT_EQ(r.value().body, std::string(64 * 1024 + i % 8, static_cast<char>('a' + i % 8)));
  }
  auto counters = server().counters();
  auto pos = counters.find("\"peak_in_flight\":");
  ASSERT_NE(pos, std::string::npos) << counters;
  EXPECT_GT(std::atoi(counters.c_str() + pos + 17), 2) << counters;
}

// ---------------------------------------------------------------------------
// WebSocket

class WsDevServerTest : public NetDevServerTest {
 protected:
  WsConnectResult connect(WebSocketClient& c, std::string url) {
    WsRequest req;
    req.url = std::move(url);
    return rt::block_on(runtime, c.connect(std::move(req)));
  }
  std::string wss(const DevServer& s, const std::string& host = "127.0.0.1") {
    return "wss://" + host + ":" + std::to_string(s.port()) + "/__control/ws/echo";
  }
  std::shared_ptr<WebSocketClient> ws_client = WebSocketClient::create({.ca_file = DevServer::ca_file()});
};

TEST_F(WsDevServerTest, EchoOverWssAndWs) {
  for (std::string u : {wss(server()), wss(server(), "localhost"),
                        "ws://127.0.0.1:" + std::to_string(server().port()) + "/__control/ws/echo"}) {
    auto c = connect(*ws_client, u);
    ASSERT_TRUE(c.ok()) << u << ": " << c.error.message;
    auto& ws = *c.socket;
    ASSERT_TRUE(rt::block_on(runtime, ws.send_text(R"({"type":"auth"})")).ok());
    auto f = rt::block_on(runtime, ws.read());
    EXPECT_EQ(f.kind, WsFrame::Kind::text) << u << ": " << f.error.message;
    EXPECT_EQ(f.data, R"({"type":"auth"})");
    ASSERT_TRUE(rt::block_on(runtime, ws.send_text("close")).ok());
    auto closed = rt::block_on(runtime, ws.read());
    EXPECT_EQ(closed.kind, WsFrame::Kind::closed) << u;
    EXPECT_EQ(closed.close_code, 1000);
  }
}

TEST_F(WsDevServerTest, CertificatesThatMustBeRefused) {
  DevServer other_ca({.cert = DevServerOptions::Cert::other_ca});
  DevServer other_host({.cert = DevServerOptions::Cert::other_host});
  auto system_only = WebSocketClient::create();
  auto wrong_trust = WebSocketClient::create({.ca_file = DevServer::other_ca_file()});
  struct Case {
    std::string name;
    WebSocketClient& client;
    std::string url;
  } cases[] = {
      {"server certificate from an untrusted CA", *ws_client, wss(other_ca)},
      {"certificate for another host name", *ws_client, wss(other_host)},
      {"certificate for another host name (by name)", *ws_client, wss(other_host, "localhost")},
      {"test CA not configured", *system_only, wss(server())},
      {"only another CA configured", *wrong_trust, wss(server())},
  };
  for (auto& c : cases) {
    auto r = connect(c.client, c.url);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error.kind, ErrorKind::tls) << c.name << ": " << r.error.message;
  }
}

}  // namespace
}  // namespace vyr::net
