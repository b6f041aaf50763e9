#include "app/state/app_state.hpp"

namespace vyr::app {

AppSettings default_settings() {
  AppSettings s;
  s.close_to_tray = true;
  s.theme = "dark";
  return s;
}

OverlayRegistry create_overlay_maps() {
  OverlayRegistry r;
  r.windows = std::make_shared<rt::RwLock<OverlayRegistry::WindowMap>>();
  r.settings = std::make_shared<rt::RwLock<OverlayRegistry::SettingsMap>>();
  return r;
}

}  // namespace vyr::app
