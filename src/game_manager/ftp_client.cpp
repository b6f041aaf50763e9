#include "game_manager/ftp_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "game_manager/checked_reader.hpp"
#include "game_manager/download_failure.hpp"
#include "game_manager/file_digest.hpp"
#include "game_manager/game_paths.hpp"
#include "log/log.hpp"
#include "net/ca_store.hpp"
#include "platform/file_io/file.hpp"
#include "platform/sockets/sockets.hpp"

namespace vyr::game_manager {

namespace {

long seconds_up(std::chrono::milliseconds ms) {
  long s = static_cast<long>((ms.count() + 999) / 1000);
  return s < 1 ? 1 : s;
}

bool bad_host_char(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#';
}

// A store's data connection as libcurl sees it: a loopback connection to a
// port of ours, the bytes passed on to the server's data port by a thread
// of its own. libcurl ends an exchange whose data connection the server
// reset (as vsftpd does when its disk is full) at once, and closes the
// control connection without reading the reply that tells why; through the
// relay it never meets the reset: the upload's bytes stop (on_read), and
// the server's reply is read as after any transfer.
struct DataRelay {
  // One direction: what `from` gives, to `to`.
  struct Leg {
    const platform::Socket* from = nullptr;
    const platform::Socket* to = nullptr;
    std::size_t cap = 0;
    std::vector<char> buf{};
    std::size_t off = 0;
    bool done = false;  // `from` has no more
    bool drop = false;  // what `from` gives goes nowhere
  };

  platform::Socket listener;           // where libcurl's socket connects, until accepted
  platform::SocketAddress expected{};  // libcurl's socket: the one peer taken
  platform::Socket inner;              // the accepted connection from libcurl
  platform::Socket outer;              // the TCP connection to the server
  Leg up{.cap = 256 * 1024}, down{.cap = 64 * 1024};
  // errno of the server's end of the data connection, when it ended first.
  std::atomic<int> reset{0};
  std::optional<platform::Waker> stop;  // woken to end the thread, from start()
  std::thread thread;

  ~DataRelay() {
    // The thread ends by itself once libcurl's end is closed, if the waker
    // could not be had.
    if (thread.joinable()) {
      stop->wake();
      thread.join();
    }
    // By now the server has answered the store: a reset instead of a
    // closing handshake leaves no port of ours waiting out TIME_WAIT.
    for (const platform::Socket* s : {&inner, &outer})
      if (s->is_open()) s->reset_on_close();
    listener.close();
    inner.close();
    outer.close();
  }

  void start() {
    stop.emplace();
    thread = std::thread([this] { run(); });
  }

  bool active() const { return !(up.done && down.done); }

  void run() {
    while (active()) {
      if (!inner.is_open() && !accept_inner()) {
        platform::Waited fds[2] = {{listener.fd(), true, false}, {stop->fd(), true, false}};
        if (platform::wait_ready(fds, 2, -1) < 0 || fds[1].ready) return;
        continue;
      }
      pass(
          up,
          [&](int e) {
            // The server's end went: what libcurl sends from now on is dropped.
            int none = 0;
            reset.compare_exchange_strong(none, e);
            up.drop = true;
            return true;
          },
          [&](int) {
            if (!reset) outer.shutdown_sending();
          });
      pass(
          down,
          [&](int) {
            down.done = true;  // libcurl is gone: nothing to pass on
            return false;
          },
          [&](int e) {
            int none = 0;
            if (e) reset.compare_exchange_strong(none, e);
            inner.shutdown_sending();
          });
      if (!active()) return;
      platform::Waited fds[3];
      std::size_t n = 0;
      bool inner_read = false, inner_write = false, outer_read = false, outer_write = false;
      if (up.off < up.buf.size()) outer_write = true;
      else if (!up.done) inner_read = true;
      if (down.off < down.buf.size()) inner_write = true;
      else if (!down.done) outer_read = true;
      if (inner_read || inner_write) fds[n++] = {inner.fd(), inner_read, inner_write};
      if (outer_read || outer_write) fds[n++] = {outer.fd(), outer_read, outer_write};
      fds[n] = {stop->fd(), true, false};
      if (platform::wait_ready(fds, n + 1, -1) < 0 || fds[n].ready) return;
    }
  }

  // Takes libcurl's connection (and no other).
  bool accept_inner() {
    while (!inner.is_open()) {
      platform::SocketAddress peer{};
      platform::Socket s = listener.accept(peer);
      if (!s.is_open()) return false;
      if (peer == expected) {
        inner = std::move(s);
        listener.close();
        up.from = down.to = &inner;
        up.to = down.from = &outer;
        return true;
      }
    }
    return true;
  }

