#include "app/startup.hpp"

#include <exception>
#include <ostream>
#include <memory>
#include <optional>

#include "app/register_commands.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/http_facility/http_facility.hpp"
#include "auth_service/local_accounts.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace vyr::app {

using shell::CommandTable;

shell::Result<shell::AppContext> build_app_context(const EnvLookup& lookup) {
  auto cfg = build_app_config(lookup);
  if (!cfg) return shell::Err(cfg.error());
  shell::AppContext ctx;
  ctx.config = std::move(cfg).value();
  return ctx;
}

int run(shell::Backend& backend, int /*argc*/, char** /*argv*/) { return run(backend, StartOptions{}); }

int run(shell::Backend& backend, const StartOptions& options) {
  auto fatal = [&](const std::string& message) {
    if (options.err) *options.err << message << std::endl;
    else log::error(message);
    return kFatalExitCode;
  };
  try {
    // 1. .env from the working directory; every outcome is silent.
    (void)load_env_file(options.env_dir, options.env);
    // The local accounts' passwords leave the environment now, before the
    // runtime, the web engine or any child process exists.
    (void)auth::account_environment();
    // VYR_DIAG_LOG: the diagnostic entries too, as "level: text" lines.
    if (options.lookup("VYR_DIAG_LOG")) log::set_level(log::Kind::Diag, log::Level::Debug);

    // The command table and the runtime live until the event loop ends; the
    // runtime is declared last so it joins its tasks before the table goes.
    CommandTable table = build_command_table();
    if (options.extra_commands) options.extra_commands(table);
    rt::Runtime runtime(options.workers);
    Dispatcher dispatcher(table, runtime);

    // The context is needed by the setup step, which runs only once the loop
    // is ready; it is filled in below before the backend starts.
    std::optional<shell::AppContext> context;

    // 2-7. Registrations, in this order.
    shell::Builder builder;
    builder.dialog_facility = true;
    builder.registrations.push_back("dialog");
    builder.updater_facility = true;
    builder.registrations.push_back("updater");
    builder.http_facility = make_http_facility(runtime, [&context] {
      if (!context) return std::vector<std::string>{};
      return std::vector<std::string>{context->config.backend_base_url, context->config.cdn_base_url};
    });
    builder.registrations.push_back("http");
    SetupHooks hooks = options.hooks;
    builder.setup = [&runtime, &context, hooks](shell::Shell& app) {
      return setup_app(app, runtime, context->config, hooks);
    };
    builder.registrations.push_back("setup");
    builder.invoke = dispatcher.handler();
    builder.registrations.push_back("invoke_handler");
    builder.on_window_event = &on_window_event;
    builder.registrations.push_back("window_event");

    // 8. The application context on its own thread with an 8 MiB stack.
    std::optional<std::string> context_error;
    auto spawned = run_on_big_stack(kContextStackSize, [&] {
      try {
        auto c = build_app_context(options.lookup);
        if (c) context = std::move(c).value();
        else context_error = c.error();
      } catch (const std::exception& e) {
        context_error = e.what();
      }
    });
    if (!spawned) return fatal(spawned.error());
    if (context_error || !context)
      return fatal("the generated application context failed during its creation: " +
                   context_error.value_or("no context"));

    // 9. Run: the backend's event loop takes over this thread.
    auto result = backend.run(std::move(builder), *context);
    if (!result) return fatal("error while running the application: " + result.error());
    return result.value();
  } catch (const std::exception& e) {
    return fatal(std::string("error while running the application: ") + e.what());
  } catch (...) {
    return fatal("error while running the application");
  }
}

}  // namespace vyr::app
