// The launcher's entry: the Qt WebEngine shell, serving the embedded front
// end, under the core's start-up.
#include <chrono>
#include <cstdlib>
#include <string>

#include "app/startup.hpp"
#include "assets/assets.hpp"
#include "log/log.hpp"
#include "shell_qt/qt_backend.hpp"

int main(int argc, char** argv) {
  // The first start-up mark: what comes before it is the loader's work.
  if (std::getenv("VYR_TRACE_STARTUP")) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    vyr::log::info("[Startup] " + std::to_string(us.count()) + " main entered");
  }
  auto backend = vyr::shell::qt::make_qt_backend({argc, argv, &vyr::assets::ui::table()});
  return vyr::app::run(*backend, argc, argv);
}