  // Moves what the leg can move without waiting. `to_failed(errno)` when
  // `to` takes no more (what was held is dropped; false ends the leg's
  // sending), `from_ended(errno or 0)` once `from` has no more.
  template <class ToFailed, class FromEnded>
  static void pass(Leg& leg, ToFailed to_failed, FromEnded from_ended) {
    for (;;) {
      int err = 0;
      if (leg.off < leg.buf.size()) {
        long n = leg.to->send_some(leg.buf.data() + leg.off, leg.buf.size() - leg.off, err);
        if (n < 0 && platform::would_block(err)) return;
        if (n < 0) {
          leg.buf.clear();
          leg.off = 0;
          if (!to_failed(err)) return;
          continue;
        }
        leg.off += static_cast<std::size_t>(n);
        continue;
      }
      if (leg.done) return;
      leg.buf.resize(leg.cap);
      leg.off = 0;
      long n = leg.from->receive_some(leg.buf.data(), leg.buf.size(), err);
      if (n < 0 && platform::would_block(err)) {
        leg.buf.clear();
        return;
      }
      if (n <= 0) {
        const int e = n < 0 ? err : 0;
        leg.buf.clear();
        leg.done = true;
        from_ended(e);
        return;
      }
      leg.buf.resize(leg.drop ? 0 : static_cast<std::size_t>(n));
    }
  }
};

// The bytes of one STOR: a file (checked against its manifest entry when a
// check is given) or an in-memory text.
struct Upload {
  platform::File* file = nullptr;
  std::string_view text;
  std::size_t text_off = 0;
  std::unique_ptr<CheckedReader> checked;
  std::string error;             // why the read callback ended the transfer
  std::function<void()> at_end;  // just before the end of the bytes is told
  std::function<bool()> ended;   // whether the server ended the data connection
};

}  // namespace

class FtpConnection {
 public:
  CURL* curl = nullptr;
  // Drives `curl`; its connection cache keeps the one control connection
  // between exchanges.
  CURLM* multi = nullptr;
  std::string base_url;  // ftp://host:port/
  std::string password;
  // The trust store of every TLS connection of this deployment: the system
  // bundle read once, plus the extra CAs.
  X509_STORE* trust = nullptr;
  // Told the bytes sent while a store runs.
  const FtpSentFn* sent = nullptr;
  std::uint64_t sent_told = 0;
  // TLS 1.3: the server's session tickets. Servers make them single-use, so
  // each data connection must pass on the ticket it was given to the next
  // one; the one an upload's data connection gets is read (by libcurl, when
  // it closes it) only if it has arrived by then.
  const SSL* control_ssl = nullptr;
  const SSL* data_ssl = nullptr;
  int data_fd = -1;  // the socket opened last while storing
  bool control_ticket = false;
  bool data_ticket = false;
  bool storing = false;
  std::chrono::milliseconds ticket_wait{1000};
  // The key-exchange group the server chose for the control connection,
  // offered first by every data connection: the key share a TLS 1.3 client
  // sends is for the first group it lists, and a server that takes another
  // one (vsftpd takes P-256 only) asks again, a round trip and a second key
  // for every file.
  int server_group = NID_undef;

  // Before an upload's data connection is closed: waits (a round trip, at
  // most `ticket_wait`) for the ticket the server sends on it.
  void await_ticket() const {
    if (!data_ssl || data_ticket || !control_ticket || SSL_version(data_ssl) != TLS1_3_VERSION) return;
    platform::wait_readable(data_fd, ticket_wait);
  }
  // The data connection of the store under way, and why one could not be
  // opened.
  std::unique_ptr<DataRelay> relay;
  std::string relay_error;
  std::chrono::milliseconds connect_timeout{15'000};
  std::optional<std::string> entry_path;
  bool tls = false;
  std::shared_ptr<const net::CaBundle> ca;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string last_line;  // the last reply line of the current exchange
  long last_code = 0;
  // The first refusal (4xx, 5xx) of the exchange's own commands, after any
  // log-in libcurl ran first.
  std::string own_line;
  long own_code = 0;
  bool own_phase = false;
  bool saw_auth_ok = false;
  Upload* upload = nullptr;
  BlockPool blocks;

  ~FtpConnection() {
    if (multi && curl) curl_multi_remove_handle(multi, curl);
    if (curl) curl_easy_cleanup(curl);
    if (multi) curl_multi_cleanup(multi);
    if (trust) X509_STORE_free(trust);
  }

  std::string scrub(std::string text) const { return log::hide(std::move(text), password); }

  // One exchange, as curl_easy_perform would run it, but between a store's
  // PASV (or EPSV) reply and the STOR's reply never waiting more than a
  // millisecond for libcurl to look again: when the PASV reply is already
  // there as the command goes out, libcurl (7.88) moves on to the data
  // connection without asking to be woken, and an easy perform then sleeps
  // out its whole poll (up to a second) before the STOR. Elsewhere libcurl's
  // own timeout holds, capped so that a missed wake-up costs little: a wait
  // of a millisecond throughout made a many-file deployment wake up several
  // times per command while the server answered.
  static constexpr long kLongestWait = 100;
  bool data_pending = false;  // from a store's PASV/EPSV reply to its STOR's first reply
  CURLcode perform() {
    errbuf[0] = 0;
    last_line.clear();
    last_code = 0;
    own_line.clear();
    own_code = 0;
    own_phase = false;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode rc = CURLE_OK;
    for (int running = 1; running;) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      if (!running) break;
      long wait = -1;
      curl_multi_timeout(multi, &wait);
      if (wait < 0 || wait > kLongestWait) wait = kLongestWait;
      if (data_pending && wait > 1) wait = 1;
      if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left))
      if (m->msg == CURLMSG_DONE && m->easy_handle == curl) rc = m->data.result;
    curl_multi_remove_handle(multi, curl);
    return rc;
  }

