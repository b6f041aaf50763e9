// The WebSocket client against a plain loopback peer of the test's own:
// frames both ways, the ways a connection ends, and refusals before any
// traffic. The wss cases run against the devserver (devserver tests).
#include "net/websocket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "net/loopback_ws_server.hpp"

namespace vyr::net {
namespace {

using namespace std::chrono_literals;

// The 10 s default leaves ordinary cases plenty of room; the silent-peer test passes a short limit
// of its own.
WsRequest ws_request(std::string url, Headers headers = {}, std::chrono::milliseconds connect_timeout = 10s) {
  WsRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.connect_timeout = connect_timeout;
  return r;
}

// Each test gets a fresh runtime, client and loopback server. The client's coroutines run on the
// runtime while block_on holds the test thread, so a test reads as plain sequential calls. The
// runtime is declared first and is therefore destroyed last, after the client and the server.
class WebSocketTest : public ::testing::Test {
 protected:
  rt::Runtime runtime{2};
  std::shared_ptr<WebSocketClient> client = WebSocketClient::create();
  test::LoopbackWsServer server;

  WsConnectResult connect(WsRequest req) { return rt::block_on(runtime, client->connect(std::move(req))); }
  // An ASSERT cannot be used in a function that returns a value, so a failed connect is recorded
  // here and the socket is returned anyway. Callers must check the pointer before they dereference
  // it.
  std::shared_ptr<WebSocket> open(const std::string& path) {
    auto r = connect(ws_request(server.url(path)));
    EXPECT_TRUE(r.ok()) << r.error.message;
    return r.socket;
  }
  WsStatus send(WebSocket& ws, std::string text) { return rt::block_on(runtime, ws.send_text(std::move(text))); }
  WsFrame read(WebSocket& ws) { return rt::block_on(runtime, ws.read()); }
};

TEST_F(WebSocketTest, TextFramesBothWaysInOrder) {
  auto ws = open("/echo");
  ASSERT_TRUE(ws);
  ASSERT_TRUE(send(*ws, R"({"token":"t","type":"auth","username":"ann"})").ok());
  ASSERT_TRUE(send(*ws, R"({"topics":["friend_status","friend_requests"],"type":"subscribe"})").ok());
  // Both messages went out before the first read, so the replies have to come back in sending
  // order to match.
  auto a = read(*ws);
  auto b = read(*ws);
  EXPECT_EQ(a.kind, WsFrame::Kind::text);
  EXPECT_EQ(a.data, R"({"token":"t","type":"auth","username":"ann"})");
  EXPECT_EQ(b.data, R"({"topics":["friend_status","friend_requests"],"type":"subscribe"})");
  // A ping from the peer is answered under a read and never surfaces.
  ASSERT_TRUE(send(*ws, "ping").ok());
  auto c = read(*ws);
  EXPECT_EQ(c.kind, WsFrame::Kind::text);
  EXPECT_EQ(c.data, "pinged");
  EXPECT_TRUE(rt::block_on(runtime, ws->close()).ok());
}

TEST_F(WebSocketTest, HandshakeCarriesOnlyTheStandardHeadersAndTheCallersOwn) {
  ASSERT_TRUE(open("/echo"));
  auto plain = server.last_handshake();
  EXPECT_EQ(plain.target(), "/echo");
  // Beast's operator[] gives an empty string for a missing field, so count is what proves that a
  // header was not sent at all.
  EXPECT_EQ(plain.count(boost::beast::http::field::user_agent), 0u);
  EXPECT_EQ(plain.count(boost::beast::http::field::sec_websocket_protocol), 0u);
  EXPECT_EQ(plain["Sec-WebSocket-Version"], "13");

  auto r = connect(ws_request(server.url("/echo?x=1"), {{"X-Client", "launcher"}}));
  ASSERT_TRUE(r.ok()) << r.error.message;
  auto custom = server.last_handshake();
  EXPECT_EQ(custom.target(), "/echo?x=1");
  EXPECT_EQ(custom["X-Client"], "launcher");
}

TEST_F(WebSocketTest, ReaderTaskAndSenderTaskAtOnce) {
  auto ws = open("/echo");
  ASSERT_TRUE(ws);
  // A reader waits on the socket while other tasks send.
  auto reader = boost::asio::co_spawn(
      runtime.tasks(),
      [](std::shared_ptr<WebSocket> ws) -> rt::Task<std::vector<std::string>> {
        // The socket arrives as a parameter because a coroutine keeps its parameters in its own
        // frame. A capture would belong to the temporary lambda object and be gone after the first
        // suspension.
        std::vector<std::string> got;
        for (;;) {
          auto f = co_await ws->read();
          if (f.kind != WsFrame::Kind::text) break;
          got.push_back(f.data);
        }
        co_return got;
      }(ws),
      boost::asio::use_future);
  // Every send is waited for before the next one starts, which fixes the order m0 to m19 that the
  // reader must see.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(send(*ws, "m" + std::to_string(i)).ok());
  ASSERT_TRUE(send(*ws, "close").ok());
  // This returns once the reader meets a frame that is not text, which the "close" message above
  // brings about.
  auto got = reader.get();
  // The size is asserted first because the loop below indexes got up to 19.
  ASSERT_EQ(got.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], "m" + std::to_string(i));
}

TEST_F(WebSocketTest, HowAConnectionEnds) {
  {
    auto ws = open("/echo");
    ASSERT_TRUE(ws);
    ASSERT_TRUE(send(*ws, "close").ok());
    auto f = read(*ws);
    EXPECT_EQ(f.kind, WsFrame::Kind::closed);
    // 4000 lies in the range that the WebSocket protocol leaves to applications, so code and
    // reason must come from the peer's close frame.
    EXPECT_EQ(f.close_code, 4000);
    EXPECT_EQ(f.close_reason, "bye");
    // Sending after the close fails with a message instead of hanging.
    auto late = send(*ws, "late");
    EXPECT_FALSE(late.ok());
  }
  {
    auto ws = open("/echo");
    ASSERT_TRUE(ws);
    ASSERT_TRUE(send(*ws, "drop").ok());
    auto f = read(*ws);
    // This end is reported as ended and not as closed, so a caller can tell it from the close
    // above, which brought a code and a reason.
    EXPECT_EQ(f.kind, WsFrame::Kind::ended);
  }
}

TEST_F(WebSocketTest, ConnectFailures) {
  unsigned short port;
  {
    boost::asio::io_context ioc;
    // Port 0 lets the system pick a free port. The acceptor closes at the end of this block, which
    // leaves a port number with no listener behind it for the "nothing listens" case.
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  struct Case {
    std::string name;
    WsRequest req;
    ErrorKind kind;
  };
  std::vector<Case> cases;
  // The URL is well formed, but unencrypted ws is refused for a remote host, while the loopback
  // cases below get past that check.
  cases.push_back(
      {"plain ws to a remote host", ws_request("ws://api.example.com:8080/ws/friends"), ErrorKind::bad_url});
  cases.push_back({"http scheme", ws_request("http://127.0.0.1:1/ws"), ErrorKind::bad_url});
  cases.push_back(
      {"nothing listens", ws_request("ws://127.0.0.1:" + std::to_string(port) + "/ws"), ErrorKind::connect});
  // The .invalid domain is reserved and never resolves. The scheme is wss because plain ws to a
  // remote name would already stop at bad_url.
  cases.push_back({"unknown host", ws_request("wss://no-such-host.invalid/ws"), ErrorKind::resolve});
  // Written out as it stands, this value would end its line and add a second header, X-B.
  cases.push_back({"header injection", ws_request(server.url("/echo"), {{"X-A", "1\r\nX-B: 2"}}), ErrorKind::other});
  cases.push_back({"upgrade declined", ws_request(server.url("/declined")), ErrorKind::other});
  for (auto& c : cases) {
    auto r = connect(std::move(c.req));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error.kind, c.kind) << c.name << ": " << r.error.message;
    EXPECT_FALSE(r.error.message.empty());
    if (c.name == "upgrade declined") {
      EXPECT_NE(r.error.message.find("401"), std::string::npos) << r.error.message;
    }
  }
}

TEST_F(WebSocketTest, ConnectTimeoutCoversASilentPeer) {
  // A listener that accepts TCP and never answers the handshake.
  boost::asio::io_context ioc;
  // Nothing calls accept. The system completes the TCP connection from the listen queue, so the
  // connect gets through and only the WebSocket handshake is left waiting.
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::string url = "ws://127.0.0.1:" + std::to_string(a.local_endpoint().port()) + "/ws";
  auto start = std::chrono::steady_clock::now();
  auto r = connect(ws_request(url, {}, 300ms));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.kind, ErrorKind::timeout) << r.error.message;
  // The bound is the default connect timeout, so the test shows that the 300 ms limit was applied
  // without depending on exact timing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace vyr::net
