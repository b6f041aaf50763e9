// Fast and deep validation of a game folder against its manifest.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "game_manager/file_digest.hpp"
#include "game_manager/folder_view.hpp"
#include "game_manager/game_manager.hpp"
#include "game_manager/game_paths.hpp"
#include "game_manager/verified_record.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "platform/file_io/file_status.hpp"
#include "wire/events.hpp"

namespace vyr::game_manager {

namespace {

using Clock = std::chrono::steady_clock;

template <class P>
void emit_event(shell::Shell& app, const wire::Event<P>& event, const P& payload) {
  (void)wire::emit(app, event, payload);  // a failed emit changes nothing
}

std::string one_decimal(float score) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(score * 100.0f));
  return buf;
}

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// What the two validations share: the lists of one walk.
struct Walk {
  ValidationResult r;

  void refused(std::string_view key, const FolderView::Look& l) {
    std::string line = std::string(kRefusedPrefix) + printable_path(key) + ": " + l.text;
    log::warning(line);
    error(key, l.refusal, std::move(line));
  }
  void missing(std::string_view key, std::uint64_t size, bool critical) {
    r.missing_files.emplace_back(key);
    r.total_download_size += size;
    (critical ? r.critical_files_missing : r.optional_files_missing).emplace_back(key);
  }
  void corrupted(std::string_view key, std::uint64_t size) {
    r.corrupted_files.emplace_back(key);
    r.total_download_size += size;
  }
  void error(std::string_view key, FailureKind kind, std::string line) {
    r.validation_failures.push_back({printable_path(key), std::string(failure_kind_name(kind)), line});
    r.validation_errors.push_back(std::move(line));
  }
  std::uint64_t to_download() const { return r.missing_files.size() + r.corrupted_files.size(); }

  // A progress event during the walk carries the latest lines only: a copy
  // of every line so far in each event grows with the square of the entries
  // (a new build that changes the size of all 200,000 files of a game would
  // queue tens of gigabytes of events). The result and the closing event
  // hold them all.
  static constexpr std::size_t kLinesPerEvent = 100;
  ValidationProgress progress(std::string_view key, std::uint64_t n, std::uint64_t n_total, std::uint64_t total_size,
                              const char* phase) const {
    auto latest = [](const auto& all) {
      using List = std::decay_t<decltype(all)>;
      return all.size() <= kLinesPerEvent ? all : List(all.end() - kLinesPerEvent, all.end());
    };
    return ValidationProgress{
        std::string(key), n, n_total, 0, total_size, phase, latest(r.validation_errors), latest(r.validation_failures)};
  }
};

using Entry = ManifestIndex::Entry;

// The metadata calls of a large walk, made ahead of it on a few threads in
// blocks of entries; the walk takes the looks in its own order, so every
// line, list and event it makes comes in the order and at the moment it
// did. On a large game the calls are most of a check's time and the kernel
// answers them side by side. A small manifest is looked at inline.
class LookAhead {
 public:
  static constexpr std::size_t kBlock = 1024;
  static constexpr std::size_t kBlocksAhead = 16;  // bounds what waits to be taken
  static constexpr unsigned kMaxThreads = 4;

  LookAhead(const std::string& game_path, const std::vector<Entry>& entries, bool want_path)
      : game_path_(game_path),
        entries_(entries),
        want_path_(want_path),
        blocks_((entries.size() + kBlock - 1) / kBlock) {
    unsigned threads = std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
    if (blocks_.size() < 4) threads = 0;
    if (threads == 0) {
      inline_.emplace(game_path);
      return;
    }
    // The slots are made here and reused: the threads allocate next to
    // nothing, which keeps their allocator arenas from holding memory
    // after the check.
    slots_.resize(std::min(blocks_.size(), kBlocksAhead), std::vector<FolderView::Look>(kBlock));
    for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
  }
  ~LookAhead() {
    {
      std::lock_guard l(mu_);
      stop_ = true;
    }
    room_.notify_all();
    for (auto& t : workers_) t.join();
  }
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

