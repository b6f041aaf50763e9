/*
 * Puts the overlay operations into the dispatcher's table. Each handler takes its decoded
 * arguments, calls the operation on the registry in AppState and returns what it answers.
 * set_overlay_card_rect does more: it may also start a background loop on the call's runtime. The
 * argument readers listed after a lambda follow the order of its parameters, so both must change
 * together.
 */
#include "commands/overlay/overlay_commands.hpp"

#include "overlay_window/overlay_registry.hpp"

namespace vyr::commands::overlay {

void register_overlay_commands(shell::CommandTable& t) {
  using namespace shell::args;
  using namespace vyr::overlay;
  using app::AppState;
  using shell::Reply;

  // The shell handle is requested but left unnamed, because creating an overlay here needs nothing
  // but the registry.
  t.add(
      "create_voice_overlay", returns<std::nullptr_t>(),
      [](shell::Shell&, AppState& st) -> rt::Task<Reply> { co_return co_await create_voice_overlay(st.overlays); },
      app_handle(), state());
  t.add(
      "create_notification_overlay", returns<std::nullptr_t>(),
      [](shell::Shell&, AppState& st) -> rt::Task<Reply> {
        co_return co_await create_notification_overlay(st.overlays);
      },
      app_handle(), state());
  // The reply type is optional, so an answer without settings reaches the caller as null and not
  // as an error.
  t.add(
      "get_overlay_settings", returns<std::optional<OverlaySettings>>(),
      [](AppState& st, std::string id) -> rt::Task<Reply> {
        co_return co_await get_overlay_settings(st.overlays, std::move(id));
      },
      state(), sent<std::string>("overlayId"));
  t.add(
      "get_overlay_info", returns<std::optional<OverlayInfo>>(),
      [](AppState& st, std::string id) -> rt::Task<Reply> {
        co_return co_await get_overlay_info(st.overlays, std::move(id));
      },
      state(), sent<std::string>("overlayId"));
  t.add(
      "get_all_overlay_info", returns<std::vector<OverlayInfo>>(),
      [](AppState& st) -> rt::Task<Reply> { co_return co_await get_all_overlay_info(st.overlays); }, state());
  t.add(
      "toggle_overlay_visibility", returns<bool>(),
      [](AppState& st, std::string id) -> rt::Task<Reply> {
        co_return co_await toggle_overlay_visibility(st.overlays, std::move(id));
      },
      state(), sent<std::string>("overlayId"));
  t.add(
      "set_overlay_click_through", returns<std::nullptr_t>(),
      [](AppState& st, std::string id, bool click_through) -> rt::Task<Reply> {
        co_return co_await set_overlay_click_through(st.overlays, std::move(id), click_through);
      },
      state(), sent<std::string>("overlayId"), sent<bool>("clickThrough"));
  t.add(
      "update_overlay_position", returns<std::nullptr_t>(),
      [](AppState& st, std::string id, double x, double y) -> rt::Task<Reply> {
        co_return co_await update_overlay_position(st.overlays, std::move(id), x, y);
      },
      state(), sent<std::string>("overlayId"), sent<double>("x"), sent<double>("y"));
  // The index is read as an unsigned 32-bit number, so a negative zIndex has no valid value here.
  t.add(
      "set_overlay_z_index", returns<std::nullptr_t>(),
      [](AppState& st, std::string id, std::uint32_t z) -> rt::Task<Reply> {
        co_return co_await set_overlay_z_index(st.overlays, std::move(id), z);
      },
      state(), sent<std::string>("overlayId"), sent<std::uint32_t>("zIndex"));
  // The voice overlay page's card rectangle for the hit test (physical pixels).
  t.add(
      "set_overlay_card_rect", returns<std::nullptr_t>(),
      [](AppState& st, const shell::CallInfo& call, std::string id, std::int32_t x, std::int32_t y, std::int32_t width,
         std::int32_t height) -> rt::Task<Reply> {
        // Three outcomes: an error is passed on as the reply, true means the hit test loop has to
        // be started now, and false means there is nothing to start. Only this answer keeps the
        // loop from being spawned once for every new rectangle.
        auto started = co_await set_overlay_card_rect(st.overlays, std::move(id), CardRect{x, y, width, height});
        if (!started) co_return Reply::error(started.error());
        // The loop is spawned and not awaited, so the command replies at once while the loop goes
        // on by itself. Awaiting it would hold the reply back until the loop ended.
        if (*started) call.runtime.spawn(card_hit_test_loop(st.overlays, kCardHitTestPeriod));
        co_return nullptr;
      },
      state(), call(), sent<std::string>("overlayId"), sent<std::int32_t>("x"), sent<std::int32_t>("y"),
      sent<std::int32_t>("width"), sent<std::int32_t>("height"));
  // The command's name is shorter than that of the operation it calls, so a search for one does
  // not find the other.
  t.add(
      "is_overlay_focused", returns<bool>(),
      [](AppState& st, std::string id) -> rt::Task<Reply> {
        co_return co_await is_overlay_window_focused(st.overlays, std::move(id));
      },
      state(), sent<std::string>("overlayId"));
}

}  // namespace vyr::commands::overlay
