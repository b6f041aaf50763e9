#include "game_manager/downloads.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "game_manager/download_run.hpp"
#include "game_manager/download_transfer.hpp"
#include "game_manager/file_digest.hpp"
#include "game_manager/game_paths.hpp"
#include "game_manager/part_digest.hpp"
#include "game_manager/verified_record.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "platform/file_io/file_io.hpp"
#include "runtime/wait_group.hpp"
#include "wire/events.hpp"

namespace vyr::game_manager {

namespace fs = std::filesystem;

namespace detail {

void Run::flush_folders() {
  std::lock_guard l(dirs_mu);
  std::vector<std::string> dirs;
  dirs.reserve(renamed_in.size());
  for (const auto& [dir, keys] : renamed_in) dirs.push_back(dir);
  for (const platform::FolderFlushFailure& f : platform::sync_folders(dirs)) {
    for (const std::string& key : renamed_in[f.dir]) {
      {
        std::lock_guard v(verified_mu);
        verified.erase(key);
      }
      completed.fetch_sub(1);
      fail({key, failure_kind_of_errno(f.err),
            "Download failed for " + key + ": Failed to write to file: " + platform::os_error_message(f.err)});
    }
  }
  renamed_in.clear();
}

std::shared_ptr<const platform::OpenFolder> Run::open_folder(const Job& job) {
  std::lock_guard l(folders_mu);
  auto held = job.folder->open.lock();
  if (!held) {
    held = platform::OpenFolder::open(*job.dir);
    job.folder->open = held;
    if (held) {
      recent_folders.push_back(held);
      if (recent_folders.size() > kRecentFolders) recent_folders.pop_front();
    }
  }
  return held;
}

double Run::average_speed() const {
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  return s > 0 ? static_cast<double>(fetched.load()) / static_cast<double>(kMiB) / s : 0.0;
}

double Run::percentage(std::uint64_t d) const {
  return total_bytes == 0 ? 0.0 : static_cast<double>(d) / static_cast<double>(total_bytes) * 100.0;
}

DownloadProgress Run::progress_at(const std::string& name, std::uint64_t d, Clock::time_point now) {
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
  return DownloadProgress{
      name,        done, total_files, d, total_bytes, percentage(d), bytes_per_s / static_cast<double>(kMiB),
      files_per_s, left, waiting};
}

void Run::emit(const DownloadProgress& p) { (void)wire::emit(*app, wire::kDownloadProgress, p); }

void Run::emit_progress(const std::string& name, std::uint64_t d, Clock::time_point now) {
  std::lock_guard l(emit_mu);
  if (over) return;
  last_emit.store(since_start(now));
  current_name = name;
  emit(progress_at(name, d, now));
}

void Run::emit_tick() {
  std::lock_guard l(emit_mu);
  if (over) return;
  auto now = Clock::now();
  last_emit.store(since_start(now));
  emit(progress_at(current_name, bytes.load(), now));
}

void Run::now_writing(const std::string& name) {
  std::lock_guard l(emit_mu);
  current_name = name;
}

void Run::close_events() {
  std::lock_guard l(emit_mu);
  over = true;
}

void Run::file_done(const Job& job, VerifiedEntry entry) {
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

void Run::fail(FileFailure f) {
  log::warning("Download error: " + f.text);
  add_error(std::move(f));
}

void Run::add_error(FileFailure f) {
  std::lock_guard l(errors_mu);
  errors.push_back(std::move(f));
}

}  // namespace detail

namespace {

namespace asio = boost::asio;
using detail::Clock;
using detail::Destination;
using detail::Job;
using detail::Run;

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

// One of the run's download slots: takes the next file until none is left.
rt::Task<void> slot_worker(std::shared_ptr<Run> run) {
  while (true) {
    std::size_t i = run->next.fetch_add(1);
    if (i >= run->jobs.size()) break;
    std::optional<FileFailure> failure;
    try {
      auto task = detail::download_one(run, i);
      failure = co_await std::move(task);
    } catch (const std::exception& e) {
      log::warning(std::string("Task join error: ") + e.what());
      failure = FileFailure{*run->jobs[i].key, FailureKind::failed, std::string("Task failed: ") + e.what()};
    }
    if (failure) {
      run->fail(std::move(*failure));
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
    d.create_kind = failure_kind_of_errno(ec.value());
    return d;
  }
  if (!is_inside(root, resolved.string())) {
    d.refused = "its folder leads outside the game folder";
    return d;
  }
  fs::create_directories(resolved, ec);
  if (ec) {
    d.create_error = "Failed to create directory: " + ec.message();
    d.create_kind = failure_kind_of_errno(ec.value());
    return d;
  }
  fs::path real = fs::canonical(wanted, ec);
  if (ec) {
    d.create_error = "Failed to create directory: " + ec.message();
    d.create_kind = failure_kind_of_errno(ec.value());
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

// Removes every part file below the game folder that is not in `keep`, with
// its digest state (a state whose part is kept stays): leftovers of a crash, a kill or an older build. Links are not followed.
void sweep_parts(const std::string& root, const std::unordered_set<std::string>& keep) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().native();
    const std::optional<std::string> state_of = part_of_digest_name(file);
    if (!state_of && !is_part_name(file)) continue;
    std::error_code st_ec;
    if (!it->is_regular_file(st_ec) || it->is_symlink(st_ec)) continue;
    // A digest state goes with its part.
    if (keep.count(state_of ? (it->path().parent_path() / *state_of).string() : it->path().string())) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

// The run of one game folder, while it runs.
struct ActiveRun {
  std::unordered_set<std::string> keys;
  shell::Status outcome;  // written once, before `settled` opens
  rt::Latch settled;

  void settle(shell::Status s) {
    outcome = std::move(s);
    settled.open();
  }
};

std::mutex g_active_mu;
std::map<std::string, std::shared_ptr<ActiveRun>> g_active;

// One spelling per folder, whether it exists yet or not: resolved through
// what exists of it (the rest, once created, holds no link); `unresolved`
// says why it could not be, and the spelling is then the path made normal.
std::string folder_key(const std::string& game_path, std::error_code& unresolved) {
  fs::path p = fs::weakly_canonical(game_path, unresolved);
  std::string key = unresolved ? fs::path(game_path).lexically_normal().string() : p.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::string folder_key(const std::string& game_path) {
  std::error_code unresolved;
  return folder_key(game_path, unresolved);
}

// The game folder of one call, checked and resolved once on its road.
struct GameFolder {
  std::string path;  // as given, for the log
  std::string key;   // its one spelling: the registry's key and the run's root
  std::error_code unresolved;
};

shell::Result<GameFolder> checked_folder(const std::string& game_path) {
  if (auto why = game_path_problem(game_path)) return rejected("Invalid game path: " + *why, rejection::bad_folder);
  GameFolder folder{game_path, {}, {}};
  folder.key = folder_key(game_path, folder.unresolved);
  return folder;
}

std::shared_ptr<ActiveRun> active_run(const std::string& game_path) {
  std::lock_guard l(g_active_mu);
  auto it = g_active.find(folder_key(game_path));
  return it == g_active.end() ? nullptr : it->second;
}

rt::Task<shell::Status> run_download(const GameManager& gm, const GameFolder& folder,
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
  std::error_code ec = folder.unresolved;
  if (!ec) fs::create_directories(folder.key, ec);
  if (ec) co_return rejected("Failed to create directory: " + ec.message(), failure_kind_of_errno(ec.value()));
  const std::string& root = folder.key;
  run->root = root;
  std::unordered_set<std::string> parts;
  auto& folders = run->folders;
  for (const auto& key : unique) {
    auto it = manifest.files.find(key);
    if (it == manifest.files.end()) continue;
    std::optional<std::string> why = manifest_path_problem(key);
    FailureKind kind = FailureKind::unsafe;
    if (!why && (why = path_length_problem(root, key))) kind = FailureKind::name_too_long;
    if (why) {
      run->add_error({printable_path(key), kind, "Refused manifest path " + printable_path(key) + ": " + *why});
      continue;
    }
    // Files of one folder share its checks and its creation: a build of
    // many small files has far fewer folders than files.
    const std::size_t slash = key.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : key.substr(0, slash);
    auto known = folders.find(folder);
    if (known == folders.end()) known = folders.emplace(folder, prepare_destination(root, key)).first;
    Destination& d = known->second;
    std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    if (!d.create_error.empty()) co_return rejected(d.create_error, d.create_kind);
    if (!d.refused.empty()) {
      run->add_error({printable_path(key), FailureKind::unsafe,
                      "Refused manifest path " + printable_path(key) + ": " + d.refused});
      continue;
    }
    std::string part = part_name_for(name, it->second);
    parts.insert(d.dir + "/" + part);
    run->jobs.push_back(Job{&it->first, &it->second, &d.dir, &d, std::move(name), std::move(part)});
  }
  for (const auto& e : run->errors) log::warning("Download error: " + e.text);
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
  // The pause after the transfers runs from here, while the last files are
  // flushed and put in place and the folders flushed: those wait for the
  // disk, the pause for nothing, so the one need not follow the other.
  const auto pause_end = Clock::now() + std::chrono::milliseconds(100);
  {
    // The last files' flushes and renames end before the events close.
    auto joining = rt::spawn_blocking([run] { run->join_flushers(); });
    co_await std::move(joining);
  }
  run->close_events();
  asio::post(strand, [timer] { timer->cancel(); });
  {
    // The folders' flushes and the record's write and flush are blocking
    // work: on the blocking pool, together.
    auto flushing = rt::spawn_blocking([run] {
      run->flush_folders();
      std::lock_guard l(run->verified_mu);
      if (auto e = store_verified(run->root, run->verified); !e.empty())
        log::warning("Cannot write the verified record: " + e);
    });
    co_await std::move(flushing);
  }

  co_await rt::sleep_for(pause_end - Clock::now());
  const std::uint64_t completed = run->completed.load();
  const std::uint64_t bytes = run->bytes.load();
  const double speed = run->average_speed();
  std::vector<FileFailure> errors;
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
  // The texts alone, as they always were, and each beside its kind.
  json::Value::Array error_list, failures;
  for (const auto& e : errors) {
    error_list.emplace_back(e.text);
    failures.push_back(
        json::Value::object({{"file", e.file}, {"kind", std::string(failure_kind_name(e.kind))}, {"text", e.text}}));
  }
  json::Value done = json::Value::object({{"errors", json::Value(std::move(error_list))},
                                          {"failures", json::Value(std::move(failures))},
                                          {"files_downloaded", completed},
                                          {"message", message},
                                          {"success", errors.empty()},
                                          {"total_bytes", run->fetched.load()},
                                          {"total_files", run->total_files}});
  (void)wire::emit(app, wire::kDownloadComplete, json::write_compact(done));
  if (errors.empty()) co_return shell::Status{};
  std::string joined;
  for (const auto& e : errors) joined += (joined.empty() ? "" : ", ") + e.text;
  co_return shell::Err("Some downloads failed: " + joined);
}

}  // namespace

namespace {

rt::Task<shell::Status> download_into(const GameManager& gm, GameFolder folder, const std::vector<std::string>& files,
                                      const FileManifest& manifest, shell::Shell& app) {
  std::vector<std::string> unique;
  {
    std::unordered_set<std::string_view> seen;
    for (const auto& p : files)
      if (seen.insert(p).second) unique.push_back(p);
  }
  if (unique.empty()) co_return shell::Status{};

  // One run per folder: a call for files the running one brings joins it
  // (the events go to every window anyway) and gets its result.
  const std::string& key = folder.key;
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
      if (manifest.files.count(p) && !running->keys.count(p)) co_return shell::Err(std::string(kDownloadRunning));
    log::info("Joining the download already running in: " + folder.path);
    co_await running->settled.async_wait(asio::use_awaitable);
    co_return running->outcome;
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
      run->settle(result);
    }
  } leave{key, mine};
  auto running_here = run_download(gm, folder, unique, manifest, app);
  leave.result = co_await std::move(running_here);
  co_return leave.result;
}

}  // namespace

rt::Task<shell::Status> download_files(const GameManager& gm, const std::string& game_path,
                                       const std::vector<std::string>& files, const FileManifest& manifest,
                                       shell::Shell& app) {
  auto folder = checked_folder(game_path);
  if (!folder) co_return folder.failure();
  auto downloading = download_into(gm, folder.value(), files, manifest, app);
  co_return co_await std::move(downloading);
}

bool download_running(const std::string& game_path) { return active_run(game_path) != nullptr; }

rt::Task<void> wait_for_download(const std::string& game_path) {
  if (auto run = active_run(game_path)) co_await run->settled.async_wait(asio::use_awaitable);
}

rt::Task<shell::Status> start_download(const GameManager& gm, const std::string& game_path,
                                       const std::vector<std::string>& files, shell::Shell& app) {
  log::info("Starting download of " + std::to_string(files.size()) + " files to: " + game_path);
  auto folder = checked_folder(game_path);
  if (!folder) co_return folder.failure();
  ReleaseAfterLargeWork release;
  auto fetching = fetch_manifest_index(gm);
  auto manifest = co_await std::move(fetching);
  if (!manifest) co_return manifest.failure();
  release.note(manifest.value());
  const FileManifest wanted = manifest.value().subset(files);
  auto downloading = download_into(gm, folder.value(), files, wanted, app);
  co_return co_await std::move(downloading);
}

}  // namespace vyr::game_manager
