#include "window_close/window_close.hpp"

namespace vyr::window_close {

void handle_close_to_tray(const settings::SettingsManager& settings, shell::Window& window,
                          shell::CloseRequest& close) {
  const bool to_background = settings.get_settings_blocking().close_to_tray == true;
  if (!to_background) return;
  // On the GUI thread the hide is carried out at once; its outcome changes
  // nothing, the window is kept either way.
  (void)window.hide();
  close.prevent_close();
}

}  // namespace vyr::window_close
