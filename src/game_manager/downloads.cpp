#include "game_manager/downloads.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "game_manager/file_digest.hpp"
#include "game_manager/game_paths.hpp"
#include "game_manager/verified_record.hpp"
#include "json/json.hpp"
#include "log/log.hpp"

namespace vyr::game_manager {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1048576;

std::string sys_text(int err) { return std::system_category().message(err); }

// A parked completion handler, resumed on its own executor.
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
  std::mutex mu_;
  int count_ = 0;
  std::unique_ptr<Waiter> waiter_;
};

// The canonical folder a key's file goes into, created when missing; an
// error text when the key's folder would lie outside the game folder.
struct Destination {
  std::string dir, name, refused, create_error;
};

// One file of a run, prepared before any transfer starts.
// It points into the manifest (which outlives the run: the run returns only
// once its last transfer and commit ended) and into the run's folder table,
// so 50,000 files do not hold 50,000 copies of their addresses and folders.
struct Job {
  const std::string* key;  // the requested path, the manifest's own key
  const FileInfo* info;
  const std::string* dir;  // canonical folder of the destination
  std::string name;        // last component of the destination
  std::string part_name;   // its part file in `dir`
};

// Tries at one file in a run: the first, and resumes of transfers that
// ended early after moving some bytes.
constexpr int kAttempts = 3;

// The time over which the current speed is measured.
constexpr auto kSpeedWindow = std::chrono::seconds(3);

struct Transfer;

// A verified file waiting for its flush and rename.
struct PendingCommit {
  std::shared_ptr<Transfer> transfer;
  std::string digest;
};

struct Run {
  shell::Shell* app = nullptr;
  std::shared_ptr<net::HttpClient> client;
  std::chrono::milliseconds stall{0};
  std::chrono::milliseconds tick{0};
  std::chrono::milliseconds waiting_after{0};
  std::string root;  // canonical game folder
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  // Bytes of the run's files on disk so far (a resumed part counts from the
  // start), and bytes this run fetched.
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> fetched{0};
  std::atomic<std::uint64_t> completed{0};
  Clock::time_point start;
  // When the transfers began: the speed is not trusted for an estimate
  // before it has been measured over a whole window from here.
  Clock::time_point flowing_since;
  std::vector<Job> jobs;
  // The folders of the jobs, checked and made once each.
  std::unordered_map<std::string, Destination> folders;
  std::atomic<std::size_t> next{0};
  std::mutex errors_mu;
  std::vector<std::string> errors;
  WaitGroup workers;
  // Transfers asking or streaming now, and when a byte last moved (or a
  // transfer began or a file was finished), since `start`.
  std::atomic<int> in_flight{0};
  std::atomic<Clock::rep> last_activity{0};
  // Fetched bytes and finished files at recent events, for the current rates.
  struct Sample {
    Clock::time_point at;
    std::uint64_t fetched, completed;
  };
  std::mutex speed_mu;
  std::deque<Sample> samples;
  std::atomic<Clock::rep> last_emit{0};  // since `start`
  // Events go out one at a time, and none after the run is over.
  std::mutex emit_mu;
  bool over = false;
  std::string current_name;  // the file named by the last event
  std::mutex verified_mu;
  VerifiedMap verified;
  // Verified files waiting for their flush and rename, and whether a
  // blocking task is taking them.
  std::mutex commit_mu;
  std::vector<PendingCommit> pending;
  bool committing = false;
  // Folders that got a new name, flushed once when the run ends.
  std::mutex dirs_mu;
  std::unordered_set<std::string> renamed_in;

  void flush_folders() {
    std::lock_guard l(dirs_mu);
    for (const auto& d : renamed_in) {
      int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      (void)::fsync(fd);
      ::close(fd);
    }
    renamed_in.clear();
  }

  Clock::rep since_start(Clock::time_point t) const { return (t - start).count(); }
  void moved(Clock::time_point now) { last_activity.store(since_start(now), std::memory_order_relaxed); }

  double average_speed() const {
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    return s > 0 ? static_cast<double>(fetched.load()) / static_cast<double>(kMiB) / s : 0.0;
  }
  double percentage(std::uint64_t d) const {
    return total_bytes == 0 ? 0.0 : static_cast<double>(d) / static_cast<double>(total_bytes) * 100.0;
  }

