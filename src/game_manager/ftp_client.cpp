#include "game_manager/ftp_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

namespace vyr::game_manager {

namespace {

long seconds_up(std::chrono::milliseconds ms) {
  long s = static_cast<long>((ms.count() + 999) / 1000);
  return s < 1 ? 1 : s;
}

bool bad_host_char(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#';
}

// The bytes of one STOR: a file (checked against its manifest entry when a
// check is given) or an in-memory text.
struct Upload {
  int fd = -1;
  std::string_view text;
  std::size_t text_off = 0;
  std::unique_ptr<CheckedReader> checked;
  std::string error;             // why the read callback ended the transfer
  std::function<void()> at_end;  // just before the end of the bytes is told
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
    pollfd p{data_fd, POLLIN, 0};
    if (p.fd >= 0) ::poll(&p, 1, static_cast<int>(ticket_wait.count()));
  }
  std::optional<std::string> entry_path;
  bool tls = false;
  std::shared_ptr<const net::CaBundle> ca;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string last_line;  // the last reply line of the current exchange
  long last_code = 0;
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

  // The cause of a failed exchange: our own check, else the server's refusal,
  // else libcurl's text.
  std::string cause(CURLcode rc) const {
    if (upload && !upload->error.empty()) return scrub(upload->error);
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
  // The STOR's final reply (the first after its preliminary one).
  bool saw_preliminary = false;
  std::size_t stor_final = npos;

  // Commands that ride on a store's own exchange, sent (libcurl's
  // POSTQUOTE) only once the transfer has succeeded: the server gets the
  // very commands, in the same order, that an exchange of their own would
  // send, without the setting up of one. (The folder test before a STOR
  // cannot ride so: a refusal libcurl is told to stop at closes the
  // connection.)
  struct Around {
    std::vector<std::string> after;
    // Whether the transfer succeeded; the replies to `after`, and why they
    // fell short when the exchange broke after the transfer.
    bool stored = false;
    std::vector<Reply> after_got;
    std::optional<std::string> after_failed;
  };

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
    bool ok = true;
    curl_slist* list = quoted_list(cmds, ok);
    if (!ok) return shell::Err(std::string("out of memory"));
    got.clear();
    replies = &got;
    curl_easy_setopt(curl, CURLOPT_URL, base_url.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_QUOTE, list);
    CURLcode rc = perform();
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(list);
    replies = nullptr;
    for (auto& r : got) r.line = scrub(std::move(r.line));
    if (rc != CURLE_OK) return shell::Err(cause(rc));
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
  std::optional<std::string> store(const std::string& remote, Upload& up, const FtpSentFn& on_sent = {},
                                   Around* around = nullptr) {
    std::string url = url_of(remote);
    curl_slist* after = nullptr;
    std::vector<Reply> all;
    if (around) {
      bool ok = true;
      after = quoted_list(around->after, ok);
      if (!ok) return std::string("out of memory");
      replies = &all;
      own_from = npos;
      saw_preliminary = false;
      stor_final = npos;
      curl_easy_setopt(curl, CURLOPT_POSTQUOTE, after);
    }
    upload = &up;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    storing = true;
    data_ssl = nullptr;
    data_fd = -1;
    data_ticket = false;
    up.at_end = [this] { await_ticket(); };
    if (on_sent) {
      sent = &on_sent;
      sent_told = 0;
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    CURLcode rc = perform();
    std::optional<std::string> failed;
    if (rc != CURLE_OK) failed = cause(rc);
    else if (!up.error.empty()) failed = scrub(up.error);
    if (around) {
      curl_easy_setopt(curl, CURLOPT_POSTQUOTE, nullptr);
      curl_slist_free_all(after);
      replies = nullptr;
      for (auto& r : all) r.line = scrub(std::move(r.line));
      const std::size_t from = own_from == npos ? all.size() : own_from;
      // A whole exchange that succeeded ran the rename too, whatever the
      // replies looked like.
      around->stored = up.error.empty() && (rc == CURLE_OK || (stor_final != npos && all[stor_final].code / 100 == 2));
      if (around->stored) {
        std::size_t after_from = stor_final != npos ? stor_final + 1
                                                    : all.size() - std::min(all.size() - from, around->after.size());
        around->after_got.assign(all.begin() + static_cast<std::ptrdiff_t>(after_from), all.end());
        // The bytes are in place: what broke was the rename.
        if (failed) around->after_failed = std::move(failed);
        failed.reset();
      }
      own_from = npos;
    }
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
    if (c->storing && (c->last_code == 227 || c->last_code == 229)) c->data_pending = true;
    if (c->last_code < 200) c->data_pending = false;
    if (c->replies) {
      c->replies->push_back({c->last_code, c->last_line});
      if (c->own_from != FtpConnection::npos) {
        if (c->last_code < 200) {
          c->saw_preliminary = true;
        } else if (c->saw_preliminary && c->stor_final == FtpConnection::npos) {
          c->stor_final = c->replies->size() - 1;
        }
      }
    }
  }
  return size * n;
}

// The log-in (when libcurl had to make a new connection) is done; the
// exchange's own commands come next.
int on_prereq(void* user, char*, char*, int, int) {
  auto* c = static_cast<FtpConnection*>(user);
  if (c->replies) c->own_from = c->replies->size();
  return CURL_PREREQFUNC_OK;
}

size_t read_more(Upload* up, char* buf, std::size_t want) {
  if (up->fd < 0) {
    std::size_t take = std::min({want, up->text.size() - up->text_off, std::size_t{8192}});
    std::memcpy(buf, up->text.data() + up->text_off, take);
    up->text_off += take;
    return take;
  }
  if (up->checked) {
    long got = up->checked->take(buf, want, up->error);
    return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
  }
  ssize_t got;
  do {
    got = ::read(up->fd, buf, want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    up->error = std::string("Failed to read file: ") + std::strerror(errno);
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(got);
}

size_t on_read(char* buf, size_t size, size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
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

RenameTry rename_replies(const std::vector<FtpConnection::Reply>& got) {
  if (got.size() < 2) return {shell::Err(std::string("the server left a command unanswered"))};
  if (got[0].code != 350) return {shell::Err(got[0].line)};
  if (got[1].code != 250) return {shell::Err(got[1].line), true};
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

// How the rename that rode on a store went, as a separate exchange of the
// same two commands would have told it.
RenameTry rename_outcome(const FtpConnection::Around& a) {
  if (a.after_failed) return {shell::Err(*a.after_failed)};
  return rename_replies(a.after_got);
}

// Makes the folders of `remote` and stores the file as `store_as` (in the
// same folder); failures name `remote`. `tried` tells whether the STOR went
// out (and so may have left bytes under `store_as`). With `rename_to`, the
// stored file is renamed to it in the same exchange once the transfer
// succeeded, and `renamed` tells how that went (left empty when it did not
// go out).
shell::Status store_file(FtpConnection& c, const std::filesystem::path& local, const std::string& remote,
                         const std::string& store_as, const UploadCheck* check, const FtpSentFn& sent,
                         bool* tried = nullptr, const std::string* rename_to = nullptr,
                         std::optional<RenameTry>* renamed = nullptr) {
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
  }
  int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return shell::Err("Failed to open file " + c.scrub(local.string()) + ": " + std::strerror(errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // A size that already differs is refused before anything is sent; the
  // stream check below still catches a file that changes meanwhile.
  struct stat st {};
  if (check && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) != check->size) {
    ::close(fd);
    std::uint64_t have = static_cast<std::uint64_t>(st.st_size);
    return shell::Err(
        "Failed to upload file " + c.scrub(remote) + ": " +
        (have > check->size
             ? "the local file is larger than its manifest entry (" + std::to_string(check->size) + " bytes)"
             : "the local file is shorter than its manifest entry (" + std::to_string(have) + " of " +
                   std::to_string(check->size) + " bytes)"));
  }
  Upload up;
  up.fd = fd;
  if (check) up.checked = std::make_unique<CheckedReader>(fd, *check, c.blocks);
  if (tried) *tried = true;
  FtpConnection::Around around;
  if (rename_to) around.after = rename_commands(store_as, *rename_to);
  auto failed = c.store(store_as, up, sent, rename_to ? &around : nullptr);
  if (rename_to && renamed && around.stored) *renamed = rename_outcome(around);
  up.checked.reset();  // its thread reads the descriptor
  ::close(fd);
  if (failed) return shell::Err("Failed to upload file " + c.scrub(remote) + ": " + *failed);
  return {};
}

// Deletes what a failed store left under `temp`. A connection lost with the
// transfer is opened afresh for it (libcurl logs in again). What stays is
// only logged: the failure that caused it is the one to report.
void discard(FtpConnection& c, const std::string& temp) {
  auto r = c.command("DELE " + temp);
  if (!r) {
    curl_easy_setopt(c.curl, CURLOPT_FRESH_CONNECT, 1L);
    r = c.command("DELE " + temp);
    curl_easy_setopt(c.curl, CURLOPT_FRESH_CONNECT, 0L);
  }
  if (r && r->code == 250) {
    log::info("Deleted the temporary file " + c.scrub(temp));
    return;
  }
  // 550 as well when the store never created it.
  log::warning("Warning: the temporary file " + c.scrub(temp) + " was not deleted: " + (r ? r->line : r.error()));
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

shell::Status ftp_publish_file(FtpConnection& c, const std::filesystem::path& local, const std::string& remote,
                               const std::string& temp, const UploadCheck* check, const FtpSentFn& sent) {
  bool tried = false;
  std::optional<RenameTry> renamed;
  if (auto s = store_file(c, local, remote, temp, check, sent, &tried, &remote, &renamed); !s) {
    if (tried) discard(c, temp);
    return s;
  }
  if (auto s = finish_rename(c, temp, remote, renamed ? std::move(*renamed) : rename_once(c, temp, remote)); !s) {
    discard(c, temp);
    return shell::Err("Failed to upload file " + c.scrub(remote) + ": cannot rename " + c.scrub(temp) + " to " +
                      c.scrub(remote) + ": " + s.error());
  }
  return {};
}

namespace {

// The text's bytes as `remote`, straight or (with `temp`) through a
// temporary name and a rename.
shell::Status put_string(FtpConnection& c, std::string_view text, const std::string& remote, const std::string* temp) {
  log::info("Uploading string to FTP: " + remote + " (" + std::to_string(text.size()) + " bytes)");
  Upload up;
  up.text = text;
  FtpConnection::Around around;
  if (temp) around.after = rename_commands(*temp, remote);
  std::optional<std::string> failed = c.store(temp ? *temp : remote, up, {}, temp ? &around : nullptr);
  if (temp && failed) {
    discard(c, *temp);
  } else if (temp) {
    RenameTry first = around.stored ? rename_outcome(around) : rename_once(c, *temp, remote);
    if (auto s = finish_rename(c, *temp, remote, std::move(first)); !s) {
      discard(c, *temp);
      failed = "cannot rename " + c.scrub(*temp) + " to " + remote + ": " + s.error();
    }
  }
  if (failed) {
    std::string m = "Failed to upload string to " + remote + ": " + *failed;
    log::warning("❌ " + m);
    return shell::Err(m);
  }
  log::info("✅ Successfully uploaded " + remote + " to FTP");
  return {};
}

}  // namespace

shell::Status ftp_upload_string(FtpConnection& c, std::string_view text, const std::string& remote) {
  return put_string(c, text, remote, nullptr);
}

shell::Status ftp_publish_string(FtpConnection& c, std::string_view text, const std::string& remote,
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
