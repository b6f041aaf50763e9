// The HTTP client: one curl multi handle per client, driven by one transfer
// thread. A request's coroutine hands its transfer to that thread and is
// resumed on its own executor when the transfer settles, so no task-pool
// thread waits on the network and every transfer shares the multi handle's
// connection cache.
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "net/ca_store.hpp"
#include "net/url_rule.hpp"

namespace vyr::net {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

const char* to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::resolve: return "resolve";
    case ErrorKind::connect: return "connect";
    case ErrorKind::tls: return "tls";
    case ErrorKind::certificate: return "certificate";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::aborted: return "aborted";
    case ErrorKind::bad_url: return "bad_url";
    case ErrorKind::too_large: return "too_large";
    case ErrorKind::other: return "other";
  }
  return "other";
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_token_char(unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

// The resumption of one waiting coroutine, type-erased (its handler is
// move-only).
struct Completion {
  virtual ~Completion() = default;
  virtual void fire() = 0;
};

template <class Handler>
struct CompletionOf final : Completion {
  explicit CompletionOf(Handler&& h) : handler(std::move(h)) {}
  void fire() override {
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, std::move(handler));
  }
  Handler handler;
};

struct Transfer {
  std::unique_ptr<Request> req;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  UrlParts url;
  Response resp;
  bool head_delivered = false;
  bool sink_refused = false;
  bool too_large = false;        // more body bytes than max_body
  std::uint64_t body_bytes = 0;  // decoded, as handed on
  std::string sink_failure;      // what a throwing sink said
  bool stalled = false;
  Clock::time_point last_activity;
  curl_off_t last_dl = -1, last_ul = -1;
  std::optional<Result> result;
  std::unique_ptr<Completion> done;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

// Hands the status and headers to on_response once, before the first body
// byte (or at the end for a reply without a body).
bool deliver_head(Transfer* t) {
  if (t->head_delivered) return !t->sink_refused;
  t->head_delivered = true;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  t->resp.status = status;
  curl_off_t len = -1;
  curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
  if (len >= 0) t->resp.content_length = static_cast<std::uint64_t>(len);
  if (!t->req->on_response) return true;
  try {
    if (!t->req->on_response(t->resp)) t->sink_refused = true;
  } catch (const std::exception& e) {
    t->sink_refused = true;
    t->sink_failure = e.what();
  } catch (...) {
    t->sink_refused = true;
    t->sink_failure = "unknown exception";
  }
  return !t->sink_refused;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->last_activity = Clock::now();
  if (!deliver_head(t)) return 0;
  t->body_bytes += len;
  if (t->req->max_body > 0 && t->body_bytes > t->req->max_body) {
    t->too_large = true;
    return 0;
  }
  if (!t->req->on_body) {
    t->resp.body.append(data, len);
    return len;
  }
  try {
    if (!t->req->on_body(std::string_view(data, len))) {
      t->sink_refused = true;
      return 0;
    }
  } catch (const std::exception& e) {
    t->sink_refused = true;
    t->sink_failure = e.what();
    return 0;
  } catch (...) {
    t->sink_refused = true;
    t->sink_failure = "unknown exception";
    return 0;
  }
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->last_activity = Clock::now();
  std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new reply (after a redirect or an interim 1xx): only the last counts.
    t->resp.headers.clear();
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  t->resp.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (dlnow != t->last_dl || ulnow != t->last_ul) {
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    t->last_activity = Clock::now();
  }
  return 0;
}

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  auto* bundle = static_cast<const CaBundle*>(user);
  if (bundle) bundle->add_to(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
  return CURLE_OK;
}

std::string ms_text(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

Error map_error(CURLcode code, Transfer* t) {
  const Request& r = *t->req;
  std::string detail = t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(code));
  std::string where = t->url.host + ":" + t->url.port;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return {ErrorKind::resolve, "cannot resolve host " + t->url.host + ": " + detail};
    case CURLE_COULDNT_CONNECT: return {ErrorKind::connect, "cannot connect to " + where + ": " + detail};
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t pre = 0;
      curl_easy_getinfo(t->easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
      // Before the request went out, the limit that ran out is the shorter
      // one: the connect limit, or a total limit set below it.
      const bool total_first = r.total_timeout.count() > 0 && r.total_timeout < r.connect_timeout;
      if (pre == 0 && !total_first)
        return {ErrorKind::timeout, "connecting to " + where + " timed out after " + ms_text(r.connect_timeout)};
      return {ErrorKind::timeout, "no complete reply from " + where + " within " + ms_text(r.total_timeout)};
    }
    // The server's certificate was checked and refused (curl's detail says
    // why: an unknown authority, another host's name, out of date).
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return {ErrorKind::certificate, "the certificate of " + where + " is not trusted: " + detail};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return {ErrorKind::tls, "TLS with " + where + " failed: " + detail};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return {ErrorKind::bad_url, "URL not accepted: " + detail};
    case CURLE_PARTIAL_FILE:
      return {ErrorKind::other, "the reply from " + where + " ended before its announced length: " + detail};
    case CURLE_TOO_MANY_REDIRECTS: return {ErrorKind::other, "too many redirects from " + where};
    default: return {ErrorKind::other, "transfer with " + where + " failed: " + detail};
  }
}

