// Provisional entry until the core's start-up lands: the configured windows
// on the Qt shell, no program commands.
#include <cstdio>
#include <iostream>

#include "shell/qt/qt_backend.hpp"

int main(int argc, char** argv) {
  using namespace vyr::shell;
  AppContext ctx;
  ctx.config.product_name = "VyR Launcher";
  ctx.config.version = "0.2.71";
  ctx.config.identifier = "com.brimvale.vyr-launcher";
  WindowConfig main_w;
  main_w.label = "main";
  main_w.page = "/index.html";
  main_w.title = "VyR Launcher - Brimvale";
  main_w.width = 1200;
  main_w.height = 800;
  main_w.min_size = {{800, 600}};
  main_w.center = true;
  main_w.visible = false;
  main_w.decorations = false;
  WindowConfig splash;
  splash.label = "splashscreen";
  splash.page = "/splashscreen.html";
  splash.width = 450;
  splash.height = 320;
  splash.center = true;
  splash.decorations = false;
  splash.transparent = true;
  splash.resizable = false;
  splash.always_on_top = true;
  splash.skip_taskbar = true;
  ctx.config.windows = {main_w, splash};
  ctx.config.csp = {{"default-src", {"'self'"}},
                    {"connect-src", {"'self'", "wss://127.0.0.1:8080", "https://127.0.0.1:8080"}},
                    {"script-src", {"'self'", "'unsafe-inline'"}},
                    {"style-src", {"'self'", "'unsafe-inline'", "https://fonts.googleapis.com"}},
                    {"font-src", {"https://fonts.gstatic.com"}}};
  Builder b;
  auto backend = vyr::shell::qt::make_qt_backend({argc, argv});
  auto r = backend->run(std::move(b), ctx);
  if (!r) {
    std::cerr << "error while running the application: " << r.error() << "\n";
    return 101;
  }
  return *r;
}