  // The look of entry i; i ascends by one from 0.
  FolderView::Look take(std::size_t i) {
    if (inline_) return inline_->look(entries_[i].key, want_path_);
    const std::size_t b = i / kBlock;
    if (i % kBlock == 0) {
      std::unique_lock l(mu_);
      taken_ = b;  // frees the slot of the block before
      room_.notify_all();
      ready_.wait(l, [&] { return blocks_[b].done; });
    }
    return std::move(slots_[b % slots_.size()][i % kBlock]);
  }

 private:
  struct Block {
    bool done = false;
  };

  void work() {
    FolderView folder(game_path_);
    for (;;) {
      std::size_t b;
      {
        std::unique_lock l(mu_);
        room_.wait(l, [&] { return stop_ || next_ >= blocks_.size() || next_ < taken_ + kBlocksAhead; });
        if (stop_ || next_ >= blocks_.size()) return;
        b = next_++;
      }
      // The path to read a present file through is made by the walk when
      // it needs one (a file the record does not vouch for).
      std::vector<FolderView::Look>& slot = slots_[b % slots_.size()];
      const std::size_t first = b * kBlock, last = std::min(entries_.size(), first + kBlock);
      for (std::size_t i = first; i < last; ++i) slot[i - first] = folder.look(entries_[i].key, false);
      {
        std::lock_guard l(mu_);
        blocks_[b].done = true;
      }
      ready_.notify_all();
    }
  }

  const std::string& game_path_;
  const std::vector<Entry>& entries_;
  const bool want_path_;
  std::optional<FolderView> inline_;
  std::mutex mu_;
  std::condition_variable room_, ready_;
  std::vector<Block> blocks_;
  std::vector<std::vector<FolderView::Look>> slots_;  // block b in slot b % size
  std::size_t next_ = 0;                              // the next block to look at
  std::size_t taken_ = 0;                             // the block the walk is on
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// A size-agreeing file against the record: an entry with the file's size
// and time stands for its content; otherwise the file is digested and the
// digest recorded. A content other than the manifest's lists it.
void check_content(Walk& w, VerifiedCursor& record, VerifiedMap& fresh, const Entry& entry, const FolderView::Look& l,
                   FolderView& folder) {
  const std::string_view key = entry.key;
  std::string digested;
  std::string_view found;
  const VerifiedEntry* known = record.find(key);
  if (known && known->size == l.size && known->mtime_ns == l.mtime_ns) {
    found = known->sha256;
  } else {
    // A link's look names its target; a plain file's path is made here,
    // for the few the record does not vouch for.
    auto digest = hash_file_hex(l.file.empty() ? folder.look(key, true).file : l.file);
    if (!digest) {
      w.error(key, FailureKind::failed, "Failed to calculate hash for " + printable_path(key) + ": " + digest.error());
      return;
    }
    digested = std::move(*digest);
    found = digested;
    fresh.insert_or_assign(std::string(key), VerifiedEntry{l.size, l.mtime_ns, digested});
  }
  if (found != entry.hash) {
    w.corrupted(key, entry.size);
    w.error(key, FailureKind::damaged,
            "Hash mismatch for " + printable_path(key) + ": expected " + std::string(entry.hash) + ", found " +
                std::string(found));
  }
}

}  // namespace

float integrity_score(std::uint64_t entries, std::uint64_t to_download, std::uint64_t critical_missing) {
  if (entries == 0) return 0.0f;
  float s = static_cast<float>(entries - to_download) / static_cast<float>(entries);
  s += static_cast<float>(critical_missing) * -0.1f;
  return std::clamp(s, 0.0f, 1.0f);
}

bool detect_game_files(const std::string& game_path) {
  if (game_path.empty()) return false;
  auto exists = [&](std::string_view rel) {
    std::string p = game_path;
    if (p.back() != '/') p += '/';
    p += rel;
    return platform::path_exists(p);
  };
  for (std::string_view rel : kGamePresenceFiles)
    if (exists(rel)) return true;
  return exists(kGameExecutable);
}

bool installed(const std::string& game_path, const ValidationResult& r) {
  // Every entry in place and checked is an installed game, whatever the
  // build's files are called; a refused entry is one not in place.
  if (r.files_checked > 0 && r.missing_files.empty() && r.corrupted_files.empty()) {
    bool refused = false;
    for (const auto& f : r.validation_failures)
      refused = refused || f.kind == failure_kind_name(FailureKind::unsafe) ||
                f.kind == failure_kind_name(FailureKind::name_too_long);
    if (!refused) return true;
  }
  return detect_game_files(game_path);
}

