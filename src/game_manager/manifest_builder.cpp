#include "game_manager/manifest_builder.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "game_manager/file_digest.hpp"
#include "game_manager/game_manager.hpp"
#include "game_manager/game_paths.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "platform/file_io/file.hpp"
#include "platform/file_io/folder_listing.hpp"
#include "wire/events.hpp"

namespace vyr::game_manager {

namespace fs = std::filesystem;

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c >> 5) == 0x6) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      n = 3;
      cp = c & 0x07;
    } else return false;
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

void emit_progress(shell::Shell& app, ScanCounters& counters, const ScanProgress& p) {
  counters.events.fetch_add(1, std::memory_order_relaxed);
  (void)wire::emit(app, wire::kScanProgress, p);
}

}  // namespace

bool should_skip_path(std::string_view relative_path) {
  for (std::string_view pattern : kManifestSkipPatterns) {
    if (relative_path.find(pattern) != std::string_view::npos) {
      log::info("Skipping file: " + printable_path(relative_path) + " (matches pattern: " + std::string(pattern) + ")");
      return true;
    }
  }
  return false;
}

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

// `dir` joined with one name, as the walk writes full paths.
std::string joined(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// What one folder holds, as the walk read it: its files (with their sizes)
// and folders in the order the file system listed them, each folder with a
// listing of its own. A folder that could not be read whole keeps what was
// read before the failure, and the failure.
struct DirListing {
  struct Item {
    std::string name;
    std::uint64_t size = 0;
    std::unique_ptr<DirListing> folder;  // set for a folder
  };
  std::vector<Item> items;
  std::optional<std::string> error;
};

std::string walk_error(const std::string& path, int err) {
  return "Error walking directory: " + path + ": " + os_error(err);
}

// Reads one folder: each entry's type from the listing and a file's size
// from a look-up relative to the open folder (so its path is not walked
// again). The folder is closed before its subfolders are read, each as a
// task of its own, so the walk holds few folders open however deep or wide
// the tree.
void read_folder(const std::string& dir, DirListing& out, tbb::task_group& tasks) {
  {
    platform::FolderListing listing(dir);
    platform::FolderListing::Entry e;
    while (listing.next(e)) {
      // Links, devices, pipes and sockets are passed over.
      if (e.kind != platform::FileKind::folder && e.kind != platform::FileKind::regular) continue;
      DirListing::Item item{std::string(e.name), 0, nullptr};
      if (e.kind == platform::FileKind::folder) item.folder = std::make_unique<DirListing>();
      // The size orders the hashing only; a file that cannot be looked up
      // now fails with its own words when it is hashed.
      else if (e.size_known) item.size = e.size;
      out.items.push_back(std::move(item));
    }
    if (int err = listing.error())
      out.error = walk_error(listing.failed_entry().empty() ? dir : joined(dir, listing.failed_entry()), err);
  }
  for (auto& item : out.items)
    if (item.folder)
      tasks.run([path = joined(dir, item.name), sub = item.folder.get(), &tasks] { read_folder(path, *sub, tasks); });
}

// The listing in walk order, depth first, each file judged as it comes:
// the skip test (with its log line), then whether its name can be a key.
// The first failure in that order ends it, as a walk one entry at a time
// would.
shell::Status collect(DirListing& dir, const std::string& rel_prefix, std::vector<BuildFile>& out) {
  for (auto& item : dir.items) {
    if (item.folder) {
      if (auto s = collect(*item.folder, rel_prefix + item.name + "/", out); !s) return s;
      item.folder.reset();
      continue;
    }
    std::string text = rel_prefix + item.name;
    // Skipped files never reach the manifest, so their names need not be
    // fit for a manifest key; a backslash reads as a separator for the
    // skip test alone.
    std::string tested;
    std::string_view as_tested = text;
    if (text.find('\\') != std::string::npos) {
      tested = text;
      std::replace(tested.begin(), tested.end(), '\\', '/');
      as_tested = tested;
    }
    if (should_skip_path(as_tested)) continue;
    if (!valid_utf8(text))
      return shell::Err("Cannot put a file into the manifest: its name is not UTF-8: " + printable_path(text));
    if (text.find('\\') != std::string::npos)
      return shell::Err("Cannot put a file into the manifest: its name holds a backslash: " + printable_path(text));
    if (auto why = manifest_path_problem(text))
      return shell::Err("Cannot put a file into the manifest: " + printable_path(text) + ": " + *why);
    out.push_back(BuildFile{std::move(text), item.size});
  }
  if (dir.error) return shell::Err(*dir.error);
  return shell::Status();
}

}  // namespace

shell::Result<std::vector<BuildFile>> list_build_files(const std::string& source) {
  // The folders are read in parallel, then judged in walk order.
  DirListing root;
  tbb::task_group tasks;
  tasks.run_and_wait([&] { read_folder(source, root, tasks); });
  std::vector<BuildFile> out;
  if (auto s = collect(root, "", out); !s) return shell::Err(s.error());
  return out;
}

std::uint64_t scan_progress_stride(std::uint64_t total_files) {
  return 10 * std::max<std::uint64_t>(1, (total_files + 9999) / 10000);
}

