#include "game_manager/downloads.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "game_manager/file_digest.hpp"
#include "game_manager/game_paths.hpp"
#include "json/json.hpp"

namespace vyr::game {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1048576;

std::string sys_text(int err) { return std::system_category().message(err); }

// Counts running workers; one task waits until the count is back at zero.
class WaitGroup {
 public:
  void add() {
    std::lock_guard l(mu_);
    ++count_;
  }
  void done() {
    std::unique_ptr<Waiter> w;
    {
      std::lock_guard l(mu_);
      if (--count_ == 0) w = std::move(waiter_);
    }
    if (w) w->fire();
  }
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          using H = std::decay_t<decltype(handler)>;
          std::unique_lock l(mu_);
          if (count_ == 0) {
            l.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
            return;
          }
          waiter_ = std::make_unique<HandlerWaiter<H>>(std::move(handler));
        },
        token);
  }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void fire() = 0;
  };
  template <class H>
  struct HandlerWaiter final : Waiter {
    explicit HandlerWaiter(H h) : handler(std::move(h)) {}
    void fire() override {
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, std::move(handler));
    }
    H handler;
  };
  std::mutex mu_;
  int count_ = 0;
  std::unique_ptr<Waiter> waiter_;
};

// One file of a run, prepared before any transfer starts.
struct Job {
  std::string key;       // the requested path
  FileInfo info;         // a copy: the manifest need not outlive the run
  std::string dir;       // canonical folder of the destination
  std::string name;      // last component of the destination
};

struct Run {
  shell::Shell* app = nullptr;
  std::shared_ptr<net::HttpClient> client;
  std::chrono::milliseconds timeout{0};
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> completed{0};
  Clock::time_point start;
  std::vector<Job> jobs;
  std::atomic<std::size_t> next{0};
  std::mutex errors_mu;
  std::vector<std::string> errors;
  WaitGroup workers;

  double seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
  double speed(std::uint64_t d) const {
    double s = seconds();
    return s > 0 ? static_cast<double>(d) / static_cast<double>(kMiB) / s : 0.0;
  }
  double percentage(std::uint64_t d) const {
    return total_bytes == 0 ? 0.0 : static_cast<double>(d) / static_cast<double>(total_bytes) * 100.0;
  }
  void emit_progress(const DownloadProgress& p) { (void)app->emit("download_progress", json::write_compact(p)); }
  void add_error(std::string e) {
    std::lock_guard l(errors_mu);
    errors.push_back(std::move(e));
  }
};

// The temporary file of one transfer. Removed unless committed, on every
// path out, also when the task is dropped.
class PartFile {
 public:
  PartFile(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  ~PartFile() { discard(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // Creates it exclusively in the destination's folder, never through a
  // link. Fills `error` on failure.
  bool open(std::string& error) {
    dirfd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd_ < 0) {
      error = "Failed to create file: " + sys_text(errno);
      return false;
    }
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
      char buf[40];
      std::snprintf(buf, sizeof buf, ".vyr-%016llx.part", static_cast<unsigned long long>(rng()));
      fd_ = ::openat(dirfd_, buf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd_ >= 0) {
        temp_ = buf;
        return true;
      }
      if (errno != EEXIST) break;
    }
    error = "Failed to create file: " + sys_text(errno);
    return false;
  }

  bool write(std::string_view bytes, std::string& error) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error = "Failed to write to file: " + sys_text(errno);
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Closes it and renames it over the destination (a link there is
  // replaced, not followed).
  bool commit(std::string& error) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      error = "Failed to write to file: " + sys_text(errno);
      return false;
    }
    if (::renameat(dirfd_, temp_.c_str(), dirfd_, name_.c_str()) != 0) {
      error = "Failed to replace file: " + sys_text(errno);
      return false;
    }
    temp_.clear();
    return true;
  }

  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty() && dirfd_ >= 0) ::unlinkat(dirfd_, temp_.c_str(), 0);
    temp_.clear();
    if (dirfd_ >= 0) ::close(dirfd_);
    dirfd_ = -1;
  }

 private:
  std::string dir_, name_, temp_;
  int dirfd_ = -1;
  int fd_ = -1;
};

