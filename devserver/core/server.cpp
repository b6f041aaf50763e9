/*
 * Runs an HTTP, HTTPS and WebSocket server as coroutines spread over several event loops.
 * accept_loop gives a new socket to the next loop, where run_connection looks at the first bytes,
 * does the TLS handshake if one is wanted and enters serve_http. That function reads requests one
 * after another: handle_one applies the configured fault, asks the router for a reply and has
 * write_reply send it, while a matching upgrade moves the stream into a WsConn driven by serve_ws.
 * A false result from the helpers means the connection must end. listen() has to succeed before
 * run(), and stop() makes run() return.
 */
#include "core/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <sstream>
#include <thread>
#include <vector>

namespace vyr::devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

// One single-threaded io_context per worker thread: a connection lives on one
// of them for its whole life, so its handlers never contend for a shared
// queue and need no strand.
struct Server::Impl {
  Impl(ServerOptions o, State& s, const Router& r) : opts(std::move(o)), state(s), router(r) {
    // Zero threads is raised to one, because the acceptor, run() and stop() all rely on iocs[0].
    unsigned n = std::max(1u, opts.threads);
    for (unsigned i = 0; i < n; ++i) iocs.push_back(std::make_unique<asio::io_context>(1));
    acceptor = std::make_unique<tcp::acceptor>(*iocs[0]);
  }
  // Round robin: with 4 contexts, successive connections go to 0, 1, 2, 3 and 0 again, so context
  // 0 serves connections besides accepting them.
  asio::io_context& next_context() { return *iocs[next++ % iocs.size()]; }

  ServerOptions opts;
  // The state and the router are borrowed, so both must outlive the server.
  State& state;
  const Router& router;
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  // Bound to iocs[0] and declared after iocs, so it is destroyed before the context it runs on.
  std::unique_ptr<tcp::acceptor> acceptor;
  std::atomic<std::size_t> next{0};
  // Stays empty unless listen() loads a certificate; run_connection then drops TLS clients.
  std::optional<asio::ssl::context> ssl;
};

