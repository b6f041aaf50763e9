// The administration backend: builds, changelog entries, users and the CDN
// helpers the administration panel calls, and the backend's /health.
// Every /api/admin/ route answers only an active account whose role is
// "admin" (403 for any other signed-in account); the audit fields
// (created_by, deployed_by) come from that account, never from a body.
#include <ctime>
#include <map>
#include <mutex>

#include "core/router.hpp"
#include "core/state.hpp"
#include "json/datetime.hpp"

namespace vyr::devserver {

namespace {

// Answers the administration panel from builds and changelog entries kept in this process's memory
// and from the accounts and CDN content held in State. A request passes admin_only first;
// with_build and with_entry then add the store's lock and the lookup of the id, and run the
// handler while that lock is held. Publishing an entry just marks it, and the generate route
// copies the marked entries into the CDN's changelog.json. Replies that carry data share one
// shape, with success set to true and the payload under data.
json::Value ok(json::Value data) { return json::Value::object({{"success", true}, {"data", std::move(data)}}); }

Reply ok_reply(json::Value data, unsigned status = 200) { return Reply::json(status, ok(std::move(data))); }

// Both parts count: a deactivated account loses its rights even while its role is still "admin".
bool is_admin(const Account& a) { return a.is_active && a.role == "admin"; }

std::string rfc3339(std::int64_t unix_seconds) {
  return json::format_rfc3339(json::DateTime::from_unix_millis(unix_seconds * 1000));
}

std::string now_text() { return rfc3339(static_cast<std::int64_t>(std::time(nullptr))); }

// The admin gate in front of every handler of this group.
Handler admin_only(Handler h) {
  // The check runs on each request, not when the route is added, so it works with the account as
  // the context gives it at that moment.
  return [h = std::move(h)](Context& c) {
    if (!is_admin(c.account())) return Reply::error(403, "Administrator rights required");
    return h(c);
  };
}

// A missing key and a value of another type both give nullopt, so callers cannot tell them apart.
// An empty string is a valid result and needs its own check where it matters.
std::optional<std::string> text_field(const json::Value& body, const char* key) {
  const json::Value* v = body.find(key);
  if (v && v->is_string()) return v->as_string().str();
  return std::nullopt;
}

// ---- builds ------------------------------------------------------------------

struct Builds {
  // Guards the three members below. by_id and order must hold the same ids, so both change under
  // one lock.
  std::mutex mu;
  std::map<std::string, json::Value> by_id;  // build id -> Build object
  // Needed because the map sorts ids as text, which puts "build-10" before "build-2".
  std::vector<std::string> order;            // ids in creation order
  // Only ever counts up, so the id of a deleted build is not given out again during this run.
  std::uint64_t next = 1;
};

Builds& builds() {
  // Made on first use and shared by all requests of the process. It is not part of State and
  // starts empty after a restart.
  static Builds b;
  return b;
}

// file_count and total_size follow the manifest when the body has one.
void take_manifest_fields(json::Value& build, const json::Value& body) {
  if (const json::Value* m = body.find("manifest_data")) build.as_object()["manifest_data"] = *m;
  // Both numbers are read from the top level of the body, not worked out from manifest_data. A
  // value that is missing or not an unsigned integer leaves the stored one as it was.
  for (const char* k : {"file_count", "total_size"})
    if (const json::Value* v = body.find(k); v && v->is_uint()) build.as_object()[k] = *v;
}

// ---- changelog -----------------------------------------------------------------

struct Changelog {
  // Guards by_id and next. Numeric keys already sort in creation order, so no separate order list
  // is kept as for builds.
  std::mutex mu;
  std::map<std::uint64_t, json::Value> by_id;
  std::uint64_t next = 1;
};

Changelog& changelog() {
  static Changelog c;
  return c;
}

// Returns the error text, or nullopt when the entry is complete. Fields are written as they are
// checked, so a failure can leave entry half changed; callers pass a new object or a copy, not the
// stored entry. Keys not named here, such as id or published, are ignored.
std::optional<std::string> read_entry(const json::Value& body, json::Value& entry) {
  if (!body.is_object()) return "expected a JSON object";
  for (const char* k : {"version", "title", "description", "type", "priority"}) {
    std::optional<std::string> v = text_field(body, k);
    if (!v) return std::string(k) + " must be a text";
    entry.as_object()[k] = *v;
  }
  const json::Value* changes = body.find("changes");
  if (!changes || !changes->is_array()) return "changes must be an array";
  entry.as_object()["changes"] = *changes;
  return std::nullopt;
}

// ---- users ---------------------------------------------------------------------

json::Value user_json(const Account& a) {
  // Picks the fields by hand, so nothing else in Account reaches the panel. An account without a
  // role shows as "player", and last_login is always null.
  return json::Value::object({{"id", a.id},
                              {"username", a.username},
                              {"email", a.email},
                              {"role", a.role.empty() ? std::string("player") : a.role},
                              {"is_active", a.is_active},
                              {"created_at", rfc3339(a.created_at)},
                              {"last_login", nullptr}});
}

// "player" is missing on purpose of the check: user_json may show it, but creating or updating a
// user with that role is refused.
bool known_role(const std::string& r) { return r == "developer" || r == "gm" || r == "admin"; }

std::optional<std::uint32_t> id_param(const Context& c) {
  const std::string s = c.param("id");
  // Nine digits reach at most 999999999, which fits in 32 bits, while ten could exceed 4294967295.
  // With the digits checked first, stoul below has nothing to throw on.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(s));
}

}  // namespace

VYR_DEVSERVER_ROUTES(admin_routes) {
  // Not wrapped in admin_only, so it answers without looking at an account.
  routes.get("/health", [](Context&) {
    return Reply::json(200, json::Value::object({{"status", "ok"}, {"version", "devserver"}}));
  });

  routes.get("/api/admin/users/profile", admin_only([](Context& c) {
               json::Value u = user_json(c.account());
               // Can be a constant, because admin_only has already turned everyone else away.
               u.as_object()["is_admin"] = true;
               return ok_reply(std::move(u));
             }));

  // Builds.
  routes.get("/api/admin/builds", admin_only([](Context&) {
               Builds& b = builds();
               std::lock_guard lock(b.mu);
               json::Value::Array out;
               // at() throws for an id missing from the map, which is why deleting a build must
               // also clear its entry in order.
               for (const auto& id : b.order) out.push_back(b.by_id.at(id));
               return ok_reply(json::Value(std::move(out)));
             }));
  routes.post("/api/admin/builds", admin_only([](Context& c) {
                auto body = c.json_body();
                if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
                std::optional<std::string> version = text_field(*body, "version");
                if (!version || version->empty()) return Reply::error(400, "version must be a text");
                json::Value build = json::Value::object();
                for (const char* k : {"description", "source_path", "cdn_base_url"}) {
                  std::optional<std::string> v = text_field(*body, k);
                  // Optional texts that are missing or of another type are stored as empty
                  // strings, so the keys exist in every new build.
                  build.as_object()[k] = v ? *v : std::string();
                }
                build.as_object()["version"] = *version;
                build.as_object()["status"] = "ready";
                // The zeros go in before take_manifest_fields, which may replace them with numbers
                // from the body. In the other order they would wipe those out.
                build.as_object()["file_count"] = 0;
                build.as_object()["total_size"] = 0;
                take_manifest_fields(build, *body);
                build.as_object()["created_by"] = c.account().username;
                build.as_object()["deployed_by"] = nullptr;
                build.as_object()["created_at"] = now_text();
                Builds& b = builds();
                // The object is prepared without the lock; just taking the number and storing the
                // build need it.
                std::lock_guard lock(b.mu);
                const std::string id = "build-" + std::to_string(b.next++);
                build.as_object()["id"] = id;
                b.by_id[id] = build;
                b.order.push_back(id);
                return ok_reply(build, 201);
              }));
  auto with_build = [](std::function<Reply(Context&, json::Value&)> fn) {
    return admin_only([fn = std::move(fn)](Context& c) {
      Builds& b = builds();
      // Held until fn returns, which keeps the reference to the build valid. The mutex is not
      // recursive, so fn must not lock it again or it would wait for itself.
      std::lock_guard lock(b.mu);
      auto it = b.by_id.find(c.param("id"));
      if (it == b.by_id.end()) return Reply::error(404, "Build not found");
      return fn(c, it->second);
    });
  };
  routes.get("/api/admin/builds/{id}", with_build([](Context&, json::Value& build) { return ok_reply(build); }));
  routes.get("/api/admin/builds/{id}/status", with_build([](Context&, json::Value& build) {
               // Both keys are set when a build is created and no route removes them, so find()
               // can be dereferenced here.
               return ok_reply(json::Value::object({{"id", *build.find("id")}, {"status", *build.find("status")}}));
             }));
  routes.put("/api/admin/builds/{id}", with_build([](Context& c, json::Value& build) {
               auto body = c.json_body();
               if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
               // A partial update: a key that is absent or not a text keeps its stored value.
               for (const char* k : {"version", "description", "source_path", "cdn_base_url"})
                 if (std::optional<std::string> v = text_field(*body, k)) build.as_object()[k] = *v;
               take_manifest_fields(build, *body);
               return ok_reply(build);
             }));
  routes.put("/api/admin/builds/{id}/manifest", with_build([](Context& c, json::Value& build) {
               auto body = c.json_body();
               // Checked here because take_manifest_fields silently passes over a missing
               // manifest, which would make this route report success without storing one.
               if (!body || !body->is_object() || !body->find("manifest_data"))
                 return Reply::error(400, "manifest_data is required");
               take_manifest_fields(build, *body);
               return ok_reply(build);
             }));
  routes.put("/api/admin/builds/{id}/status", with_build([](Context& c, json::Value& build) {
               auto body = c.json_body();
               // An unreadable body, one that is not an object and one without a text status all
               // end as nullopt and share the 400 below. Any text is accepted as the status.
               std::optional<std::string> status = body && body->is_object() ? text_field(*body, "status")
                                                                             : std::nullopt;
               if (!status) return Reply::error(400, "status must be a text");
               build.as_object()["status"] = *status;
               // Who deployed is the signed-in administrator, whatever the body says.
               if (*status == "deployed") build.as_object()["deployed_by"] = c.account().username;
               return ok_reply(build);
             }));
  routes.del("/api/admin/builds/{id}", admin_only([](Context& c) {
               // Uses admin_only and its own lock instead of with_build, because it needs both
               // containers and not just the one build.
               Builds& b = builds();
               std::lock_guard lock(b.mu);
               if (!b.by_id.erase(c.param("id"))) return Reply::error(404, "Build not found");
               std::erase(b.order, c.param("id"));
               return Reply::json(200, json::Value::object({{"success", true}, {"message", "Build deleted"}}));
             }));

  // CDN helpers.
  routes.get("/api/admin/cdn/ftp-credentials", admin_only([](Context& c) {
               // The text comes from --ftp-credentials and is empty when that option was not
               // given.
               if (c.state().ftp_credentials_json.empty()) return Reply::error(404, "No FTP server configured");
               auto v = json::parse(c.state().ftp_credentials_json);
               return ok_reply(v ? *v : json::Value());
             }));
  routes.get("/api/admin/cdn/files/{*path}", admin_only([](Context& c) {
               const std::string path = c.param("path");
               std::string content;
               // Just these two names are answered, with the content the CDN holds in memory; no
               // path from the request is opened on disk.
               if (path == "manifest.json") content = c.state().cdn.manifest_json(c.base_url());
               else if (path == "changelog.json") content = c.state().cdn.changelog();
               else return Reply::error(404, "File not found");
               // Must be read before content is moved into the reply, since the moved-from string
               // no longer has a known length. It counts bytes, not characters.
               const std::uint64_t size = content.size();
               return ok_reply(json::Value::object({{"content", std::move(content)}, {"size", size}}));
             }));
  routes.post("/api/admin/cdn/purge", admin_only([](Context&) {
                // The reply is fixed and no state is touched.
                return Reply::json(200, json::Value::object({{"success", true}, {"message", "Cache purged"}}));
              }));
  routes.post("/api/admin/cdn/purge/{*path}", admin_only([](Context& c) {
                return Reply::json(200, json::Value::object(
                                            {{"success", true}, {"message", "Cache purged for " + c.param("path")}}));
              }));

  // Changelog entries.
  routes.get("/api/admin/changelog", admin_only([](Context&) {
               Changelog& cl = changelog();
               std::lock_guard lock(cl.mu);
               json::Value::Array out;
               for (const auto& [id, e] : cl.by_id) out.push_back(e);
               return ok_reply(json::Value(std::move(out)));
             }));
  routes.post("/api/admin/changelog", admin_only([](Context& c) {
                auto body = c.json_body();
                json::Value entry = json::Value::object();
                if (!body) return Reply::error(400, "expected a JSON object");
                if (auto bad = read_entry(*body, entry)) return Reply::error(400, *bad);
                Changelog& cl = changelog();
                std::lock_guard lock(cl.mu);
                const std::uint64_t id = cl.next++;
                // Set after read_entry has passed, so a refused body uses up no id. New entries
                // start unpublished and stay out of changelog.json until publish and generate have
                // both run.
                entry.as_object()["id"] = id;
                entry.as_object()["published"] = false;
                entry.as_object()["created_by"] = c.account().username;
                cl.by_id[id] = entry;
                return ok_reply(entry, 201);
              }));
  auto with_entry = [](std::function<Reply(Context&, Changelog&, std::uint64_t)> fn) {
    return admin_only([fn = std::move(fn)](Context& c) {
      Changelog& cl = changelog();
      std::lock_guard lock(cl.mu);
      const std::string s = c.param("id");
      // The order of the tests matters: stoull runs only on 1 to 18 digits, at most
      // 999999999999999999, which fits in 64 bits. Leading zeros are accepted, so "007" finds
      // entry 7.
      if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos ||
          !cl.by_id.count(std::stoull(s)))
        return Reply::error(404, "Changelog entry not found");
      // Passes the id and the store rather than the entry, so that the delete route can erase it.
      // The entry is known to exist, so by_id[id] in the handlers does not insert a new one. The
      // lock is still held, as in with_build.
      return fn(c, cl, std::stoull(s));
    });
  };
  routes.get("/api/admin/changelog/{id}",
             with_entry([](Context&, Changelog& cl, std::uint64_t id) { return ok_reply(cl.by_id[id]); }));
  routes.put("/api/admin/changelog/{id}", with_entry([](Context& c, Changelog& cl, std::uint64_t id) {
               auto body = c.json_body();
               // Works on a copy, so a body that fails halfway leaves the stored entry whole. The
               // copy also carries over id, published and created_by, which read_entry does not
               // write. Unlike the update of a build, this needs every field.
               json::Value entry = cl.by_id[id];
               if (!body) return Reply::error(400, "expected a JSON object");
               if (auto bad = read_entry(*body, entry)) return Reply::error(400, *bad);
               cl.by_id[id] = entry;
               return ok_reply(entry);
             }));
  routes.del("/api/admin/changelog/{id}", with_entry([](Context&, Changelog& cl, std::uint64_t id) {
               cl.by_id.erase(id);
               return Reply::json(200, json::Value::object({{"success", true}, {"message", "Entry deleted"}}));
             }));
  routes.post("/api/admin/changelog/{id}/publish", with_entry([](Context&, Changelog& cl, std::uint64_t id) {
                // Changes the mark alone; the CDN keeps serving its previous text until the
                // generate route is called.
                cl.by_id[id].as_object()["published"] = true;
                return ok_reply(cl.by_id[id]);
              }));
  routes.post("/api/admin/changelog/generate", admin_only([](Context& c) {
                json::Value::Array published;
                {
                  Changelog& cl = changelog();
                  // The inner scope releases the lock once the entries are copied, so writing the
                  // JSON and handing it to the CDN do not hold up other changelog requests.
                  std::lock_guard lock(cl.mu);
                  for (const auto& [id, e] : cl.by_id)
                    if (const json::Value* p = e.find("published"); p && p->is_bool() && p->as_bool())
                      published.push_back(e);
                }
                // Replaces the whole text, including the one set at start from --changelog or the
                // default. With nothing published it becomes an empty array.
                c.state().cdn.set_changelog(json::write_compact(json::Value(std::move(published))));
                return ok_reply(c.base_url() + "/changelog.json");
              }));