  // The event for this moment: rates over the last few seconds, the time
  // left once they have been measured over a whole window, and whether the
  // transfers have been waiting on the server for a while.
  DownloadProgress progress_at(const std::string& name, std::uint64_t d, Clock::time_point now) {
    double bytes_per_s = 0, files_per_s = 0;
    {
      std::lock_guard l(speed_mu);
      samples.push_back({now, fetched.load(), completed.load()});
      while (samples.size() > 2 && samples[1].at <= now - kSpeedWindow) samples.pop_front();
      const Sample& a = samples.front();
      const Sample& b = samples.back();
      double s = std::chrono::duration<double>(now - a.at).count();
      if (s > 0 && b.fetched >= a.fetched) bytes_per_s = static_cast<double>(b.fetched - a.fetched) / s;
      if (s > 0 && b.completed >= a.completed) files_per_s = static_cast<double>(b.completed - a.completed) / s;
    }
    const std::uint64_t done = completed.load();
    const bool waiting = in_flight.load() > 0 &&
                         now - (start + Clock::duration(last_activity.load(std::memory_order_relaxed))) >= waiting_after;
    std::optional<double> left;
    if (!waiting && now - flowing_since >= kSpeedWindow) {
      if (total_bytes > 0 && bytes_per_s > 0)
        left = static_cast<double>(total_bytes - std::min(d, total_bytes)) / bytes_per_s;
      else if (total_bytes == 0 && files_per_s > 0)
        left = static_cast<double>(total_files - std::min(done, total_files)) / files_per_s;
    }
    return DownloadProgress{name,        done,        total_files, d,   total_bytes, percentage(d),
                            bytes_per_s / static_cast<double>(kMiB), files_per_s, left, waiting};
  }
  void emit(const DownloadProgress& p) { (void)app->emit("download_progress", json::write_compact(p)); }
  void emit_progress(const std::string& name, std::uint64_t d, Clock::time_point now) {
    std::lock_guard l(emit_mu);
    if (over) return;
    last_emit.store(since_start(now));
    current_name = name;
    emit(progress_at(name, d, now));
  }
  // The steady report: it goes out whether or not a byte arrived, so a
  // stall shows as a falling speed and a wait, and a file finished since
  // the last report is counted.
  void emit_tick() {
    std::lock_guard l(emit_mu);
    if (over) return;
    auto now = Clock::now();
    last_emit.store(since_start(now));
    emit(progress_at(current_name, bytes.load(), now));
  }
  // The file the steady report names until a file reports itself.
  void now_writing(const std::string& name) {
    std::lock_guard l(emit_mu);
    current_name = name;
  }
  // After this no progress event of the run goes out but its closing ones.
  void close_events() {
    std::lock_guard l(emit_mu);
    over = true;
  }
  // A finished file moves the count; with many small files no single file
  // lives long enough to report, so the run reports for them, throttled
  // like a file (and the tick counts the rest).
  void file_done(const Job& job, VerifiedEntry entry) {
    {
      std::lock_guard l(verified_mu);
      verified.insert_or_assign((*job.key), std::move(entry));
    }
    completed.fetch_add(1);
    auto now = Clock::now();
    moved(now);
    Clock::rep last = last_emit.load();
    Clock::rep at = since_start(now);
    if (at - last > std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(100)).count() &&
        last_emit.compare_exchange_strong(last, at))
      emit_progress(job.name, bytes.load(), now);
  }
  // A file that failed: its line in the log and its entry in the run's list.
  void fail(std::string e) {
    log::warning("Download error: " + e);
    add_error(std::move(e));
  }
  void add_error(std::string e) {
    std::lock_guard l(errors_mu);
    errors.push_back(std::move(e));
  }
};

// Sends the run's steady report every `tick` until the run closes its
// events; the timer lives on a strand of its own, so the run can cancel it.
rt::Task<void> ticker(std::shared_ptr<Run> run, std::shared_ptr<asio::steady_timer> timer) {
  while (true) {
    timer->expires_after(run->tick);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    {
      std::lock_guard l(run->emit_mu);
      if (run->over) co_return;
    }
    run->emit_tick();
  }
}

// The part file of one destination: ".vyr-<16 hex>.part" beside it, the
// name fixed by the destination's name and the manifest's size and digest,
// so a later run finds what an earlier one left and resumes it, while a part
// of another build has another name and is swept away. Held under an
// exclusive lock while open, so a second launcher does not write into it.
class PartFile {
 public:
  PartFile(std::string dir, std::string part_name, std::string name)
      : dir_(std::move(dir)), part_(std::move(part_name)), name_(std::move(name)) {}
  ~PartFile() { keep(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // Opens or creates it (never through a link), positioned at its end;
  // `have` is the count of the bytes it holds, which nothing has read yet
  // (digest_kept() or the sink's backlog does). A part longer than the file
  // is emptied first.
  bool open(std::uint64_t expected, std::uint64_t& have, std::string& error) {
    have = 0;
    dirfd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd_ < 0) {
      error = "Failed to create file: " + sys_text(errno);
      return false;
    }
    fd_ = ::openat(dirfd_, part_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error = "Failed to create file: " + sys_text(errno);
      return false;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      error = errno == EWOULDBLOCK ? std::string("Another launcher is downloading this file")
                                   : "Failed to create file: " + sys_text(errno);
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      error = "Failed to create file: the part file is not a regular file";
      return false;
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > expected) return restart(error);
    if (size > 0 && ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) != static_cast<off_t>(size)) return restart(error);
    have = size;
    return true;
  }

