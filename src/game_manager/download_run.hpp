// What one download run shares with its transfers (downloads.cpp runs it,
// download_transfer.cpp moves one file): the files to bring, the counts and
// rates the progress events report, the failures, and the verified files
// waiting for their flush and rename.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "game_manager/download_failure.hpp"
#include "game_manager/game_manager.hpp"
#include "game_manager/verified_record.hpp"
#include "net/http_client.hpp"
#include "platform/file_io/part_file.hpp"
#include "runtime/wait_group.hpp"
#include "shell/shell.hpp"

namespace vyr::game_manager::detail {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint64_t kMiB = 1048576;

// The canonical folder a key's file goes into, created when missing; an
// error text when the key's folder would lie outside the game folder.
struct Destination {
  std::string dir, name, refused, create_error;
  FailureKind create_kind = FailureKind::write_failed;  // of create_error
  // The folder while a part file in it is open (Run::open_folder).
  std::weak_ptr<const platform::OpenFolder> open;
};

// One file of a run, prepared before any transfer starts.
// It points into the manifest (which outlives the run: the run returns only
// once its last transfer and commit ended) and into the run's folder table,
// so 50,000 files do not hold 50,000 copies of their addresses and folders.
struct Job {
  const std::string* key;  // the requested path, the manifest's own key
  const FileInfo* info;
  const std::string* dir;  // canonical folder of the destination
  Destination* folder;     // its entry in the run's folder table
  std::string name;        // last component of the destination
  std::string part_name;   // its part file in `dir`
};

// The time over which the current speed is measured.
inline constexpr auto kSpeedWindow = std::chrono::seconds(3);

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
  std::mutex folders_mu;  // guards each Destination::open and `recent_folders`
  // The folders opened last, held open a while after their last part file
  // closed: a build's files often take turns between its folders, a hundred
  // or more of them, and a folder opened anew costs a walk of its path.
  // With the waiting files (a quarter of the descriptors) these stay well
  // within the usual limit of 1,024.
  static constexpr std::size_t kRecentFolders = 128;
  std::deque<std::shared_ptr<const platform::OpenFolder>> recent_folders;
  std::atomic<std::size_t> next{0};
  std::mutex errors_mu;
  std::vector<FileFailure> errors;
  rt::WaitGroup workers;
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
  // Verified files waiting for their flush and rename, taken one at a time
  // by the run's flushers: each flush waits only for its own file, and the
  // flushes of many files at once share the disk's (and the journal's)
  // work, however much other programs have left to write.
  std::mutex commit_mu;
  std::deque<PendingCommit> pending;
  std::vector<std::thread> flushers;
  std::size_t flusher_count = 0;  // started or starting
  std::size_t idle_flushers = 0;
  bool flushers_stop = false;         // no file comes any more
  std::condition_variable commit_cv;  // an idle flusher waits here
  // Once the slots ended: every waiting file is in place (or failed) and
  // every flusher is done when this returns.
  void join_flushers();
  ~Run();
  // Folders that got a new name, flushed once when the run ends, each with
  // the keys of the files put in it.
  std::mutex dirs_mu;
  std::unordered_map<std::string, std::vector<std::string>> renamed_in;

  // A folder whose flush failed fails the files put in it: their new names
  // may not last, so they are neither counted nor recorded as verified.
  void flush_folders();

  // The job's folder, open while any part file in it is, or while it is
  // one of the last folders opened: the files of a folder share one
  // descriptor, and no more folders stay open than part files and those
  // few. Null when it cannot be opened (the part file then opens it itself
  // and reports why).
  std::shared_ptr<const platform::OpenFolder> open_folder(const Job& job);

  Clock::rep since_start(Clock::time_point t) const { return (t - start).count(); }
  void moved(Clock::time_point now) { last_activity.store(since_start(now), std::memory_order_relaxed); }

  double average_speed() const;
  double percentage(std::uint64_t d) const;

  // The event for this moment: rates over the last few seconds, the time
  // left once they have been measured over a whole window, and whether the
  // transfers have been waiting on the server for a while.
  DownloadProgress progress_at(const std::string& name, std::uint64_t d, Clock::time_point now);
  void emit(const DownloadProgress& p);
  void emit_progress(const std::string& name, std::uint64_t d, Clock::time_point now);
  // The steady report: it goes out whether or not a byte arrived, so a
  // stall shows as a falling speed and a wait, and a file finished since
  // the last report is counted.
  void emit_tick();
  // The file the steady report names until a file reports itself.
  void now_writing(const std::string& name);
  // After this no progress event of the run goes out but its closing ones.
  void close_events();
  // A finished file moves the count; with many small files no single file
  // lives long enough to report, so the run reports for them, throttled
  // like a file (and the tick counts the rest).
  void file_done(const Job& job, VerifiedEntry entry);
  // A file that failed: its line in the log and its entry in the run's list.
  void fail(FileFailure f);
  void add_error(FileFailure f);
};

}  // namespace vyr::game_manager::detail