  // The cause of a failed exchange: our own check, else the server's refusal
  // of one of the exchange's own commands (whatever libcurl made of it), else
  // the server's end of the data connection, else libcurl's text.
  std::string cause(CURLcode rc) const {
    if (upload && !upload->error.empty()) return scrub(upload->error);
    if (own_code >= 400 && !own_line.empty()) return scrub(own_line);
    if (relay && relay->reset)
      return "the server ended the data connection: " + std::string(std::strerror(relay->reset));
    if (!relay_error.empty()) return scrub(relay_error);
    bool transport = rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_COULDNT_CONNECT ||
                     rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_SSL_CONNECT_ERROR ||
                     rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR ||
                     rc == CURLE_GOT_NOTHING;
    if (!transport && last_code >= 400 && !last_line.empty()) return scrub(last_line);
    return scrub(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  }

  struct Reply {
    long code = 0;
    std::string line;
  };
  // Every final reply of the current exchange, while a batch collects them.
  std::vector<Reply>* replies = nullptr;
  // Folders this connection has found by CWD or made by MKD.
  std::set<std::string> known_folders;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Where in `replies` the replies to this exchange's own commands start,
  // after any log-in libcurl ran first (set once the log-in is done).
  std::size_t own_from = npos;
  // Folders this connection made (MKD), in the order made.
  std::vector<std::string> made_folders;

  // The "*"-prefixed list libcurl sends as is, a refusal not failing the
  // exchange; null when empty or out of memory (`ok` tells which).
  static curl_slist* quoted_list(const std::vector<std::string>& cmds, bool& ok) {
    curl_slist* list = nullptr;
    ok = true;
    for (const auto& cmd : cmds) {
      const std::string quoted = "*" + cmd;
      curl_slist* more = curl_slist_append(list, quoted.c_str());
      if (!more) {
        curl_slist_free_all(list);
        ok = false;
        return nullptr;
      }
      list = more;
    }
    return list;
  }

  // Commands on the control connection, in one exchange: each is sent once
  // the previous one is answered, as one by one, without a new transfer set
  // up for each. libcurl's "*" prefix keeps a refusal from failing the
  // exchange (which would also close the connection); the replies decide
  // here. On a failure of the transport, the replies that came are kept in
  // `got`.
  shell::Status commands(const std::vector<std::string>& cmds, std::vector<Reply>& got) {
    // libcurl holds the replies of one exchange within a bound (300 KB), so
    // a long list goes in several exchanges, one right after another.
    constexpr std::size_t kPerExchange = 200;
    if (cmds.size() <= kPerExchange) return exchange(cmds, got);
    got.clear();
    std::vector<Reply> part_got;
    for (std::size_t at = 0; at < cmds.size(); at += kPerExchange) {
      const std::vector<std::string> part(cmds.begin() + static_cast<std::ptrdiff_t>(at),
                                          cmds.begin() +
                                              static_cast<std::ptrdiff_t>(std::min(cmds.size(), at + kPerExchange)));
      auto s = exchange(part, part_got);
      got.insert(got.end(), part_got.begin(), part_got.end());
      if (!s) return s;
    }
    return {};
  }

  shell::Status exchange(const std::vector<std::string>& cmds, std::vector<Reply>& got) {
    bool ok = true;
    curl_slist* list = quoted_list(cmds, ok);
    if (!ok) return shell::Err(std::string("out of memory"));
    got.clear();
    replies = &got;
    own_from = npos;
    curl_easy_setopt(curl, CURLOPT_URL, base_url.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_QUOTE, list);
    CURLcode rc = perform();
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(list);
    replies = nullptr;
    for (auto& r : got) r.line = scrub(std::move(r.line));
    // A refusal here is in `got`, and did not end the exchange.
    own_code = 0;
    own_line.clear();
    if (rc != CURLE_OK) {
      // Of what came, only the replies to our own commands.
      got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(own_from == npos ? got.size() : own_from));
      own_from = npos;
      return shell::Err(cause(rc));
    }
    own_from = npos;
    if (got.size() < cmds.size()) return shell::Err(std::string("the server left a command unanswered"));
    // Ours are the last replies (a log-in libcurl ran first comes before).
    got.erase(got.begin(), got.end() - static_cast<std::ptrdiff_t>(cmds.size()));
    return {};
  }

  shell::Result<Reply> command(const std::string& cmd) {
    std::vector<Reply> got;
    if (auto s = commands({cmd}, got); !s) return shell::Err(s.error());
    return got.front();
  }

  // The way back to the log-in directory after `depth` components were
  // entered, and whether a reply to it is a success.
  std::vector<std::string> way_back(std::size_t depth) const {
    if (entry_path) return {"CWD " + *entry_path};
    return std::vector<std::string>(depth, "CDUP");
  }
  bool back_ok(const Reply& r) const { return r.code == 250 || (!entry_path && r.code == 200); }

  shell::Status go_back(std::size_t depth) {
    std::vector<Reply> got;
    if (auto s = commands(way_back(depth), got); !s) return s;
    for (const auto& r : got)
      if (!back_ok(r)) return shell::Err(r.line);
    return {};
  }

