// The launcher's entry: the Qt WebEngine shell, serving the embedded front
// end, under the core's start-up.
#include "app/startup.hpp"
#include "assets/assets.hpp"
#include "shell/qt/qt_backend.hpp"

int main(int argc, char** argv) {
  auto backend = vyr::shell::qt::make_qt_backend({argc, argv, &vyr::assets::ui::table()});
  return vyr::app::run(*backend, argc, argv);
}