  // Users of the administration backend: the server's accounts.
  routes.get("/api/admin/users", admin_only([](Context& c) {
               json::Value::Array out;
               for (const Account& a : c.state().accounts.all()) out.push_back(user_json(a));
               return ok_reply(json::Value(std::move(out)));
             }));
  routes.get("/api/admin/users/{id}", admin_only([](Context& c) {
               auto id = id_param(c);
               // A malformed id skips the lookup and ends in the same 404 as an unknown one.
               auto a = id ? c.state().accounts.find_by_id(*id) : std::nullopt;
               if (!a) return Reply::error(404, "User not found");
               return ok_reply(user_json(*a));
             }));
  routes.post("/api/admin/users", admin_only([](Context& c) {
                auto body = c.json_body();
                if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
                NewAccount n;
                // Pairs each key with the field it fills, so the four required texts share one
                // check. The first one missing names itself in the error.
                for (auto [k, out] : {std::pair{"username", &n.username}, std::pair{"email", &n.email},
                                      std::pair{"password", &n.password}, std::pair{"role", &n.role}}) {
                  std::optional<std::string> v = text_field(*body, k);
                  if (!v) return Reply::error(400, std::string(k) + " must be a text");
                  *out = *v;
                }
                if (!known_role(n.role)) return Reply::error(400, "role must be developer, gm or admin");
                Account acc;
                // n is moved into add() and must not be used afterwards. The reply is built from
                // acc, which add() fills, because the new id is not known here.
                switch (c.state().accounts.add(std::move(n), &acc)) {
                  case Accounts::AddError::invalid: return Reply::error(400, "Invalid user");
                  case Accounts::AddError::exists: return Reply::error(409, "User name taken");
                  case Accounts::AddError::none: break;
                }
                return ok_reply(user_json(acc), 201);
              }));
  routes.put("/api/admin/users/{id}", admin_only([](Context& c) {
               auto body = c.json_body();
               if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
               std::optional<std::string> email = text_field(*body, "email");
               std::optional<std::string> role = text_field(*body, "role");
               const json::Value* active = body->find("is_active");
               // The fields are checked before update() runs, so a bad role or flag cannot leave
               // the account with just its email changed.
               if (role && !known_role(*role)) return Reply::error(400, "role must be developer, gm or admin");
               if (active && !active->is_bool()) return Reply::error(400, "is_active must be a boolean");
               // For an administrator with id 7, a PUT to 7 with role "gm" or is_active false gets
               // a 400, while one that changes the email alone goes through.
               auto id = id_param(c);
               if (!id) return Reply::error(404, "User not found");
               // An administrator cannot lock themselves out.
               if (*id == c.account().id && ((role && *role != "admin") || (active && !active->as_bool())))
                 return Reply::error(400, "You cannot remove your own administrator rights");
               const bool found = c.state().accounts.update(*id, [&](Account& a) {
                 if (email) a.email = *email;
                 if (role) a.role = *role;
                 if (active) a.is_active = active->as_bool();
               });
               if (!found) return Reply::error(404, "User not found");
               return ok_reply(user_json(*c.state().accounts.find_by_id(*id)));
             }));
  routes.del("/api/admin/users/{id}", admin_only([](Context& c) {
               auto id = id_param(c);
               // Compared before remove() is called, so the refusal comes while the account still
               // exists.
               if (id && *id == c.account().id) return Reply::error(400, "You cannot delete your own account");
               if (!id || !c.state().accounts.remove(*id)) return Reply::error(404, "User not found");
               return Reply::json(200, json::Value::object({{"success", true}, {"message", "User deleted"}}));
             }));
}

}  // namespace vyr::devserver
