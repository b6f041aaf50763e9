/*
 * Decides whether a newer launcher version is published, and winds down overlays and game
 * monitoring before an update. check_for_updates fetches and parses the manifest, picks the entry
 * for this platform and leaves the version decision to is_newer_version. That function tries
 * strict semantic versions first and compares bare numbers when either text does not parse. The
 * version helpers work on views into the caller's strings, which must stay alive during the
 * comparison.
 */
#include "custom_updater/custom_updater.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "log/log.hpp"
#include "net/http_status.hpp"
#include "overlay_window/overlay_registry.hpp"
#include "process_monitor/process_monitor.hpp"
#include "shell/shell.hpp"

namespace vyr::updater {

namespace {

// Strips every leading lower-case v, not just one: "vv1.2" becomes "1.2", while "V1.2" is left as
// it is.
std::string_view drop_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

// Empty parts are kept so that callers can refuse them: "1..2" gives "1", "" and "2", and an empty
// text gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// The whole part must be digits, after one optional plus, and fit 32 bits: "3rc" stops early at
// the r and "4294967296" overflows, so both give nothing.
std::optional<std::uint32_t> to_u32(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  return v;
}

// The fallback for texts that are not semantic versions: the numbers
// between the dots, position by position, missing ones counting as 0.
bool newer_by_numbers(std::string_view current, std::string_view latest) {
  auto numbers = [](std::string_view s) {
    // Parts that are not numbers take no slot, so later ones move up: "1.x.3" becomes 1, 3.
    std::vector<std::uint32_t> out;
    for (auto p : split(s, '.'))
      if (auto v = to_u32(p)) out.push_back(*v);
    return out;
  };
  auto a = numbers(current), b = numbers(latest);
  // With "1.2" against "1.2.1" the first two positions tie and the third compares 0 with 1, so the
  // latest is newer.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    std::uint32_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return y > x;
  }
  return false;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool identifier_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// pre holds views into the parsed text, so a SemVer is valid only as long as that text.
struct SemVer {
  std::uint64_t core[3]{};
  std::vector<std::string_view> pre;  // empty: a release
};

std::optional<SemVer> parse_semver(std::string_view s) {
  // Build metadata is cut off before the hyphen search because it may hold hyphens itself:
  // "1.2.3+a-b" is a release, not a pre-release "b". It is checked but not stored, so it has no
  // effect on the ranking.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    for (auto id : split(s.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    s = s.substr(0, plus);
  }
  SemVer v;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = split(s.substr(dash + 1), '.');
    // Numeric identifiers with a leading zero are refused; compare relies on this when it ranks
    // them by length.
    for (auto id : v.pre)
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id.front() == '0')) return std::nullopt;
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    auto p = core[i];
    if (!all_digits(p) || (p.size() > 1 && p.front() == '0')) return std::nullopt;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v.core[i]);
    // The part is known to be digits, so only a value beyond 64 bits fails here.
    if (ec != std::errc()) return std::nullopt;
  }
  return v;
}

// <0, 0, >0 as a ranks below, equal to, above b.
int compare(const SemVer& a, const SemVer& b) {
  for (int i = 0; i < 3; ++i)
    if (a.core[i] != b.core[i]) return a.core[i] < b.core[i] ? -1 : 1;
  // With equal cores, a release outranks a pre-release: 1.0.0 is above 1.0.0-rc, and two releases
  // tie.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    auto x = a.pre[i], y = b.pre[i];
    bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      // Without leading zeros the longer number is the larger, so "10" beats "9" by length, and
      // equal lengths compare as text. No conversion is needed, so identifiers of any length work.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers tie, so the longer list ranks higher: rc.1 is above rc.
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

}  // namespace

bool is_newer_version(std::string_view current, std::string_view latest) {
  auto c = drop_v(current), l = drop_v(latest);
  auto a = parse_semver(c), b = parse_semver(l);
  // The latest version is the first argument, so a positive result means newer; equal versions
  // give false.
  if (a && b) return compare(*b, *a) > 0;
  return newer_by_numbers(c, l);
}

// The arguments are taken by value, so the coroutine's frame still owns them after the wait for
// the reply.
rt::Task<shell::Result<UpdateCheckResult>> check_for_updates(std::shared_ptr<net::HttpClient> client,
                                                             std::string cdn_base, std::string current_version) {
  log::info("[CustomUpdater] Checking for updates... Current version: " + current_version);
  net::Request req;
  req.url = cdn_base + "/latest.json";
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(30);
  req.accept_compressed = true;
  req.max_body = kLatestMaxBytes;
  auto reply = co_await client->send(std::move(req));
  if (!reply.ok()) {
    std::string text = "Failed to fetch update info: " + reply.error().message;
    // Only a certificate failure carries the extra kind; other transport errors are told apart by
    // their text alone.
    if (reply.error().kind == net::ErrorKind::certificate)
      co_return shell::Err(std::move(text), std::string(kCertificateUntrusted));
    co_return shell::Err(std::move(text));
  }
  const auto& res = reply.value();
  if (res.status < 200 || res.status > 299)
    co_return shell::Err("Update check failed with status: " + net::status_text(res.status));
  auto manifest = json::read<UpdateManifest>(res.body);
  if (!manifest) co_return shell::Err("Failed to parse update info: " + manifest.error().display());
  log::info("[CustomUpdater] Latest version available: " + manifest->version);
  // The platform is looked up before the versions are compared, so a manifest without this
  // platform's entry is an error even when the launcher is up to date.
  auto platform = manifest->platforms.find(kPlatformKey);
  if (platform == manifest->platforms.end())
    co_return shell::Err(std::string("No update available for platform: ") + kPlatformKey);

  UpdateCheckResult result;
  result.available = is_newer_version(current_version, manifest->version);
  result.current_version = current_version;
  result.latest_version = manifest->version;
  // update_info is filled only when an update is available; otherwise it keeps its default value.
  if (result.available)
    result.update_info = UpdateInfo{manifest->version, manifest->notes, platform->second.signature,
                                    platform->second.url, manifest->pub_date};
  co_return result;
}

rt::Task<void> prepare_update(overlay::OverlayRegistry& overlays, monitor::ProcessMonitor* game_monitor,
                              shell::Shell& app) {
  log::info("[CustomUpdater] Preparing for update - closing sub-processes...");
  log::info("[CustomUpdater] Closing overlay windows...");
  // The registry writes its own warning for each window that refused.
  (void)co_await overlay::close_all_overlay_windows(overlays);
  log::info("[CustomUpdater] Stopping process monitoring...");
  // Monitoring is stopped only after the overlay closing has finished, and the pages are told
  // after both. The one-second wait follows the event, so pages get that time before the caller
  // goes on.
  if (game_monitor) co_await monitor::clear_monitoring_flag(*game_monitor);
  (void)app.emit("updater-preparing", "null");
  co_await rt::sleep_for(std::chrono::seconds(1));
  log::info("[CustomUpdater] Sub-processes cleanup completed");
}

}  // namespace vyr::updater