  // Up to `n` bytes from `at`, without moving the write position; 0 at
  // the end, -1 on an error.
  ssize_t read_at(std::uint64_t at, char* buf, std::size_t n) {
    while (true) {
      ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }

  // Feeds its first `have` bytes to `digest`; false when they cannot all be
  // read (then the part is emptied and `have` is 0).
  bool digest_kept(Sha256& digest, std::uint64_t& have, std::string& error) {
    std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(have, 1 << 20)));
    std::uint64_t done = 0;
    while (done < have) {
      ssize_t n = read_at(done, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), have - done)));
      if (n <= 0) break;
      digest.update(buf.data(), static_cast<std::size_t>(n));
      done += static_cast<std::uint64_t>(n);
    }
    if (done == have) return true;
    digest = Sha256();
    have = 0;
    return restart(error);
  }

  // Empties it for a transfer from the first byte.
  bool restart(std::string& error) {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      error = "Failed to write to file: " + sys_text(errno);
      return false;
    }
    written_back_ = 0;
    return true;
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

  // Starts the disk writes of what was written since the last call, so the
  // flush before the rename finds little left to do.
  void start_writeback() {
    off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end > written_back_) ::sync_file_range(fd_, written_back_, end - written_back_, SYNC_FILE_RANGE_WRITE);
    written_back_ = end;
  }

  // Flushes it and renames it over the destination (a link there is
  // replaced, not followed), so after a power loss the name holds either the
  // old file or the whole new one. The folder's own flush, which makes the
  // new name last, is the run's: once per folder, not once per file. `st`
  // gets its metadata.
  bool commit(struct stat& st, std::string& error) {
    return flush(error) && stat_part(st, error) && close_part(error) && rename_over(error);
  }

  // The steps of commit(), for a batch of files flushed together by one
  // flush of their file system (see commit_pending).
  bool flush(std::string& error) {
    if (::fsync(fd_) == 0) return true;
    error = "Failed to write to file: " + sys_text(errno);
    return false;
  }
  bool stat_part(struct stat& st, std::string& error) {
    if (::fstat(fd_, &st) == 0) return true;
    error = "Failed to write to file: " + sys_text(errno);
    return false;
  }
  bool close_part(std::string& error) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0) return true;
    error = "Failed to write to file: " + sys_text(errno);
    return false;
  }
  int fd() const { return fd_; }
  bool rename_over(std::string& error) {
    if (::renameat(dirfd_, part_.c_str(), dirfd_, name_.c_str()) != 0) {
      error = "Failed to replace file: " + sys_text(errno);
      return false;
    }
    committed_ = true;
    return true;
  }

  // Closes and deletes it: its bytes are of no use to a later transfer.
  void remove() {
    close_fd();
    if (!committed_ && dirfd_ >= 0) ::unlinkat(dirfd_, part_.c_str(), 0);
    committed_ = true;
    close_dir();
  }

  // Closes it and leaves it for a later transfer to resume; an empty one
  // holds nothing worth keeping.
  void keep() {
    bool empty = false;
    if (fd_ >= 0) {
      struct stat st {};
      empty = ::fstat(fd_, &st) == 0 && st.st_size == 0;
    }
    close_fd();
    if (empty && !committed_ && dirfd_ >= 0) ::unlinkat(dirfd_, part_.c_str(), 0);
    close_dir();
  }

 private:
  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void close_dir() {
    if (dirfd_ >= 0) ::close(dirfd_);
    dirfd_ = -1;
  }
  std::string dir_, part_, name_;
  int dirfd_ = -1;
  int fd_ = -1;
  bool committed_ = false;
  off_t written_back_ = 0;
};

