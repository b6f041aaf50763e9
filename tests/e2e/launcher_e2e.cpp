// The launcher exactly as shipped (the core's start-up on the Qt shell), but
// serving the test pages of tests/e2e/pages, which run no start-up sequence
// of their own, so the tests decide when windows change.
//
// With VYR_E2E_OVERLAY set, the configuration gets one more window, the
// voice overlay (hidden, undecorated, titled "Voice Overlay"), and the
// command "e2e_register_overlay" registers it in the overlay registry: the
// shipped program creates no overlay window, so this is how the tests reach
// the window operations and the monitor's overlay step on a real window.
#include <cstdint>
#include <cstdlib>

#include "app/startup.hpp"
#include "assets/assets.hpp"
#include "json/json.hpp"
#include "overlay_window/overlay_registry.hpp"
#include "shell/command_table.hpp"
#include "shell_qt/qt_backend.hpp"

namespace vyr::assets::e2e {
const Table& table();
}

namespace {

using namespace vyr;

class WithOverlayWindow : public shell::Backend {
 public:
  explicit WithOverlayWindow(shell::Backend& inner) : inner_(inner) {}
  shell::Result<int> run(shell::Builder builder, const shell::AppContext& context) override {
    shell::AppContext ctx = context;
    shell::WindowConfig w;
    w.label = std::string(overlay::kVoiceOverlayId);
    w.page = "/index.html#/voice-overlay";
    w.title = "Voice Overlay";
    w.width = 320;
    w.height = 180;
    w.visible = false;
    w.decorations = false;
    w.skip_taskbar = true;
    w.focus = false;
    ctx.config.windows.push_back(w);
    return inner_.run(std::move(builder), ctx);
  }

 private:
  shell::Backend& inner_;
};

// "e2e_large_reply": a reply of `units` times `unit` as one string, built
// as the launcher's own string results are (the export, the changelog), so
// the tests see large replies cross the bridge whole (escapes and every
// width of UTF-8 included).
void add_large_reply(shell::CommandTable& t) {
  t.add(
      "e2e_large_reply", shell::args::returns<std::string>(),
      [](std::string unit, std::uint32_t units) -> shell::Reply {
        std::string text;
        text.reserve(unit.size() * units);
        for (std::uint32_t i = 0; i < units; ++i) text += unit;
        return text;
      },
      shell::args::sent<std::string>("unit"), shell::args::sent<std::uint32_t>("units"));
}

}  // namespace

int main(int argc, char** argv) {
  auto backend = shell::qt::make_qt_backend({argc, argv, &assets::e2e::table()});
  app::StartOptions options;
  if (!std::getenv("VYR_E2E_OVERLAY")) {
    options.extra_commands = add_large_reply;
    return app::run(*backend, options);
  }

  WithOverlayWindow with_overlay(*backend);
  options.extra_commands = [](shell::CommandTable& t) {
    add_large_reply(t);
    t.add(
        "e2e_register_overlay", shell::args::returns<std::nullptr_t>(),
        [](shell::Shell& app, app::AppState& st, std::string label) -> rt::Task<shell::Reply> {
          auto w = app.get_window(label);
          if (!w) co_return shell::Reply::error("no window " + label);
          co_await overlay::register_overlay_window(st.overlays, label, w);
          co_return nullptr;
        },
        shell::args::app_handle(), shell::args::state(), shell::args::sent<std::string>("label"));
  };
  return app::run(with_overlay, options);
}
