// Closing a window to the background. Every close request of every window
// comes here from the window-event hook, on the GUI thread. With the setting
// close_to_tray true the window is hidden and the close cancelled, so the
// launcher keeps running out of sight; false or absent lets it close.
// There is no notification-area icon: a hidden main window comes back
// through the main-window commands.
#pragma once

#include "settings_manager/settings_manager.hpp"
#include "shell/shell.hpp"

namespace vyr::window_close {

// Reads the setting from memory at every request (a save takes effect at
// the next close), holds the settings lock only to copy the record, and
// never touches the disk or logs.
void handle_close_to_tray(const settings::SettingsManager& settings, shell::Window& window, shell::CloseRequest& close);

}  // namespace vyr::window_close
