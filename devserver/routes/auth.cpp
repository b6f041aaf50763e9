// Sign-in, token refresh and registration.
#include "core/router.hpp"
#include "core/state.hpp"

namespace vyr::devserver {

namespace {

// The string members `keys` of a JSON object body, or none when the body is
// not such an object.
std::optional<std::vector<std::string>> string_fields(const Context& c, std::initializer_list<const char*> keys) {
  auto body = c.json_body();
  if (!body || !body->is_object()) return std::nullopt;
  // Values land in the order of `keys`, and the callers read them by position: for {"username",
  // "password"} index 0 is the name and index 1 the password. Reordering a key list means changing
  // the indexes with it.
  std::vector<std::string> out;
  for (const char* k : keys) {
    const json::Value* v = body->find(k);
    // One missing or non-string member discards the whole result, so a caller never sees a partly
    // filled vector. A JSON null counts as missing; an empty string passes and is left to the
    // account code.
    if (!v || !v->is_string()) return std::nullopt;
    out.push_back(v->as_string());
  }
  return out;
}

// An account without a tag gives null, so the "battle_tag" key is present in the replies either
// way.
json::Value tag_value(const Account& a) { return a.battle_tag ? json::Value(*a.battle_tag) : json::Value(nullptr); }

}  // namespace

VYR_DEVSERVER_ROUTES(auth_routes) {
  routes.post("/api/auth/login", [](Context& c) {
    auto f = string_fields(c, {"username", "password"});
    if (!f) return Reply::error(400, "Invalid request body");
    auto acc = c.state().accounts.verify((*f)[0], (*f)[1]);
    // One answer for every failed check, so the client is not told whether the name or the
    // password was wrong.
    if (!acc) return Reply::error(401, "Invalid username or password");
    return Reply::json(200, json::Value::object({{"success", true},
                                                 {"message", "Login successful"},
                                                 {"data", json::Value::object({
                                                              {"account_id", acc->id},
                                                              {"username", acc->username},
                                                              {"token", c.state().tokens.issue(*acc)},
                                                              {"battle_tag", tag_value(*acc)},
                                                          })}}));
  });

  routes.post("/api/auth/refresh", [](Context& c) {
    auto f = string_fields(c, {"token"});
    if (!f) return Reply::error(400, "Invalid request body");
    auto claims = c.state().tokens.verify((*f)[0]);
    std::optional<Account> acc;
    // Only the id is taken from the old token. The account is read afresh, so the name, email and
    // tag in the reply are the current ones, and a valid token whose account is gone ends in the
    // same 401 as a bad token.
    if (claims) acc = c.state().accounts.find_by_id(claims->sub);
    if (!acc) return Reply::error(401, "Invalid or expired token");
    // The user id travels as decimal text.
    json::Value user = json::Value::object({{"id", std::to_string(acc->id)},
                                            {"username", acc->username},
                                            {"email", acc->email},
                                            {"battle_tag", tag_value(*acc)}});
    return Reply::json(200, json::Value::object({{"success", true},
                                                 {"message", "Token refreshed"},
                                                 {"data", json::Value::object({{"token", c.state().tokens.issue(*acc)},
                                                                               {"user", std::move(user)}})}}));
  });

  routes.post("/api/auth/register", [](Context& c) {
    auto f = string_fields(c, {"username", "email", "password"});
    if (!f) return Reply::error(400, "Invalid input data");
    // Only these three fields come from the body. The tag, role and id keep their defaults, so a
    // registering client cannot pick them; POST /__control/accounts can.
    NewAccount n;
    n.username = (*f)[0];
    n.email = (*f)[1];
    n.password = (*f)[2];
    Account acc;
    // `acc` is read only after the `none` case; both other cases return before it is used.
    switch (c.state().accounts.add(std::move(n), &acc)) {
      case Accounts::AddError::invalid: return Reply::error(400, "Invalid input data");
      case Accounts::AddError::exists: return Reply::error(409, "Username already exists");
      case Accounts::AddError::none: break;
    }
    // The reply already carries a token, so a new account needs no separate login.
    return Reply::json(201, json::Value::object({{"success", true},
                                                 {"message", "Account created"},
                                                 {"data", json::Value::object({
                                                              {"account_id", acc.id},
                                                              {"username", acc.username},
                                                              {"email", acc.email},
                                                              {"token", c.state().tokens.issue(acc)},
                                                              {"battle_tag", tag_value(acc)},
                                                          })}}));
  });
}

}  // namespace vyr::devserver