// Writes and digests the bytes of one file. A large file is written and
// digested on a thread of its own: the client's one transfer thread serves
// every transfer at once, so there it only copies the bytes into a queue of
// bounded size (memory stays flat; a full queue holds the transfer back).
class FileSink {
 public:
  FileSink(PartFile& part, bool threaded) : part_(part), threaded_(threaded) {}
  ~FileSink() { abandon(); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool put(std::string_view chunk, std::string& error) {
    if (!threaded_) {
      if (!part_.write(chunk, error)) return false;
      digest_.update(chunk);
      return true;
    }
    if (!worker_.joinable()) worker_ = std::thread([this] { drain(); });
    pending_.append(chunk);
    if (pending_.size() >= kBatch) return push(error);
    return true;
  }

  // Every byte written; false with the first write error.
  bool finish(std::string& error) {
    if (threaded_ && worker_.joinable()) {
      if (!pending_.empty() && !push(error)) return false;
      {
        std::lock_guard l(mu_);
        closed_ = true;
      }
      data_cv_.notify_one();
      worker_.join();
      if (failed_) {
        error = failure_;
        return false;
      }
    }
    return true;
  }

  std::string digest_hex() { return digest_.finish_hex(); }

  // Stops the worker; queued bytes are dropped.
  void abandon() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard l(mu_);
      closed_ = true;
      failed_ = true;
      queue_.clear();
    }
    data_cv_.notify_one();
    space_cv_.notify_all();
    worker_.join();
  }

 private:
  static constexpr std::size_t kBatch = 256 * 1024;
  static constexpr std::size_t kMaxQueued = 8 * 1024 * 1024;

  bool push(std::string& error) {
    std::unique_lock l(mu_);
    space_cv_.wait(l, [&] { return queued_ < kMaxQueued || failed_; });
    if (failed_) {
      error = failure_;
      return false;
    }
    queued_ += pending_.size();
    queue_.push_back(std::move(pending_));
    pending_ = std::string();
    pending_.reserve(kBatch);
    l.unlock();
    data_cv_.notify_one();
    return true;
  }

  void drain() {
    std::unique_lock l(mu_);
    while (true) {
      data_cv_.wait(l, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      std::string block = std::move(queue_.front());
      queue_.pop_front();
      l.unlock();
      std::string error;
      bool ok = part_.write(block, error);
      if (ok) digest_.update(block);
      l.lock();
      queued_ -= block.size();
      if (!ok && !failed_) {
        failed_ = true;
        failure_ = error;
        queue_.clear();
      }
      space_cv_.notify_all();
    }
  }

  PartFile& part_;
  const bool threaded_;
  Sha256 digest_;
  std::string pending_;
  std::thread worker_;
  std::mutex mu_;
  std::condition_variable data_cv_, space_cv_;
  std::deque<std::string> queue_;
  std::size_t queued_ = 0;
  bool closed_ = false;
  bool failed_ = false;
  std::string failure_;
};

// What the body sink of one transfer shares with its task.
struct Transfer {
  Transfer(std::shared_ptr<Run> r, const Job& j)
      : run(std::move(r)), job(j), part(j.dir, j.name), sink(part, j.info.size >= kThreadedFrom) {}
  // Files this large are written and digested beside the transfer thread.
  static constexpr std::uint64_t kThreadedFrom = 1024 * 1024;
  std::shared_ptr<Run> run;
  const Job& job;
  PartFile part;
  FileSink sink;  // declared after part: stopped before the file is closed
  std::uint64_t received = 0;
  Clock::time_point last_event = Clock::now();
  std::string failure;  // set by the sink when it stops the transfer
  long status = 0;      // of the reply, once its head arrived

  // A reply other than a success is refused before any of its body is
  // counted or written.
  bool on_head(const net::Response& head) {
    status = head.status;
    return status >= 200 && status <= 299;
  }

  bool on_chunk(std::string_view chunk) {
    if (chunk.size() > job.info.size - received) {
      failure = "Received more than the manifest's " + std::to_string(job.info.size) + " bytes";
      return false;
    }
    if (!part.is_open() && !part.open(failure)) return false;
    if (!sink.put(chunk, failure)) return false;
    received += chunk.size();
    std::uint64_t d = run->bytes.fetch_add(chunk.size()) + chunk.size();
    auto now = Clock::now();
    if (now - last_event > std::chrono::milliseconds(100) || received % kMiB == 0) {
      run->emit_progress(DownloadProgress{job.name, run->completed.load() + 1, run->total_files, d,
                                          run->total_bytes, run->percentage(d), run->speed(d)});
      last_event = now;
    }
    return true;
  }
};

