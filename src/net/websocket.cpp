// Every operation on one connection runs on that connection's strand (a
// coroutine spawned there), so Beast sees its calls in order; sends and
// closes are serialised by an async lock first, reads are one at a time by
// contract.
#include "net/websocket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>

#include "net/ca_store.hpp"
#include "net/url_rule.hpp"
#include "runtime/async_mutex.hpp"

namespace vyr::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Strand = asio::strand<asio::any_io_executor>;

namespace {

// Wants the address without brackets: "::1" parses, "[::1]" does not, so do_connect passes the
// result of bare_host.
bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// "[::1]" -> "::1" for resolving and certificate checks.
std::string bare_host(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// OpenSSL's own errors and Asio's stream errors, such as a truncated stream, come in two separate
// categories.
bool is_ssl_error(const error_code& ec) {
  return ec.category() == asio::error::get_ssl_category() || ec.category() == ssl::error::get_stream_category();
}

// The phase names the step of do_connect that failed and picks the error kind. A TLS error can
// also surface during the upgrade, after the TLS step, so the category is tested besides the
// phase.
Error connect_error(const std::string& phase, const error_code& ec, const std::string& where) {
  if (phase == "resolve") return {ErrorKind::resolve, "cannot resolve host " + where + ": " + ec.message()};
  if (phase == "connect") return {ErrorKind::connect, "cannot connect to " + where + ": " + ec.message()};
  if (phase == "tls" || is_ssl_error(ec)) {
    std::string detail = ec.message();
    if (ERR_GET_REASON(ec.value()) == SSL_R_CERTIFICATE_VERIFY_FAILED || detail.find("verify") != std::string::npos)
      detail = "the server certificate was not accepted (" + detail + ")";
    return {ErrorKind::tls, "TLS with " + where + " failed: " + detail};
  }
  return {ErrorKind::other, "WebSocket handshake with " + where + " failed: " + ec.message()};
}

// One connection over either stream type. The public methods spawn their do_ counterparts on the
// strand and await the result; each passes a shared_ptr to itself along, so the socket stays alive
// while an operation runs.
template <class Ws>
class Socket final : public WebSocket, public std::enable_shared_from_this<Socket<Ws>> {
 public:
  template <class... Args>
  Socket(Strand strand, std::chrono::milliseconds close_timeout, Args&&... args)
      : strand_(strand),
        ws_(strand, std::forward<Args>(args)...),
        resolver_(strand),
        watchdog_(strand),
        close_timeout_(close_timeout) {}

  // Beast allows one pending write at a time, so the turn is taken before the write is spawned and
  // kept until it has ended.
  rt::Task<WsStatus> send_text(std::string text) override {
    auto self = this->shared_from_this();
    auto turn = co_await sending_.lock();
    co_return co_await asio::co_spawn(strand_, do_send(self, std::move(text)), asio::use_awaitable);
  }

  rt::Task<WsFrame> read() override {
    auto self = this->shared_from_this();
    co_return co_await asio::co_spawn(strand_, do_read(self), asio::use_awaitable);
  }

  // Shares the lock of send_text, so a close asked for during a write begins only once that write
  // has ended.
  rt::Task<WsStatus> close(std::uint16_t code, std::string reason) override {
    auto self = this->shared_from_this();
    auto turn = co_await sending_.lock();
    co_return co_await asio::co_spawn(strand_, do_close(self, code, std::move(reason)), asio::use_awaitable);
  }

  // Runs on the strand.
  static rt::Task<WsConnectResult> do_connect(std::shared_ptr<Socket> self, std::unique_ptr<WsRequest> req,
                                              std::unique_ptr<UrlParts> url) {
    auto& ws = self->ws_;
    std::string host = bare_host(url->host);
    std::string where = url->host + ":" + url->port;
    std::weak_ptr<Socket> weak = self;
    self->watchdog_.expires_after(req->connect_timeout);
    // One timer bounds all steps from resolving to the upgrade by cancelling whichever is pending.
    // The handler holds a weak pointer so that a waiting timer does not keep the socket alive; a
    // set ec means the timer itself was cancelled.
    self->watchdog_.async_wait([weak](error_code ec) {
      if (ec) return;
      if (auto s = weak.lock()) {
        s->timed_out_ = true;
        s->resolver_.cancel();
        beast::get_lowest_layer(s->ws_).cancel();
      }
    });
    WsConnectResult out;
    // The timeout is looked at before the phase, because a step cancelled by the watchdog reports
    // only an aborted operation and would otherwise read as a failed resolve or connect.
    auto fail = [&](const std::string& phase, const error_code& ec) {
      self->watchdog_.cancel();
      if (self->timed_out_)
        out.error = {ErrorKind::timeout, "connecting to " + where + " timed out after " +
                                             std::to_string(req->connect_timeout.count()) + " ms"};
      else out.error = connect_error(phase, ec, where);
      return out;
    };
    error_code ec;
    auto endpoints =
        co_await self->resolver_.async_resolve(host, url->port, asio::redirect_error(asio::use_awaitable, ec));
    // The flag is tested besides ec, here and after the later steps: the timer can expire just as
    // a step succeeds, and the next step would then start with no timer left to cancel it.
    if (ec || self->timed_out_) co_return fail("resolve", ec);
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || self->timed_out_) co_return fail("connect", ec);
    // Small messages go out at once instead of waiting to be merged with later data. The result is
    // not tested, since a refusal costs only latency.
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);

    // Compiled for SecureWs only. The expected name or address must be set before the handshake:
    // checking the chain alone would accept a valid certificate issued for another host.
    if constexpr (!std::is_same_v<typename Ws::next_layer_type, beast::tcp_stream>) {
      SSL* native = ws.next_layer().native_handle();
      X509_VERIFY_PARAM* param = SSL_get0_param(native);
      // With this flag a certificate name like w*.example.com matches nothing by its wildcard,
      // while *.example.com still works.
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      // An IP address is compared with the certificate's address entries, and no server name is
      // sent for it, as SNI carries host names only.
      if (is_ip_literal(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
      } else {
        SSL_set_tlsext_host_name(native, host.c_str());
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
      }
      ws.next_layer().set_verify_mode(ssl::verify_peer);
      co_await ws.next_layer().async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || self->timed_out_) co_return fail("tls", ec);
    }

    websocket::stream_base::timeout limits{};
    // Beast applies this limit to the closing handshake and also to the upgrade below, where the
    // watchdog runs as well. Without an idle timeout a silent connection is left open.
    limits.handshake_timeout = self->close_timeout_;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    // The decorator is stored in the stream, so it owns a copy of the headers instead of referring
    // to req, which ends with this coroutine.
    Headers extra = req->headers;
    ws.set_option(websocket::stream_base::decorator([extra](websocket::request_type& r) {
      // Erasing comes first so that a User-Agent among the caller's headers is still sent. As set
      // replaces, a name listed twice keeps its last value.
      r.erase(beast::http::field::user_agent);
      for (const auto& [name, value] : extra) r.set(name, value);
    }));
    // The port appears in the Host header only when it is not the scheme's default: wss on 443
    // sends "example.com", on 8443 "example.com:8443".
    bool default_port = url->port == (url->secure ? "443" : "80");
    std::string host_header = default_port ? url->host : url->host + ":" + url->port;
    websocket::response_type reply;
    co_await ws.async_handshake(reply, host_header, url->target, asio::redirect_error(asio::use_awaitable, ec));
    // A declined upgrade still carries an HTTP reply, so its status, say "401 Unauthorized", goes
    // into the message instead of Beast's general error text.
    if (ec == websocket::error::upgrade_declined && !self->timed_out_) {
      self->watchdog_.cancel();
      out.error = {ErrorKind::other, "the server at " + where + " declined the WebSocket upgrade: " +
                                         std::to_string(reply.result_int()) + " " + std::string(reply.reason())};
      co_return out;
    }
    if (ec || self->timed_out_) co_return fail("handshake", ec);
    // Stopped before the socket is handed out, because an expiry would cancel reads and writes on
    // the open connection.
    self->watchdog_.cancel();
    out.socket = self;
    co_return out;
  }

