/*
 * Serves the admin, build, changelog and server commands. verify_admin_access is the gate that
 * generate_manifest, save_manifest and deploy_build pass before doing any work; it reads the token
 * from the shared auth context and asks the backend. HTTP requests go through endpoint(), which
 * joins a base address with the process's client and the time limits. Long blocking work runs in
 * rt::spawn_blocking while the command's coroutine waits for it.
 */
#include "commands/server/server_commands.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend_client/admin_calls.hpp"
#include "commands/server/server_records.hpp"
#include "state/config.hpp"
#include "game_manager/deploy_records.hpp"
#include "game_manager/deployment.hpp"
#include "game_manager/manifest_builder.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "utils/file_dialog/file_dialog.hpp"
#include "wire/events.hpp"

namespace vyr::commands::server {

namespace {

using shell::Reply;
using namespace std::chrono_literals;

// The process's HTTP client (it carries the configured CA file); one is made
// when the state has none, as in tests that build the state by hand.
std::shared_ptr<net::HttpClient> client_of(app::AppState& state) {
  // The shared client is preferred. The fallback below makes a new client on each call and keeps
  // none of them in the state.
  if (state.game_manager && state.game_manager->client) return state.game_manager->client;
  const char* ca = std::getenv("VYR_CA_FILE");
  return net::HttpClient::create({.ca_file = ca ? ca : ""});
}

// The auth service's address is used when there is one, so these commands talk to the same backend
// as the sign-in. The built-in default applies when the service is missing or has no address.
std::string backend_of(app::AppState& state) {
  if (state.auth_service && !state.auth_service->base_url.empty()) return state.auth_service->base_url;
  return app::kDefaultBackendUrl;
}

// An unset or empty variable gives the default address. A value that is set must pass
// normalize_base_url; a bad one is returned as an error and does not fall back to the default.
shell::Result<std::string> changelog_base() {
  const char* v = std::getenv("VYR_CHANGELOG_URL");
  if (!v || !*v) return std::string(kDefaultChangelogUrl);
  return app::normalize_base_url("VYR_CHANGELOG_URL", v);
}

// The backend, or the CDN at `base`, through the process's client within
// the bounds of these commands.
backend::Endpoint endpoint(app::AppState& state, std::string base) {
  return backend::Endpoint{std::move(base), client_of(state), kConnectTimeout, kRequestTimeout};
}

// A refusal is a normal answer here: the caller gets false, whereas the commands that need the
// rights turn it into an error.
rt::Task<Reply> check_admin_access(app::AppState& state) {
  bool ok = co_await verify_admin_access(state);
  co_return ok;
}

rt::Task<Reply> generate_manifest(shell::Shell& app, app::AppState& state, std::string source_path, std::string version,
                                  std::string cdn_base_url, std::string /*username*/) {
  log::info("Generating manifest for: " + source_path);
  // The rights come from the stored token alone; the username argument is not consulted. The check
  // precedes the hashing, so a refused caller starts no work.
  if (!co_await verify_admin_access(state)) co_return shell::Err(kAccessDenied);
  // The hashing waits on the TBB pool; keep the task workers free meanwhile.
  const std::string* src = &source_path;
  const std::string* ver = &version;
  const std::string* cdn = &cdn_base_url;
  shell::Shell* shell = &app;
  // The lambda holds plain pointers to this coroutine's parameters. They stay valid because the
  // coroutine waits for the job before it returns; returning earlier would leave the worker with
  // dangling pointers.
  auto job = rt::spawn_blocking(
      [src, ver, cdn, shell] { return game_manager::generate_build_manifest(*src, *ver, *cdn, *shell); });
  shell::Result<FileManifest> m = co_await std::move(job);
  if (!m) co_return shell::Err(m.error());
  co_return Reply(std::move(m).value());
}

rt::Task<Reply> save_manifest(app::AppState& state, FileManifest manifest, std::string output_path,
                              std::string /*username*/) {
  log::info("Saving manifest with " + std::to_string(manifest.files.size()) + " files to " + output_path);
  if (!co_await verify_admin_access(state)) co_return shell::Err(kAccessDenied);
  const FileManifest* m = &manifest;
  const std::string* out = &output_path;
  // The manifest is lent to the worker by pointer, not copied, which again relies on the job being
  // awaited before this coroutine ends.
  auto job = rt::spawn_blocking([m, out] { return game_manager::write_manifest_file(*m, *out); });
  shell::Status s = co_await std::move(job);
  if (!s) co_return shell::Err(s.error());
  co_return "Manifest saved successfully";
}

rt::Task<Reply> select_source_folder(shell::Shell& app) {
  std::string title = "Select Source Folder";
  co_return co_await file_dialog::pick_folder_task(app, std::move(title));
}

rt::Task<Reply> select_manifest_save_location(shell::Shell& app) {
  std::string title = "Save Manifest File", name = "manifest.json";
  // Each filter pairs the label shown in the dialog with its extensions, written without a dot.
  std::vector<shell::FileFilter> filters = {{"JSON files", {"json"}}, {"All files", {"*"}}};
  co_return co_await file_dialog::pick_save_location_task(app, std::move(title), std::move(name), std::move(filters));
}

rt::Task<Reply> fetch_changelog(app::AppState& state) {
  auto base = changelog_base();
  // A malformed configured address ends the command here, before any request is sent.
  if (!base) co_return shell::Err("Failed to fetch changelog: " + base.error());
  const backend::Endpoint ep = endpoint(state, std::move(base).value());
  auto pending = backend::fetch_changelog(ep);
  shell::Result<std::string> text = co_await std::move(pending);
  co_return Reply(std::move(text));
}

ServerInfo server_info() { return ServerInfo{"Brimvale VyR", "Online", 127, 1000, "5 days, 12 hours"}; }

Reply get_server_info(app::AppState&) { return server_info(); }

// Asks the backend's health address; any HTTP answer means it is reachable.
rt::Task<Reply> test_backend_connection(app::AppState& state) {
  log::info("Testing backend connection...");
  log::info("Testing backend connection...");
  const backend::Endpoint ep = endpoint(state, backend_of(state));
  auto pending = backend::check_health(ep);
  shell::Status reached = co_await std::move(pending);
  if (!reached) co_return Reply(reached.failure());
  const std::string answer = "Backend connection successful";
  log::info("Backend test successful: " + answer);
  co_return "Backend connection successful: " + answer;
}

Reply get_account_details(app::AppState&, std::string username) {
  AccountDetails d;
  d.expansion = 2;
  d.failed_logins = 0;
  d.locked = false;
  d.locale = 0;
  d.os = "Windows";
  if (username == "admin") {
    d.id = 1;
    d.username = "admin";
    d.email = "admin@brimvale.com";
    d.last_login = "2025-01-03 20:30:00";
    d.joindate = "2024-12-01 10:00:00";
    d.last_ip = "127.0.0.1";
    d.online = true;
  } else {
    d.id = 2;
    d.email = username + "@brimvale.com";
    // Moved only after the email has been built from it; the other way round, the email would be
    // made from a moved-from string.
    d.username = std::move(username);
    d.last_login = "2025-01-03 18:15:00";
    d.joindate = "2024-12-15 14:30:00";
    d.last_ip = "192.168.1.100";
    d.online = false;
  }
  return d;
}

// `ftpCreds` as sent<FtpCredentials> reads it, except that a decoding error
// never shows a value it found: a misplaced password would be quoted there.
struct SecretCreds {
  // The argument's name in the payload, passed on to the ordinary reader.
  std::string_view key;
  using Held = FtpCredentials;
  static constexpr bool reads_payload = true;
  // Decoding itself is left to the ordinary reader, so valid credentials behave as with
  // sent<FtpCredentials>. Only a failure takes the second path, where its text is rewritten before
  // anyone sees it.
  shell::Result<Held> decode(const shell::detail::DecodeContext& cx) const {
    auto r = shell::args::Sent<FtpCredentials>{key}.decode(cx);
    if (r) return r;
    return shell::Err(hide_found_values(r.error(), cx.payload));
  }
  // Hands the decoded credentials on as an rvalue, so the handler can take them over by moving.
  static FtpCredentials&& pass(Held& h) { return std::move(h); }