ValidationResult fast_validate_files(const std::string& game_path, const FileManifest& manifest, shell::Shell& app) {
  return fast_validate_files(game_path, ManifestIndex::of(manifest), app);
}

ValidationResult fast_validate_files(const std::string& game_path, const ManifestIndex& manifest, shell::Shell& app) {
  const auto start = Clock::now();
  const std::uint64_t n_total = manifest.size();
  emit_event(app, wire::kScanProgress,
             scan_progress_first("Starting fast validation (checking file existence and sizes)...", n_total));

  Walk w;
  // Without a record (a folder filled by other means) size is all there is
  // to go by; with one, a size-agreeing file is trusted only through it.
  // Read beside the walk, which goes in the record's own (ascending) order.
  VerifiedCursor record(game_path);
  VerifiedMap fresh;
  const auto& entries = manifest.entries();
  LookAhead ahead(game_path, entries, record.present());
  FolderView paths(game_path);  // the walk's own, for the files it reads
  std::uint64_t n = 0;
  for (const Entry& entry : entries) {
    const std::string_view key = entry.key;
    const std::uint64_t expected = entry.size;
    const bool critical = is_critical_path(key);
    FolderView::Look l = ahead.take(n);
    switch (l.kind) {
      case FolderView::Look::refused: w.refused(key, l); break;
      case FolderView::Look::missing: w.missing(key, expected, critical); break;
      case FolderView::Look::unreadable:
        w.corrupted(key, expected);
        w.error(key, FailureKind::failed, "Cannot read metadata for " + printable_path(key) + ": " + l.text);
        break;
      case FolderView::Look::present: {
        bool listed = false;
        if (l.size != expected) {
          w.corrupted(key, expected);
          w.error(key, FailureKind::damaged,
                  "Size mismatch for " + printable_path(key) + ": expected " + std::to_string(expected) + ", found " +
                      std::to_string(l.size));
          listed = true;
        }
        if (critical && l.size == 0) {
          w.error(key, FailureKind::damaged, "Critical file " + printable_path(key) + " is empty");
          if (!listed) w.corrupted(key, expected);
          listed = true;
        }
        if (!listed && record.present()) check_content(w, record, fresh, entry, l, paths);
        break;
      }
    }
    ++n;
    if (n == n_total || n % 50 == 0) {
      emit_event(app, wire::kValidationProgress, w.progress(key, n, n_total, manifest.total_size(), "validating"));
      emit_event(app, wire::kScanProgress,
                 scan_progress_step("Checked: " + std::string(key) +
                                        " | Missing: " + std::to_string(w.r.missing_files.size()) +
                                        " | Corrupted: " + std::to_string(w.r.corrupted_files.size()) +
                                        " | Critical Missing: " + std::to_string(w.r.critical_files_missing.size()),
                                    n, n_total, 0));
    }
  }

  (void)store_verified(game_path, fresh);  // a record that cannot be written only costs a digest next time
  const std::uint64_t k = w.to_download();
  w.r.files_checked = n_total;
  w.r.has_game_files = installed(game_path, w.r);
  emit_event(app, wire::kScanProgress,
             scan_progress_last(k > 0 ? "Fast validation complete! " + std::to_string(k) + " files need updates (" +
                                            std::to_string(w.r.missing_files.size()) + " missing, " +
                                            std::to_string(w.r.corrupted_files.size()) + " size mismatches)."
                                      : std::string("Fast validation complete! All files are up to date."),
                                n_total, 0));
  log::info("Fast validation complete: " + std::to_string(n_total) + " files checked, " +
            std::to_string(w.r.missing_files.size()) + " missing, " + std::to_string(w.r.corrupted_files.size()) +
            " corrupted");
  w.r.validation_time_ms = elapsed_ms(start);
  w.r.integrity_score = integrity_score(n_total, k, w.r.critical_files_missing.size());
  emit_event(app, wire::kValidationProgress,
             ValidationProgress{k > 0 ? "Validation complete! " + std::to_string(k) + " files need updates."
                                      : std::string("Validation complete! All files are up to date."),
                                n_total, n_total, 0, manifest.total_size(), "complete", w.r.validation_errors,
                                w.r.validation_failures});
  log::info("Enhanced validation complete: " + std::to_string(n_total) + " files checked, " +
            std::to_string(w.r.missing_files.size()) + " missing, " + std::to_string(w.r.corrupted_files.size()) +
            " corrupted, " + std::to_string(w.r.critical_files_missing.size()) +
            " critical missing, integrity: " + one_decimal(w.r.integrity_score) + "%");
  w.r.valid = k == 0;
  w.r.total_files_to_download = k;
  w.r.files_checked = n_total;
  return std::move(w.r);
}

