#include "game_manager/deployment.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "game_manager/downloads.hpp"
#include "game_manager/game_paths.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "utils/utf8/utf8.hpp"

namespace vyr::game_manager {

namespace fs = std::filesystem;

namespace {

// The first `limit` bytes, cut back to the last whole UTF-8 character.
std::string preview(const std::string& text, std::size_t limit) {
  return text.substr(0, utf8::whole_prefix(text, limit));
}

}  // namespace

bool is_file_changed(const FileManifest& old_manifest, const std::string& path, const FileInfo& info) {
  if (old_manifest.files.empty()) return true;
  auto it = old_manifest.files.find(path);
  if (it == old_manifest.files.end()) return true;
  if (it->second.hash != info.hash) return true;
  return it->second.size != info.size;
}

std::optional<std::string> deployment_problem(const std::string& source_path, const FileManifest& manifest,
                                              const std::optional<FileManifest>& old_manifest,
                                              const std::vector<std::string>& selected) {
  auto check_keys = [](const FileManifest& m, const char* which) -> std::optional<std::string> {
    for (const auto& [key, info] : m.files)
      if (auto why = manifest_path_problem(key))
        return std::string("Invalid path in the ") + which + " manifest: " + printable_path(key) + " (" + *why + ")";
    return std::nullopt;
  };
  if (auto bad = check_keys(manifest, "new")) return bad;
  // The old manifest decides what is deleted on the server, so its paths
  // must be as plain as the new ones.
  if (old_manifest)
    if (auto bad = check_keys(*old_manifest, "old")) return bad;
  std::error_code ec;
  fs::path root = fs::canonical(source_path, ec);
  if (ec) return "Invalid source folder " + printable_path(source_path) + ": " + ec.message();
  if (!fs::is_directory(root, ec)) return "Invalid source folder " + printable_path(source_path) + ": not a folder";
  for (const auto& key : selected) {
    fs::path resolved = fs::weakly_canonical(root / key, ec);
    if (ec) return "Failed to open file " + printable_path((root / key).string()) + ": " + ec.message();
    if (!is_inside(root.string(), resolved.string()) || resolved == root)
      return "Invalid path in the new manifest: " + printable_path(key) + " (it leads outside the source folder)";
  }
  return std::nullopt;
}

shell::Result<DeploymentResult> deploy_build_files(const std::string& source_path, const FileManifest& manifest,
                                                   const FtpCredentials& creds,
                                                   const std::optional<FileManifest>& old_manifest,
                                                   const DeploymentProgressFn& progress, const FtpOptions& opts) {
  log::info("Starting deployment to FTP...");
  std::vector<std::string> selected;
  for (const auto& [path, info] : manifest.files)
    if (!old_manifest || is_file_changed(*old_manifest, path, info)) selected.push_back(path);
  if (auto bad = deployment_problem(source_path, manifest, old_manifest, selected)) return shell::Err(*bad);

  auto conn = ftp_connect(creds, opts);
  if (!conn) return conn.failure();
  FtpConnection& c = **conn;

  const std::uint64_t total_files = selected.size();
  const std::uint64_t total_bytes = sum_file_sizes(selected, manifest);
  log::info("Uploading " + std::to_string(total_files) + " files (" + std::to_string(total_bytes) + " bytes total)");

  DeploymentResult result;
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_emit{};
  // `in_file`: bytes of the current file sent so far, counted in the total.
  auto emit = [&](std::string current, const char* status, std::uint64_t in_file = 0) {
    if (!progress) return;
    last_emit = Clock::now();
    DeploymentProgress p;
    p.current_file = std::move(current);
    p.files_uploaded = result.files_uploaded;
    p.total_files = total_files;
    p.bytes_uploaded = result.total_bytes_uploaded + in_file;
    p.total_bytes = total_bytes;
    p.status = status;
    p.encrypted = ftp_uses_tls(c);
    progress(p);
  };

  // Every file goes to a temporary name beside it first; the live names
  // change only once all of them (and the manifest) have arrived whole and
  // matched, so a failure before that leaves the old build as it was. A
  // temporary name is never one the manifests use.
  auto temp_of = [&](const std::string& path) {
    std::string temp = ftp_temp_name(path);
    while (manifest.files.count(temp) || (old_manifest && old_manifest->files.count(temp))) temp = ftp_temp_name(temp);
    return temp;
  };
  std::vector<FtpRename> staged;
  auto abandon = [&](const std::string& why) -> shell::Result<DeploymentResult> {
    std::vector<std::string> temps;
    for (const auto& r : staged) temps.push_back(r.from);
    ftp_discard(c, temps);
    return shell::Err(why);
  };
  const fs::path root(source_path);
  for (const auto& path : selected) {
    const FileInfo& info = manifest.files.at(path);
    emit(path, "Uploading files...");
    UploadCheck check{info.size, info.hash};
    // Within a file, as often as the download progress: every 100 ms.
    auto sent = [&](std::uint64_t n) {
      if (Clock::now() - last_emit >= std::chrono::milliseconds(100))
        emit(path, "Uploading files...", std::min<std::uint64_t>(n, info.size));
    };
    const std::string temp = temp_of(path);
    if (auto s = ftp_stage_file(c, root / path, path, temp, &check, sent); !s) return abandon(s.error());
    staged.push_back({temp, path});
    result.files_uploaded += 1;
    result.total_bytes_uploaded += info.size;
    log::info("Uploaded " + std::to_string(result.files_uploaded) + "/" + std::to_string(total_files) + ": " + path +
              " (" + std::to_string(info.size) + " bytes)");
  }

  log::info("Preparing to upload manifest.json...");
  emit("manifest.json", "Uploading manifest...");
  const std::string text = json::write_indented(manifest);
  log::info("Manifest JSON size: " + std::to_string(text.size()) + " bytes");
  log::info("Manifest JSON preview: " + preview(text, 200));
  // Clients must never read a manifest that names files about to vanish, so
  // without the new manifest in place nothing is deleted.
  const std::string manifest_temp = temp_of("manifest.json");
  if (auto s = ftp_stage_string(c, text, "manifest.json", manifest_temp); !s) {
    log::warning("❌ FTP upload failed: " + s.error());
    return abandon(s.error());
  }

  // The switch: every file to its live name, one after another, then the
  // manifest that names them.
  emit("Renaming files...", "Switching to the new build...");
  log::info("Switching to the new build: renaming " + std::to_string(staged.size()) + " files and manifest.json");
  const auto switch_start = Clock::now();
  std::vector<bool> renamed;
  shell::Status switched = ftp_rename_all(c, staged, renamed);
  if (switched) {
    if (auto s = ftp_rename(c, manifest_temp, "manifest.json"); !s)
      switched = shell::Err("Failed to upload string to manifest.json: cannot rename " + manifest_temp +
                            " to manifest.json: " + s.error());
  }
  if (!switched) {
    // What was renamed stays new: the old files it replaced are gone. The
    // rest stay old, under the old manifest.
    std::size_t done = static_cast<std::size_t>(std::count(renamed.begin(), renamed.end(), true));
    log::warning("❌ The switch to the new build failed after " + std::to_string(done) + " of " +
                 std::to_string(staged.size()) + " files: " + switched.error());
    std::vector<std::string> temps{manifest_temp};
    for (std::size_t i = 0; i < staged.size(); ++i)
      if (!renamed[i]) temps.push_back(staged[i].from);
    ftp_discard(c, temps);
    return shell::Err(switched.error());
  }
  const auto switch_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - switch_start).count();
  log::info("Switched to the new build in " + std::to_string(switch_ms) + " ms");
  log::info("✅ Successfully uploaded manifest.json to FTP");
  log::info("ℹ️  Consider purging cache via admin panel after deployment");

  if (old_manifest) {
    emit("Cleaning up...", "Deleting old files...");
    for (const auto& [path, info] : old_manifest->files) {
      // manifest.json was just written by this deployment; an old entry
      // of that name must not take it away again.
      if (manifest.files.count(path) || path == "manifest.json") continue;
      if (auto s = ftp_delete_file(c, path); !s) {
        log::warning("Warning: Failed to delete old file " + path + ": " + s.error());
        continue;
      }
      result.files_deleted += 1;
      log::info("Deleted old file: " + path);
    }
  }

  // Every transfer is done and acknowledged; a refused QUIT changes nothing.
  if (auto s = ftp_quit(c); !s) log::warning("Warning: Failed to disconnect from FTP: " + s.error());

  log::info("Deployment completed successfully!");
  log::info("Files uploaded: " + std::to_string(result.files_uploaded));
  log::info("Files deleted: " + std::to_string(result.files_deleted));
  log::info("Total bytes uploaded: " + std::to_string(result.total_bytes_uploaded));
  result.success = true;
  return result;
}

}  // namespace vyr::game_manager