// Writes and digests the bytes of one file. A large file is written and
// digested on a thread of its own: the client's one transfer thread serves
// every transfer at once, so there it only copies the bytes into one of a
// few blocks that the transfer keeps for its whole life (memory stays flat
// and is touched once; no block is allocated per batch; when every block is
// queued the transfer waits).
class FileSink {
 public:
  FileSink(PartFile& part, bool threaded) : part_(part), threaded_(threaded) {}
  bool threaded() const { return threaded_; }
  ~FileSink() { abandon(); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // The running digest; fed directly only before the first put.
  Sha256& digest() { return digest_; }

  // The part already holds `kept` bytes that nothing has digested: the
  // worker reads them back in order while the rest arrives, so the request
  // for the rest need not wait for them. Before the first put only.
  void start_backlog(std::uint64_t kept) {
    if (!threaded_ || kept == 0) return;
    written_ = kept;
    digested_ = 0;
    if (!worker_.joinable()) worker_ = std::thread([this] { drain(); });
  }

  bool put(std::string_view chunk, std::string& error) {
    if (!threaded_) {
      if (!part_.write(chunk, error)) return false;
      digest_.update(chunk);
      return true;
    }
    if (!worker_.joinable()) worker_ = std::thread([this] { drain(); });
    while (!chunk.empty()) {
      if (!fill_ && !take_block(error)) return false;
      std::size_t n = std::min(chunk.size(), kBlock - filled_);
      std::memcpy(fill_ + filled_, chunk.data(), n);
      filled_ += n;
      chunk.remove_prefix(n);
      if (filled_ == kBlock && !push(error)) return false;
    }
    return true;
  }

  // Every byte written; false with the first write error.
  bool finish(std::string& error) {
    if (threaded_ && worker_.joinable()) {
      if (fill_ && filled_ > 0 && !push(error)) return false;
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
  static constexpr std::size_t kBlock = 256 * 1024;
  static constexpr std::size_t kBlocks = 8;
  static constexpr std::size_t kWritebackEvery = 8 * 1024 * 1024;

  // A free block to fill: a returned one, else a new one while fewer than
  // kBlocks exist, else wait for the worker to return one.
  bool take_block(std::string& error) {
    std::unique_lock l(mu_);
    if (free_.empty() && blocks_.size() < kBlocks) {
      blocks_.push_back(std::make_unique<char[]>(kBlock));
      free_.push_back(blocks_.back().get());
    }
    space_cv_.wait(l, [&] { return !free_.empty() || failed_; });
    if (failed_) {
      error = failure_;
      return false;
    }
    fill_ = free_.back();
    free_.pop_back();
    filled_ = 0;
    return true;
  }

  bool push(std::string& error) {
    {
      std::lock_guard l(mu_);
      if (failed_) {
        error = failure_;
        return false;
      }
      queue_.push_back({fill_, filled_});
    }
    fill_ = nullptr;
    filled_ = 0;
    data_cv_.notify_one();
    return true;
  }

  // Writes the queued blocks as they come; their digest follows the file's
  // order: a block is digested from memory once everything before it was,
  // else read back from the file (the kept part of a resumed transfer,
  // then what was written meanwhile), between the writes.
  void drain() {
    std::vector<char> back;
    std::unique_lock l(mu_);
    while (true) {
      data_cv_.wait(l, [&] { return failed_ || !queue_.empty() || closed_ || digested_ < written_; });
      if (failed_) return;
      std::string error;
      bool ok = true;
      if (!queue_.empty()) {
        auto [block, size] = queue_.front();
        queue_.pop_front();
        l.unlock();
        std::string_view bytes(block, size);
        ok = part_.write(bytes, error);
        if (ok) {
          if (digested_ == written_) {
            digest_.update(bytes);
            digested_ += size;
          }
          written_ += size;
          if ((since_writeback_ += size) >= kWritebackEvery) {
            part_.start_writeback();
            since_writeback_ = 0;
          }
        }
        l.lock();
        free_.push_back(block);
      } else if (digested_ < written_) {
        l.unlock();
        if (back.empty()) back.resize(1 << 20);
        ssize_t n = part_.read_at(digested_, back.data(),
                                  static_cast<std::size_t>(std::min<std::uint64_t>(back.size(), written_ - digested_)));
        if (n > 0) {
          digest_.update(back.data(), static_cast<std::size_t>(n));
          digested_ += static_cast<std::uint64_t>(n);
        } else {
          ok = false;
          error = "Failed to read the part file: " + (n < 0 ? sys_text(errno) : std::string("it is shorter than written"));
        }
        l.lock();
      } else {
        return;  // closed, and every byte written and digested
      }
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
  char* fill_ = nullptr;  // the block being filled, owned by the transfer thread
  std::size_t filled_ = 0;
  std::size_t since_writeback_ = 0;  // the worker's
  std::uint64_t written_ = 0, digested_ = 0;  // the worker's: file bytes written, and digested in order
  std::thread worker_;
  std::mutex mu_;
  std::condition_variable data_cv_, space_cv_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<char*> free_;
  std::deque<std::pair<char*, std::size_t>> queue_;
  bool closed_ = false;
  bool failed_ = false;
  std::string failure_;
};

// What the body sink of one transfer shares with its task.
struct Transfer {
  Transfer(std::shared_ptr<Run> r, const Job& j)
      : run(std::move(r)), job(j), part(*j.dir, j.part_name, j.name), sink(part, j.info->size >= kThreadedFrom) {}
  // Files this large are written and digested beside the transfer thread.
  static constexpr std::uint64_t kThreadedFrom = 1024 * 1024;
  std::shared_ptr<Run> run;
  const Job& job;
  PartFile part;
  FileSink sink;  // declared after part: stopped before the file is closed
  std::uint64_t have = 0;      // bytes the part held when this attempt began
  std::uint64_t received = 0;  // bytes this attempt added
  Clock::time_point last_event = Clock::now();
  std::string failure;  // set by the sink when it stops the transfer
  bool bad_range = false;  // the server could not serve the part's rest
  bool backlog = false;    // the kept bytes wait for the sink to digest them
  long status = 0;      // of the reply, once its head arrived

  std::uint64_t on_disk() const { return have + received; }

  // A reply other than a success is refused before any of its body is
  // counted or written. A resumed transfer takes a 206 for exactly its rest;
  // a 200 (the server ignored the range) starts the part again.
  bool on_head(const net::Response& head) {
    status = head.status;
    if (have > 0) {
      if (status == 206) {
        const std::string want = "bytes " + std::to_string(have) + "-";
        auto range = head.header("Content-Range");
        if (!range || range->rfind(want, 0) != 0) {
          failure = "The server sent another range than asked for";
          bad_range = true;
          return false;
        }
        if (backlog) sink.start_backlog(have);
      } else if (status == 416) {
        bad_range = true;
        return false;
      } else if (status >= 200 && status <= 299) {
        if (!part.restart(failure)) return false;
        sink.digest() = Sha256();
        backlog = false;
        run->bytes.fetch_sub(have);
        have = 0;
      }
    }
    return status >= 200 && status <= 299;
  }

  bool on_chunk(std::string_view chunk) {
    if (chunk.size() > job.info->size - on_disk()) {
      failure = "Received more than the manifest's " + std::to_string(job.info->size) + " bytes";
      return false;
    }
    if (!sink.put(chunk, failure)) return false;
    received += chunk.size();
    run->fetched.fetch_add(chunk.size());
    std::uint64_t d = run->bytes.fetch_add(chunk.size()) + chunk.size();
    auto now = Clock::now();
    run->moved(now);
    if (now - last_event > std::chrono::milliseconds(100) || on_disk() % kMiB == 0) {
      run->emit_progress(job.name, d, now);
      last_event = now;
    }
    return true;
  }
};

// Verified files that may wait for their flush and rename at once (each
// holds its part and folder open).
constexpr std::size_t kMaxPendingCommits = 128;
// Files waiting that are flushed by one flush of their file system.
constexpr std::size_t kFlushTogetherFrom = 8;

// Flushes and renames the files waiting: a few by their own flushes, many
// by one flush of each file system they are on (all before any rename),
// and a file whose shared flush failed by its own.
void commit_pending(Run& run) {
  std::vector<PendingCommit> batch;
  {
    std::lock_guard l(run.commit_mu);
    batch.swap(run.pending);
  }
  if (batch.empty()) return;
  struct Step {
    struct stat st {};
    std::string error;
    bool flushed = false;
  };
  std::vector<Step> steps(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) (void)batch[i].transfer->part.stat_part(steps[i].st, steps[i].error);
  // A few files are flushed one by one: a flush of the whole file system
  // also waits for what other programs wrote.
  if (batch.size() >= kFlushTogetherFrom) {
    std::vector<std::pair<dev_t, bool>> devices;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!steps[i].error.empty()) continue;
      auto it = std::find_if(devices.begin(), devices.end(), [&](auto& d) { return d.first == steps[i].st.st_dev; });
      if (it == devices.end()) {
        devices.emplace_back(steps[i].st.st_dev, ::syncfs(batch[i].transfer->part.fd()) == 0);
        it = devices.end() - 1;
      }
      steps[i].flushed = it->second;
    }
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Transfer& t = *batch[i].transfer;
    Step& step = steps[i];
    bool ok = step.error.empty() && (step.flushed || t.part.flush(step.error)) && t.part.close_part(step.error) &&
              t.part.rename_over(step.error);
    if (ok) {
      {
        std::lock_guard l(run.dirs_mu);
        run.renamed_in.insert(*t.job.dir);
      }
      run.file_done(t.job, VerifiedEntry{static_cast<std::uint64_t>(step.st.st_size), mtime_ns_of(step.st),
                                         std::move(batch[i].digest)});
    } else {
      t.part.remove();
      run.fail("Download failed for " + (*t.job.key) + ": " + step.error);
    }
  }
}

// How one attempt at a file ended.
struct Attempt {
  shell::Status status;
  bool again = false;  // worth another attempt from what the part now holds
};

rt::Task<Attempt> attempt_one(std::shared_ptr<Run> run, const Job& job, bool last) {
  auto t = std::make_shared<Transfer>(run, job);
  run->now_writing(job.name);
  std::string error;
  // Opening is a few calls, made here: a hop to the blocking pool per file
  // would cost more than the call.
  if (!t->part.open(job.info->size, t->have, error))
    co_return Attempt{shell::Err("Download failed for " + (*job.key) + ": " + error)};
  if (t->have > 0) {
    if (t->sink.threaded() && t->have < job.info->size) {
      // The kept bytes are digested by the sink while the rest streams.
      t->backlog = true;
    } else if (t->have < Transfer::kThreadedFrom) {
      if (!t->part.digest_kept(t->sink.digest(), t->have, error))
        co_return Attempt{shell::Err("Download failed for " + (*job.key) + ": " + error)};
    } else {
      auto digesting = rt::spawn_blocking([t, &error] { return t->part.digest_kept(t->sink.digest(), t->have, error); });
      if (!co_await std::move(digesting)) co_return Attempt{shell::Err("Download failed for " + (*job.key) + ": " + error)};
    }
  }
  run->bytes.fetch_add(t->have);
  // Another attempt starts from the part again, so it counts its bytes anew.
  auto retry = [&](bool keep) {
    run->bytes.fetch_sub(t->on_disk());
    if (!keep) t->part.remove();
    return Attempt{shell::Status{}, true};
  };
  auto failed = [&](const std::string& inner, bool keep) {
    t->sink.abandon();
    if (keep) t->part.keep();
    else t->part.remove();
    return Attempt{shell::Err("Download failed for " + (*job.key) + ": " + inner)};
  };
  // A part that already holds every byte needs no request, only its check.
  if (t->have == 0 || t->have < job.info->size) {
    net::Request req;
    req.url = job.info->url;
    req.total_timeout = std::chrono::milliseconds::zero();
    req.stall_timeout = run->stall;
    if (t->have > 0) req.headers.push_back({"Range", "bytes=" + std::to_string(t->have) + "-"});
    // The client may hold the sinks past this task (a task dropped mid-way),
    // so they share the transfer's state rather than point into the frame.
    req.on_response = [t](const net::Response& head) { return t->on_head(head); };
    req.on_body = [t](std::string_view chunk) { return t->on_chunk(chunk); };
    run->in_flight.fetch_add(1);
    struct InFlight {
      std::atomic<int>& n;
      ~InFlight() { n.fetch_sub(1); }
    } in_flight{run->in_flight};
    auto sending = run->client->send(std::move(req));
    net::Result res = co_await std::move(sending);
    if (!res.ok()) {
      const bool refused = t->bad_range || (t->status != 0 && (t->status < 200 || t->status > 299)) ||
                           !t->failure.empty();
      if (refused) {
        t->sink.abandon();
        if (t->bad_range && !last) co_return retry(false);
        if (t->status != 0 && (t->status < 200 || t->status > 299))
          co_return failed("Download failed with status: " + http_status_text(t->status), false);
        co_return failed(t->failure.empty() ? res.error().message : t->failure, false);
      }
      // A transfer that ended early keeps what it got, every byte of it
      // written; one that moved is resumed at once.
      if (!t->sink.finish(error)) co_return failed(error, false);
      // A stall is tried again too: the server may have hung on this one
      // request, and the page says it is retrying.
      if ((t->received > 0 || res.error().kind == net::ErrorKind::timeout) && !last) co_return retry(true);
      if (res.error().kind == net::ErrorKind::timeout) {
        t->part.keep();
        co_return Attempt{shell::Err("Download timeout for " + (*job.key))};
      }
      if (t->received > 0) co_return failed("Failed to download chunk: " + res.error().message, true);
      co_return failed("Failed to download file: " + res.error().message, true);
    }
    const long status = res.value().status;
    if (status < 200 || status > 299) co_return failed("Download failed with status: " + http_status_text(status), false);
  }
  if (t->on_disk() != job.info->size)
    co_return failed("Received " + std::to_string(t->received) + " of the manifest's " +
                         std::to_string(job.info->size) + " bytes",
                     false);
  if (!t->sink.finish(error)) co_return failed(error, false);
  std::string got = t->sink.digest_hex();
  if (got != job.info->hash) {
    // Bytes kept from before may be what is wrong: once more from the start.
    if (t->have > 0 && !last) co_return retry(false);
    co_return failed("SHA-256 mismatch: expected " + job.info->hash + ", received " + got, false);
  }
  // The flush and rename run on the blocking pool while this slot goes on
  // with its next transfer, in batches: with many small files one flush
  // per file, not the network, would otherwise set the pace. The run waits
  // for them. A slot that finds many waiting helps with them, so the open
  // parts stay few.
  std::size_t waiting;
  bool start;
  {
    std::lock_guard l(run->commit_mu);
    run->pending.push_back({t, std::move(got)});
    waiting = run->pending.size();
    start = !run->committing;
    run->committing = true;
  }
  if (start) {
    run->workers.add();
    asio::post(rt::Runtime::current()->blocking(), [run] {
      while (true) {
        commit_pending(*run);
        std::lock_guard l(run->commit_mu);
        if (run->pending.empty()) {
          run->committing = false;
          break;
        }
      }
      run->workers.done();
    });
  } else if (waiting >= kMaxPendingCommits) {
    auto helping = rt::spawn_blocking([run] { commit_pending(*run); });
    co_await std::move(helping);
  }
  co_return Attempt{shell::Status{}};
}

// One file: request, stream, verify, replace, resuming a transfer that
// ended early. The text of a failure is the whole entry of the run's list.
rt::Task<shell::Status> download_one(std::shared_ptr<Run> run, std::size_t index) {
  const Job& job = run->jobs[index];
  if (auto why = file_url_problem(job.info->url))
    co_return shell::Err("Download failed for " + (*job.key) + ": Refused " + *why);
  for (int attempt = 1;; ++attempt) {
    auto trying = attempt_one(run, job, attempt == kAttempts);
    Attempt a = co_await std::move(trying);
    if (!a.again) co_return std::move(a.status);
  }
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
      log::warning(std::string("Task join error: ") + e.what());
      failure = std::string("Task failed: ") + e.what();
    }
    if (!failure.empty()) {
      run->fail(std::move(failure));
    }
  }
  run->workers.done();
}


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

std::string part_name_for(const std::string& name, const FileInfo& info) {
  Sha256 h;
  h.update(name);
  h.update("\n" + info.hash + "\n" + std::to_string(info.size));
  return ".vyr-" + h.finish_hex().substr(0, 16) + ".part";
}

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

namespace {

bool is_part_name(std::string_view name) {
  return name.size() > 10 && name.starts_with(".vyr-") && name.ends_with(".part");
}

// Removes every part file below the game folder that is not in `keep`:
// leftovers of a crash, a kill or an older build. Links are not followed.
void sweep_parts(const std::string& root, const std::unordered_set<std::string>& keep) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!is_part_name(it->path().filename().native())) continue;
    std::error_code st_ec;
    if (!it->is_regular_file(st_ec) || it->is_symlink(st_ec)) continue;
    if (keep.count(it->path().string())) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

// A run settles once; any number of calls wait for it.
class Settled {
 public:
  void settle(shell::Status s) {
    std::vector<std::unique_ptr<Waiter>> ws;
    {
      std::lock_guard l(mu_);
      status_ = std::move(s);
      done_ = true;
      ws.swap(waiters_);
    }
    for (auto& w : ws) w->fire();
  }
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          using H = std::decay_t<decltype(handler)>;
          std::unique_lock l(mu_);
          if (done_) {
            l.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
            return;
          }
          waiters_.push_back(std::make_unique<HandlerWaiter<H>>(std::move(handler)));
        },
        token);
  }
  shell::Status status() const {
    std::lock_guard l(mu_);
    return status_;
  }

 private:
  mutable std::mutex mu_;
  bool done_ = false;
  shell::Status status_;
  std::vector<std::unique_ptr<Waiter>> waiters_;
};