ValidationResult deep_validate_files(const GameManager& gm, const std::string& game_path, const FileManifest& manifest,
                                     shell::Shell& app) {
  return deep_validate_files(gm, game_path, ManifestIndex::of(manifest), app);
}

ValidationResult deep_validate_files(const GameManager&, const std::string& game_path, const ManifestIndex& manifest,
                                     shell::Shell& app) {
  const auto start = Clock::now();
  const std::uint64_t n_total = manifest.size();
  emit_event(app, wire::kValidationProgress,
             ValidationProgress{"Starting deep validation (including hash verification)...",
                                0,
                                n_total,
                                0,
                                manifest.total_size(),
                                "deep_validating",
                                {},
                                {}});
  Walk w;
  FolderView folder(game_path);
  VerifiedMap fresh;
  std::uint64_t i = 0;
  for (const Entry& info : manifest.entries()) {
    ++i;
    const std::string_view key = info.key;
    const bool critical = is_critical_path(key);
    FolderView::Look l = folder.look(key, true);
    switch (l.kind) {
      case FolderView::Look::refused: w.refused(key, l); break;
      case FolderView::Look::missing: w.missing(key, info.size, critical); break;
      case FolderView::Look::unreadable:
        w.corrupted(key, info.size);
        w.error(key, FailureKind::failed, "Cannot read metadata for " + printable_path(key) + ": " + l.text);
        break;
      case FolderView::Look::present:
        if (l.size != info.size) {
          w.corrupted(key, info.size);
          w.error(key, FailureKind::damaged,
                  "Size mismatch for " + printable_path(key) + ": expected " + std::to_string(info.size) + ", found " +
                      std::to_string(l.size));
        } else if (critical || i % 10 == 0) {
          auto digest = hash_file_hex(l.file);
          if (digest) fresh.insert_or_assign(std::string(key), VerifiedEntry{l.size, l.mtime_ns, *digest});
          if (!digest) {
            w.error(key, FailureKind::failed,
                    "Failed to calculate hash for " + printable_path(key) + ": " + digest.error());
          } else if (*digest != info.hash) {
            w.corrupted(key, info.size);
            w.error(key, FailureKind::damaged,
                    "Hash mismatch for " + printable_path(key) + ": expected " + std::string(info.hash) + ", found " +
                        *digest);
          }
        }
        break;
    }
    if (i == n_total || i % 10 == 0)
      emit_event(app, wire::kValidationProgress, w.progress(key, i, n_total, manifest.total_size(), "deep_validating"));
  }
  (void)store_verified(game_path, fresh);
  const std::uint64_t k = w.to_download();
  w.r.files_checked = n_total;
  w.r.has_game_files = installed(game_path, w.r);
  w.r.validation_time_ms = elapsed_ms(start);
  w.r.integrity_score = integrity_score(n_total, k, w.r.critical_files_missing.size());
  log::info("Deep validation complete: " + std::to_string(n_total) + " files checked, " +
            std::to_string(w.r.missing_files.size()) + " missing, " + std::to_string(w.r.corrupted_files.size()) +
            " corrupted, " + std::to_string(w.r.critical_files_missing.size()) + " critical missing, integrity: " +
            one_decimal(w.r.integrity_score) + "%, time: " + std::to_string(w.r.validation_time_ms) + "ms");
  w.r.valid = k == 0;
  w.r.total_files_to_download = k;
  w.r.files_checked = n_total;
  return std::move(w.r);
}

}  // namespace vyr::game_manager