// One file: request, stream, verify, replace. The text of a failure is the
// whole entry of the run's error list.
rt::Task<shell::Status> download_one(std::shared_ptr<Run> run, std::size_t index) {
  const Job& job = run->jobs[index];
  auto t = std::make_shared<Transfer>(run, job);
  if (auto why = file_url_problem(job.info.url))
    co_return shell::Err("Download failed for " + job.key + ": Refused " + *why);
  net::Request req;
  req.url = job.info.url;
  req.total_timeout = run->timeout;
  // The client may hold the sinks past this task (a task dropped mid-way),
  // so they share the transfer's state rather than point into the frame.
  req.on_response = [t](const net::Response& head) { return t->on_head(head); };
  req.on_body = [t](std::string_view chunk) { return t->on_chunk(chunk); };
  auto sending = run->client->send(std::move(req));
  net::Result res = co_await std::move(sending);
  auto failed = [&](const std::string& inner) {
    t->sink.abandon();
    t->part.discard();
    return shell::Err("Download failed for " + job.key + ": " + inner);
  };
  if (!res.ok()) {
    t->sink.abandon();
    t->part.discard();
    if (t->status != 0 && (t->status < 200 || t->status > 299))
      co_return failed("Download failed with status: " + http_status_text(t->status));
    if (!t->failure.empty()) co_return failed(t->failure);
    if (res.error().kind == net::ErrorKind::timeout) co_return shell::Err("Download timeout for " + job.key);
    if (t->received > 0) co_return failed("Failed to download chunk: " + res.error().message);
    co_return failed("Failed to download file: " + res.error().message);
  }
  const long status = res.value().status;
  if (status < 200 || status > 299) co_return failed("Download failed with status: " + http_status_text(status));
  std::string error;
  if (!t->part.is_open() && !t->part.open(error)) co_return failed(error);
  if (t->received != job.info.size)
    co_return failed("Received " + std::to_string(t->received) + " of the manifest's " +
                     std::to_string(job.info.size) + " bytes");
  if (!t->sink.finish(error)) co_return failed(error);
  std::string got = t->sink.digest_hex();
  if (got != job.info.hash)
    co_return failed("SHA-256 mismatch: expected " + job.info.hash + ", received " + got);
  if (!t->part.commit(error)) co_return failed(error);
  run->completed.fetch_add(1);
  co_return shell::Status{};
}

// One of the run's download slots: takes the next file until none is left.
rt::Task<void> slot_worker(std::shared_ptr<Run> run) {
  while (true) {
    std::size_t i = run->next.fetch_add(1);
    if (i >= run->jobs.size()) break;
    std::string failure;
    try {
      auto task = download_one(run, i);
      shell::Status s = co_await std::move(task);
      if (!s) failure = s.error();
    } catch (const std::exception& e) {
      log_line(std::string("Task join error: ") + e.what());
      failure = std::string("Task failed: ") + e.what();
    }
    if (!failure.empty()) {
      log_line("Download error: " + failure);
      run->add_error(std::move(failure));
    }
  }
  run->workers.done();
}

// The canonical folder a key's file goes into, created when missing; an
// error text when the key's folder would lie outside the game folder.
struct Destination {
  std::string dir, name, refused, create_error;
};

Destination prepare_destination(const std::string& root, const std::string& key) {
  Destination d;
  std::size_t slash = key.rfind('/');
  d.name = slash == std::string::npos ? key : key.substr(slash + 1);
  if (slash == std::string::npos) {
    d.dir = root;
    return d;
  }
  fs::path wanted = fs::path(root) / key.substr(0, slash);
  std::error_code ec;
  // What exists of the chain is resolved through its links; the rest is
  // created below that, so it must already lie inside.
  fs::path resolved = fs::weakly_canonical(wanted, ec);
  if (ec) {
    d.create_error = "Failed to create directory: " + ec.message();
    return d;
  }
  if (!is_inside(root, resolved.string())) {
    d.refused = "its folder leads outside the game folder";
    return d;
  }
  fs::create_directories(resolved, ec);
  if (ec) {
    d.create_error = "Failed to create directory: " + ec.message();
    return d;
  }
  fs::path real = fs::canonical(wanted, ec);
  if (ec) {
    d.create_error = "Failed to create directory: " + ec.message();
    return d;
  }
  if (!is_inside(root, real.string())) {
    d.refused = "its folder leads outside the game folder";
    return d;
  }
  d.dir = real.string();
  return d;
}

}  // namespace

std::uint64_t sum_file_sizes(const std::vector<std::string>& paths, const FileManifest& manifest) {
  std::unordered_set<std::string_view> seen;
  std::uint64_t total = 0;
  for (const auto& p : paths) {
    if (!seen.insert(p).second) continue;
    auto it = manifest.files.find(p);
    if (it != manifest.files.end()) total += it->second.size;
  }
  return total;
}

