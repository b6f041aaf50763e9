/*
 * Fills the command table from the modules' register functions, then checks each registered name
 * against the program's command list before the table is handed out.
 */
#include "app/register_commands.hpp"

#include <stdexcept>

#include "app/command_names.hpp"
#include "commands/splash/splash.hpp"
#include "commands/auth/auth.hpp"
#include "commands/auth/credentials.hpp"
#include "commands/game/game.hpp"
#include "commands/server/server_commands.hpp"
#include "commands/settings/settings.hpp"
#include "commands/social/social.hpp"
#include "commands/token_auth/token_auth.hpp"
#include "commands/window/window.hpp"
#include "commands/update/update_commands.hpp"
#include "commands/notifications/notification_commands.hpp"
#include "commands/overlay/overlay_commands.hpp"
#include "commands/monitor/monitor_commands.hpp"

namespace vyr::app {

using shell::CallInfo;
using shell::Command;
using shell::CommandTable;
using shell::Reply;
namespace detail = shell::detail;

// Adds to the table it is given and checks no names itself; that happens in build_command_table.
void register_all_commands(CommandTable& table) {
  commands::splash::register_splash_commands(table);
  commands::game::register_game_commands(table);
  commands::server::register_server_commands(table);
  commands::settings::register_settings_commands(table);
  commands::window::register_window_commands(table);
  commands::update::register_updater_commands(table);
  commands::notifications::register_notification_commands(table);
  commands::auth::register_session_commands(table);
  commands::auth::register_backend_commands(table);
  commands::auth::register_credentials_commands(table);
  commands::token_auth::register_token_auth_commands(table);
  commands::monitor::register_process_monitor_commands(table);
  commands::overlay::register_overlay_commands(table);
  commands::social::register_social_commands(table);
}

CommandTable build_command_table() {
  CommandTable table;
  register_all_commands(table);
  // Runs after all modules have registered, so one pass covers them all. A mismatch throws, which
  // run() turns into a fatal start-up message and exit code 101. Commands that run() adds through
  // extra_commands come after this check and aren't held to the list.
  for (const auto& name : table.names())
    if (!is_command_name(name)) throw std::logic_error("command not in the command list: " + name);
  return table;
}

}  // namespace vyr::app
