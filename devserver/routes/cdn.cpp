// The CDN: the build manifest, the game files streamed from disk, the update
// manifest and the changelog. None of these need a sign-in.
#include <algorithm>
#include <cctype>
#include <string>

#include "core/router.hpp"
#include "core/state.hpp"

namespace vyr::devserver {

namespace {

// One "bytes=first-last", "bytes=first-" or "bytes=-suffix" range, as the
// inclusive first and last byte; nullopt when it cannot be satisfied. Lists
// of ranges are not served (the launcher asks for one).
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view v, std::uint64_t size) {
  if (!v.starts_with("bytes=") || size == 0) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos || v.find(',') != std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view t) -> std::optional<std::uint64_t> {
    if (t.empty() || t.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char ch : t) {
      if (ch < '0' || ch > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return n;
  };
  std::string_view a = v.substr(0, dash), b = v.substr(dash + 1);
  if (a.empty()) {
    auto suffix = number(b);
    if (!suffix || *suffix == 0) return std::nullopt;
    return std::pair{size - std::min(*suffix, size), size - 1};
  }
  auto first = number(a);
  if (!first || *first >= size) return std::nullopt;
  std::uint64_t last = size - 1;
  if (!b.empty()) {
    auto l = number(b);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, size - 1);
  }
  return std::pair{*first, last};
}

// Whether an Accept-Encoding value takes gzip: "gzip" or "*" in its list,
// without q=0.
bool accepts_gzip(std::string_view v) {
  while (!v.empty()) {
    auto comma = v.find(',');
    std::string_view item = v.substr(0, comma);
    v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
    auto semi = item.find(';');
    std::string_view coding = item.substr(0, semi), params = semi == std::string_view::npos ? "" : item.substr(semi);
    while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    std::string lower(coding);
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string p(params);
    p.erase(std::remove(p.begin(), p.end(), ' '), p.end());
    const bool refused = p.find("q=0") != std::string::npos && p.find("q=0.") == std::string::npos;
    if ((lower == "gzip" || lower == "*") && !refused) return true;
  }
  return false;
}

// One of the CDN's JSON documents, gzip-encoded when that is switched on
// and the client takes it.
Reply document(Context& c, std::string text) {
  Reply r = Reply::json_text(200, std::move(text));
  r.headers.emplace_back("Cache-Control", "no-cache");
  if (c.state().cdn.gzip_documents()) {
    r.headers.emplace_back("Vary", "Accept-Encoding");
    auto accept = c.request().find(boost::beast::http::field::accept_encoding);
    if (accept != c.request().end() && accepts_gzip(sv(accept->value()))) {
      r.body = gzip_bytes(r.body);
      r.headers.emplace_back("Content-Encoding", "gzip");
    }
  }
  return r;
}

}  // namespace

VYR_DEVSERVER_ROUTES(cdn_routes) {
  routes.get("/manifest.json", [](Context& c) { return document(c, c.state().cdn.manifest_json(c.base_url())); });

  routes.get("/files/{*path}", [](Context& c) {
    // Only files listed in the manifest are served, so no request path can
    // reach outside the build folder.
    Cdn& cdn = c.state().cdn;
    auto f = cdn.file(c.param("path"));
    if (!f) return Reply::error(404, "Not Found");
    Reply r;
    r.content_type = "application/octet-stream";
    r.file = f->disk_path;
    r.headers.emplace_back("Accept-Ranges", cdn.ranges_refused() ? "none" : "bytes");
    const std::uint64_t size = f->info.size;
    auto range = c.request().find(boost::beast::http::field::range);
    if (range != c.request().end() && !cdn.ranges_refused()) {
      auto wanted = parse_range(sv(range->value()), size);
      if (!wanted) {
        Reply bad = Reply::text(416, "");
        bad.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return bad;
      }
      r.status = 206;
      r.file_offset = wanted->first;
      r.file_length = wanted->second - wanted->first + 1;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(wanted->first) + "-" +
                                                  std::to_string(wanted->second) + "/" + std::to_string(size));
      cdn.count_served(c.path(), *r.file_length, true);
      return r;
    }
    cdn.count_served(c.path(), size, false);
    return r;
  });

  // {"ranges": false} makes the file route answer as a server without
  // range support; {"gzip": true} gzip-encodes the JSON documents for a
  // client that accepts gzip. The answer holds the knobs and what was served.
  routes.get("/__control/cdn", [](Context& c) { return Reply::json(200, c.state().cdn.served_json()); });
  routes.post("/__control/cdn", [](Context& c) {
    auto body = c.json_body();
    if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
    for (const auto& [k, v] : body->as_object()) {
      if (k == "ranges" && v.is_bool()) {
        c.state().cdn.set_ranges_refused(!v.as_bool());
      } else if (k == "gzip" && v.is_bool()) {
        c.state().cdn.set_gzip_documents(v.as_bool());
      } else if (k == "reset_served" && v.is_bool()) {
        if (v.as_bool()) c.state().cdn.reset_served();
      } else {
        return Reply::error(400, "unknown or mistyped key \"" + k + "\"");
      }
    }
    return Reply::json(200, c.state().cdn.served_json());
  });

  routes.get("/latest.json", [](Context& c) { return document(c, c.state().cdn.latest()); });
  routes.get("/changelog.json", [](Context& c) { return document(c, c.state().cdn.changelog()); });
}

}  // namespace vyr::devserver