  std::string url_of(const std::string& remote) const {
    std::string url = base_url;
    std::size_t start = 0;
    while (true) {
      std::size_t end = remote.find('/', start);
      std::string part = remote.substr(start, end == std::string::npos ? std::string::npos : end - start);
      char* esc = curl_easy_escape(curl, part.c_str(), static_cast<int>(part.size()));
      url += esc ? esc : "";
      curl_free(esc);
      if (end == std::string::npos) break;
      url += '/';
      start = end + 1;
    }
    return url;
  }

  // STOR of `up`'s bytes as `remote`; the cause on failure.
  std::optional<std::string> store(const std::string& remote, Upload& up, const FtpSentFn& on_sent = {}) {
    std::string url = url_of(remote);
    upload = &up;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    storing = true;
    data_ssl = nullptr;
    data_fd = -1;
    data_ticket = false;
    relay.reset();
    relay_error.clear();
    up.at_end = [this] { await_ticket(); };
    up.ended = [this] { return relay && relay->reset; };
    if (on_sent) {
      sent = &on_sent;
      sent_told = 0;
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    CURLcode rc = perform();
    std::optional<std::string> failed;
    if (rc != CURLE_OK) failed = cause(rc);
    else if (!up.error.empty()) failed = scrub(up.error);
    // The bytes stopped short: never a stored file, whatever was answered.
    else if (relay && relay->reset) failed = cause(rc);
    relay.reset();  // libcurl has closed its end: the thread is done or stops
    upload = nullptr;
    storing = false;
    data_pending = false;
    data_ssl = nullptr;
    sent = nullptr;
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    return failed;
  }
};

void FtpConnectionDeleter::operator()(FtpConnection* c) const { delete c; }

namespace {

size_t on_reply(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<FtpConnection*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Only the final line of a reply ("NNN text") carries its code.
  if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
      std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
      (line.size() == 3 || line[3] == ' ')) {
    c->last_code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    c->last_line = printable_path(line);
    if (c->last_code == 234) c->saw_auth_ok = true;
    if (c->own_phase && c->last_code >= 400 && !c->own_code) {
      c->own_code = c->last_code;
      c->own_line = c->last_line;
    }
    if (c->storing && (c->last_code == 227 || c->last_code == 229)) c->data_pending = true;
    if (c->last_code < 200) c->data_pending = false;
    if (c->replies) c->replies->push_back({c->last_code, c->last_line});
  }
  return size * n;
}

// The log-in (when libcurl had to make a new connection) is done; the
// exchange's own commands come next.
int on_prereq(void* user, char*, char*, int, int) {
  auto* c = static_cast<FtpConnection*>(user);
  if (c->replies) c->own_from = c->replies->size();
  c->own_phase = true;
  return CURL_PREREQFUNC_OK;
}

size_t read_more(Upload* up, char* buf, std::size_t want) {
  if (!up->file) {
    std::size_t take = std::min({want, up->text.size() - up->text_off, std::size_t{8192}});
    std::memcpy(buf, up->text.data() + up->text_off, take);
    up->text_off += take;
    return take;
  }
  if (up->checked) {
    long got = up->checked->take(buf, want, up->error);
    return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
  }
  int err = 0;
  const long got = up->file->read(buf, want, err);
  if (got < 0) {
    up->error = std::string("Failed to read file: ") + std::strerror(err);
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(got);
}

size_t on_read(char* buf, size_t size, size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
  // The server has ended the data connection: end the bytes, so that libcurl
  // reads the reply that says why.
  if (up->ended && up->ended()) return 0;
  const size_t got = read_more(up, buf, size * n);
  if (got == 0 && up->at_end) up->at_end();
  return got;
}

// Notes which connection is which (the data connection is the one that
// starts while a store runs) and whether the server's ticket came on it.
void on_ssl_msg(int write_p, int, int content_type, const void* buf, size_t len, SSL* ssl, void* user) {
  auto* c = static_cast<FtpConnection*>(user);
  if (!c->storing) {
    c->control_ssl = ssl;
  } else if (ssl != c->control_ssl && ssl != c->data_ssl) {
    c->data_ssl = ssl;
    c->data_ticket = false;
  }
  const bool ticket = !write_p && content_type == SSL3_RT_HANDSHAKE && len > 0 &&
                      static_cast<const unsigned char*>(buf)[0] == SSL3_MT_NEWSESSION_TICKET;
  if (!ticket) return;
  if (ssl == c->control_ssl) c->control_ticket = true;
  else if (ssl == c->data_ssl) c->data_ticket = true;
}

int on_socket(void* user, curl_socket_t fd, curlsocktype) {
  auto* c = static_cast<FtpConnection*>(user);
  if (c->storing) c->data_fd = fd;
  return CURL_SOCKOPT_OK;
}

// A store's data connection (the socket opened after the PASV or EPSV
// reply) goes through a DataRelay; every other socket is libcurl's own.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* a) {
  auto* c = static_cast<FtpConnection*>(user);
  int err = 0;
  if (!c->storing || !c->data_pending || c->relay)
    return platform::Socket::open(a->family, a->socktype, a->protocol, false, err).release();
  auto fail = [&](const char* what) {
    c->relay_error = std::string("cannot open the data connection: ") + what + ": " + std::strerror(err);
    return CURL_SOCKET_BAD;
  };
  auto relay = std::make_unique<DataRelay>();
  relay->outer = platform::Socket::open(a->family, a->socktype, a->protocol, true, err);
  if (!relay->outer.is_open()) return fail("socket");
  if ((err = relay->outer.connect(platform::SocketAddress::of(&a->addr, a->addrlen), c->connect_timeout)))
    return fail("connect");
  relay->outer.set_no_delay();
  relay->outer.set_keepalive();
  // libcurl connects to a loopback port of ours in place of the server's,
  // from a port made known here, so that no other connection is taken.
  const platform::SocketAddress local = platform::loopback_address(a->family);
  relay->listener = platform::Socket::open_stream(a->family, true, err);
  if (!relay->listener.is_open()) return fail("socket");
  platform::SocketAddress bound = local;
  if ((err = relay->listener.bind(local)) || (err = relay->listener.listen(4)) ||
      (err = relay->listener.local_address(bound)))
    return fail("listen");
  platform::Socket mine = platform::Socket::open(a->family, a->socktype, a->protocol, false, err);
  if (!mine.is_open()) return fail("socket");
  // Small fixed buffers on the loopback leg, so that the bytes counted as
  // sent are about the bytes that left for the server.
  const int leg = 256 * 1024;
  mine.set_send_buffer(leg);
  relay->listener.set_receive_buffer(leg);
  relay->expected = local;
  if ((err = mine.bind(local)) || (err = mine.local_address(relay->expected))) return fail("bind");
  std::memcpy(&a->addr, bound.bytes, bound.len);
  a->addrlen = bound.len;
  c->relay = std::move(relay);
  c->relay->start();
  return mine.release();
}

// Every TLS connection of the deployment (control and data) verifies
// against the one store built at connect time, and is watched for the
// server's session tickets.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  auto* c = static_cast<FtpConnection*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set1_cert_store(ctx, c->trust);
  if (c->server_group != NID_undef) {
    // OpenSSL's own order after it, for a server that changes its mind.
    int groups[] = {c->server_group, NID_X25519, NID_X9_62_prime256v1, NID_X448, NID_secp521r1, NID_secp384r1};
    int n = 1;
    for (std::size_t i = 1; i < std::size(groups); ++i)
      if (groups[i] != c->server_group) groups[n++] = groups[i];
    SSL_CTX_set1_groups(ctx, groups, n);
  }
  SSL_CTX_set_msg_callback(ctx, &on_ssl_msg);
  SSL_CTX_set_msg_callback_arg(ctx, c);
  return CURLE_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* c = static_cast<FtpConnection*>(user);
  if (c->sent && ulnow > 0 && static_cast<std::uint64_t>(ulnow) != c->sent_told) {
    c->sent_told = static_cast<std::uint64_t>(ulnow);
    (*c->sent)(c->sent_told);
  }
  return 0;
}

