#include "game_manager/download_transfer.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "game_manager/file_digest.hpp"
#include "game_manager/file_sink.hpp"
#include "game_manager/game_paths.hpp"
#include "game_manager/part_digest.hpp"
#include "platform/file_io/file_io.hpp"
#include "platform/file_io/part_file.hpp"

namespace vyr::game_manager::detail {

namespace asio = boost::asio;

// What the body sink of one transfer shares with its task.
struct Transfer {
  Transfer(std::shared_ptr<Run> r, const Job& j)
      : run(std::move(r)),
        job(j),
        part(run->open_folder(j), *j.dir, j.part_name, j.name),
        sink(part, j.info->size >= kThreadedFrom) {}
  // Files this large are written and digested beside the transfer thread.
  static constexpr std::uint64_t kThreadedFrom = 1024 * 1024;
  std::shared_ptr<Run> run;
  const Job& job;
  platform::PartFile part;
  FileSink sink;               // declared after part: stopped before the file is closed
  std::uint64_t have = 0;      // bytes the part held when this attempt began
  std::uint64_t received = 0;  // bytes this attempt added
  Clock::time_point last_event = Clock::now();
  std::string failure;  // set by the sink when it stops the transfer
  FailureKind failure_kind = FailureKind::failed;
  bool bad_range = false;  // the server could not serve the part's rest
  bool backlog = false;    // the kept bytes wait for the sink to digest them
  long status = 0;         // of the reply, once its head arrived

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
          failure_kind = FailureKind::refused;
          bad_range = true;
          return false;
        }
        if (backlog) sink.start_backlog(have);
      } else if (status == 416) {
        bad_range = true;
        return false;
      } else if (status >= 200 && status <= 299) {
        if (!part.restart(failure)) {
          failure_kind = failure_kind_of_errno(part.error_number());
          return false;
        }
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
      failure_kind = FailureKind::damaged;
      return false;
    }
    if (!sink.put(chunk, failure)) {
      failure_kind = failure_kind_of_errno(part.error_number());
      return false;
    }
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

