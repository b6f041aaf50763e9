// Test control over loopback: fault knobs, counters, the request log, token
// lifetimes, accounts and the CDN documents. Requests to these paths are not
// counted, logged or faulted themselves.
#include "core/router.hpp"
#include "core/state.hpp"

namespace vyr::devserver {

namespace {

// The account as the control routes show it: the id is a number, a missing tag is null, and the
// password is left out.
json::Value account_json(const Account& a) {
  return json::Value::object({{"id", a.id},
                              {"username", a.username},
                              {"email", a.email},
                              {"battle_tag", a.battle_tag ? json::Value(*a.battle_tag) : json::Value()},
                              {"role", a.role}});
}

json::Value faults_json(const State& s) {
  json::Value out = json::Value::array();
  for (const Fault& f : s.faults.all()) out.push_back(f.to_json());
  return out;
}

// "iat" is null while no fixed issue time is set, the same form POST /__control/tokens takes to
// clear it.
json::Value tokens_json(const State& s) {
  auto iat = s.tokens.fixed_iat();
  return json::Value::object(
      {{"lifetime_seconds", s.tokens.lifetime_seconds()}, {"iat", iat ? json::Value(*iat) : json::Value()}});
}

// Absent and non-integer members both give nullopt. A caller that must tell them apart has to look
// for the key itself first, as the token route does.
std::optional<std::int64_t> int_field(const json::Value& body, const char* key) {
  const json::Value* v = body.find(key);
  if (!v || !v->is_integer()) return std::nullopt;
  // The JSON value keeps non-negative and negative integers apart, so each needs its own accessor:
  // 5 is read by as_uint, -5 by as_negint.
  return v->is_uint() ? static_cast<std::int64_t>(v->as_uint()) : v->as_negint();
}

}  // namespace

VYR_DEVSERVER_ROUTES(control_routes) {
  routes.get("/__control/state", [](Context& c) {
    State& s = c.state();
    // "accounts" and "build_files" are counts; the account list itself has its own route.
    return Reply::json(200, json::Value::object({{"port", s.port},
                                                 {"counters", s.counters.to_json()},
                                                 {"faults", faults_json(s)},
                                                 {"tokens", tokens_json(s)},
                                                 {"accounts", s.accounts.all().size()},
                                                 {"build_files", s.cdn.file_count()}}));
  });

  routes.get("/__control/counters", [](Context& c) { return Reply::json(200, c.state().counters.to_json()); });
  routes.post("/__control/counters/reset", [](Context& c) {
    c.state().counters.reset();
    return Reply::json(200, c.state().counters.to_json());
  });

  routes.get("/__control/requests", [](Context& c) { return Reply::json(200, c.state().log.to_json()); });
  routes.del("/__control/requests", [](Context& c) {
    c.state().log.clear();
    return Reply::json(200, json::Value::object({{"ok", true}}));
  });

  routes.get("/__control/faults", [](Context& c) { return Reply::json(200, faults_json(c.state())); });
  // One rule or a list of rules; a rule replaces the one for its path, a
  // rule with no knob set removes it.
  routes.post("/__control/faults", [](Context& c) {
    auto body = c.json_body();
    if (!body) return Reply::error(400, body.error().display());
    // Rules are gathered here and applied only after the whole body has parsed. In a list of three
    // with a bad second rule the answer is 400 and none of the three takes effect.
    std::vector<Fault> rules;
    // Parses one rule into `rules`, or hands back the text of its error. A list and a single rule
    // both go through it, so they are checked alike.
    auto take = [&](const json::Value& v) -> std::string {
      auto f = Fault::from_json(v);
      if (!f) return f.error().display();
      rules.push_back(*f);
      return "";
    };
    if (body->is_array()) {
      for (const auto& v : body->as_array()) {
        if (auto e = take(v); !e.empty()) return Reply::error(400, e);
      }
    } else if (auto e = take(*body); !e.empty()) {
      return Reply::error(400, e);
    }
    // Applied in list order, so of two rules for one path the later is set last. The reply then
    // shows the resulting set, not just the rules sent.
    for (auto& f : rules) c.state().faults.set(std::move(f));
    return Reply::json(200, faults_json(c.state()));
  });
  routes.del("/__control/faults", [](Context& c) {
    c.state().faults.clear();
    return Reply::json(200, json::Value::array());
  });

  // Clears the faults, counters, request log, served counts and both CDN switches. It does not
  // touch the token lifetime, the fixed iat, the accounts or the CDN documents, so a test that
  // changes those has to put them back itself.
  routes.post("/__control/reset", [](Context& c) {
    c.state().faults.clear();
    c.state().counters.reset();
    c.state().log.clear();
    c.state().cdn.set_ranges_refused(false);
    c.state().cdn.set_gzip_documents(false);
    c.state().cdn.reset_served();
    return Reply::json(200, json::Value::object({{"ok", true}}));
  });

  // {"lifetime_seconds": N, "iat": UNIX or null}
  routes.post("/__control/tokens", [](Context& c) {
    auto body = c.json_body();
    if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
    Tokens& t = c.state().tokens;
    // The key is looked for before its type is checked: without it the lifetime stays as it is,
    // while a value such as "60" in quotes is refused.
    if (body->contains("lifetime_seconds")) {
      auto n = int_field(*body, "lifetime_seconds");
      if (!n) return Reply::error(400, "lifetime_seconds must be an integer");
      t.set_lifetime(std::chrono::seconds(*n));
    }
    // Three cases apart from an error: no key keeps the present setting, null clears the fixed
    // time, and an integer sets it.
    if (const json::Value* iat = body->find("iat")) {
      if (iat->is_null()) {
        t.set_fixed_iat(std::nullopt);
      } else if (auto n = int_field(*body, "iat")) {
        t.set_fixed_iat(*n);
      } else {
        return Reply::error(400, "iat must be an integer or null");
      }
    }
    return Reply::json(200, tokens_json(c.state()));
  });

  // {"username": U, "iat": UNIX, "exp": UNIX}: a token with exactly these claims.
  routes.post("/__control/tokens/issue", [](Context& c) {
    auto body = c.json_body();
    if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
    const json::Value* name = body->find("username");
    if (!name || !name->is_string()) return Reply::error(400, "username must be a string");
    auto acc = c.state().accounts.find_by_name(name->as_string());
    if (!acc) return Reply::error(404, "no such account");
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Each claim has its own default: iat is the current time, and exp is iat plus the configured
    // lifetime. With iat 1000, a lifetime of 3600 and no exp, the token gets exp 4600. A past iat
    // alone can therefore yield an expired token. A value that is not an integer counts as absent.
    std::int64_t iat = int_field(*body, "iat").value_or(now);
    std::int64_t exp = int_field(*body, "exp").value_or(iat + c.state().tokens.lifetime_seconds());
    return Reply::json(200, json::Value::object({{"token", c.state().tokens.issue(*acc, iat, exp)}}));
  });

  routes.get("/__control/accounts", [](Context& c) {
    json::Value out = json::Value::array();
    for (const Account& a : c.state().accounts.all()) out.push_back(account_json(a));
    return Reply::json(200, out);
  });
  routes.post("/__control/accounts", [](Context& c) {
    auto body = c.json_body();
    if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
    NewAccount n;
    // A missing or non-string member becomes an empty string here; whether that is acceptable is
    // for accounts.add to decide, which answers `invalid` if not.
    auto text = [&](const char* k) {
      const json::Value* v = body->find(k);
      return v && v->is_string() ? v->as_string() : std::string();
    };
    n.username = text("username");
    n.email = text("email");
    n.password = text("password");
    if (const json::Value* bt = body->find("battle_tag"); bt && bt->is_string()) n.battle_tag = bt->as_string();
    n.role = text("role");
    // Only 1 to 4294967295 is taken, which keeps the cast to 32 bits exact. Any other id is
    // ignored rather than refused, and n.id keeps its default.
    if (auto id = int_field(*body, "id"); id && *id > 0 && *id <= UINT32_MAX) n.id = static_cast<std::uint32_t>(*id);
    Account acc;
    switch (c.state().accounts.add(std::move(n), &acc)) {
      case Accounts::AddError::invalid: return Reply::error(400, "invalid account");
      case Accounts::AddError::exists: return Reply::error(409, "account exists");
      case Accounts::AddError::none: break;
    }
    return Reply::json(201, account_json(acc));
  });

  routes.put("/__control/cdn/latest", [](Context& c) {
    // The raw body is handed on without being parsed here, so a test can also store a document
    // that is not valid JSON.
    c.state().cdn.set_latest(c.request().body());
    return Reply::json(200, json::Value::object({{"ok", true}}));
  });
  routes.put("/__control/cdn/changelog", [](Context& c) {
    c.state().cdn.set_changelog(c.request().body());
    return Reply::json(200, json::Value::object({{"ok", true}}));
  });

  // A WebSocket peer for client tests: echoes every text frame; the frame
  // "close" makes the server close the connection.
  routes.ws("/__control/ws/echo", [](std::shared_ptr<WsConnection> ws) {
    // The callback belongs to the connection, so it holds only a weak pointer: a shared one would
    // make the connection keep itself alive.
    std::weak_ptr<WsConnection> weak = ws;
    ws->on_text([weak](std::string frame) {
      auto self = weak.lock();
      if (!self) return;
      // The match is exact and the frame is not echoed; "close" with a trailing space or in
      // capitals comes back as ordinary text.
      if (frame == "close") return self->close();
      self->send(std::move(frame));
    });
  });
}

}  // namespace vyr::devserver