// The system bundle and folder libcurl would read for each connection,
// read once, plus the extra CAs. A system bundle that cannot be read is left
// out: the handshake then fails with libcurl's own reason.
X509_STORE* build_store(CURL* e, const net::CaBundle* extra) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  char* file = nullptr;
  char* dir = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_CAINFO, &file) == CURLE_OK && file && *file) X509_STORE_load_file(store, file);
  if (curl_easy_getinfo(e, CURLINFO_CAPATH, &dir) == CURLE_OK && dir && *dir) X509_STORE_load_path(store, dir);
  if (extra) extra->add_to(store);
  // As libcurl sets on its own store: a trusted intermediate may end a chain.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  ERR_clear_error();
  return store;
}

std::once_flag curl_init;

}  // namespace

shell::Result<FtpConnectionPtr> ftp_connect(const FtpCredentials& creds, const FtpOptions& opts) {
  std::string address = creds.host + ":" + std::to_string(creds.port);
  log::info("Connecting to FTP: " + printable_path(address));
  auto refuse = [](const std::string& why) { return shell::Err("Failed to connect to FTP server: " + why); };
  std::string host = creds.host;
  if (host.empty()) return refuse("the host is empty");
  for (unsigned char ch : host)
    if (bad_host_char(ch)) return refuse("the host is not a host name or address");
  if (creds.port == 0) return refuse("port 0 cannot be used");
  // Both travel as command lines; a line break would end one and start another.
  if (creds.username.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
      creds.password.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return shell::Err(std::string("Failed to login to FTP: the user name or password holds a line break or NUL"));
  if (host.front() != '[' && host.find(':') != std::string::npos) host = "[" + host + "]";

  std::call_once(curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  FtpConnectionPtr c(new FtpConnection);
  c->password = creds.password;
  c->curl = curl_easy_init();
  c->multi = curl_multi_init();
  if (!c->curl || !c->multi) return refuse("cannot start the FTP client");
  if (!opts.ca_file.empty()) {
    std::string error;
    c->ca = net::CaBundle::load(opts.ca_file, error);
    if (!c->ca) return refuse(error);
  }
  c->base_url = "ftp://" + host + ":" + std::to_string(creds.port) + "/";
  CURL* e = c->curl;
  curl_easy_setopt(e, CURLOPT_URL, c->base_url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(e, CURLOPT_USERNAME, creds.username.c_str());
  curl_easy_setopt(e, CURLOPT_PASSWORD, creds.password.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_reply);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, c.get());
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
  // Fewer, larger writes to the data connection (memory stays a few blocks).
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
  // Paths go whole in each command; the folder steps are ours.
  curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  // PASV on IPv4 (libcurl still uses EPSV on IPv6, where PASV cannot work),
  // and of its reply only the port: the data goes to the control address.
  curl_easy_setopt(e, CURLOPT_FTP_USE_EPSV, 0L);
  curl_easy_setopt(e, CURLOPT_FTP_SKIP_PASV_IP, 1L);
  curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(e, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  c->trust = build_store(e, c->ca.get());
  if (!c->trust) return refuse("cannot make the TLS certificate store");
  // libcurl reads nothing itself; the store above is handed to each context.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_ctx);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, c.get());
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &on_socket);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, c.get());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, c.get());
  c->connect_timeout = opts.connect_timeout;
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, c.get());
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, c.get());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds_up(opts.response_timeout));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds_up(opts.stall_timeout));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_NOBODY, 1L);

  CURLcode rc = c->perform();
  if (rc == CURLE_LOGIN_DENIED) return shell::Err("Failed to login to FTP: " + c->cause(rc));
  if (rc == CURLE_PEER_FAILED_VERIFICATION)
    return rejected("Failed to connect to FTP server: " + c->cause(rc), FailureKind::certificate_untrusted);
  if (rc != CURLE_OK) return refuse(c->cause(rc));
  c->tls = c->saw_auth_ok;
  if (c->tls && c->control_ssl) {
    const int group = SSL_get_negotiated_group(const_cast<SSL*>(c->control_ssl));
    for (int known : {NID_X25519, NID_X9_62_prime256v1, NID_X448, NID_secp521r1, NID_secp384r1})
      if (group == known) c->server_group = group;
  }
  char* entry = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry && *entry &&
      !std::strpbrk(entry, "\r\n"))
    c->entry_path = std::string(entry);
  if (!c->tls) log::warning("Warning: the FTP server offers no TLS; the password and the files travel unencrypted");
  log::info("Successfully connected to FTP server");
  return c;
}