namespace {

using Impl = Server::Impl;

// Ends one request's "in flight" count however the request ends.
class InFlight {
 public:
  // A null state makes the guard do nothing. It does not call begin() itself, so the caller has to
  // do that first.
  explicit InFlight(State* s) : s_(s) {}
  ~InFlight() {
    if (s_) s_->counters.end();
  }
  // A copy would call end() a second time for the same request.
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  State* s_;
};

// Owns a file descriptor and closes it on every way out of a coroutine, including an early
// co_return after a failed write. A negative value from a failed open is accepted and not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reaches the TCP socket below the stream, whether or not a TLS layer lies on top.
template <class Stream>
tcp::socket& raw_socket(Stream& s) {
  return beast::get_lowest_layer(s).socket();
}

// Holds a connection open, answering nothing, until the client closes it or
// it fails. A readiness report alone does not end the hold: the reactor may
// still deliver the report of bytes that an earlier read already took, so
// the socket itself says whether the peer is gone. Bytes the client still
// sends (a TLS alert) are dropped; the connection is not used again.
template <class Stream>
awaitable<void> hold_until_peer_closes(Stream& s) {
  auto& sock = raw_socket(s);
  for (;;) {
    error_code ec;
    // Waiting on the raw socket goes round the timeouts of the tcp_stream, so the hold has no time
    // limit of its own.
    co_await sock.async_wait(tcp::socket::wait_read, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    // Drained to the end, so the next report is of something new.
    for (;;) {
      char scratch[4096];
      // MSG_DONTWAIT keeps recv from blocking the thread, which also serves the other connections
      // of this context.
      ssize_t n = ::recv(sock.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n == 0) co_return;  // the client closed
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      co_return;  // reset or another failure: the client is gone too
    }
  }
}

// Writes one reply with the request's fault applied. Returns whether the
// connection may carry another request.
template <class Stream>
awaitable<bool> write_reply(Stream& s, const HttpRequest& req, Reply reply, const std::optional<Fault>& fault) {
  error_code ec;
  // Set only while a file is being served; an empty fd further down means that the body comes from
  // memory.
  std::optional<Fd> fd;
  std::uint64_t size = reply.body.size();
  if (reply.file) {
    fd.emplace(::open(reply.file->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd->get() < 0 || ::fstat(fd->get(), &st) != 0) {
      // A file that cannot be opened or examined turns into an in-memory 404, so the rest of the
      // function takes the path without a descriptor.
      fd.reset();
      reply = Reply::error(404, "Not Found");
      size = reply.body.size();
    } else {
      const auto on_disk = static_cast<std::uint64_t>(st.st_size);
      // The requested range is cut to what is on disk. For a file of 1000 bytes, offset 900 with
      // length 500 gives size 100, and offset 2000 gives size 0 instead of wrapping below zero.
      const std::uint64_t from = std::min(reply.file_offset, on_disk);
      size = std::min(reply.file_length.value_or(on_disk - from), on_disk - from);
    }
  }
  const std::uint64_t file_from = fd ? reply.file_offset : 0;

  http::response<http::empty_body> head;
  head.version(req.version());
  head.result(reply.status);
  head.set(http::field::server, "vyr-devserver");
  head.set(http::field::content_type, reply.content_type);
  // set() replaces a field of the same name, so a reply header can override the two defaults
  // above, and of two reply headers with one name the later stays. The length is set after this
  // loop and therefore wins over a Content-Length among them.
  for (const auto& [k, v] : reply.headers) head.set(k, v);
  head.content_length(size);
  bool keep = req.keep_alive();
  head.keep_alive(keep);
  std::ostringstream os;
  // Turned into text by hand, blank line included, so that body bytes can be put right behind it
  // in one buffer.
  os << head.base();
  std::string head_text = os.str();
  const bool head_only = req.method() == http::verb::head;
  // Faults want the header on the wire by itself; otherwise it travels with
  // the first body bytes (one TLS record, one write).
  const bool head_alone = head_only || (fault && fault->any());
  if (head_alone) {
    co_await asio::async_write(s, asio::buffer(head_text), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
    // An empty head_text tells the code below that the header has already gone out.
    head_text.clear();
  }
  if (fault && fault->close_after_headers) co_return false;
  // The header still announces the full size, but a HEAD reply carries no body, so the connection
  // can be reused.
  if (head_only) co_return keep;
  if (!fd && !head_text.empty()) {
    // A reply from memory: the header with the body's first bytes in one
    // buffer, then the rest as one buffer. Never a pair of buffers on the TLS
    // stream: asio's write of a two-buffer array hands the stream the header
    // again, consumed to nothing, ahead of the body; Beast's flat_stream then
    // sizes its write by that empty first buffer (the pair is over its 16 KiB
    // flattening limit), writes zero bytes, and asio takes a write of zero
    // bytes for the end: the client had the header and never the body.
    const std::size_t first = std::min<std::size_t>(reply.body.size(), 16 * 1024);
    head_text.append(reply.body, 0, first);
    co_await asio::async_write(s, asio::buffer(head_text), asio::redirect_error(use_awaitable, ec));
    if (!ec && first < reply.body.size())
      co_await asio::async_write(s, asio::buffer(reply.body.data() + first, reply.body.size() - first),
                                 asio::redirect_error(use_awaitable, ec));
    co_return !ec && keep;
  }

  std::uint64_t limit = size;
  bool cut = false;
  bool stall = false;
  // The header has already promised the full size, so stopping early leaves the client short, and
  // cut makes sure the connection is not reused. A value at or above the size has no effect.
  if (fault && fault->truncate_after_bytes && *fault->truncate_after_bytes < limit) {
    limit = *fault->truncate_after_bytes;
    cut = true;
  }
  // Compared with the limit after truncation, so whichever point comes first wins, and a tie goes
  // to the stall. With size 1000 and truncation at 600, a stall at 400 holds the connection after
  // 400 bytes, while a stall at 800 is ignored and the reply is cut at 600.
  if (fault && fault->stall_after_bytes && *fault->stall_after_bytes <= limit) {
    limit = *fault->stall_after_bytes;
    stall = true;
    cut = false;
  }
  // The middle byte is the one inverted: offset 500 of 1000, or offset 0 of a single byte. The
  // length stays right, so only the content differs. The maximum value stands for no tampering, as
  // no offset reaches it.
  const std::uint64_t tamper_at = fault && fault->tamper && size > 0 ? size / 2
                                                                     : std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t rate = fault ? fault->rate_bytes_per_s : 0;
  // A throttled reply goes out in pieces of about 50 ms each: 100000 bytes per second gives 5000
  // bytes a piece. The lower bound of 1 keeps rates under 20 from producing empty pieces, with
  // which the loop would not advance.
  const std::size_t chunk = rate ? static_cast<std::size_t>(std::clamp<std::uint64_t>(rate / 20, 1, 64 * 1024))
                                 : 64 * 1024;
  // Only files need the buffer. It has room for the header in front of a full chunk, because an
  // unfaulted file reply sends both together.
  std::vector<char> buf(fd ? chunk + head_text.size() : 0);
  // An in-memory body is altered once here; a file is altered in the buffer as the chunk holding
  // that byte passes.
  if (!fd && tamper_at < size) reply.body[tamper_at] = static_cast<char>(reply.body[tamper_at] ^ 0xff);

  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  while (sent < limit) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit - sent));
    const char* p = nullptr;
    std::size_t pre = 0;
    if (fd) {
      // Non-zero in the first pass at most, since head_text is cleared right after it is copied.
      pre = head_text.size();
      if (pre) std::memcpy(buf.data(), head_text.data(), pre);
      head_text.clear();
      // Reads at an explicit offset, so a short read does no harm: n shrinks to what arrived and
      // the next pass goes on from there.
      ssize_t r = ::pread(fd->get(), buf.data() + pre, n, static_cast<off_t>(file_from + sent));
      if (r <= 0) co_return false;  // the file shrank under us: end the reply short
      n = static_cast<std::size_t>(r);
      // For a file of 200000 bytes the altered offset is 100000. It falls in the second chunk,
      // which starts at 65536, so index 34464 of the buffer is inverted.
      if (tamper_at >= sent && tamper_at < sent + n) buf[pre + tamper_at - sent] ^= static_cast<char>(0xff);
      p = buf.data();
    } else {
      p = reply.body.data() + sent;
    }
    co_await asio::async_write(s, asio::buffer(p, pre + n), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
    sent += n;
    if (rate) {
      // The deadline is counted from the start and not from the last write, so time spent writing
      // does not add up. At 100000 bytes per second, 25000 bytes sent means waiting until 0.25 s
      // after the start.
      timer.expires_at(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(double(sent) / double(rate))));
      co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
  }
  if (!head_text.empty()) {  // an empty file: the header alone
    co_await asio::async_write(s, asio::buffer(head_text), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
  }
  if (stall) {
    // Hold the connection open, sending nothing, until the client gives up.
    co_await hold_until_peer_closes(s);
    co_return false;
  }
  // A truncated reply must end the connection, or the client would take the next reply for the
  // missing bytes.
  co_return !cut && keep;
}

// Answers one request that is not an accepted upgrade. The reference to req stays valid because
// serve_http keeps the request in its own frame while it awaits this coroutine.
template <class Stream>
awaitable<bool> handle_one(Impl* impl, Stream& s, const HttpRequest& req, bool tls, bool loopback) {
  Context ctx(req, impl->state, tls, loopback);
  const bool control = ctx.path() == "/__control" || ctx.path().starts_with("/__control/");
  std::optional<Fault> fault;
  std::optional<InFlight> in_flight;
  // Control requests skip faults, counters and the log, so faults can still be changed while one
  // covers every other path.
  if (!control) {
    fault = impl->state.faults.for_path(ctx.path());
    impl->state.counters.begin(ctx.path());
    // Follows begin() at once so the two calls pair up. The guard lives until this coroutine ends,
    // so a hanging or throttled request counts as in flight all that time.
    in_flight.emplace(&impl->state);
    impl->state.log.add(req, ctx.path(), ctx.query());
  }
  if (fault && fault->hang) {
    co_await hold_until_peer_closes(s);
    co_return false;
  }
  // The delay comes before dispatch, so whatever the route changes also happens late.
  if (fault && fault->latency_ms) {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(fault->latency_ms));
    error_code ec;
    co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
  }
  Reply reply;
  // A status fault replaces the route altogether: its handler does not run and has no effects.
  if (fault && fault->status) {
    reply = Reply::text(*fault->status, fault->status_body);
    if (!fault->location.empty()) reply.headers.emplace_back("Location", fault->location);
  } else {
    // Runs to its end on this context's thread, so a slow handler holds up the other connections
    // there.
    reply = dispatch(impl->router, ctx);
  }
  co_return co_await write_reply(s, req, std::move(reply), fault);
}

// One accepted WebSocket. send, close_with and drop may be called from any thread, because they
// post to the stream's executor, where the queue and the flags are used without a lock. Each
// posted step holds a shared pointer, so the connection outlives work still under way.
template <class Stream>
class WsConn : public WsConnection, public std::enable_shared_from_this<WsConn<Stream>> {
 public:
  WsConn(Stream&& s, HttpRequest req, std::string path, State& st)
      : ws(std::move(s)), req_(std::move(req)), path_(std::move(path)), state_(st) {}

  void send(std::string text) override {
    asio::post(ws.get_executor(), [self = this->shared_from_this(), t = std::move(text)]() mutable {
      if (self->closed_ || self->close_requested_) return;
      self->queue_.push_back(std::move(t));
      // Beast allows one write at a time on a stream; while one is running, its completion picks
      // up the new text.
      if (!self->writing_) self->write_next();
    });
  }

  void close() override { close_with(websocket::close_code::normal, ""); }

  // Text queued before the close is still sent: with a write running, do_close waits until
  // write_next has emptied the queue. Later sends and a second close are ignored.
  void close_with(std::uint16_t code, std::string reason) override {
    asio::post(ws.get_executor(), [self = this->shared_from_this(), code, r = std::move(reason)]() mutable {
      if (self->closed_ || self->close_requested_) return;
      self->close_requested_ = true;
      self->close_reason_ = websocket::close_reason(static_cast<websocket::close_code>(code), r);
      if (!self->writing_) self->do_close();
    });
  }

  // Ends the connection without a close frame and without sending queued text. It also works after
  // close_with, when the peer does not answer. Closing the socket makes the pending read in
  // serve_ws fail, and that leads to the close callback.
  void drop() override {
    asio::post(ws.get_executor(), [self = this->shared_from_this()] {
      if (self->closed_) return;
      self->close_requested_ = true;
      error_code ec;
      auto& sock = beast::get_lowest_layer(self->ws).socket();
      sock.shutdown(tcp::socket::shutdown_both, ec);
      sock.close(ec);
    });
  }

  void set_read_limit(std::size_t bytes) override { ws.read_message_max(bytes); }

  const HttpRequest& request() const override { return req_; }
  const std::string& path() const override { return path_; }
  State& state() const override { return state_; }

  websocket::stream<Stream> ws;
  bool closed_ = false;

 private:
  void write_next() {
    writing_ = true;
    ws.text(true);
    // The buffer points into the front element, which therefore stays queued until the write
    // completes. Adding to the back of a deque does not move it.
    ws.async_write(asio::buffer(queue_.front()), [self = this->shared_from_this()](error_code ec, std::size_t) {
      self->queue_.pop_front();
      if (ec) {
        self->writing_ = false;
        self->queue_.clear();
        return;
      }
      if (!self->queue_.empty()) return self->write_next();
      self->writing_ = false;
      if (self->close_requested_) self->do_close();
    });
  }
  void do_close() {
    // The read loop in serve_ws is still running and ends with an error once the close is done, so
    // nothing is left to do here.
    ws.async_close(close_reason_, [self = this->shared_from_this()](error_code) {});
  }

  HttpRequest req_;
  std::string path_;
  State& state_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool close_requested_ = false;
  websocket::close_reason close_reason_{websocket::close_code::normal};
};

template <class Stream>
awaitable<void> serve_ws(Impl* impl, std::shared_ptr<WsConn<Stream>> conn, const WsHandler* h) {
  error_code ec;
  // Takes over from the timeouts of the tcp_stream, which serve_http has switched off by now.
  conn->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  co_await conn->ws.async_accept(conn->request(), asio::redirect_error(use_awaitable, ec));
  // After a failed handshake the handler has not run, so there is no close callback to make.
  if (ec) co_return;
  (*h)(conn);
  beast::flat_buffer b;
  for (;;) {
    co_await conn->ws.async_read(b, asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    std::string text = beast::buffers_to_string(b.data());
    // The text is already a copy, so the buffer can be emptied before the callback for the next
    // message.
    b.consume(b.size());
    if (conn->on_text_) conn->on_text_(std::move(text));
  }
  // Set before the callback, so anything it sends is discarded and not written to a dead stream.
  conn->closed_ = true;
  if (conn->on_close_) conn->on_close_();
  // Callbacks often hold the connection; drop them so it can go.
  conn->on_text_ = nullptr;
  conn->on_close_ = nullptr;
}

template <class Stream>
awaitable<void> serve_http(Impl* impl, Stream& s, beast::flat_buffer& buf, bool tls, bool loopback) {
  error_code ec;
  for (;;) {
    // A parser handles one message, so each pass needs a new one. Bytes read past the end of a
    // request stay in buf for the next pass.
    http::request_parser<http::string_body> parser;
    // A larger body makes the read fail, and the connection ends without a reply.
    parser.body_limit(64 * 1024 * 1024);
    // Covers both the idle wait for a request and its arrival. It is lifted after the read, so
    // slow handlers, throttled replies and stalls are not cut off.
    beast::get_lowest_layer(s).expires_after(std::chrono::seconds(120));
    co_await http::async_read(s, buf, parser, asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    beast::get_lowest_layer(s).expires_never();
    HttpRequest req = parser.release();
    if (websocket::is_upgrade(req)) {
      Context ctx(req, impl->state, tls, loopback);
      // A status fault on the path refuses the upgrade with that reply.
      auto fault = impl->state.faults.for_path(ctx.path());
      const bool control = ctx.path() == "/__control" || ctx.path().starts_with("/__control/");
      const bool refused = (fault && fault->status) || (control && !impl->state.control_routes);
      // Without a handler the request falls through to handle_one, which sends the status fault or
      // whatever the router answers.
      const WsHandler* h = refused ? nullptr : impl->router.match_ws(ctx.path());
      if (h) {
        // The upgrade is counted as a request but ended at once, so an open socket does not stay
        // in flight.
        impl->state.counters.begin(ctx.path());
        impl->state.counters.end();
        impl->state.log.add(req, ctx.path(), ctx.query());
        std::string path = ctx.path();
        auto conn = std::make_shared<WsConn<Stream>>(std::move(s), std::move(req), std::move(path), impl->state);
        co_await serve_ws(impl, std::move(conn), h);
        co_return;  // the stream now belongs to the socket's connection
      }
    }
    if (!co_await handle_one(impl, s, req, tls, loopback)) break;
  }
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
    // Limits the wait for the client's half of the TLS shutdown.
    beast::get_lowest_layer(s).expires_after(std::chrono::seconds(2));
    co_await s.async_shutdown(asio::redirect_error(use_awaitable, ec));
  } else {
    s.socket().shutdown(tcp::socket::shutdown_send, ec);
  }
}

awaitable<void> run_connection(Impl* impl, tcp::socket sock) {
  error_code ec;
  auto remote = sock.remote_endpoint(ec);
  // If the peer's address cannot be read, the connection is treated as not loopback.
  const bool loopback = !ec && remote.address().is_loopback();
  sock.set_option(tcp::no_delay(true), ec);
  beast::tcp_stream stream(std::move(sock));
  beast::flat_buffer buf;
  stream.expires_after(std::chrono::seconds(30));
  // The detection leaves the bytes it read in buf. They must go on to the handshake or to the HTTP
  // parser, or the start of the conversation would be lost. The 30 seconds set above cover the
  // handshake as well.
  bool is_tls = co_await beast::async_detect_ssl(stream, buf, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;
  if (!is_tls) {
    co_await serve_http(impl, stream, buf, false, loopback);
    co_return;
  }
  if (!impl->ssl) co_return;  // no certificate configured: HTTPS is off
  beast::ssl_stream<beast::tcp_stream> s(std::move(stream), *impl->ssl);
  std::size_t used =
      co_await s.async_handshake(asio::ssl::stream_base::server, buf.data(), asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;
  // Drops the bytes the handshake used up, so they are not parsed as HTTP.
  buf.consume(used);
  co_await serve_http(impl, s, buf, true, loopback);
}

awaitable<void> accept_loop(Impl* impl) {
  for (;;) {
    // The socket is created on the context that will serve it, although the accept itself runs on
    // context 0.
    tcp::socket sock(impl->next_context());
    error_code ec;
    co_await impl->acceptor->async_accept(sock, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (!impl->acceptor->is_open()) co_return;
      continue;
    }
    // Fetched before the move, because the order in which the arguments of co_spawn are evaluated
    // is not fixed.
    auto exec = sock.get_executor();
    asio::co_spawn(exec, run_connection(impl, std::move(sock)), asio::detached);
  }
}

}  // namespace

Server::Server(ServerOptions opts, State& state, const Router& router)
    : impl_(std::make_unique<Impl>(std::move(opts), state, router)) {}

Server::~Server() = default;

std::string Server::listen() {
  error_code ec;
  auto addr = asio::ip::make_address(impl_->opts.host, ec);
  if (ec || !addr.is_loopback()) return "the devserver listens on a loopback address only";
  if (!impl_->opts.cert_file.empty()) {
    impl_->ssl.emplace(asio::ssl::context::tls_server);
    impl_->ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1);
    impl_->ssl->use_certificate_chain_file(impl_->opts.cert_file.string(), ec);
    if (ec) return "cannot load certificate " + impl_->opts.cert_file.string() + ": " + ec.message();
    impl_->ssl->use_private_key_file(impl_->opts.key_file.string(), asio::ssl::context::pem, ec);
    if (ec) return "cannot load key " + impl_->opts.key_file.string() + ": " + ec.message();
  }
  tcp::endpoint ep(addr, impl_->opts.port);
  tcp::acceptor& acc = *impl_->acceptor;
  acc.open(ep.protocol(), ec);
  // Allows a quick restart on the same port while old connections are still in TIME_WAIT.
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "cannot listen on " + impl_->opts.host + ":" + std::to_string(impl_->opts.port) + ": " + ec.message();
  // With port 0 the system picks one, so the real number is read back from the socket.
  port_ = acc.local_endpoint().port();
  impl_->state.port = port_;
  return "";
}

void Server::run() {
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<Guard> guards;
  // Without a guard, a context that has no connection yet would run out of work and its run()
  // would return at once.
  for (auto& c : impl_->iocs) guards.push_back(asio::make_work_guard(*c));
  asio::co_spawn(*impl_->iocs[0], accept_loop(impl_.get()), asio::detached);
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < impl_->iocs.size(); ++i) {
    workers.emplace_back([c = impl_->iocs[i].get()] { c->run(); });
  }
  impl_->iocs[0]->run();
  for (auto& t : workers) t.join();
}

void Server::stop() {
  // Posted to context 0, so the acceptor is not closed while accept_loop is using it on that
  // thread. Stopping the contexts ends run() despite the guards; unfinished connections do not get
  // to complete.
  asio::post(*impl_->iocs[0], [this] {
    error_code ec;
    impl_->acceptor->close(ec);
    for (auto& c : impl_->iocs) c->stop();
  });
}

}  // namespace vyr::devserver
