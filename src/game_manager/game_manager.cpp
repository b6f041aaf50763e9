#include "game_manager/game_manager.hpp"

#include <errno.h>
#include <sys/stat.h>

#include "game_manager/game_paths.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "net/http_status.hpp"

namespace vyr::game_manager {

std::string http_status_text(long status) { return net::status_text(status); }

rt::Task<shell::Result<FileManifest>> fetch_manifest(const GameManager& gm) {
  const std::string url = gm.cdn_base_url + "/manifest.json";
  log::info("Fetching manifest from: " + url);
  if (!gm.client) co_return shell::Err("Failed to fetch manifest: no HTTP client");
  net::Request req;
  req.url = url;
  req.total_timeout = gm.request_timeout;
  auto sending = gm.client->send(std::move(req));
  net::Result res = co_await std::move(sending);
  if (!res.ok()) co_return shell::Err("Failed to fetch manifest: " + res.error().message);
  const net::Response& resp = res.value();
  if (resp.status < 200 || resp.status > 299)
    co_return shell::Err("Manifest request failed with status: " + http_status_text(resp.status));
  auto manifest = json::read<FileManifest>(resp.body);
  if (!manifest) co_return shell::Err("Failed to parse manifest JSON: " + manifest.error().display());
  // Nothing to check or install against: every caller would otherwise pass
  // it off as an up-to-date folder or a finished download.
  if (manifest->files.empty()) co_return shell::Err("Manifest lists no files");
  log::info("Manifest loaded: " + std::to_string(manifest->files.size()) + " files, version " + manifest->version);
  co_return std::move(*manifest);
}

rt::Task<shell::Result<ValidationResult>> validate_installation(const GameManager& gm, const std::string& game_path,
                                                                shell::Shell& app) {
  if (auto why = game_path_problem(game_path)) co_return shell::Err("Invalid game path: " + *why);
  struct stat st;
  if (::stat(game_path.c_str(), &st) != 0 && errno == ENOENT) {
    ValidationResult r;
    r.validation_errors.push_back("Game directory does not exist");
    co_return r;
  }
  auto fetching = fetch_manifest(gm);
  auto manifest = co_await std::move(fetching);
  if (!manifest) co_return shell::Err(manifest.error());
  const FileManifest* m = &manifest.value();
  const std::string* path = &game_path;
  shell::Shell* shell = &app;
  auto job = rt::spawn_blocking([m, path, shell] { return fast_validate_files(*path, *m, *shell); });
  ValidationResult r = co_await std::move(job);
  co_return r;
}

}  // namespace vyr::game_manager