bool ftp_uses_tls(const FtpConnection& c) { return c.tls; }

namespace {

// How one RNFR/RNTO pair went; `onto_refused` when the server took the
// RNFR and answered the RNTO with a refusal.
struct RenameTry {
  shell::Status status;
  bool onto_refused = false;
};

// The pair's replies start at `at` in `got`.
RenameTry rename_replies(const std::vector<FtpConnection::Reply>& got, std::size_t at = 0) {
  if (got.size() < at + 2) return {shell::Err(std::string("the server left a command unanswered"))};
  if (got[at].code != 350) return {shell::Err(got[at].line)};
  if (got[at + 1].code != 250) return {shell::Err(got[at + 1].line), true};
  return {};
}

std::vector<std::string> rename_commands(const std::string& from, const std::string& to) {
  return {"RNFR " + from, "RNTO " + to};
}

RenameTry rename_once(FtpConnection& c, const std::string& from, const std::string& to) {
  std::vector<FtpConnection::Reply> got;
  if (auto s = c.commands(rename_commands(from, to), got); !s) return {s};
  return rename_replies(got);
}

// After a first rename that `first` tells of. Some servers will not rename
// onto an existing name: when the RNTO alone was refused, the old file goes
// just before the rename. When it cannot be deleted (it is not there, or
// may not be), the first refusal stands and nothing was lost. A refused
// RNFR or a broken exchange deletes nothing: the rename could not follow.
shell::Status finish_rename(FtpConnection& c, const std::string& from, const std::string& to, RenameTry first) {
  if (first.status || !first.onto_refused) return first.status;
  auto dele = c.command("DELE " + to);
  if (!dele || dele->code != 250) return first.status;
  log::warning("Warning: the server refused to rename onto " + c.scrub(to) +
               "; the old file was deleted just before the rename");
  return rename_once(c, from, to).status;
}

// Makes the folders of `remote` and stores the file as `store_as` (in the
// same folder); failures name `remote`. `tried` tells whether the STOR went
// out (and so may have left bytes under `store_as`).
shell::Status store_file(FtpConnection& c, const std::filesystem::path& local, const std::string& remote,
                         const std::string& store_as, const UploadCheck* check, const FtpSentFn& sent,
                         bool* tried = nullptr) {
  // The folder chain of the remote path: a, a/b, a/b/c.
  std::vector<std::string> folders;
  if (std::size_t slash = remote.rfind('/'); slash != std::string::npos) {
    std::string dirs = remote.substr(0, slash), running;
    std::size_t start = 0;
    while (start <= dirs.size()) {
      std::size_t end = dirs.find('/', start);
      if (end == std::string::npos) end = dirs.size();
      std::string part = dirs.substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == "." || part == "..") continue;
      running += (running.empty() ? "" : "/") + part;
      folders.push_back(running);
    }
  }
  auto folder_failed = [&](const std::string& folder, const std::string& why) {
    return shell::Err("Failed to create directory " + c.scrub(folder) + ": " + why);
  };
  const std::string lost_way = "cannot return to the starting directory: ";
  // Folders this connection has already seen are tested all in one
  // exchange: the server gets the same CWD and way back for each, in the
  // same order. One that fails the test now (taken away meanwhile) sends
  // the whole chain the one-by-one way below, which makes what is missing.
  bool tested = false;
  if (!folders.empty() &&
      std::all_of(folders.begin(), folders.end(), [&](const std::string& f) { return c.known_folders.count(f) > 0; })) {
    std::vector<std::string> cmds;
    std::vector<std::size_t> folder_of;  // for each command, the folder it belongs to
    for (std::size_t i = 0; i < folders.size(); ++i) {
      cmds.push_back("CWD " + folders[i]);
      folder_of.push_back(i);
      for (auto& back : c.way_back(i + 1)) {
        cmds.push_back(std::move(back));
        folder_of.push_back(i);
      }
    }
    std::vector<FtpConnection::Reply> got;
    auto s = c.commands(cmds, got);
    if (!s) return folder_failed(folders[folder_of[std::min(got.size(), cmds.size() - 1)]], s.error());
    tested = true;
    for (std::size_t k = 0; k < cmds.size() && tested; ++k) {
      const bool is_test = k == 0 || folder_of[k] != folder_of[k - 1];
      if (is_test) {
        if (got[k].code != 250) tested = false;
      } else if (!c.back_ok(got[k])) {
        return folder_failed(folders[folder_of[k]], lost_way + got[k].line);
      }
    }
    if (!tested) c.known_folders.clear();
  }
  for (std::size_t i = 0; !tested && i < folders.size(); ++i) {
    const std::string& running = folders[i];
    auto cwd = c.command("CWD " + running);
    if (!cwd) return folder_failed(running, cwd.error());
    if (cwd->code == 250) {
      if (auto back = c.go_back(i + 1); !back) return folder_failed(running, lost_way + back.error());
      c.known_folders.insert(running);
      continue;
    }
    auto mkd = c.command("MKD " + running);
    if (!mkd) return folder_failed(running, mkd.error());
    if (mkd->code != 257) return folder_failed(running, mkd->line);
    c.known_folders.insert(running);
    c.made_folders.push_back(running);
  }
  platform::File file = platform::File::open_read(local);
  if (!file)
    return shell::Err("Failed to open file " + c.scrub(local.string()) + ": " + std::strerror(file.open_error()));
  file.advise_sequential();
  // A size that already differs is refused before anything is sent; the
  // stream check below still catches a file that changes meanwhile.
  platform::FileFacts st;
  if (check && file.look_up(st) == 0 && st.kind == platform::FileKind::regular && st.size != check->size) {
    file.close();
    const std::uint64_t have = st.size;
    return shell::Err(
        "Failed to upload file " + c.scrub(remote) + ": " +
        (have > check->size
             ? "the local file is larger than its manifest entry (" + std::to_string(check->size) + " bytes)"
             : "the local file is shorter than its manifest entry (" + std::to_string(have) + " of " +
                   std::to_string(check->size) + " bytes)"));
  }
  Upload up;
  up.file = &file;
  if (check) up.checked = std::make_unique<CheckedReader>(file, *check, c.blocks);
  if (tried) *tried = true;
  auto failed = c.store(store_as, up, sent);
  up.checked.reset();  // its thread reads the file
  file.close();
  if (failed) return shell::Err("Failed to upload file " + c.scrub(remote) + ": " + *failed);
  return {};
}

