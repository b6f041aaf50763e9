// The sockets of the FTP client's data relay: opened, bound, connected and
// waited on through these, with the system's error numbers as the errors.
// Families, types and protocols are the system's numbers as a caller such
// as libcurl hands them over.
#pragma once

#include <chrono>
#include <cstddef>

namespace vyr::platform {

// A socket address of any family, as the system holds it.
struct SocketAddress {
  alignas(8) unsigned char bytes[128] = {};
  unsigned len = 0;

  // The first `len` bytes at `addr` (a system address); empty when they
  // do not fit.
  static SocketAddress of(const void* addr, std::size_t len);
  bool operator==(const SocketAddress& other) const;
};

// The loopback address of `family` (IPv6's when it is IPv6, else IPv4's),
// with the port left for the system to choose.
SocketAddress loopback_address(int family);

// Whether a call failed only because it would have had to wait.
bool would_block(int err);

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A new socket, closed on exec; its calls never wait when `nonblocking`.
  // Not open on failure, with `err` set.
  static Socket open(int family, int type, int protocol, bool nonblocking, int& err);
  // A TCP socket of `family`.
  static Socket open_stream(int family, bool nonblocking, int& err);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Hands the descriptor over (to libcurl, which closes it), leaving this
  // not open.
  int release();
  void close();

  // Connects a socket that does not wait, waiting up to `timeout` for the
  // connection: 0, or the error number (ETIMEDOUT when the time ran out).
  int connect(const SocketAddress& to, std::chrono::milliseconds timeout);
  int bind(const SocketAddress& at);
  int listen(int backlog);
  // Where the socket is bound, into `out`: 0 or the error number.
  int local_address(SocketAddress& out) const;
  // A waiting connection, not waiting itself, closed on exec; not open when
  // there is none (or on failure). `peer` is where it comes from.
  Socket accept(SocketAddress& peer) const;

  // Without waiting, never raising SIGPIPE: the count, or -1 with `err`
  // (would_block(err) when nothing could move now). A signal is retried.
  long send_some(const char* data, std::size_t n, int& err) const;
  // Without waiting: the count, 0 once the peer has sent all, or -1 with
  // `err`. A signal is retried.
  long receive_some(char* buf, std::size_t n, int& err) const;
  // Ends the sending direction: the peer reads the end.
  void shutdown_sending() const;

  // Options; a refused one leaves the socket as it was.
  void set_no_delay() const;
  void set_keepalive() const;
  void set_send_buffer(int bytes) const;
  void set_receive_buffer(int bytes) const;
  // Its close resets the connection instead of the closing handshake, so
  // no port waits out TIME_WAIT.
  void reset_on_close() const;

 private:
  int fd_ = -1;
};

// One descriptor to wait on, and what for; `ready` says whether it was.
struct Waited {
  int fd = -1;
  bool read = false, write = false;
  bool ready = false;  // anything happened on it (an error or the end too)
};

// Waits until one of `items` is ready or `timeout_ms` has passed (-1: no
// bound): the count of ready ones, 0 when none (or a signal came), -1 when
// the wait failed.
int wait_ready(Waited* items, std::size_t n, int timeout_ms);

// Waits up to `timeout` for `fd` (a socket of someone else's, libcurl's) to
// have something to read.
void wait_readable(int fd, std::chrono::milliseconds timeout);

// A descriptor that another thread's wait_ready() wakes on.
class Waker {
 public:
  // Not usable when the system gives none: wake() then does nothing.
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  int fd() const { return fd_; }
  void wake() const;

 private:
  int fd_ = -1;
};

}  // namespace vyr::platform
