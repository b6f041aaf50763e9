/*
 * Lets the page set or end the native session directly, without a call to the backend. Both
 * handlers change state.auth_context under its lock, the same one the login, refresh and
 * registration handlers take.
 */
#include "commands/auth/auth.hpp"

#include "commands/token_auth/protected_files.hpp"
#include "log/log.hpp"

namespace vyr::commands::auth {

using shell::Reply;
using shell::Err;

namespace {

rt::Task<Reply> sync_cmd(app::AppState& state, User user, std::string token) {
  log::info("Syncing auth context for user: " + user.username);
  {
    // The page's user and token replace whatever session was there, without the token comparison
    // that refresh_cmd makes.
    auto ctx = co_await state.auth_context->lock();
    *ctx = app::AuthContext{user.username, token, user.id};
  }
  log::info("Auth context synced successfully for user: " + user.username);
  co_return Reply(nullptr);
}

// Sign-out: the native session ends with the page's, so no later command
// carries the signed-out user's token.
rt::Task<Reply> clear_session_cmd(app::AppState& state) {
  {
    auto ctx = co_await state.auth_context->lock();
    // An empty context also fails refresh_cmd's has_value() test, so a refresh that finishes later
    // cannot restore the session. Resetting an empty one changes nothing.
    ctx->reset();
  }
  log::info("Auth context cleared");
  co_return Reply(nullptr);
}

Reply update_battletag_cmd(UpdateBattleTagRequest request) {
  log::info("Updating battle tag for account " + std::to_string(request.account_id) + ": " + request.new_battle_tag);
  return Reply("Battle tag updated successfully");
}

}  // namespace

// state() is bound only for the handlers that take the AppState.
void register_session_commands(shell::CommandTable& table) {
  using namespace shell::args;
  table.add("sync_auth_context", returns<std::nullptr_t>(), &sync_cmd, state(), sent<User>("user"),
            sent<std::string>("token"));
  table.add("clear_auth_context", returns<std::nullptr_t>(), &clear_session_cmd, state());
  table.add("update_battletag", returns<std::string>(), &update_battletag_cmd, sent<UpdateBattleTagRequest>("request"));
}

}  // namespace vyr::commands::auth