// Sends `cmds` in one exchange; when the connection is lost on the way, the
// rest go over a new one (libcurl logs in again). Gives a reply per command
// that got one, in order, and why the rest got none.
std::vector<FtpConnection::Reply> send_all(FtpConnection& c, const std::vector<std::string>& cmds,
                                           std::string& unanswered) {
  std::vector<FtpConnection::Reply> all, got;
  for (int attempt = 0; attempt < 2 && all.size() < cmds.size(); ++attempt) {
    const std::vector<std::string> rest(cmds.begin() + static_cast<std::ptrdiff_t>(all.size()), cmds.end());
    if (attempt) curl_easy_setopt(c.curl, CURLOPT_FRESH_CONNECT, 1L);
    auto s = c.commands(rest, got);
    if (attempt) curl_easy_setopt(c.curl, CURLOPT_FRESH_CONNECT, 0L);
    all.insert(all.end(), got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), rest.size())));
    if (!s) unanswered = s.error();
  }
  return all;
}

// Deletes temporary files (a failed store's, or a whole staged build's).
// What stays is only logged: the failure that caused this is the one to
// report.
void discard(FtpConnection& c, const std::vector<std::string>& temps) {
  if (temps.empty()) return;
  std::vector<std::string> cmds;
  for (const auto& t : temps) cmds.push_back("DELE " + t);
  std::string why;
  const auto got = send_all(c, cmds, why);
  for (std::size_t i = 0; i < temps.size(); ++i) {
    if (i < got.size() && got[i].code == 250) {
      log::info("Deleted the temporary file " + c.scrub(temps[i]));
    } else {
      // 550 as well when the store never created it.
      log::warning("Warning: the temporary file " + c.scrub(temps[i]) +
                   " was not deleted: " + (i < got.size() ? got[i].line : why));
    }
  }
}

}  // namespace