shell::Status hash_scanned_file(const std::string& source, const ScanEntry& entry, const std::string& cdn_base_url,
                                ScanCounters& counters, std::uint64_t total_files, shell::Shell& app) {
  const std::string& rel = *entry.relative_path;
  const std::string full = joined(source, rel);
  auto metadata_failure = [&](int err) {
    log::warning("Warning: Failed to get metadata for " + full + ": " + os_error(err));
    return shell::Err("Failed to get metadata for " + full + ": " + os_error(err));
  };
  auto hash_failure = [&](const std::string& why) {
    log::warning("Warning: Failed to hash file " + full + ": " + why);
    return shell::Err("Failed to hash file " + full + ": " + why);
  };
  // The size comes from the opened file, so the path is looked up once; a
  // file that cannot be opened is told as its metadata failure when even a
  // look-up of it fails, as its hashing failure otherwise.
  platform::File file = platform::File::open_read(full);
  platform::FileFacts st;
  if (!file) {
    if (int err = platform::look_up(full, st)) return metadata_failure(err);
    return hash_failure("Failed to open file: " + os_error(file.open_error()));
  }
  if (int err = file.look_up(st)) return metadata_failure(err);
  const std::uint64_t size = st.size;
  auto digest = hash_open_file_hex(file, size);
  if (!digest) return hash_failure(digest.error());

  FileInfo& info = *entry.info;
  info.hash = std::move(digest).value();
  info.size = size;
  info.path = rel;
  info.url.reserve(cdn_base_url.size() + 1 + rel.size());
  info.url.append(cdn_base_url).append("/").append(rel);
  std::uint64_t count = counters.files.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t bytes = counters.bytes.fetch_add(size, std::memory_order_relaxed) + size;
  if (count % scan_progress_stride(total_files) == 0 || count == total_files)
    emit_progress(app, counters, scan_progress_step(rel, count, total_files, bytes));
  return shell::Status();
}

shell::Result<FileManifest> generate_build_manifest(const std::string& source_path, const std::string& version,
                                                    const std::string& cdn_base_url, shell::Shell& app,
                                                    std::uint64_t* events_sent) {
  std::error_code ec;
  fs::file_status st = fs::status(source_path, ec);
  if (ec || !fs::exists(st)) return shell::Err("Source directory does not exist");
  // A plain file would become one entry under an empty key, which no
  // download could place.
  if (!fs::is_directory(st)) return shell::Err("Source path is not a directory");
  log::info("Generating manifest for: " + source_path);

  auto listed = list_build_files(source_path);
  if (!listed) return shell::Err(listed.error());
  std::vector<BuildFile> files = std::move(listed).value();
  const std::uint64_t total = files.size();
  log::info("Found " + std::to_string(total) + " files to process");
  // An empty manifest would deploy as a build without a game in it.
  if (total == 0) return shell::Err("No files to put into the manifest in " + source_path);

  ScanCounters counters;
  emit_progress(app, counters, scan_progress_first("Starting scan...", total));

  // The entries go into the map first, in walk order into a table sized for
  // all of them (so the manifest is written in the same order as ever);
  // the jobs then fill each entry's value in place, so the manifest is the
  // only per-file storage that outlives the walk's list.
  FileManifest m;
  m.version = version;
  m.files.reserve(files.size());
  std::vector<ScanEntry> order;
  order.reserve(files.size());
  for (BuildFile& f : files) {
    auto [it, fresh] = m.files.try_emplace(std::move(f.relative_path));
    (void)fresh;  // the walk lists each path once
    order.push_back(ScanEntry{&it->first, &it->second, f.listed_size});
  }
  std::vector<BuildFile>().swap(files);

  // Largest first, so one big file does not start last and hold up the end.
  std::stable_sort(order.begin(), order.end(),
                   [](const ScanEntry& a, const ScanEntry& b) { return a.listed_size > b.listed_size; });

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mu;  // taken only by a failing job
  std::string first_error;
  const int workers =
      std::max(1, std::min<int>(tbb::this_task_arena::max_concurrency(), static_cast<int>(order.size())));
  tbb::parallel_for(0, workers, [&](int) {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= order.size()) return;
      auto r = hash_scanned_file(source_path, order[k], cdn_base_url, counters, total, app);
      if (!r) {
        std::lock_guard<std::mutex> g(error_mu);
        if (!failed.exchange(true)) first_error = r.error();
        return;
      }
    }
  });
  if (events_sent) *events_sent = counters.events.load();
  if (failed.load()) return shell::Err(first_error);

  m.total_size = counters.bytes.load();
  emit_progress(app, counters, scan_progress_last("Complete!", total, m.total_size));
  if (events_sent) *events_sent = counters.events.load();
  log::info("Manifest generation complete: " + std::to_string(m.files.size()) + " files, " +
            std::to_string(m.total_size) + " total size");
  return m;
}

shell::Status write_manifest_file(const FileManifest& manifest, const std::string& path) {
  const std::string text = json::write_indented(manifest);
  auto fail = [](int err) { return shell::Err("Failed to write manifest file: " + std::string(std::strerror(err))); };
  const fs::path target(path);
  fs::path dir = target.parent_path();
  std::string tmpl = (dir.empty() ? fs::path(".") : dir).string() + "/." + target.filename().string() + ".XXXXXX";
  platform::File file = platform::File::create_unique(tmpl);
  if (!file) return fail(file.open_error());
  if (int err = file.write_all(text)) {
    file.close();
    (void)platform::remove_file(tmpl);
    return fail(err);
  }
  // create_unique makes 0600; a manifest is an ordinary document.
  (void)file.set_permissions(std::filesystem::perms(0644));
  int err = file.flush(tmpl);
  if (const int closed = file.close(); !err) err = closed;
  if (err) {
    (void)platform::remove_file(tmpl);
    return fail(err);
  }
  if (int err = platform::rename_file(tmpl, path)) {
    (void)platform::remove_file(tmpl);
    return fail(err);
  }
  log::info("Manifest saved to: " + path);
  return shell::Status();
}

}  // namespace vyr::game_manager
