/*
 * Wraps the POSIX socket calls so that failures come back as errno values instead of being left in
 * errno. A Socket owns one descriptor and closes it when destroyed, unless release() or a move has
 * taken it away. Addresses travel as raw bytes with a length, which the calls view as sockaddr.
 * Waiting is done with poll(), either for one descriptor or for a list, and a Waker adds an
 * eventfd to such a list so that another thread can end the wait.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/sockets/sockets.hpp"

namespace vyr::platform {

// accept() tells the system it may write a whole sockaddr_storage into these bytes, so a smaller
// array would be overrun.
static_assert(sizeof(SocketAddress::bytes) >= sizeof(sockaddr_storage));

namespace {

const sockaddr* as_sockaddr(const SocketAddress& a) { return reinterpret_cast<const sockaddr*>(a.bytes); }

void set_option(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

}  // namespace

SocketAddress SocketAddress::of(const void* addr, std::size_t len) {
  SocketAddress a;
  // An address that is too long is dropped whole, not cut: 128 bytes fit, 129 give len 0.
  if (len > sizeof a.bytes) return a;
  std::memcpy(a.bytes, addr, len);
  a.len = static_cast<unsigned>(len);
  return a;
}

bool SocketAddress::operator==(const SocketAddress& other) const {
  // Lengths are compared first, so memcmp sees only bytes that are in use on both sides.
  return len == other.len && std::memcmp(bytes, other.bytes, len) == 0;
}

SocketAddress loopback_address(int family) {
  // The bytes start as zeros, and the port is never written below: port 0 lets bind() pick a free
  // one.
  SocketAddress a;
  if (family == AF_INET6) {
    auto* six = reinterpret_cast<sockaddr_in6*>(a.bytes);
    six->sin6_family = AF_INET6;
    six->sin6_addr = in6addr_loopback;
    a.len = sizeof *six;
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(a.bytes);
    four->sin_family = AF_INET;
    four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.len = sizeof *four;
  }
  return a;
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test, assigning a socket to itself would close its descriptor.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket Socket::open(int family, int type, int protocol, bool nonblocking, int& err) {
  // The flags are part of the creating call, so no other thread can fork and exec between the
  // opening and the marking.
  Socket s(::socket(family, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), protocol));
  if (!s.is_open()) err = errno;
  return s;
}

Socket Socket::open_stream(int family, bool nonblocking, int& err) {
  return open(family, SOCK_STREAM, 0, nonblocking, err);
}

int Socket::release() { return std::exchange(fd_, -1); }

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  // Forgetting the number makes a second close() harmless; the system may already have given it to
  // another file.
  fd_ = -1;
}

int Socket::connect(const SocketAddress& to, std::chrono::milliseconds timeout) {
  if (::connect(fd_, as_sockaddr(to), to.len) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd p{fd_, POLLOUT, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return ETIMEDOUT;
  // A socket turns writable when the connection fails too, so SO_ERROR tells the outcome: 0 when
  // connected, ECONNREFUSED when the peer refused.
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
  return err;
}

int Socket::bind(const SocketAddress& at) { return ::bind(fd_, as_sockaddr(at), at.len) == 0 ? 0 : errno; }

int Socket::listen(int backlog) { return ::listen(fd_, backlog) == 0 ? 0 : errno; }

int Socket::local_address(SocketAddress& out) const {
  // A buffer as long as the address it replaces: the same family's.
  socklen_t len = out.len ? out.len : sizeof out.bytes;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(out.bytes), &len) != 0) return errno;
  out.len = len;
  return 0;
}

Socket Socket::accept(SocketAddress& peer) const {
  // Room on the way in, the real address length on the way out.
  socklen_t len = sizeof(sockaddr_storage);
  Socket s(::accept4(fd_, reinterpret_cast<sockaddr*>(peer.bytes), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
  peer.len = s.is_open() ? len : 0;
  return s;
}

long Socket::send_some(const char* data, std::size_t n, int& err) const {
  for (;;) {
    // MSG_DONTWAIT keeps this one call from waiting even on a socket opened as blocking.
    ssize_t sent = ::send(fd_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<long>(sent);
    if (errno != EINTR) {
      err = errno;
      return -1;
    }
  }
}

long Socket::receive_some(char* buf, std::size_t n, int& err) const {
  for (;;) {
    ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) {
      err = errno;
      return -1;
    }
  }
}

void Socket::shutdown_sending() const { ::shutdown(fd_, SHUT_WR); }

void Socket::set_no_delay() const { set_option(fd_, IPPROTO_TCP, TCP_NODELAY, 1); }
void Socket::set_keepalive() const { set_option(fd_, SOL_SOCKET, SO_KEEPALIVE, 1); }
void Socket::set_send_buffer(int bytes) const { set_option(fd_, SOL_SOCKET, SO_SNDBUF, bytes); }
void Socket::set_receive_buffer(int bytes) const { set_option(fd_, SOL_SOCKET, SO_RCVBUF, bytes); }

void Socket::reset_on_close() const {
  // Linger switched on with zero seconds is what turns the close into a reset.
  const linger now{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

int wait_ready(Waited* items, std::size_t n, int timeout_ms) {
  // Up to four descriptors are polled without a heap allocation; a fifth moves the list to the
  // vector.
  pollfd small[4];
  std::vector<pollfd> large;
  pollfd* fds = small;
  if (n > std::size(small)) {
    large.resize(n);
    fds = large.data();
  }
  for (std::size_t i = 0; i < n; ++i) {
    fds[i] = {items[i].fd, static_cast<short>((items[i].read ? POLLIN : 0) | (items[i].write ? POLLOUT : 0)), 0};
  }
  const int rc = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
  if (rc < 0 && errno != EINTR) return -1;
  // Errors and hang-ups show in revents without being asked for. After a timeout or a signal every
  // item is cleared, so no flag survives from an earlier wait.
  for (std::size_t i = 0; i < n; ++i) items[i].ready = rc > 0 && fds[i].revents != 0;
  return rc < 0 ? 0 : rc;
}

void wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // poll() skips a negative descriptor and would just sleep through the whole timeout.
  if (p.fd >= 0) ::poll(&p, 1, static_cast<int>(timeout.count()));
}

// The counter starts at 0, which is not readable; a wake() raises it and so ends a wait for
// reading.
Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC)) {}

Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}

void Waker::wake() const {
  // An eventfd takes only 8-byte writes, hence the fixed width.
  const std::uint64_t one = 1;
  if (::write(fd_, &one, sizeof one) < 0) {
    // No waker: the waiting thread ends by other means.
  }
}

}  // namespace vyr::platform