class Engine {
 public:
  Engine(ClientOptions opts, std::shared_ptr<const CaBundle> ca) : opts_(std::move(opts)), ca_(std::move(ca)) {}

  ~Engine() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
      else thread_.join();
    }
    for (CURL* e : idle_easy_) curl_easy_cleanup(e);
    if (multi_) curl_multi_cleanup(multi_);
  }

  std::string start() {
    multi_ = curl_multi_init();
    if (!multi_) return "curl_multi_init failed";
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 64L);
    thread_ = std::thread([this] { loop(); });
    return {};
  }

  // Checks a request and builds its easy handle on the caller's thread.
  std::optional<Error> prepare(std::unique_ptr<Request> req, std::shared_ptr<Transfer>& out);

  void submit(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void loop();
  void finish(const std::shared_ptr<Transfer>& t, CURLcode code);

  ClientOptions opts_;
  std::shared_ptr<const CaBundle> ca_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  bool stop_ = false;
  std::vector<std::shared_ptr<Transfer>> incoming_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  // Easy handles of finished transfers, reset and set up anew for the next
  // requests: a handle and its buffers are made once, not once per request.
  static constexpr std::size_t kIdleEasy = 16;
  std::mutex idle_mu_;
  std::vector<CURL*> idle_easy_;

  CURL* take_easy() {
    {
      std::lock_guard<std::mutex> lock(idle_mu_);
      if (!idle_easy_.empty()) {
        CURL* e = idle_easy_.back();
        idle_easy_.pop_back();
        return e;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* e) {
    // No option of the last request carries over (its URL, headers, sinks,
    // body); connections, the DNS and TLS session caches stay.
    curl_easy_reset(e);
    {
      std::lock_guard<std::mutex> lock(idle_mu_);
      if (idle_easy_.size() < kIdleEasy) {
        idle_easy_.push_back(e);
        return;
      }
    }
    curl_easy_cleanup(e);
  }
};

std::optional<Error> Engine::prepare(std::unique_ptr<Request> req, std::shared_ptr<Transfer>& out) {
  auto t = std::make_shared<Transfer>();
  t->req = std::move(req);
  const Request& r = *t->req;
  using std::chrono::milliseconds;
  if (r.connect_timeout <= milliseconds::zero())
    return Error{ErrorKind::other, "request refused: it needs a connect timeout"};
  if (r.total_timeout <= milliseconds::zero() && r.stall_timeout <= milliseconds::zero())
    return Error{ErrorKind::other, "request refused: it needs a total or a stall timeout"};
  if (r.total_timeout < milliseconds::zero() || r.stall_timeout < milliseconds::zero())
    return Error{ErrorKind::other, "request refused: negative timeout"};
  if (auto why = check_url(r.url, "https", "http", opts_.allow_loopback_http, &t->url))
    return Error{ErrorKind::bad_url, "URL not accepted: " + *why};
  if (r.method.empty() || !std::all_of(r.method.begin(), r.method.end(),
                                       [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
    return Error{ErrorKind::other, "request refused: bad method"};

  bool has_type = false, has_expect = false;
  for (const auto& [name, value] : r.headers) {
    bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(),
                                                [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
    bool value_ok = value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
    if (!name_ok || !value_ok)
      return Error{ErrorKind::other, "request refused: header " + (name_ok ? name : std::string("name")) +
                                         " holds characters a header cannot carry"};
    if (iequals(name, "Content-Type")) has_type = true;
    if (iequals(name, "Expect")) has_expect = true;
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  bool sends_body = !r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
  // No 100-continue round trip, and no form type for bodies sent without one.
  if (!has_expect) t->header_list = curl_slist_append(t->header_list, "Expect:");
  if (sends_body && !has_type) t->header_list = curl_slist_append(t->header_list, "Content-Type:");

  CURL* e = t->easy = take_easy();
  if (!e) return Error{ErrorKind::other, "curl_easy_init failed"};
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, t->url.secure ? "https" : "http");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system bundle alone (not also the hashed folder of the same
  // certificates) lets curl parse it once and share the store between
  // connections instead of once per TLS handshake.
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  if (ca_) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_ctx);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<CaBundle*>(ca_.get()));
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  // "": every encoding this libcurl decodes. Otherwise none is asked for,
  // and a reply encoded all the same is handed on as it came.
  if (r.accept_compressed) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  else curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);

  if (r.method == "GET" && r.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (sends_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    }
  }
  out = std::move(t);
  return std::nullopt;
}

void Engine::loop() {
  std::vector<std::shared_ptr<Transfer>> fresh;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) break;
      fresh.swap(incoming_);
    }
    auto now = Clock::now();
    for (auto& t : fresh) {
      t->last_activity = now;
      if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
        t->result = Error{ErrorKind::other, "the transfer could not be started"};
        t->done->fire();
        continue;
      }
      active_.emplace(t->easy, t);
    }
    fresh.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      auto t = it->second;
      finish(t, msg->data.result);
    }

    // Stall limits: curl's own low-speed check counts whole seconds, so the
    // limit is kept here. The clock starts once the request went out.
    now = Clock::now();
    auto wait = std::chrono::milliseconds(1000);
    std::vector<std::shared_ptr<Transfer>> stalled;
    for (auto& [easy, t] : active_) {
      auto limit = t->req->stall_timeout;
      if (limit <= std::chrono::milliseconds::zero()) continue;
      curl_off_t pre = 0;
      curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
      if (pre == 0) {
        t->last_activity = now;
        wait = std::min(wait, limit);
        continue;
      }
      auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->last_activity);
      if (idle >= limit) {
        t->stalled = true;
        stalled.push_back(t);
      } else {
        wait = std::min(wait, limit - idle + std::chrono::milliseconds(1));
      }
    }
    for (auto& t : stalled) finish(t, CURLE_OPERATION_TIMEDOUT);

    long curl_wait = -1;
    curl_multi_timeout(multi_, &curl_wait);
    if (curl_wait >= 0) wait = std::min(wait, std::chrono::milliseconds(curl_wait));
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  // Closing: whatever is still running settles with an error.
  auto left = std::move(active_);
  for (auto& [easy, t] : left) {
    curl_multi_remove_handle(multi_, easy);
    t->result = Error{ErrorKind::aborted, "the HTTP client was closed"};
    t->done->fire();
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& t : incoming_) {
    t->result = Error{ErrorKind::aborted, "the HTTP client was closed"};
    t->done->fire();
  }
  incoming_.clear();
}