  // Cleans a decoding error in two passes. The first cuts out whatever stands between a known lead
  // and ", expected "; the second masks the password's own text wherever else it occurs. The
  // payload is needed for the second pass only, and a password that is not a string is covered by
  // the first alone.
  static std::string hide_found_values(std::string text, const json::Value& payload) {
    for (std::string_view lead : {"invalid type: ", "invalid value: "}) {
      // For example, "invalid type: integer 1234, expected a string" becomes "invalid type: a
      // value not shown, expected a string". The next search starts one character past the lead
      // just handled, so the loop moves forward and ends.
      for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
        const std::size_t from = at + lead.size();
        const std::size_t to = text.find(", expected ", from);
        if (to == std::string::npos) break;
        text.replace(from, to - from, "a value not shown");
      }
    }
    // A password that is a text may still sit elsewhere in the message.
    if (const json::Value* creds = payload.is_object() ? payload.find("ftpCreds") : nullptr;
        creds && creds->is_object())
      if (const json::Value* pw = creds->find("password"); pw && pw->is_string())
        text = log::hide(std::move(text), pw->as_string(), "***");
    return text;
  }
};

// Sends one "deployment-progress"; a failed emit does not stop the deployment.
void emit_deployment_progress(shell::Shell& app, const DeploymentProgress& p) {
  (void)wire::emit(app, wire::kDeploymentProgress, p);
}

// Uploads a build after the admin check. Every failure starts with "Deployment failed: " and
// carries a kind beside the text, so a caller can tell failures apart without parsing the message.
// The build id is accepted but not used.
rt::Task<Reply> deploy_build(shell::Shell& app, app::AppState& state, std::string /*build_id*/, std::string source_path,
                             FileManifest manifest, FtpCredentials ftp_creds,
                             std::optional<FileManifest> old_manifest) {
  // It writes to the server every client downloads from.
  if (!co_await verify_admin_access(state)) {
    log::warning(std::string("Build deployment failed: ") + kAccessDenied);
    co_return shell::Err(std::string("Deployment failed: ") + kAccessDenied,
                         std::string(deploy_rejection::deployment_failed));
  }
  game_manager::FtpOptions opts;
  // The same variable that supplies the HTTP client's CA file also applies to the FTP connection.
  // Left unset, the option keeps its default.
  if (const char* ca = std::getenv("VYR_CA_FILE")) opts.ca_file = ca;
  shell::Shell* shell = &app;
  // The callback goes into the blocking job, so progress events can reach the page while the
  // deployment is still running and before this command replies.
  game_manager::DeploymentProgressFn progress = [shell](const DeploymentProgress& p) {
    emit_deployment_progress(*shell, p);
  };
  // The FTP exchange blocks for its whole length; keep it off the task workers.
  const std::string* src = &source_path;
  const FileManifest* m = &manifest;
  const FtpCredentials* creds = &ftp_creds;
  const std::optional<FileManifest>* old = &old_manifest;
  const game_manager::DeploymentProgressFn* prog = &progress;
  const game_manager::FtpOptions* o = &opts;
  // All six pointers refer to locals and parameters of this coroutine, including the callback and
  // the options. They must outlive the job, which holds because it is awaited on the next line.
  auto job = rt::spawn_blocking(
      [src, m, creds, old, prog, o] { return game_manager::deploy_build_files(*src, *m, *creds, *old, *prog, *o); });
  shell::Result<DeploymentResult> r = co_await std::move(job);
  if (!r) {
    log::warning("Build deployment failed: " + r.error());
    // A failure that has a kind of its own (an untrusted certificate) keeps it.
    std::string kind = r.error_kind().empty() ? std::string(deploy_rejection::deployment_failed) : r.error_kind();
    co_return shell::Err("Deployment failed: " + r.error(), std::move(kind));
  }
  log::info("Build deployment completed successfully");
  co_return Reply(std::move(r).value());
}

Reply get_ftp_credentials() { return shell::Err("FTP credentials should be fetched from the admin API"); }

}  // namespace

