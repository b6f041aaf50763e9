// The database thread of the notification history: one thread owning the
// SQLite connection, running the queued jobs in arrival order, and the
// recovery from a damaged file (kept aside under a name of its own, a new
// one started). Internal to notification_db.
#pragma once

#include <boost/asio/async_result.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "notification_db/notification_database.hpp"
#include "notification_db/sqlite_connection.hpp"

namespace vyr::notification_db {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace detail {

class Worker;

struct JobBase {
  virtual ~JobBase() = default;
  virtual void run(Connection& conn, Worker& worker) = 0;
};

// Opens the file on the connection and creates the schema.
using Opener = std::function<Status(Connection&)>;

// The database thread: owns the connection and runs the queued jobs in
// arrival order. Destroyed with the last handle; it finishes what is queued,
// closes the connection on its own thread and is joined.
//
// A file found damaged (or not a database at all) by any statement is kept
// beside the new one under a name of its own (kept_copy_path), with its -wal and -shm,
// said once on standard error and to `on_replaced`; a new file is opened and
// the job that found the damage runs again on it, so recording goes on.
class Worker {
 public:
  Worker(fs::path path, Opener opener, ReplacedHandler on_replaced)
      : path_(std::move(path)),
        opener_(std::move(opener)),
        on_replaced_(std::move(on_replaced)),
        thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void push(std::unique_ptr<JobBase> job) {
    // Notified under the lock: once unlocked, the job may run and settle and
    // the last handle may destroy this worker, condition variable and all,
    // while a notify made after the unlock is still inside it.
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(job));
    cv_.notify_one();
  }

  const fs::path& path() const { return path_; }

  // The opening, posted as the first job.
  Status open(Connection& conn) {
    Status st = opener_(conn);
    opened_ = static_cast<bool>(st);
    return st;
  }

  // After a job: when it found the file damaged, moves the file aside and
  // opens a new one. True when the job is to run again on the new file.
  bool replace_if_damaged(Connection& conn);

  json::DateTime now() const {
    std::lock_guard lock(clock_mu_);
    return clock_ ? clock_() : json::DateTime::now();
  }
  std::size_t export_limit() const { return export_limit_.load(); }
  void set_export_limit(std::size_t n) { export_limit_.store(n); }
  void set_clock(Clock c) {
    std::lock_guard lock(clock_mu_);
    clock_ = std::move(c);
  }

 private:
  void loop() {
    for (;;) {
      std::unique_ptr<JobBase> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) break;  // stopping and drained
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job->run(conn_, *this);
    }
    conn_.close();
  }

  fs::path path_;
  Opener opener_;
  ReplacedHandler on_replaced_;
  bool opened_ = false;          // touched only by the thread
  bool told_unmovable_ = false;  // touched only by the thread
  Connection conn_;              // touched only by the thread
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<JobBase>> queue_;
  bool stop_ = false;
  std::atomic<std::size_t> export_limit_{kMaxExportBytes};
  mutable std::mutex clock_mu_;
  Clock clock_;
  std::thread thread_;  // last: starts once the members above exist
};

// A queued job: runs the work on the database thread, then resumes the
// awaiting task on its own executor with the result.
template <class F, class R, class Handler>
class Job final : public JobBase {
 public:
  Job(std::unique_ptr<F> fn, Handler handler) : fn_(std::move(fn)), handler_(std::move(handler)) {}
  void run(Connection& conn, Worker& worker) override {
    std::optional<R> result = attempt(conn);
    if (!*result && worker.replace_if_damaged(conn)) result = attempt(conn);
    auto ex = asio::get_associated_executor(handler_);
    asio::post(ex, [h = std::move(handler_), r = std::move(*result)]() mutable { h(std::move(r)); });
  }

 private:
  std::optional<R> attempt(Connection& conn) {
    std::optional<R> result;
    try {
      result.emplace((*fn_)(conn));
    } catch (const std::exception& e) {
      result.emplace(Err(std::string("database job failed: ") + e.what()));
    } catch (...) {
      result.emplace(Err("database job failed"));
    }
    return result;
  }

  std::unique_ptr<F> fn_;
  Handler handler_;
};

// The initiation of a job. A class with a constructor that owns the work
// through a pointer: g++ 12 destroys closures passed by value to a
// coroutine (asio's use_awaitable initiation is one) twice.
template <class F, class R>
class Start {
 public:
  Start(std::shared_ptr<Worker> w, std::unique_ptr<F> fn) : worker_(std::move(w)), fn_(std::move(fn)) {}
  Start(Start&&) noexcept = default;
  Start& operator=(Start&&) noexcept = default;

  template <class Handler>
  void operator()(Handler&& handler) {
    worker_->push(std::make_unique<Job<F, R, std::decay_t<Handler>>>(std::move(fn_), std::forward<Handler>(handler)));
  }

 private:
  std::shared_ptr<Worker> worker_;
  std::unique_ptr<F> fn_;
};

// Posts `fn(Connection&) -> R` to the database thread; the task resumes
// with its result.
template <class R, class F>
rt::Task<R> submit(const std::shared_ptr<Worker>& worker, F fn) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(Start<F, R>(worker,
                                                                                   std::make_unique<F>(std::move(fn))),
                                                                       asio::use_awaitable);
}

}  // namespace detail

}  // namespace vyr::notification_db
