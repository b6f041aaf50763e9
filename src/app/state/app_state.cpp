#include "app/state/app_state.hpp"

namespace vyr::app {

OverlayRegistry create_overlay_maps() {
  OverlayRegistry r;
  r.windows = std::make_shared<rt::RwLock<OverlayRegistry::WindowMap>>();
  r.settings = std::make_shared<rt::RwLock<OverlayRegistry::SettingsMap>>();
  return r;
}

}  // namespace vyr::app
