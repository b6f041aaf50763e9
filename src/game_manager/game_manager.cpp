#include "game_manager/game_manager.hpp"

#include <cerrno>

#include "game_manager/download_failure.hpp"
#include "game_manager/game_paths.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "net/http_status.hpp"
#include "platform/file_io/file_status.hpp"

namespace vyr::game_manager {

std::string http_status_text(long status) { return net::status_text(status); }

ReleaseAfterLargeWork::~ReleaseAfterLargeWork() {
  // The release waits for a quiet moment, so the result on its way to the
  // page and the manifest freed just after this are given back too.
  if (large_)
    if (rt::Runtime* runtime = rt::Runtime::current()) runtime->release_memory_soon();
}

namespace {

// The manifest's text: the request and the failures both readings share.
rt::Task<shell::Result<std::string>> fetch_manifest_text(const GameManager& gm) {
  const std::string url = gm.cdn_base_url + "/manifest.json";
  log::info("Fetching manifest from: " + url);
  if (!gm.client) co_return rejected("Failed to fetch manifest: no HTTP client", rejection::manifest_unreachable);
  net::Request req;
  req.url = url;
  req.total_timeout = gm.request_timeout;
  // The manifest's JSON shrinks several times over when compressed.
  req.accept_compressed = true;
  req.max_body = gm.manifest_max_bytes;
  auto sending = gm.client->send(std::move(req));
  net::Result res = co_await std::move(sending);
  if (!res.ok()) {
    const net::Error& e = res.error();
    // A body past the limit is one that could not be read to its end.
    if (e.kind == net::ErrorKind::too_large)
      co_return rejected("Failed to parse manifest JSON: " + e.message, rejection::manifest_unreadable);
    if (e.kind == net::ErrorKind::certificate)
      co_return rejected("Failed to fetch manifest: " + e.message, FailureKind::certificate_untrusted);
    co_return rejected("Failed to fetch manifest: " + e.message, rejection::manifest_unreachable);
  }
  net::Response& resp = res.value();
  if (resp.status < 200 || resp.status > 299)
    co_return rejected("Manifest request failed with status: " + http_status_text(resp.status),
                       rejection::manifest_refused);
  co_return std::move(resp.body);
}

std::size_t entry_count(const FileManifest& m) { return m.files.size(); }
std::size_t entry_count(const ManifestIndex& m) { return m.size(); }
const std::string& version_of(const FileManifest& m) { return m.version; }
const std::string& version_of(const ManifestIndex& m) { return m.version(); }

template <class M>
shell::Result<M> loaded(json::Result<M> manifest) {
  if (!manifest)
    return rejected("Failed to parse manifest JSON: " + manifest.error().display(), rejection::manifest_unreadable);
  // Nothing to check or install against: every caller would otherwise pass
  // it off as an up-to-date folder or a finished download.
  if (entry_count(*manifest) == 0) return rejected("Manifest lists no files", rejection::manifest_empty);
  log::info("Manifest loaded: " + std::to_string(entry_count(*manifest)) + " files, version " + version_of(*manifest));
  return std::move(*manifest);
}

}  // namespace

rt::Task<shell::Result<FileManifest>> fetch_manifest(const GameManager& gm) {
  auto fetching = fetch_manifest_text(gm);
  auto text = co_await std::move(fetching);
  if (!text) co_return text.failure();
  co_return loaded(json::read<FileManifest>(text.value()));
}

rt::Task<shell::Result<ManifestIndex>> fetch_manifest_index(const GameManager& gm) {
  auto fetching = fetch_manifest_text(gm);
  auto text = co_await std::move(fetching);
  if (!text) co_return text.failure();
  co_return loaded(ManifestIndex::read(std::move(text.value())));
}

rt::Task<shell::Result<ValidationResult>> validate_installation(const GameManager& gm, const std::string& game_path,
                                                                shell::Shell& app) {
  if (auto why = game_path_problem(game_path)) co_return rejected("Invalid game path: " + *why, rejection::bad_folder);
  platform::FileFacts st;
  if (platform::look_up(game_path, st) == ENOENT) {
    ValidationResult r;
    r.validation_errors.push_back("Game directory does not exist");
    r.validation_failures.push_back(
        {"", std::string(failure_kind_name(FailureKind::not_found)), r.validation_errors.back()});
    co_return r;
  }
  ReleaseAfterLargeWork release;
  auto fetching = fetch_manifest_index(gm);
  auto manifest = co_await std::move(fetching);
  if (!manifest) co_return manifest.failure();
  release.note(manifest.value());
  const ManifestIndex* m = &manifest.value();
  const std::string* path = &game_path;
  shell::Shell* shell = &app;
  auto job = rt::spawn_blocking([m, path, shell] { return fast_validate_files(*path, *m, *shell); });
  ValidationResult r = co_await std::move(job);
  co_return r;
}

}  // namespace vyr::game_manager
