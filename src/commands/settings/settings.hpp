// The settings group of commands:
//   load_settings          -> the record in memory, compact, absent as null
//   save_settings {settings} -> start at login from auto_start (when present),
//                             then memory and settings.json; rejected with the
//                             logged text when the file cannot be written
//   set_auto_start {enabled} -> null, or the start-at-login error text
//   get_auto_start_status  -> true or false
// File and registry work runs on the blocking pool, never on a task worker.
#pragma once

#include "shell/command_table.hpp"

namespace vyr::commands::settings {

void register_settings_commands(shell::CommandTable& table);

}  // namespace vyr::commands::settings
