// The launcher exactly as shipped (the core's start-up on the Qt shell), but
// serving the test pages of tests/e2e/pages, which run no start-up sequence
// of their own, so the tests decide when windows change.
#include "app/startup.hpp"
#include "assets/assets.hpp"
#include "shell/qt/qt_backend.hpp"

namespace vyr::assets::e2e {
const Table& table();
}

int main(int argc, char** argv) {
  auto backend = vyr::shell::qt::make_qt_backend({argc, argv, &vyr::assets::e2e::table()});
  return vyr::app::run(*backend, argc, argv);
}
