/*
 * Asks the service three things over HTTP, each as a coroutine that gives up when the endpoint has
 * no client, sends one GET and turns the outcome into its own result. The administrator check
 * folds every failure into false, while the other two hand back a failure text. Endpoint and token
 * are taken by reference, so both must outlive the task.
 */
#include "backend_client/admin_calls.hpp"

#include <utility>

#include "json/json.hpp"
#include "log/log.hpp"
#include "net/http_status.hpp"

namespace vyr::backend {

using shell::Err;

rt::Task<bool> is_admin(const Endpoint& ep, const std::string& token) {
  if (!ep.client) {
    log::warning("Failed to check admin access: Failed to create HTTP client");
    co_return false;
  }
  net::Request req = request_to(ep, "GET", "/api/admin/users/profile");
  req.headers.push_back({"Authorization", "Bearer " + token});
  auto pending = ep.client->send(std::move(req));
  net::Result r = co_await std::move(pending);
  if (!r.ok()) {
    log::warning("Failed to check admin access: " + r.error().message);
    co_return false;
  }
  const net::Response& resp = r.value();
  if (!success(resp.status)) {
    log::warning("Admin check request failed with status: " + net::status_text(resp.status));
    co_return false;
  }
  auto body = json::parse(resp.body);
  if (!body) {
    log::warning("Failed to parse admin check response: " + body.error().display());
    co_return false;
  }
  const json::Value& v = body.value();
  // Valid JSON of another shape means not an administrator; unlike the failures above, it leaves
  // no log line.
  if (!v.is_object()) co_return false;
  const json::Value* data = v.find("data");
  if (!data || !data->is_object()) co_return false;
  const json::Value* flag = data->find("is_admin");
  // Only a JSON true counts: a missing flag, the number 1 or the string "true" gives false.
  co_return flag && flag->is_bool() && flag->as_bool();
}

rt::Task<shell::Status> check_health(const Endpoint& ep) {
  if (!ep.client) co_return Err("Backend connection failed: Failed to create HTTP client");
  auto pending = ep.client->send(request_to(ep, "GET", "/health"));
  // The status is not looked at, so a 503 still gives the success Status.
  net::Result r = co_await std::move(pending);
  if (!r.ok()) {
    log::warning("Backend test failed: " + r.error().message);
    co_return Err("Backend connection failed: " + r.error().message);
  }
  co_return shell::Status();
}

rt::Task<shell::Result<std::string>> fetch_changelog(const Endpoint& ep) {
  if (!ep.client) co_return Err("Failed to fetch changelog: Failed to create HTTP client");
  net::Request req = request_to(ep, "GET", "/changelog.json");
  req.accept_compressed = true;
  // Compression is accepted above, so the limit of 16 << 20 = 16777216 bytes applies to the
  // decoded size, not to what travels.
  req.max_body = kChangelogMaxBytes;
  req.headers.push_back({"Cache-Control", "no-cache"});
  req.headers.push_back({"Pragma", "no-cache"});
  auto pending = ep.client->send(std::move(req));
  net::Result r = co_await std::move(pending);
  if (!r.ok()) {
    log::warning("Failed to fetch changelog from CDN: " + r.error().message);
    co_return Err("Failed to fetch changelog: " + r.error().message);
  }
  // Not const, so that the body can be moved out below instead of copied.
  net::Response& resp = r.value();
  if (!success(resp.status)) co_return Err("CDN returned status: " + net::status_text(resp.status));
  log::info("Changelog fetched successfully from CDN");
  co_return std::move(resp.body);
}

}  // namespace vyr::backend