rt::Task<shell::Status> download_files(const GameManager& gm, const std::string& game_path,
                                       const std::vector<std::string>& files, const FileManifest& manifest,
                                       shell::Shell& app) {
  if (auto why = game_path_problem(game_path)) co_return shell::Err("Invalid game path: " + *why);
  std::vector<std::string> unique;
  {
    std::unordered_set<std::string_view> seen;
    for (const auto& p : files)
      if (seen.insert(p).second) unique.push_back(p);
  }
  if (unique.empty()) co_return shell::Status{};

  auto run = std::make_shared<Run>();
  run->app = &app;
  run->client = gm.client;
  run->timeout = gm.request_timeout;
  run->total_files = unique.size();
  run->total_bytes = sum_file_sizes(unique, manifest);
  run->start = Clock::now();
  run->emit_progress(DownloadProgress{"Starting downloads...", 0, run->total_files, 0, run->total_bytes, 0.0, 0.0});

  // Every destination is checked, and its folder made, before the first
  // transfer starts: a run that cannot go on has nothing running to leave.
  std::error_code ec;
  fs::create_directories(game_path, ec);
  if (ec) co_return shell::Err("Failed to create directory: " + ec.message());
  std::string root = fs::canonical(game_path, ec).string();
  if (ec) co_return shell::Err("Failed to create directory: " + ec.message());
  for (const auto& key : unique) {
    auto it = manifest.files.find(key);
    if (it == manifest.files.end()) continue;
    if (auto why = manifest_path_problem(key)) {
      run->add_error("Refused manifest path " + printable_path(key) + ": " + *why);
      continue;
    }
    Destination d = prepare_destination(root, key);
    if (!d.create_error.empty()) co_return shell::Err(d.create_error);
    if (!d.refused.empty()) {
      run->add_error("Refused manifest path " + printable_path(key) + ": " + d.refused);
      continue;
    }
    run->jobs.push_back(Job{key, it->second, std::move(d.dir), std::move(d.name)});
  }
  for (const auto& e : run->errors) log_line("Download error: " + e);

  if (!run->jobs.empty() && !run->client) co_return shell::Err("Failed to download file: no HTTP client");
  auto ex = co_await asio::this_coro::executor;
  std::size_t slots = std::min(kDownloadSlots, run->jobs.size());
  for (std::size_t i = 0; i < slots; ++i) {
    run->workers.add();
    asio::co_spawn(ex, slot_worker(run), asio::detached);
  }
  co_await run->workers.async_wait(asio::use_awaitable);

  co_await rt::sleep_for(std::chrono::milliseconds(100));
  const std::uint64_t completed = run->completed.load();
  const std::uint64_t bytes = run->bytes.load();
  const double speed = run->speed(bytes);
  std::vector<std::string> errors;
  {
    std::lock_guard l(run->errors_mu);
    errors = run->errors;
  }
  const std::string message = errors.empty() ? std::string("All downloads completed successfully!")
                                             : "Downloads completed with " + std::to_string(errors.size()) + " errors";
  log_line(message);
  run->emit_progress(DownloadProgress{message, completed, run->total_files, bytes, run->total_bytes, 100.0, speed});
  json::Value::Array error_list;
  for (const auto& e : errors) error_list.emplace_back(e);
  json::Value done = json::Value::object({{"errors", json::Value(std::move(error_list))},
                                          {"files_downloaded", completed},
                                          {"message", message},
                                          {"success", errors.empty()},
                                          {"total_bytes", bytes},
                                          {"total_files", run->total_files}});
  (void)app.emit("download_complete", json::write_compact(done));
  if (errors.empty()) co_return shell::Status{};
  std::string joined;
  for (const auto& e : errors) joined += (joined.empty() ? "" : ", ") + e;
  co_return shell::Err("Some downloads failed: " + joined);
}

rt::Task<shell::Status> start_download(const GameManager& gm, const std::string& game_path,
                                       const std::vector<std::string>& files, shell::Shell& app) {
  log_line("Starting download of " + std::to_string(files.size()) + " files to: " + game_path);
  if (auto why = game_path_problem(game_path)) co_return shell::Err("Invalid game path: " + *why);
  auto fetching = fetch_manifest(gm);
  auto manifest = co_await std::move(fetching);
  if (!manifest) co_return shell::Err(manifest.error());
  auto downloading = download_files(gm, game_path, files, manifest.value(), app);
  co_return co_await std::move(downloading);
}

}  // namespace vyr::game