std::string ftp_temp_name(const std::string& remote) {
  const std::size_t slash = remote.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  return remote.substr(0, name) + "." + remote.substr(name) + ".vyr-part";
}

shell::Status ftp_upload_file(FtpConnection& c, const std::filesystem::path& local, const std::string& remote,
                              const UploadCheck* check, const FtpSentFn& sent) {
  return store_file(c, local, remote, remote, check, sent);
}

shell::Status ftp_rename(FtpConnection& c, const std::string& from, const std::string& to) {
  return finish_rename(c, from, to, rename_once(c, from, to));
}

shell::Status ftp_stage_file(FtpConnection& c, const std::filesystem::path& local, const std::string& remote,
                             const std::string& temp, const UploadCheck* check, const FtpSentFn& sent) {
  bool tried = false;
  auto s = store_file(c, local, remote, temp, check, sent, &tried);
  if (!s && tried) discard(c, {temp});
  return s;
}

shell::Status ftp_rename_all(FtpConnection& c, const std::vector<FtpRename>& pairs, std::vector<bool>& renamed) {
  renamed.assign(pairs.size(), false);
  if (pairs.empty()) return {};
  auto failed = [&](std::size_t i, const std::string& why) {
    return shell::Err("Failed to upload file " + c.scrub(pairs[i].to) + ": cannot rename " + c.scrub(pairs[i].from) +
                      " to " + c.scrub(pairs[i].to) + ": " + why);
  };
  // Every pair in one exchange: each command goes once the one before is
  // answered, and nothing else comes between them.
  std::vector<std::string> cmds;
  cmds.reserve(pairs.size() * 2);
  for (const auto& p : pairs)
    for (auto& cmd : rename_commands(p.from, p.to)) cmds.push_back(std::move(cmd));
  std::vector<FtpConnection::Reply> got;
  const auto sent = c.commands(cmds, got);
  std::vector<std::size_t> onto_refused;
  std::optional<shell::Status> first_failure;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (got.size() < 2 * i + 2) {
      // Cut off here: this pair and the rest may not have been renamed.
      if (!first_failure)
        first_failure = failed(i, sent ? std::string("the server left a command unanswered") : sent.error());
      break;
    }
    RenameTry t = rename_replies(got, 2 * i);
    if (t.status) {
      renamed[i] = true;
    } else if (t.onto_refused) {
      onto_refused.push_back(i);
    } else if (!first_failure) {
      first_failure = failed(i, t.status.error());
    }
  }
  if (first_failure) return *first_failure;
  // A server that will not rename onto an existing name: those pairs one by
  // one, the old file deleted just before (only now that every other pair
  // has gone through).
  for (std::size_t i : onto_refused) {
    RenameTry first{shell::Err(got[2 * i + 1].line), true};
    if (auto s = finish_rename(c, pairs[i].from, pairs[i].to, std::move(first)); !s) return failed(i, s.error());
    renamed[i] = true;
  }
  return {};
}

void ftp_discard(FtpConnection& c, const std::vector<std::string>& temps) {
  discard(c, temps);
  // The folders made for this deployment, deepest first; one that holds
  // anything stays (RMD refuses it).
  std::vector<std::string> folders = c.made_folders;
  std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  if (folders.empty()) return;
  std::vector<std::string> cmds;
  for (const auto& f : folders) cmds.push_back("RMD " + f);
  std::string why;
  const auto got = send_all(c, cmds, why);
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].code == 250) log::info("Removed the folder " + c.scrub(folders[i]) + " made for this deployment");
  c.made_folders.clear();
  c.known_folders.clear();
}

namespace {

// The text's bytes as `remote`, straight or (with `temp`) under a
// temporary name, deleted again on failure.
shell::Status put_string(FtpConnection& c, std::string_view text, const std::string& remote, const std::string* temp) {
  log::info("Uploading string to FTP: " + remote + " (" + std::to_string(text.size()) + " bytes)");
  Upload up;
  up.text = text;
  std::optional<std::string> failed = c.store(temp ? *temp : remote, up);
  if (temp && failed) discard(c, {*temp});
  if (failed) {
    std::string m = "Failed to upload string to " + remote + ": " + *failed;
    log::warning("❌ " + m);
    return shell::Err(m);
  }
  if (!temp) log::info("✅ Successfully uploaded " + remote + " to FTP");
  return {};
}

}  // namespace

shell::Status ftp_upload_string(FtpConnection& c, std::string_view text, const std::string& remote) {
  return put_string(c, text, remote, nullptr);
}

shell::Status ftp_stage_string(FtpConnection& c, std::string_view text, const std::string& remote,
                               const std::string& temp) {
  return put_string(c, text, remote, &temp);
}

shell::Status ftp_delete_file(FtpConnection& c, const std::string& path) {
  auto fail = [&](const std::string& why) { return shell::Err("Failed to delete file " + c.scrub(path) + ": " + why); };
  auto r = c.command("DELE " + path);
  if (!r) return fail(r.error());
  if (r->code != 250) return fail(r->line);
  return {};
}

shell::Status ftp_quit(FtpConnection& c) {
  auto r = c.command("QUIT");
  if (!r) return shell::Err(r.error());
  if (r->code != 221) return shell::Err(r->line);
  return {};
}

}  // namespace vyr::game_manager