namespace {

// Tries at one file in a run: the first, and resumes of transfers that
// ended early after moving some bytes.
constexpr int kAttempts = 3;

// Verified files that may wait for their flush and rename at once: each
// holds its part open, so a quarter of the descriptors the process may
// open, within these bounds. A slot that finds them all waiting helps with
// them, so the open parts stay few.
constexpr std::size_t kMinPendingCommits = 128;
constexpr std::size_t kMaxPendingCommits = 1024;

std::size_t pending_commit_limit() {
  static const std::size_t limit = [] {
    const std::optional<std::uint64_t> open_files = platform::open_files_limit();
    if (!open_files) return kMinPendingCommits;
    if (*open_files == UINT64_MAX) return kMaxPendingCommits;
    return std::clamp<std::size_t>(static_cast<std::size_t>(*open_files / 4), kMinPendingCommits, kMaxPendingCommits);
  }();
  return limit;
}

// Files flushed at once, each by its own flush on a thread of its own: a
// file's flush waits for that file alone (never for what other programs
// left to write, as a flush of the whole file system does), and flushes
// that overlap share the disk's work (one journal commit, one cache flush
// for many), so many small files do not take one disk round trip each.
constexpr std::size_t kFlushers = 32;

// Flushes the file, then puts it in place: its bytes are on disk before its
// name is. A flush its sink began as the file grew may still run: this one
// waits for the device beside it, and its failure fails the file too.
void commit_one(Run& run, PendingCommit c) {
  Transfer& t = *c.transfer;
  platform::FileFacts st;
  std::string error;
  if (t.part.flush(error) && t.sink.settle(error) && t.part.stat_part(st, error) && t.part.close_part(error) &&
      t.part.rename_over(error)) {
    {
      std::lock_guard l(run.dirs_mu);
      run.renamed_in[*t.job.dir].push_back(*t.job.key);
    }
    run.file_done(t.job, VerifiedEntry{st.size, st.mtime_ns, std::move(c.digest)});
  } else {
    const FailureKind kind = failure_kind_of_errno(t.part.error_number());
    t.sink.abandon();
    t.part.remove();
    run.fail({*t.job.key, kind, "Download failed for " + (*t.job.key) + ": " + error});
  }
}

// Takes the waiting files while there are more than `keep`.
void commit_while_over(Run& run, std::size_t keep) {
  std::unique_lock l(run.commit_mu);
  while (run.pending.size() > keep) {
    PendingCommit c = std::move(run.pending.front());
    run.pending.pop_front();
    l.unlock();
    commit_one(run, std::move(c));
    l.lock();
  }
}

void flusher_loop(const std::shared_ptr<Run>& run) {
  std::unique_lock l(run->commit_mu);
  while (true) {
    if (!run->pending.empty()) {
      PendingCommit c = std::move(run->pending.front());
      run->pending.pop_front();
      l.unlock();
      commit_one(*run, std::move(c));
      l.lock();
      continue;
    }
    if (run->flushers_stop) return;
    ++run->idle_flushers;
    run->commit_cv.wait(l);
    --run->idle_flushers;
  }
}

// How one attempt at a file ended.
struct Attempt {
  std::optional<FileFailure> failure;
  bool again = false;  // worth another attempt from what the part now holds
};

rt::Task<Attempt> attempt_one(std::shared_ptr<Run> run, const Job& job, bool last) {
  auto t = std::make_shared<Transfer>(run, job);
  run->now_writing(job.name);
  std::string error;
  auto file_error = [&](const std::string& inner) {
    return Attempt{FileFailure{*job.key, failure_kind_of_errno(t->part.error_number()),
                               "Download failed for " + (*job.key) + ": " + inner}};
  };
  // Opening is a few calls, made here: a hop to the blocking pool per file
  // would cost more than the call.
  if (!t->part.open(job.info->size, t->have, error)) co_return file_error(error);
  if (t->have > 0) {
    if (auto kept = load_part_digest(*job.dir, job.part_name, *job.info, t->part, t->have)) {
      // The state saved when the part was kept: none of it is read again.
      t->sink.digest() = std::move(*kept);
    } else if (t->sink.threaded() && t->have < job.info->size) {
      // The kept bytes are digested by the sink while the rest streams.
      t->backlog = true;
    } else if (t->have < Transfer::kThreadedFrom) {
      if (!digest_kept(t->part, t->sink.digest(), t->have, error)) co_return file_error(error);
    } else {
      auto digesting =
          rt::spawn_blocking([t, &error] { return digest_kept(t->part, t->sink.digest(), t->have, error); });
      if (!co_await std::move(digesting)) co_return file_error(error);
    }
  }
  run->bytes.fetch_add(t->have);
  // Another attempt starts from the part again, so it counts its bytes anew.
  auto retry = [&](bool keep) {
    t->sink.abandon();
    run->bytes.fetch_sub(t->on_disk());
    if (!keep) t->part.remove();
    return Attempt{std::nullopt, true};
  };
  // A part kept for a later transfer gets its digest state beside it (when
  // the digest covers all its bytes; abandoned ones it does not), saved
  // before failed() keeps the part.
  auto failed = [&](FailureKind kind, const std::string& inner, bool keep) {
    t->sink.abandon();
    if (keep) t->part.keep();
    else t->part.remove();
    return Attempt{FileFailure{*job.key, kind, "Download failed for " + (*job.key) + ": " + inner}};
  };
  // The sink's failures are the part file's.
  auto write_failed = [&](const std::string& inner) {
    return failed(failure_kind_of_errno(t->part.error_number()), inner, false);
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
          co_return failed(failure_kind_of_status(t->status),
                           "Download failed with status: " + http_status_text(t->status), false);
        if (t->failure.empty()) co_return failed(FailureKind::refused, res.error().message, false);
        co_return failed(t->failure_kind, t->failure, false);
      }
      // A transfer that ended early keeps what it got, every byte of it
      // written; one that moved is resumed at once.
      if (!t->sink.finish(error) || !t->sink.settle(error)) co_return write_failed(error);
      // Saving the state flushes the part and waits out the file times'
      // clock tick: on the blocking pool, not on this task's thread.
      {
        auto saving = rt::spawn_blocking(
            [t, &job] { save_part_digest(*job.dir, job.part_name, *job.info, t->part, t->sink.digest()); });
        co_await std::move(saving);
      }
      // A stall is tried again too: the server may have hung on this one
      // request, and the page says it is retrying.
      if ((t->received > 0 || res.error().kind == net::ErrorKind::timeout) && !last) co_return retry(true);
      if (res.error().kind == net::ErrorKind::timeout) {
        t->part.keep();
        co_return Attempt{FileFailure{*job.key, FailureKind::stalled, "Download timeout for " + (*job.key)}};
      }
      // Stopped here (the client closed), a server not trusted, or the
      // connection failed.
      const net::ErrorKind why = res.error().kind;
      const FailureKind kind = why == net::ErrorKind::aborted       ? FailureKind::cancelled
                               : why == net::ErrorKind::certificate ? FailureKind::certificate_untrusted
                                                                    : FailureKind::broken_off;
      if (t->received > 0) co_return failed(kind, "Failed to download chunk: " + res.error().message, true);
      co_return failed(kind, "Failed to download file: " + res.error().message, true);
    }
    const long status = res.value().status;
    if (status < 200 || status > 299)
      co_return failed(failure_kind_of_status(status), "Download failed with status: " + http_status_text(status),
                       false);
  }
  if (t->on_disk() != job.info->size)
    co_return failed(FailureKind::broken_off,
                     "Received " + std::to_string(t->received) + " of the manifest's " +
                         std::to_string(job.info->size) + " bytes",
                     false);
  if (!t->sink.finish(error)) co_return write_failed(error);
  std::string got = t->sink.digest_hex();
  if (got != job.info->hash) {
    // Bytes kept from before may be what is wrong: once more from the start.
    if (t->have > 0 && !last) co_return retry(false);
    co_return failed(FailureKind::damaged, "SHA-256 mismatch: expected " + job.info->hash + ", received " + got, false);
  }
  // The flush and rename run on the run's flushers while this slot goes on
  // with its next transfer: with many small files one flush after another,
  // not the network, would otherwise set the pace. The run waits for them.
  // A flusher starts while more files wait than idle flushers can take.
  std::size_t waiting;
  bool wake = false, spawn = false;
  {
    std::lock_guard l(run->commit_mu);
    run->pending.push_back({t, std::move(got)});
    waiting = run->pending.size();
    wake = run->idle_flushers > 0;
    if (waiting > run->idle_flushers && run->flusher_count < kFlushers) {
      ++run->flusher_count;
      spawn = true;
    }
  }
  if (wake) run->commit_cv.notify_one();
  bool help = waiting >= pending_commit_limit();
  if (spawn) {
    try {
      std::thread flusher([run] { flusher_loop(run); });
      std::lock_guard l(run->commit_mu);
      run->flushers.push_back(std::move(flusher));
    } catch (const std::system_error&) {
      // No thread to be had: the slots flush the files themselves.
      std::lock_guard l(run->commit_mu);
      if (--run->flusher_count == 0) help = true;
    }
  }
  if (help) {
    std::size_t keep;
    {
      std::lock_guard l(run->commit_mu);
      keep = run->flusher_count == 0 ? 0 : pending_commit_limit() / 2;
    }
    auto helping = rt::spawn_blocking([run, keep] { commit_while_over(*run, keep); });
    co_await std::move(helping);
  }
  co_return Attempt{};
}

}  // namespace

void Run::join_flushers() {
  std::vector<std::thread> all;
  {
    std::lock_guard l(commit_mu);
    flushers_stop = true;
    all.swap(flushers);
  }
  commit_cv.notify_all();
  for (auto& f : all) f.join();
  // Whatever no flusher took (none could be started) is flushed here.
  commit_while_over(*this, 0);
}

Run::~Run() {
  // Normally joined already; a flusher that let go of the run last ends
  // on its own.
  for (auto& f : flushers) {
    if (f.get_id() == std::this_thread::get_id()) f.detach();
    else if (f.joinable()) f.join();
  }
}

rt::Task<std::optional<FileFailure>> download_one(std::shared_ptr<Run> run, std::size_t index) {
  const Job& job = run->jobs[index];
  if (auto why = file_url_problem(job.info->url))
    co_return FileFailure{*job.key, FailureKind::unsafe, "Download failed for " + (*job.key) + ": Refused " + *why};
  for (int attempt = 1;; ++attempt) {
    auto trying = attempt_one(run, job, attempt == kAttempts);
    Attempt a = co_await std::move(trying);
    if (!a.again) co_return std::move(a.failure);
  }
}

}  // namespace vyr::game_manager::detail
