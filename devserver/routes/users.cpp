// Users: the signed-in account's own profile (with its status) and the user
// search behind adding friends.
#include "core/router.hpp"
#include "core/social_state.hpp"
#include "core/state.hpp"

#include <algorithm>

namespace vyr::devserver {

namespace {

std::string lower(std::string s) {
  // Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 letters pass
  // through intact and match only in the same case.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// An absent value becomes JSON null, so the key is still present in the reply.
json::Value opt(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

constexpr std::size_t kMaxHits = 20;

}  // namespace

VYR_DEVSERVER_ROUTES(users_routes) {
  routes.get("/api/users/profile", [](Context& c) {
    const Account me = c.account();
    Presence p = social_state().with([&](SocialData& d, std::vector<Event>&) { return d.presence_of(me.id); });
    return Reply::json(200, json::Value::object({{"success", true},
                                                 {"data", json::Value::object({
                                                              {"account_id", me.id},
                                                              {"username", me.username},
                                                              {"email", me.email},
                                                              {"battle_tag", opt(me.battle_tag)},
                                                              {"status", p.status},
                                                              {"status_message", opt(p.status_message)},
                                                              {"last_seen", opt(p.last_seen)},
                                                          })}}));
  });

  // A bare array of hits: every other account whose name or battle tag
  // holds the query (letter case ignored), by name, at most 20. An empty
  // query finds nobody.
  routes.get("/api/users/search", [](Context& c) {
    const Account me = c.account();
    auto q = c.query_param("q");
    if (!q) return Reply::error(400, "Missing query");
    json::Value hits = json::Value::array();
    // Needed because find reports an empty key at position 0, which would make every account a
    // hit.
    if (q->empty()) return Reply::json(200, hits);
    const std::string key = lower(*q);
    // A local copy, so sorting it doesn't reorder the account store.
    auto all = c.state().accounts.all();
    // Sorted before the cut at kMaxHits, so a broad query returns the first 20 matches by name
    // rather than an arbitrary 20.
    std::sort(all.begin(), all.end(),
              [](const Account& a, const Account& b) { return lower(a.username) < lower(b.username); });
    std::size_t n = 0;
    for (const Account& a : all) {
      if (a.id == me.id) continue;
      // The battle tag is optional and is tested before it is read; an account without one can
      // match by name only.
      const bool match = lower(a.username).find(key) != std::string::npos ||
                         (a.battle_tag && lower(*a.battle_tag).find(key) != std::string::npos);
      if (!match) continue;
      // Asked only for accounts that match. The block lookup uses the pair (me, other), so
      // is_blocked doesn't reveal a block stored the other way round.
      auto [is_friend, is_blocked] = social_state().with([&](SocialData& d, std::vector<Event>&) {
        return std::pair{d.are_friends(me.id, a.id), d.blocks.count({me.id, a.id}) != 0};
      });
      hits.push_back(json::Value::object({{"username", a.username},
                                          {"battle_tag", opt(a.battle_tag)},
                                          {"is_friend", is_friend},
                                          {"is_blocked", is_blocked}}));
      // n counts hits, not accounts looked at, so skipped accounts don't shorten the list.
      if (++n == kMaxHits) break;
    }
    return Reply::json(200, hits);
  });
}

}  // namespace vyr::devserver