// Waits briefly for a token, then asks the backend whether it belongs to an admin. The context is
// looked at up to four times with three pauses of 100 ms: the budget goes 3, 2, 1, 0, and the
// fourth look without a token gives false after about 300 ms. Callers get only a bool, so a
// missing token and a user without rights look the same to them.
rt::Task<bool> verify_admin_access(app::AppState& state) {
  std::int32_t budget = 3;
  std::optional<std::string> token;
  for (;;) {
    {
      // The token is copied out and the lock released at the end of this block. Holding it through
      // the pause would keep a sign-in from storing the very context awaited here.
      auto g = co_await state.auth_context->lock();
      if (g->has_value()) token = (*g)->token;
    }
    if (token) break;
    if (budget <= 0) co_return false;
    --budget;
    log::warning("Auth context not ready, retrying in 100ms... (" + std::to_string(budget) + " retries left)");
    co_await rt::sleep_for(100ms);
  }
  const backend::Endpoint ep = endpoint(state, backend_of(state));
  auto pending = backend::is_admin(ep, *token);
  co_return co_await std::move(pending);
}

// Readers match the handlers' parameters by position, so the unused username and buildId must keep
// their places. The table takes coroutines as well as plain functions that return a Reply.
void register_server_commands(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("check_admin_access", returns<bool>(), &check_admin_access, state());
  table.add("generate_manifest", returns<FileManifest>(), &generate_manifest, app_handle(), state(),
            sent<std::string>("sourcePath"), sent<std::string>("version"), sent<std::string>("cdnBaseUrl"),
            sent<std::string>("username"));
  table.add("save_manifest", returns<std::string>(), &save_manifest, state(), sent<FileManifest>("manifest"),
            sent<std::string>("outputPath"), sent<std::string>("username"));
  table.add("select_source_folder", returns<std::string>(), &select_source_folder, app_handle());
  table.add("select_manifest_save_location", returns<std::string>(), &select_manifest_save_location, app_handle());
  table.add("fetch_changelog", returns<std::string>(), &fetch_changelog, state());
  table.add("get_server_info", returns<ServerInfo>(), &get_server_info, state());
  table.add("test_backend_connection", returns<std::string>(), &test_backend_connection, state());
  table.add("get_account_details", returns<AccountDetails>(), &get_account_details, state(),
            sent<std::string>("username"));
  // Declared with always_fails() in place of a reply type, since its handler returns an error on
  // every call.
  table.add("get_ftp_credentials", always_fails(), &get_ftp_credentials);
  table.add("deploy_build", returns<DeploymentResult>(), &deploy_build, app_handle(), state(),
            sent<std::string>("buildId"), sent<std::string>("sourcePath"), sent<FileManifest>("manifest"),
            SecretCreds{"ftpCreds"}, optional<FileManifest>("oldManifest"));
}

}  // namespace vyr::commands::server