// The run of one game folder, while it runs.
struct ActiveRun {
  std::unordered_set<std::string> keys;
  Settled outcome;
};

std::mutex g_active_mu;
std::map<std::string, std::shared_ptr<ActiveRun>> g_active;

// One spelling per folder, whether it exists yet or not.
std::string folder_key(const std::string& game_path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(game_path, ec);
  std::string key = ec ? fs::path(game_path).lexically_normal().string() : p.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::shared_ptr<ActiveRun> active_run(const std::string& game_path) {
  std::lock_guard l(g_active_mu);
  auto it = g_active.find(folder_key(game_path));
  return it == g_active.end() ? nullptr : it->second;
}

rt::Task<shell::Status> run_download(const GameManager& gm, const std::string& game_path,
                                     const std::vector<std::string>& unique, const FileManifest& manifest,
                                     shell::Shell& app) {
  auto run = std::make_shared<Run>();
  run->app = &app;
  run->client = gm.client;
  run->stall = gm.stall_timeout;
  run->total_files = unique.size();
  run->total_bytes = sum_file_sizes(unique, manifest);
  run->tick = gm.progress_tick;
  run->waiting_after = gm.waiting_after;
  run->start = Clock::now();
  run->flowing_since = run->start;
  run->samples.push_back({run->start, 0, 0});
  run->emit(DownloadProgress{"Starting downloads...", 0, run->total_files, 0, run->total_bytes, 0.0, 0.0});

  // Every destination is checked, and its folder made, before the first
  // transfer starts: a run that cannot go on has nothing running to leave.
  std::error_code ec;
  fs::create_directories(game_path, ec);
  if (ec) co_return shell::Err("Failed to create directory: " + ec.message());
  std::string root = fs::canonical(game_path, ec).string();
  if (ec) co_return shell::Err("Failed to create directory: " + ec.message());
  run->root = root;
  std::unordered_set<std::string> parts;
  auto& folders = run->folders;
  for (const auto& key : unique) {
    auto it = manifest.files.find(key);
    if (it == manifest.files.end()) continue;
    std::optional<std::string> why = manifest_path_problem(key);
    if (!why) why = path_length_problem(root, key);
    if (why) {
      run->add_error("Refused manifest path " + printable_path(key) + ": " + *why);
      continue;
    }
    // Files of one folder share its checks and its creation: a build of
    // many small files has far fewer folders than files.
    const std::size_t slash = key.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : key.substr(0, slash);
    auto known = folders.find(folder);
    if (known == folders.end()) known = folders.emplace(folder, prepare_destination(root, key)).first;
    const Destination& d = known->second;
    std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    if (!d.create_error.empty()) co_return shell::Err(d.create_error);
    if (!d.refused.empty()) {
      run->add_error("Refused manifest path " + printable_path(key) + ": " + d.refused);
      continue;
    }
    std::string part = part_name_for(name, it->second);
    parts.insert(d.dir + "/" + part);
    run->jobs.push_back(Job{&it->first, &it->second, &d.dir, std::move(name), std::move(part)});
  }
  for (const auto& e : run->errors) log::warning("Download error: " + e);
  // Parts this run resumes stay; every other is a leftover.
  auto sweeping = rt::spawn_blocking([&root, &parts] { sweep_parts(root, parts); });
  co_await std::move(sweeping);
  std::unordered_set<std::string>().swap(parts);

  if (!run->jobs.empty() && !run->client) co_return shell::Err("Failed to download file: no HTTP client");
  auto ex = co_await asio::this_coro::executor;
  std::size_t slots = std::min(kDownloadSlots, run->jobs.size());
  {
    // The rates start over with the transfers: the checks before them
    // moved no byte.
    auto now = Clock::now();
    std::lock_guard l(run->speed_mu);
    run->flowing_since = now;
    run->samples.assign(1, {now, 0, 0});
    run->moved(now);
  }
  auto strand = asio::make_strand(ex);
  auto timer = std::make_shared<asio::steady_timer>(strand);
  if (!run->jobs.empty() && run->tick.count() > 0) asio::co_spawn(strand, ticker(run, timer), asio::detached);
  for (std::size_t i = 0; i < slots; ++i) {
    run->workers.add();
    asio::co_spawn(ex, slot_worker(run), asio::detached);
  }
  co_await run->workers.async_wait(asio::use_awaitable);
  run->close_events();
  asio::post(strand, [timer] { timer->cancel(); });
  {
    auto flushing = rt::spawn_blocking([run] { run->flush_folders(); });
    co_await std::move(flushing);
  }
  {
    std::lock_guard l(run->verified_mu);
    if (auto e = store_verified(root, run->verified); !e.empty()) log::warning("Cannot write the verified record: " + e);
  }

  co_await rt::sleep_for(std::chrono::milliseconds(100));
  const std::uint64_t completed = run->completed.load();
  const std::uint64_t bytes = run->bytes.load();
  const double speed = run->average_speed();
  std::vector<std::string> errors;
  {
    std::lock_guard l(run->errors_mu);
    errors = run->errors;
  }
  if (errors.empty()) {
    // A whole install leaves no part file behind.
    auto clearing = rt::spawn_blocking([&root] { sweep_parts(root, {}); });
    co_await std::move(clearing);
  }
  const std::string message = errors.empty() ? std::string("All downloads completed successfully!")
                                             : "Downloads completed with " + std::to_string(errors.size()) + " errors";
  log::info(message);
  run->emit(DownloadProgress{message, completed, run->total_files, bytes, run->total_bytes, 100.0, speed});
  json::Value::Array error_list;
  for (const auto& e : errors) error_list.emplace_back(e);
  json::Value done = json::Value::object({{"errors", json::Value(std::move(error_list))},
                                          {"files_downloaded", completed},
                                          {"message", message},
                                          {"success", errors.empty()},
                                          {"total_bytes", run->fetched.load()},
                                          {"total_files", run->total_files}});
  (void)app.emit("download_complete", json::write_compact(done));
  if (errors.empty()) co_return shell::Status{};
  std::string joined;
  for (const auto& e : errors) joined += (joined.empty() ? "" : ", ") + e;
  co_return shell::Err("Some downloads failed: " + joined);
}

}  // namespace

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

  // One run per folder: a call for files the running one brings joins it
  // (the events go to every window anyway) and gets its result.
  const std::string key = folder_key(game_path);
  auto mine = std::make_shared<ActiveRun>();
  std::shared_ptr<ActiveRun> running;
  {
    std::lock_guard l(g_active_mu);
    auto it = g_active.find(key);
    if (it != g_active.end()) {
      running = it->second;
    } else {
      mine->keys.insert(unique.begin(), unique.end());
      g_active.emplace(key, mine);
    }
  }
  if (running) {
    for (const auto& p : unique)
      if (manifest.files.count(p) && !running->keys.count(p))
        co_return shell::Err(std::string(kDownloadRunning));
    log::info("Joining the download already running in: " + game_path);
    co_await running->outcome.async_wait(asio::use_awaitable);
    co_return running->outcome.status();
  }
  // Settles the joined calls however this one ends.
  struct Leave {
    std::string key;
    std::shared_ptr<ActiveRun> run;
    shell::Status result = shell::Err("Task failed: the download ended unexpectedly");
    ~Leave() {
      {
        std::lock_guard l(g_active_mu);
        auto it = g_active.find(key);
        if (it != g_active.end() && it->second == run) g_active.erase(it);
      }
      run->outcome.settle(result);
    }
  } leave{key, mine};
  auto running_here = run_download(gm, game_path, unique, manifest, app);
  leave.result = co_await std::move(running_here);
  co_return leave.result;
}

bool download_running(const std::string& game_path) { return active_run(game_path) != nullptr; }

rt::Task<void> wait_for_download(const std::string& game_path) {
  if (auto run = active_run(game_path)) co_await run->outcome.async_wait(asio::use_awaitable);
}

rt::Task<shell::Status> start_download(const GameManager& gm, const std::string& game_path,
                                       const std::vector<std::string>& files, shell::Shell& app) {
  log::info("Starting download of " + std::to_string(files.size()) + " files to: " + game_path);
  if (auto why = game_path_problem(game_path)) co_return shell::Err("Invalid game path: " + *why);
  auto fetching = fetch_manifest(gm);
  auto manifest = co_await std::move(fetching);
  if (!manifest) co_return shell::Err(manifest.error());
  auto downloading = download_files(gm, game_path, files, manifest.value(), app);
  co_return co_await std::move(downloading);
}

}  // namespace vyr::game_manager
