// The shell's built-in commands ("plugin:GROUP|COMMAND"): the window, event,
// HTTP and app groups, one table of name -> handler. Which page may call
// which of them is the access list's business (command_access.cpp); a name
// the table does not hold is answered as not available in this shell.
#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

#include <string_view>
#include <unordered_map>

#include "shell_qt/command_access.hpp"
#include "shell_qt/qt_shell.hpp"

namespace vyr::shell::qt {

namespace {

// One call of a built-in command, on the GUI thread.
struct ShellCall {
  // The references point at run_shell_command's parameters and locals, so a ShellCall must not
  // outlive that call; work that finishes later has to take its own copies.
  QtShell& shell;
  const std::string& name;  // "plugin:GROUP|COMMAND"
  const std::string& cmd;   // COMMAND
  const QJsonObject& args;
  QtWindow* caller;  // the calling window; null when it is gone
  // The window group's target: the window named by "label", else the
  // caller; its widget is there for the whole call.
  QtWindow* window;
  // Null outside the window group, as `window` is: run_shell_command fills both for that group
  // alone. Event, HTTP and app handlers must not touch them, nor call size() or pos(), which read
  // the pixel ratio from `view`.
  QWidget* view;
  Responder& r;

  // A Status carries no value, so success is answered with JSON null.
  void settle(const Status& s) const {
    if (s) r.resolve("null");
    else r.reject(s.error());
  }
  void settle_bool(const Result<bool>& v) const {
    if (v) r.resolve(*v ? "true" : "false");
    else r.reject(v.error());
  }
  void json(const QJsonValue& v) const { r.resolve(compact_json(v)); }
  // Qt measures in device-independent pixels; the page gets physical ones, rounded to the nearest:
  // 801 x 600 at a ratio of 1.25 is answered as width 1001 and height 750.
  void size(QSize s) const {
    const qreal dpr = view->devicePixelRatioF();
    json(QJsonObject{{"height", qRound(s.height() * dpr)}, {"width", qRound(s.width() * dpr)}});
  }
  // Scaled as in size(), for coordinates that can be negative: x = -10 at a ratio of 1.5 gives
  // -15.
  void pos(QPoint p) const {
    const qreal dpr = view->devicePixelRatioF();
    json(QJsonObject{{"x", qRound(p.x() * dpr)}, {"y", qRound(p.y() * dpr)}});
  }
};

using ShellHandler = void (*)(const ShellCall&);

// Decides from the widget's state at the moment of the call, so the page need not know whether the
// window is maximized.
void toggle_maximize(const ShellCall& c) {
  c.settle(c.view->isMaximized() ? c.window->unmaximize() : c.window->maximize());
}

void always_true(const ShellCall& c) { c.settle_bool(true); }

// Serves both event|listen and event|unlisten, told apart by c.cmd. Listening answers with the
// handler number it was given, and unlistening expects that number back as eventId: handler 7 is
// answered 7, and eventId 7 removes it.
void listen(const ShellCall& c) {
  const std::string event = ss(c.args.value("event").toString());
  if (event.empty()) return (void)c.r.reject("invalid args for command " + c.name + ": missing event");
  // Listeners are kept on the calling window, so without a caller there is nowhere to add or
  // remove one.
  if (!c.caller) return (void)c.r.reject(std::string(kWindowGone));
  if (c.cmd == "listen") {
    const long long handler = c.args.value("handler").toVariant().toLongLong();
    c.caller->listeners[event].insert(handler);
    return (void)c.r.resolve(std::to_string(handler));
  }
  const long long handler = c.args.value("eventId").toVariant().toLongLong();
  // Unlistening an id that is not there, for instance because a new document cleared the
  // listeners, changes nothing and is still answered with null.
  auto it = c.caller->listeners.find(event);
  if (it != c.caller->listeners.end()) {
    it->second.erase(handler);
    // Erased with its last id, so no empty set stays behind for the event.
    if (it->second.empty()) c.caller->listeners.erase(it);
  }
  c.r.resolve("null");
}

// Serves event|emit and event|emit_to. `only` stays null for emit, which reaches every listening
// window; emit_to narrows it to one. The answer is null whether or not anybody listened.
void emit_event(const ShellCall& c) {
  const std::string event = ss(c.args.value("event").toString());
  if (event.empty()) return (void)c.r.reject("invalid args for command " + c.name + ": missing event");
  const std::string payload = compact_json(c.args.value("payload"));
  const QtWindow* only = nullptr;
  if (c.cmd == "emit_to") {
    // The target may be an object with a label or the bare label: {"label": "main"} and "main"
    // name the same window.
    QJsonValue t = c.args.value("target");
    QString label = t.isObject() ? t.toObject().value("label").toString() : t.toString();
    auto w = c.shell.qt_window(ss(label));
    if (!w || !w->widget()) return (void)c.r.resolve("null");  // nobody to reach
    only = w.get();
  }
  c.shell.broadcast(event, payload, only);
  c.r.resolve("null");
}

// Every command of a group ("GROUP|*") or one command ("GROUP|COMMAND"),
// without the "plugin:" prefix. The window group's commands run on a window:
// without one, any of them is answered "window not found".
const std::unordered_map<std::string_view, ShellHandler>& shell_commands() {
  // Built once, on the first call. The handlers are plain function pointers, so a lambda here
  // cannot capture: whatever it needs must come through ShellCall.
  static const std::unordered_map<std::string_view, ShellHandler> table{
      {"window|minimize", [](const ShellCall& c) { c.settle(c.window->minimize()); }},
      {"window|maximize", [](const ShellCall& c) { c.settle(c.window->maximize()); }},
      {"window|unmaximize", [](const ShellCall& c) { c.settle(c.window->unmaximize()); }},
      {"window|unminimize", [](const ShellCall& c) { c.settle(c.window->unminimize()); }},
      {"window|toggle_maximize", toggle_maximize},
      {"window|internal_toggle_maximize", toggle_maximize},
      {"window|close", [](const ShellCall& c) { c.settle(c.window->close()); }},
      {"window|hide", [](const ShellCall& c) { c.settle(c.window->hide()); }},
      {"window|show", [](const ShellCall& c) { c.settle(c.window->show()); }},
      {"window|set_focus", [](const ShellCall& c) { c.settle(c.window->set_focus()); }},
      {"window|start_dragging", [](const ShellCall& c) { c.settle(c.window->start_dragging()); }},
      {"window|is_maximized", [](const ShellCall& c) { c.settle_bool(c.window->is_maximized()); }},
      {"window|is_minimized", [](const ShellCall& c) { c.settle_bool(c.window->is_minimized()); }},
      {"window|is_visible", [](const ShellCall& c) { c.settle_bool(c.window->is_visible()); }},
      {"window|is_focused", [](const ShellCall& c) { c.settle_bool(c.window->is_focused()); }},
      {"window|is_decorated",
       [](const ShellCall& c) { c.settle_bool(!(c.view->windowFlags() & Qt::FramelessWindowHint)); }},
      {"window|is_always_on_top",
       [](const ShellCall& c) { c.settle_bool(bool(c.view->windowFlags() & Qt::WindowStaysOnTopHint)); }},
      {"window|is_resizable",
       [](const ShellCall& c) { c.settle_bool(c.view->minimumSize() != c.view->maximumSize()); }},
      {"window|is_fullscreen", [](const ShellCall& c) { c.settle_bool(c.view->isFullScreen()); }},
      {"window|is_enabled", [](const ShellCall& c) { c.settle_bool(c.view->isEnabled()); }},
      {"window|is_closable", always_true},
      {"window|is_maximizable", always_true},
      {"window|is_minimizable", always_true},
      {"window|title", [](const ShellCall& c) { c.json(c.view->windowTitle()); }},
      {"window|scale_factor", [](const ShellCall& c) { c.json(c.view->devicePixelRatioF()); }},
      {"window|inner_size", [](const ShellCall& c) { c.size(c.view->size()); }},
      {"window|outer_size", [](const ShellCall& c) { c.size(c.view->frameGeometry().size()); }},
      {"window|inner_position", [](const ShellCall& c) { c.pos(c.view->geometry().topLeft()); }},
      {"window|outer_position", [](const ShellCall& c) { c.pos(c.view->frameGeometry().topLeft()); }},
      {"window|get_all_windows",
       [](const ShellCall& c) {
         QJsonArray a;
         // The labels come out of an ordered map, so the array is sorted by label.
         for (const auto& l : c.shell.window_labels()) a.append(qs(l));
         c.json(a);
       }},
      {"event|listen", listen},
      {"event|unlisten", listen},
      {"event|emit", emit_event},
      {"event|emit_to", emit_event},
      {"http|*",
       [](const ShellCall& c) {
         // The HTTP facility is optional; without one, the answer is the same as for a command the
         // table does not hold.
         if (!c.shell.builder().http_facility)
           return (void)c.r.reject("Command " + c.name + " is not available in this shell");
         // Hands the Responder on to the facility: nothing here may answer through c.r afterwards.
         c.shell.builder().http_facility(c.shell, c.cmd, compact_json(c.args), std::move(c.r));
       }},
      {"app|name", [](const ShellCall& c) { c.json(qs(c.shell.context().config.product_name)); }},
      {"app|version", [](const ShellCall& c) { c.json(qs(c.shell.context().config.version)); }},
      {"app|identifier", [](const ShellCall& c) { c.json(qs(c.shell.context().config.identifier)); }},
      {"app|shell_version", [](const ShellCall& c) { c.json(QString(qVersion())); }},
      {"app|bundle_type", [](const ShellCall& c) { c.r.resolve("null"); }},
  };
  return table;
}

}  // namespace

// Resolves the target window before the handler, so a window command with an unknown label is
// answered "window not found" even when the command itself does not exist.
void QtShell::run_shell_command(const std::shared_ptr<QtWindow>& caller, const std::string& name,
                                const QJsonObject& args, Responder& r) {
  const std::string_view group = command_group(name);
  // Without a '|' in the name, npos + 1 wraps to 0 and cmd is the whole name.
  const std::string cmd = name.substr(name.find('|') + 1);
  std::shared_ptr<QtWindow> window;
  QWidget* view = nullptr;
  if (group == "window") {
    const QString label = args.value("label").toString();
    // This shared_ptr keeps the window object alive until the handler returns, even if it leaves
    // the shell's table meanwhile; ShellCall holds just the raw pointer.
    window = label.isEmpty() ? caller : qt_window(ss(label));
    view = window ? window->view() : nullptr;
    if (!view) return (void)r.reject(std::string(kWindowGone));
  }
  const auto& table = shell_commands();
  // The name must start with "plugin:", seven characters; substr throws on anything shorter than
  // that.
  const std::string_view key = std::string_view(name).substr(7);  // after "plugin:"
  auto it = table.find(key);
  // An exact entry wins over its group's: "plugin:http|fetch" finds no "http|fetch" and falls back
  // to "http|*".
  if (it == table.end()) it = table.find(std::string(group) + "|*");
  if (it == table.end()) return (void)r.reject("Command " + name + " is not available in this shell");
  // Filled by position, so the order must follow ShellCall's fields: caller and window have the
  // same type, and swapping them would still compile.
  it->second(ShellCall{*this, name, cmd, args, caller.get(), window.get(), view, r});
}

}  // namespace vyr::shell::qt
