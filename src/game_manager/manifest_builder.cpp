#include "game_manager/manifest_builder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "game_manager/file_digest.hpp"
#include "game_manager/game_manager.hpp"
#include "game_manager/game_paths.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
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

shell::Result<std::vector<ScanEntry>> list_build_files(const fs::path& source) {
  std::vector<ScanEntry> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
  if (ec) return shell::Err("Error walking directory: " + source.string() + ": " + ec.message());
  const fs::recursive_directory_iterator end;
  while (it != end) {
    const fs::directory_entry& e = *it;
    std::error_code sec;
    fs::file_status st = e.symlink_status(sec);
    if (sec) return shell::Err("Error walking directory: " + e.path().string() + ": " + sec.message());
    if (fs::is_regular_file(st)) {
      // The walk only yields paths below `source`, so the relative path is
      // the tail after its components.
      fs::path rel = e.path().lexically_relative(source);
      if (rel.empty() || *rel.begin() == "..") return shell::Err("Failed to create relative path: prefix not found");
      std::string text = rel.generic_string();  // the native separator becomes "/"
      // Skipped files never reach the manifest, so their names need not
      // be fit for a manifest key.
      std::string tested = text;
      std::replace(tested.begin(), tested.end(), '\\', '/');
      if (!should_skip_path(tested)) {
        if (!valid_utf8(text))
          return shell::Err("Cannot put a file into the manifest: its name is not UTF-8: " + printable_path(text));
        if (text.find('\\') != std::string::npos)
          return shell::Err("Cannot put a file into the manifest: its name holds a backslash: " + printable_path(text));
        if (auto why = manifest_path_problem(text))
          return shell::Err("Cannot put a file into the manifest: " + printable_path(text) + ": " + *why);
        std::uint64_t size = e.file_size(sec);
        out.push_back(ScanEntry{e.path(), std::move(text), sec ? 0 : size});
      }
    }
    // A folder that cannot be opened ends the iterator with the error set;
    // left unchecked it would look like the end of the walk and drop every
    // file not yet listed.
    const bool entering = fs::is_directory(st);
    const fs::path at = entering ? e.path() : e.path().parent_path();
    it.increment(ec);
    if (ec) return shell::Err("Error walking directory: " + at.string() + ": " + ec.message());
  }
  return out;
}

shell::Result<std::pair<std::string, FileInfo>> hash_scanned_file(const ScanEntry& entry,
                                                                  const std::string& cdn_base_url,
                                                                  ScanCounters& counters, std::uint64_t total_files,
                                                                  shell::Shell& app) {
  const std::string full = entry.full_path.string();
  std::error_code ec;
  std::uint64_t size = fs::file_size(entry.full_path, ec);
  if (ec) {
    log::warning("Warning: Failed to get metadata for " + full + ": " + ec.message());
    return shell::Err("Failed to get metadata for " + full + ": " + ec.message());
  }
  auto digest = hash_file_hex(full);
  if (!digest) {
    log::warning("Warning: Failed to hash file " + full + ": " + digest.error());
    return shell::Err("Failed to hash file " + full + ": " + digest.error());
  }
  FileInfo info{std::move(digest).value(), size, entry.relative_path, cdn_base_url + "/" + entry.relative_path};
  std::uint64_t count = counters.files.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t bytes = counters.bytes.fetch_add(size, std::memory_order_relaxed) + size;
  if (count % 10 == 0 || count == total_files)
    emit_progress(app, counters, scan_progress_step(entry.relative_path, count, total_files, bytes));
  return std::pair<std::string, FileInfo>(entry.relative_path, std::move(info));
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

  auto listed = list_build_files(fs::path(source_path));
  if (!listed) return shell::Err(listed.error());
  std::vector<ScanEntry> files = std::move(listed).value();
  const std::uint64_t total = files.size();
  log::info("Found " + std::to_string(total) + " files to process");
  // An empty manifest would deploy as a build without a game in it.
  if (total == 0) return shell::Err("No files to put into the manifest in " + source_path);

  ScanCounters counters;
  emit_progress(app, counters, scan_progress_first("Starting scan...", total));

  // Largest first, so one big file does not start last and hold up the end.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].listed_size > files[b].listed_size; });

  std::vector<std::optional<std::pair<std::string, FileInfo>>> results(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mu;  // taken only by a failing job
  std::string first_error;
  const int workers =
      std::max(1, std::min<int>(tbb::this_task_arena::max_concurrency(), static_cast<int>(files.size())));
  if (!files.empty()) {
    tbb::parallel_for(0, workers, [&](int) {
      for (;;) {
        if (failed.load(std::memory_order_relaxed)) return;
        std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
        if (k >= order.size()) return;
        std::size_t i = order[k];
        auto r = hash_scanned_file(files[i], cdn_base_url, counters, total, app);
        if (!r) {
          std::lock_guard<std::mutex> g(error_mu);
          if (!failed.exchange(true)) first_error = r.error();
          return;
        }
        results[i] = std::move(r).value();
      }
    });
  }
  if (events_sent) *events_sent = counters.events.load();
  if (failed.load()) return shell::Err(first_error);

  FileManifest m;
  m.version = version;
  m.files.reserve(results.size());
  for (auto& r : results) m.files.insert_or_assign(std::move(r->first), std::move(r->second));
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
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      return fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp makes 0600; a manifest is an ordinary document.
  (void)::fchmod(fd, 0644);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(err);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(err);
  }
  log::info("Manifest saved to: " + path);
  return shell::Status();
}

}  // namespace vyr::game_manager