void Engine::finish(const std::shared_ptr<Transfer>& t, CURLcode code) {
  curl_multi_remove_handle(multi_, t->easy);
  active_.erase(t->easy);
  const Request& r = *t->req;
  std::string where = t->url.host + ":" + t->url.port;
  if (t->stalled) {
    t->result =
        Error{ErrorKind::timeout, "the transfer with " + where + " stalled: no data for " + ms_text(r.stall_timeout)};
  } else if (code == CURLE_OK) {
    if (!deliver_head(t.get())) {
      code = CURLE_WRITE_ERROR;
    } else {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      t->resp.status = status;
      t->result = std::move(t->resp);
    }
  }
  if (!t->result) {
    if (t->too_large) {
      t->result = Error{ErrorKind::too_large,
                        "the reply from " + where + " is larger than " + std::to_string(r.max_body) + " bytes"};
    } else if (t->sink_refused) {
      t->result = Error{ErrorKind::aborted, t->sink_failure.empty() ? "the receiver ended the transfer with " + where
                                                                    : "the receiver failed: " + t->sink_failure};
    } else {
      t->result = map_error(code, t.get());
    }
  }
  // The easy handle goes back now; its connection stays in the cache.
  give_back(t->easy);
  t->easy = nullptr;
  // The sinks' captures are the caller's: release them before it resumes.
  t->req->on_body = nullptr;
  t->req->on_response = nullptr;
  t->done->fire();
}

// The awaitable's start: parks the handler in the transfer and passes the
// transfer to the thread. Holds plain pointers only (see runtime.hpp on
// temporaries inside co_await with g++ 12).
struct Start {
  Engine* engine;
  std::shared_ptr<Transfer>* transfer;
  template <class Handler>
  void operator()(Handler&& handler) const {
    (*transfer)->done = std::make_unique<CompletionOf<std::decay_t<Handler>>>(std::forward<Handler>(handler));
    engine->submit(*transfer);
  }
};

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  rt::Task<Result> send(Request req) override {
    // Not a coroutine itself: the request moves to the heap before any
    // coroutine frame sees it.
    return run(engine_, std::make_unique<Request>(std::move(req)));
  }

 private:
  static rt::Task<Result> run(std::shared_ptr<Engine> engine, std::unique_ptr<Request> req) {
    std::shared_ptr<Transfer> transfer;
    std::optional<Error> refused;
    try {
      refused = engine->prepare(std::move(req), transfer);
    } catch (const std::exception& e) {
      refused = Error{ErrorKind::other, std::string("request refused: ") + e.what()};
    }
    if (refused) co_return Result(std::move(*refused));
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(Start{engine.get(), &transfer},
                                                                          asio::use_awaitable);
    Result out = std::move(*transfer->result);
    co_return out;
  }

  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

CreateResult HttpClient::try_create(ClientOptions opts) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::shared_ptr<const CaBundle> ca;
  if (!opts.ca_file.empty()) {
    std::string error;
    ca = CaBundle::load(opts.ca_file, error);
    if (!ca) return {nullptr, error};
  }
  auto engine = std::make_shared<Engine>(opts, std::move(ca));
  if (auto error = engine->start(); !error.empty()) return {nullptr, error};
  return {std::make_shared<CurlClient>(std::move(engine)), {}};
}

std::shared_ptr<HttpClient> HttpClient::create(ClientOptions opts) { return try_create(std::move(opts)).client; }

}  // namespace vyr::net
