// The CDN: the build manifest, the game files streamed from disk, the update
// manifest and the changelog. None of these need a sign-in.
#include "core/router.hpp"
#include "core/state.hpp"

namespace vyr::devserver {

VYR_DEVSERVER_ROUTES(cdn_routes) {
  routes.get("/manifest.json", [](Context& c) {
    Reply r = Reply::json_text(200, c.state().cdn.manifest_json(c.base_url()));
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
  });

  routes.get("/files/{*path}", [](Context& c) {
    // Only files listed in the manifest are served, so no request path can
    // reach outside the build folder.
    auto f = c.state().cdn.file(c.param("path"));
    if (!f) return Reply::error(404, "Not Found");
    Reply r;
    r.content_type = "application/octet-stream";
    r.file = f->disk_path;
    return r;
  });

  routes.get("/latest.json", [](Context& c) {
    Reply r = Reply::json_text(200, c.state().cdn.latest());
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
  });

  routes.get("/changelog.json", [](Context& c) {
    Reply r = Reply::json_text(200, c.state().cdn.changelog());
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
  });
}

}  // namespace vyr::devserver
