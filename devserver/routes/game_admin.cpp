// The game server as the administration backend fronts it: the characters
// (online list and name search), the GM commands, the SOAP-like console and
// the CDN provider's API credentials. Like every /api/admin/ route these
// answer only an active "admin" account (403 for anyone else); who issued a
// command is that account, never a body field.
//
// Test control (loopback): GET /__control/game (characters, issued commands,
// console lines), PUT /__control/game/players (replace the characters),
// PUT /__control/cdn/api-credentials (set the provider's credentials).
#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>
#include <set>

#include "core/router.hpp"
#include "core/state.hpp"
#include "json/datetime.hpp"

namespace vyr::devserver {

namespace {

json::Value ok(json::Value data) { return json::Value::object({{"success", true}, {"data", std::move(data)}}); }

// Wraps a handler so that the account check runs before any of its code; a refused request never
// reaches the body parsing or the game lock.
Handler admin_only(Handler h) {
  return [h = std::move(h)](Context& c) {
    if (!(c.account().is_active && c.account().role == "admin"))
      return Reply::error(403, "Administrator rights required");
    return h(c);
  };
}

std::string now_text() {
  // std::time counts whole seconds, so the product is in milliseconds but its fraction of a second
  // is zero.
  return json::format_rfc3339(json::DateTime::from_unix_millis(static_cast<std::int64_t>(std::time(nullptr)) * 1000));
}

std::string lower(std::string s) {
  // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
  // values, which a plain char can hold for bytes above 127.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

struct Player {
  std::uint64_t guid = 0;
  std::string name;
  std::uint64_t cls = 1;  // class id 1..12
  std::uint64_t level = 1;
  bool online = false;
};

json::Value player_json(const Player& p) {
  return json::Value::object(
      {{"guid", p.guid}, {"name", p.name}, {"class", p.cls}, {"level", p.level}, {"online", p.online}});
}

// The whole game state behind one mutex. Routes lock mu first and then call find or run_command,
// which don't lock on their own.
struct Game {
  std::mutex mu;
  std::vector<Player> players;
  // Kept apart from the players, so a ban outlasts a replacement of the character list.
  std::set<std::string> banned;  // lower-case names
  // Only commands that succeeded are stored here, each with its id, issuer, time and result.
  json::Value::Array commands;   // issued GM commands, oldest first
  json::Value::Array console;    // console commands, oldest first
  json::Value api_credentials;   // null: none configured
  // Goes up only when a command succeeds, so the recorded ids run 1, 2, 3 without gaps.
  std::uint64_t next_command = 1;

  Game() {
    // A few demo characters, some of them online.
    const std::pair<const char*, std::array<std::uint64_t, 3>> seed[] = {
        {"Aldric", {1, 80, 1}}, {"Abigor", {4, 72, 1}},  {"Brynja", {5, 80, 0}}, {"Caelum", {8, 64, 1}},
        {"Dornak", {6, 80, 1}}, {"Elowen", {11, 58, 0}}, {"Fabian", {3, 12, 1}}, {"Grimsby", {9, 80, 0}},
    };
    // Each triple is class, level and online flag. Guids count up from 1001 in list order: Aldric
    // is 1001, class 1, level 80 and online; Grimsby is 1008 and offline.
    std::uint64_t guid = 1001;
    for (const auto& [name, v] : seed) players.push_back({guid++, name, v[0], v[1], v[2] != 0});
  }

  // Matches the full name in any letter case and returns the first hit, or null. The pointer goes
  // into the players vector, so it is valid only while the caller holds mu and the list isn't
  // replaced.
  Player* find(const std::string& name) {
    const std::string n = lower(name);
    for (Player& p : players)
      if (lower(p.name) == n) return &p;
    return nullptr;
  }
};

Game& game() {
  static Game g;
  return g;
}

// A text argument; `required` ones must be present and not blank.
std::optional<std::string> text_arg(const json::Value& args, const char* key, bool required, std::string& error) {
  // An empty result has two meanings, told apart by error: untouched if an optional argument is
  // absent or null, filled if the argument is unusable. Callers must therefore pass in an empty
  // error.
  const json::Value* v = args.find(key);
  if (!v || v->is_null()) {
    if (required) error = std::string(key) + " is required";
    return std::nullopt;
  }
  if (!v->is_string()) {
    error = std::string(key) + " must be a text";
    return std::nullopt;
  }
  // Only required texts are tested for blanks; an optional one may be empty. The value is returned
  // untrimmed, so " Aldric" keeps its space and won't match a character.
  if (required && v->as_string().find_first_not_of(" \t\r\n") == std::string::npos) {
    error = std::string(key) + " is required";
    return std::nullopt;
  }
  // The limit counts bytes, so text outside ASCII reaches it with fewer than 2000 characters.
  if (v->as_string().size() > 2000) {
    error = std::string(key) + " is too long";
    return std::nullopt;
  }
  return v->as_string();
}

// A positive whole number, sent as a number or as the text typed in a number field.
std::optional<std::uint64_t> count_arg(const json::Value& args, const char* key, std::string& error) {
  const json::Value* v = args.find(key);
  // Absent or null leaves error untouched; the caller decides whether that means a missing
  // argument or a default.
  if (!v || v->is_null()) return std::nullopt;
  std::optional<std::uint64_t> n;
  if (v->is_uint()) n = v->as_uint();
  else if (v->is_string()) {
    const std::string& s = v->as_string();
    // Nine digits at most keep std::stoull from overflowing, and the digit test keeps it from
    // throwing or accepting a sign. "007" gives 7, while "-3", "1.5" and "" leave n unset and end
    // in the error below.
    if (!s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos) n = std::stoull(s);
  }
  if (!n || *n == 0) {
    error = std::string(key) + " must be a positive whole number";
    return std::nullopt;
  }
  return n;
}

// Result of one command: the route turns any status but 200 into an error reply and otherwise
// stores the message in the command record.
struct Outcome {
  unsigned status = 200;
  std::string message;  // the result, or the error when status is not 200
};

// Runs one GM command on the game's state (the lock is held by the caller).
Outcome run_command(Game& g, const std::string& command, const json::Value& args) {
  // Shared by the argument readers below. Each failure returns at once, so a message from one
  // argument can't be mistaken for another's.
  std::string err;
  auto fail = [&](unsigned s, std::string m) { return Outcome{s, std::move(m)}; };
  if (command == "announce") {
    auto msg = text_arg(args, "message", true, err);
    if (!msg) return fail(400, err);
    return {200, "Announcement sent"};
  }
  // The name is checked before the arguments, so an unknown command is reported as such even if
  // playerName is missing too.
  const bool needs_target = command == "kick" || command == "ban" || command == "unban" || command == "send_mail" ||
                            command == "teleport" || command == "add_item";
  if (!needs_target) return fail(400, "Unknown GM command: " + command);
  auto name = text_arg(args, "playerName", true, err);
  if (!name) return fail(400, err);
  // Handled before the character lookup because it needs only the ban set: a banned name can be
  // released even after the character list was replaced without it. erase returns 0 if the name
  // wasn't banned, which gives the 404.
  if (command == "unban") {
    if (!g.banned.erase(lower(*name))) return fail(404, "Player is not banned: " + *name);
    return {200, *name + " unbanned"};
  }
  Player* p = g.find(*name);
  if (!p) return fail(404, "Player not found: " + *name);
  if (command == "kick") {
    // The reason is optional, so an empty result is an error only if err was filled: leaving it
    // out passes, sending the number 5 gives 400.
    if (!text_arg(args, "reason", false, err) && !err.empty()) return fail(400, err);
    if (!p->online) return fail(409, p->name + " is not online");
    p->online = false;
    return {200, p->name + " kicked"};
  }
  // Works on offline characters too, and banning twice leaves one entry in the set. The duration
  // is free text that is echoed in the result; the entry stays until an unban.
  if (command == "ban") {
    auto reason = text_arg(args, "reason", true, err);
    if (!reason) return fail(400, err);
    auto duration = text_arg(args, "duration", true, err);
    if (!duration) return fail(400, err);
    // Uses the character's stored name, lowered, which is the same form that unban looks up.
    g.banned.insert(lower(p->name));
    p->online = false;
    return {200, p->name + " banned for " + *duration};
  }
  // Mail doesn't require the character to be online, unlike kick, teleport and add_item. Subject
  // and body are checked but only the name appears in the result.
  if (command == "send_mail") {
    auto subject = text_arg(args, "subject", true, err);
    if (!subject) return fail(400, err);
    if (!text_arg(args, "body", true, err)) return fail(400, err);
    return {200, "Mail sent to " + p->name};
  }
  if (command == "teleport") {
    // Arguments come before the online check, so a missing location gives 400 even for an offline
    // character, and 409 means the request itself was well formed.
    auto where = text_arg(args, "location", true, err);
    if (!where) return fail(400, err);
    if (!p->online) return fail(409, p->name + " is not online");
    return {200, p->name + " teleported to " + *where};
  }
  // add_item
  auto item = count_arg(args, "itemId", err);
  // An empty err here means the argument was absent or null, for which count_arg writes no
  // message.
  if (!item) return fail(400, err.empty() ? "itemId is required" : err);
  std::uint64_t quantity = 1;  // an untouched quantity field sends nothing: one item
  if (args.find("quantity")) {
    auto q = count_arg(args, "quantity", err);
    if (!q) return fail(400, err);
    quantity = *q;
  }
  if (!p->online) return fail(409, p->name + " is not online");
  // With itemId "25" and quantity 3 for Aldric this reads "Added 3 x item 25 to Aldric"; without a
  // quantity it says 1.
  return {200, "Added " + std::to_string(quantity) + " x item " + std::to_string(*item) + " to " + p->name};
}

// Credentials as shown to the panel: secrets are never sent back in clear.
bool secret_key(const std::string& k) {
  // Looks for the word anywhere in the lowered name, so apiKey and access_token both count as
  // secret. Harmless names such as "keyboard" match as well, which errs on the side of hiding.
  const std::string l = lower(k);
  for (const char* s : {"key", "secret", "password", "token"})
    if (l.find(s) != std::string::npos) return true;
  return false;
}

// Builds a masked copy and leaves the stored credentials as they are. The argument must be an
// object, which the route checks first.
json::Value masked(const json::Value& creds) {
  json::Value out = json::Value::object();
  for (const auto& [k, v] : creds.as_object()) {
    if (secret_key(k) && v.is_string()) {
      const std::string& s = v.as_string();
      // The run of asterisks has a fixed length and so doesn't show how long the secret is.
      // "abcdefghij" (10) becomes "********ghij"; with 8 characters or fewer nothing is shown,
      // since four would give away half or more.
      out.as_object()[k] = s.size() > 8 ? "********" + s.substr(s.size() - 4) : std::string("********");
    } else {
      out.as_object()[k] = v;
    }
  }
  return out;
}

std::optional<Player> read_player(const json::Value& v, std::string& err) {
  // The comma operator sets err first and then yields the empty optional that is returned.
  if (!v.is_object()) return err = "each player must be an object", std::nullopt;
  Player p;
  const json::Value* guid = v.find("guid");
  const json::Value* name = v.find("name");
  const json::Value* cls = v.find("class");
  const json::Value* level = v.find("level");
  const json::Value* online = v.find("online");
  // All five fields are required and type-checked before any is read, so the as_ calls below
  // always meet the type they expect.
  if (!guid || !guid->is_uint() || !name || !name->is_string() || !cls || !cls->is_uint() || !level ||
      !level->is_uint() || !online || !online->is_bool())
    return err = "a player is {guid, name, class, level, online}", std::nullopt;
  p.guid = guid->as_uint();
  p.name = name->as_string();
  p.cls = cls->as_uint();
  p.level = level->as_uint();
  p.online = online->as_bool();
  return p;
}

}  // namespace

VYR_DEVSERVER_ROUTES(game_admin_routes) {
  routes.get("/api/admin/players/online", admin_only([](Context&) {
               Game& g = game();
               std::lock_guard lock(g.mu);
               json::Value::Array out;
               for (const Player& p : g.players)
                 if (p.online) out.push_back(player_json(p));
               return Reply::json(200, ok(json::Value(std::move(out))));
             }));
  // Characters whose name holds q (letter case ignored), at most 20; an empty q finds nobody.
  routes.get("/api/admin/players/search", admin_only([](Context& c) {
               auto q = c.query_param("q");
               if (!q) return Reply::error(400, "q is required");
               // The query is lowered once and each name in the loop, so "RI" finds Aldric and
               // Grimsby among the demo characters.
               const std::string needle = lower(*q);
               Game& g = game();
               std::lock_guard lock(g.mu);
               json::Value::Array out;
               // Without this test an empty needle would match every name, because find reports it
               // at position 0.
               if (!needle.empty())
                 for (const Player& p : g.players)
                   if (lower(p.name).find(needle) != std::string::npos && out.size() < 20)
                     out.push_back(player_json(p));
               return Reply::json(200, ok(json::Value(std::move(out))));
             }));

  routes.post("/api/admin/gm/command", admin_only([](Context& c) {
                auto body = c.json_body();
                if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
                const json::Value* command = body->find("command");
                if (!command || !command->is_string()) return Reply::error(400, "command must be a text");
                const json::Value* args = body->find("args");
                // Stands in for absent args. It must live as long as the args pointer, hence a
                // local of the handler rather than a temporary.
                const json::Value no_args = json::Value::object();
                if (args && !args->is_object()) return Reply::error(400, "args must be an object");
                if (!args) args = &no_args;
                Game& g = game();
                // Held from running the command to storing its record, so the order of the records
                // is the order in which commands changed the state.
                std::lock_guard lock(g.mu);
                const Outcome out = run_command(g, command->as_string(), *args);
                // A refused command returns before the record is built: it uses up no id and isn't
                // listed.
                if (out.status != 200) return Reply::error(out.status, out.message);
                json::Value record = json::Value::object({{"id", g.next_command++},
                                                          {"command", command->as_string()},
                                                          {"args", *args},
                                                          {"issued_by", c.account().username},
                                                          {"issued_at", now_text()},
                                                          {"result", out.message}});
                // Stored as a copy, because the reply below moves the record away.
                g.commands.push_back(record);
                return Reply::json(200, ok(std::move(record)));
              }));

  // The game server's console: a few read-only commands; anything else is
  // refused in the reply (success false), and nothing is ever run as a program.
  routes.post("/api/admin/soap/command", admin_only([](Context& c) {
                auto body = c.json_body();
                const json::Value* command = body && body->is_object() ? body->find("command") : nullptr;
                if (!command || !command->is_string() || command->as_string().empty() ||
                    command->as_string().size() > 1000)
                  return Reply::error(400, "command must be a text of 1 to 1000 characters");
                const std::string& text = command->as_string();
                Game& g = game();
                std::lock_guard lock(g.mu);
                // Logged before the text is looked at, so unknown commands are listed as well.
                g.console.push_back(json::Value::object({{"command", text}, {"issued_by", c.account().username}}));
                // Commands must match exactly, including case and spaces: "Server Info" ends up as
                // an unknown command. For the demo characters the count is 5.
                if (text == "server info") {
                  std::size_t online = 0;
                  for (const Player& p : g.players) online += p.online ? 1 : 0;
                  return Reply::json(200, json::Value::object({{"success", true},
                                                               {"result", "Torvanis devserver. Players online: " +
                                                                              std::to_string(online)}}));
                }
                if (text == "account onlinelist") {
                  // The separator is added only once names holds something, giving "Aldric,
                  // Abigor, Caelum"; with nobody online the result is an empty text.
                  std::string names;
                  for (const Player& p : g.players)
                    if (p.online) names += (names.empty() ? "" : ", ") + p.name;
                  return Reply::json(200, json::Value::object({{"success", true}, {"result", names}}));
                }
                return Reply::json(200, json::Value::object({{"success", false}, {"error", "Unknown command"}}));
              }));

  routes.get("/api/admin/cdn/api-credentials", admin_only([](Context&) {
               Game& g = game();
               std::lock_guard lock(g.mu);
               // The value starts as null, which isn't an object, so this answers 404 until the
               // control route has stored credentials.
               if (!g.api_credentials.is_object()) return Reply::error(404, "No CDN API credentials configured");
               return Reply::json(200, ok(masked(g.api_credentials)));
             }));

  routes.get("/__control/game", [](Context&) {
    Game& g = game();
    std::lock_guard lock(g.mu);
    json::Value::Array players;
    for (const Player& p : g.players) players.push_back(player_json(p));
    json::Value::Array banned;
    // These are the lowered keys in the set's sorted order, not the names as the characters spell
    // them.
    for (const auto& b : g.banned) banned.push_back(b);
    return Reply::json(200, json::Value::object({{"players", json::Value(std::move(players))},
                                                 {"banned", json::Value(std::move(banned))},
                                                 {"commands", json::Value(g.commands)},
                                                 {"console", json::Value(g.console)}}));
  });
  routes.put("/__control/game/players", [](Context& c) {
    auto body = c.json_body();
    if (!body || !body->is_array()) return Reply::error(400, "expected a JSON array of players");
    // The new list is built aside and without the lock, so one bad entry returns 400 and leaves
    // the current characters untouched.
    std::vector<Player> players;
    std::string err;
    for (const json::Value& v : body->as_array()) {
      auto p = read_player(v, err);
      if (!p) return Reply::error(400, err);
      players.push_back(std::move(*p));
    }
    Game& g = game();
    std::lock_guard lock(g.mu);
    // Replaces the characters only; bans, recorded commands and console lines stay.
    g.players = std::move(players);
    return Reply::json(200, json::Value::object({{"players", g.players.size()}}));
  });
  routes.put("/__control/cdn/api-credentials", [](Context& c) {
    auto body = c.json_body();
    if (!body || !body->is_object()) return Reply::error(400, "expected a JSON object");
    Game& g = game();
    std::lock_guard lock(g.mu);
    // Replaces the stored object as a whole; keys missing from the new body are gone, not merged.
    g.api_credentials = *body;
    return Reply::json(200, json::Value::object({{"success", true}}));
  });
}

}  // namespace vyr::devserver
