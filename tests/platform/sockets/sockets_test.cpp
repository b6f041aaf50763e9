// The socket operations of the FTP client's data relay on loopback: a
// connection made through them carries bytes both ways, tells its end and
// its peer's address, and a wait wakes on what it waits for.
#include "platform/sockets/sockets.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <thread>

namespace vyr::platform {
namespace {

struct Pair {
  Socket listener, client, server;
};

// A loopback connection of `family` made as the relay makes its own.
Pair connected(int family) {
  Pair p;
  int err = 0;
  const SocketAddress local = loopback_address(family);
  p.listener = Socket::open_stream(family, true, err);
  EXPECT_TRUE(p.listener.is_open()) << err;
  SocketAddress bound = local;
  EXPECT_EQ(p.listener.bind(local), 0);
  EXPECT_EQ(p.listener.listen(4), 0);
  EXPECT_EQ(p.listener.local_address(bound), 0);
  EXPECT_FALSE(bound == local) << "the system chose a port";
  p.client = Socket::open(family, SOCK_STREAM, 0, true, err);
  EXPECT_EQ(p.client.connect(bound, std::chrono::milliseconds(5000)), 0);
  SocketAddress client_at = local;
  EXPECT_EQ(p.client.local_address(client_at), 0);
  Waited w{p.listener.fd(), true, false};
  EXPECT_EQ(wait_ready(&w, 1, 5000), 1);
  SocketAddress peer;
  p.server = p.listener.accept(peer);
  EXPECT_TRUE(p.server.is_open());
  EXPECT_TRUE(peer == client_at) << "the peer is the client's address";
  return p;
}

std::string receive_all(const Socket& s) {
  std::string out;
  char buf[4];
  for (;;) {
    Waited w{s.fd(), true, false};
    if (wait_ready(&w, 1, 5000) != 1) return out + "<timed out>";
    int err = 0;
    const long n = s.receive_some(buf, sizeof buf, err);
    if (n == 0) return out;
    if (n < 0 && would_block(err)) continue;
    if (n < 0) return out + "<error " + std::to_string(err) + ">";
    out.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(Sockets, ALoopbackConnectionCarriesBytesBothWaysAndTellsItsEnd) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    Pair p = connected(family);
    if (::testing::Test::HasFailure()) return;
    int err = 0;
    char byte;
    EXPECT_EQ(p.server.receive_some(&byte, 1, err), -1);
    EXPECT_TRUE(would_block(err)) << "nothing sent yet, and nothing waits";
    p.client.set_no_delay();
    p.client.set_keepalive();
    p.client.set_send_buffer(256 * 1024);
    EXPECT_EQ(p.client.send_some("to the server", 13, err), 13);
    p.client.shutdown_sending();
    EXPECT_EQ(receive_all(p.server), "to the server");
    EXPECT_EQ(p.server.send_some("back", 4, err), 4);
    p.server.shutdown_sending();
    EXPECT_EQ(receive_all(p.client), "back");
    // Once the peer is gone, a send fails rather than raising SIGPIPE.
    p.server.reset_on_close();
    p.server.close();
    long sent = 0;
    for (int i = 0; i < 100 && sent >= 0; ++i) sent = p.client.send_some("x", 1, err);
    EXPECT_EQ(sent, -1);
    EXPECT_TRUE(err == ECONNRESET || err == EPIPE) << err;
  }
}

TEST(Sockets, AConnectionRefusedOrAWakerEndsTheWait) {
  int err = 0;
  // A port bound and let go: nothing listens there.
  SocketAddress closed = loopback_address(AF_INET);
  {
    Socket s = Socket::open_stream(AF_INET, false, err);
    ASSERT_EQ(s.bind(closed), 0);
    ASSERT_EQ(s.local_address(closed), 0);
  }
  Socket c = Socket::open(AF_INET, SOCK_STREAM, 0, true, err);
  EXPECT_EQ(c.connect(closed, std::chrono::milliseconds(5000)), ECONNREFUSED);

  Waker waker;
  ASSERT_GE(waker.fd(), 0);
  Waited nothing_yet{waker.fd(), true, false};
  EXPECT_EQ(wait_ready(&nothing_yet, 1, 0), 0);
  EXPECT_FALSE(nothing_yet.ready);
  std::thread other([&] { waker.wake(); });
  // A listener with no connection waiting stays quiet.
  Socket idle = Socket::open_stream(AF_INET, true, err);
  ASSERT_EQ(idle.bind(loopback_address(AF_INET)), 0);
  ASSERT_EQ(idle.listen(4), 0);
  Waited two[2] = {{idle.fd(), true, false}, {waker.fd(), true, false}};
  EXPECT_EQ(wait_ready(two, 2, 5000), 1);
  other.join();
  EXPECT_TRUE(two[1].ready);

  // A socket handed over is no longer this one's to close.
  Socket given = Socket::open_stream(AF_INET, false, err);
  const int fd = given.release();
  EXPECT_FALSE(given.is_open());
  EXPECT_GE(fd, 0);
  Socket again(fd);
}

}  // namespace
}  // namespace vyr::platform