 private:
  static rt::Task<WsStatus> do_send(std::shared_ptr<Socket> self, std::string text) {
    error_code ec;
    self->ws_.text(true);
    // The buffer only points at text, which lives in this coroutine's frame until the write has
    // completed.
    co_await self->ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    WsStatus out;
    if (ec) out.error = Error{ErrorKind::other, "sending failed: " + ec.message()};
    co_return out;
  }

  static rt::Task<WsFrame> do_read(std::shared_ptr<Socket> self) {
    beast::flat_buffer buffer;
    error_code ec;
    // Completes with a whole message, however many frames it came in; got_text then tells the type
    // of that message.
    co_await self->ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    WsFrame f;
    if (!ec) {
      f.kind = self->ws_.got_text() ? WsFrame::Kind::text : WsFrame::Kind::binary;
      f.data = beast::buffers_to_string(buffer.data());
    } else if (ec == websocket::error::closed) {
      f.kind = WsFrame::Kind::closed;
      f.close_code = static_cast<std::uint16_t>(self->ws_.reason().code);
      // The stream ended without a WebSocket close frame, so there is no code or reason to report;
      // stream_truncated is the case where TLS was cut off without its shutdown message.
      f.close_reason = std::string(self->ws_.reason().reason.c_str());
    } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      f.kind = WsFrame::Kind::ended;
    } else {
      f.kind = WsFrame::Kind::error;
      f.error = Error{ErrorKind::other, ec.message()};
    }
    co_return f;
  }

  static rt::Task<WsStatus> do_close(std::shared_ptr<Socket> self, std::uint16_t code, std::string reason) {
    WsStatus out;
    // Closing a connection that is no longer open counts as success, so a repeated close does no
    // harm.
    if (!self->ws_.is_open()) co_return out;
    error_code ec;
    co_await self->ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec && ec != websocket::error::closed) out.error = Error{ErrorKind::other, "closing failed: " + ec.message()};
    co_return out;
  }

  Strand strand_;
  Ws ws_;
  tcp::resolver resolver_;
  asio::steady_timer watchdog_;
  std::chrono::milliseconds close_timeout_;
  // Written by the watchdog and read by do_connect, both on the strand, so it needs no lock or
  // atomic.
  bool timed_out_ = false;
  rt::Mutex<int> sending_{0};
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using SecureWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The connect job travels as one heap object (see runtime.hpp on g++ 12 and
// aggregates passed by value to coroutines).
struct ConnectJob {
  ConnectJob(std::unique_ptr<WsRequest> r) : req(std::move(r)) {}
  std::unique_ptr<WsRequest> req;
};

// Holds the options and the one TLS context that its secure connections share. It must be owned by
// a shared_ptr, since connect calls shared_from_this.
class Client final : public WebSocketClient, public std::enable_shared_from_this<Client> {
 public:
  Client(WsOptions opts, std::shared_ptr<ssl::context> tls) : opts_(std::move(opts)), tls_(std::move(tls)) {}

  rt::Task<WsConnectResult> connect(WsRequest req) override {
    return run(shared_from_this(), std::make_unique<WsRequest>(std::move(req)));
  }

 private:
  // Refuses bad input before any traffic, then builds the socket and connects it. Taking self as a
  // parameter keeps the client and its TLS context alive until the connect has ended.
  static rt::Task<WsConnectResult> run(std::shared_ptr<Client> self, std::unique_ptr<WsRequest> req) {
    WsConnectResult out;
    auto url = std::make_unique<UrlParts>();
    if (auto why = check_url(req->url, "wss", "ws", self->opts_.allow_loopback_plain, url.get())) {
      out.error = {ErrorKind::bad_url, "URL not accepted: " + *why};
      co_return out;
    }
    for (const auto& [name, value] : req->headers) {
      // A line break in a value would start another header, and a colon in a name would end the
      // name early. The length 3 keeps the NUL in the set.
      if (name.empty() || name.find_first_of(" \t\r\n:") != std::string::npos ||
          value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        out.error = {ErrorKind::other, "connection refused: a handshake header holds characters a header cannot carry"};
        co_return out;
      }
    }
    // Zero does not mean "no limit" here: zero and negative values are both refused.
    if (req->connect_timeout <= std::chrono::milliseconds::zero() ||
        req->close_timeout <= std::chrono::milliseconds::zero()) {
      out.error = {ErrorKind::other, "connection refused: it needs a connect and a close timeout"};
      co_return out;
    }
    auto ex = co_await asio::this_coro::executor;
    // Each connection gets its own strand on the caller's executor, so connections do not wait for
    // one another's handlers.
    Strand strand = asio::make_strand(ex);
    auto close_timeout = req->close_timeout;
    if (url->secure) {
      auto s = std::make_shared<Socket<SecureWs>>(strand, close_timeout, *self->tls_);
      out = co_await asio::co_spawn(strand, Socket<SecureWs>::do_connect(s, std::move(req), std::move(url)),
                                    asio::use_awaitable);
    } else {
      auto s = std::make_shared<Socket<PlainWs>>(strand, close_timeout);
      out = co_await asio::co_spawn(strand, Socket<PlainWs>::do_connect(s, std::move(req), std::move(url)),
                                    asio::use_awaitable);
    }
    co_return out;
  }

  WsOptions opts_;
  std::shared_ptr<ssl::context> tls_;
};

}  // namespace

// The CA file is loaded first, so an unreadable one is reported before a TLS context is built. An
// empty ca_file leaves just the system store.
WebSocketClient::Created WebSocketClient::try_create(WsOptions opts) {
  std::shared_ptr<const CaBundle> ca;
  if (!opts.ca_file.empty()) {
    std::string error;
    ca = CaBundle::load(opts.ca_file, error);
    if (!ca) return {nullptr, error};
  }
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  tls->set_default_verify_paths(ec);
  if (ec) return {nullptr, "cannot load the system CA store: " + ec.message()};
  SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
  // Added to the store that already has the system paths, so the extra authorities extend the
  // system's instead of replacing them.
  if (ca) ca->add_to(SSL_CTX_get_cert_store(tls->native_handle()));
  tls->set_verify_mode(ssl::verify_peer);
  return {std::make_shared<Client>(std::move(opts), std::move(tls)), {}};
}

}  // namespace vyr::net
