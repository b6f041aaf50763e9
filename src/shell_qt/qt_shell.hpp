// The Qt shell's own parts, shared by its files: the shell object
// (qt_backend.cpp), its windows (windows.cpp), the pages and the command
// bridge (page_bridge.cpp), the built-in shell commands (shell_commands.cpp)
// and one instance per user (single_instance.cpp). No WebEngine header here:
// they are heavy, and only the files that touch the engine include them.
#pragma once

#include <QIcon>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/shell.hpp"
#include "shell_qt/reply_store.hpp"

class QJsonObject;
class QLocalServer;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineUrlSchemeHandler;
class QWidget;

namespace vyr::assets {
struct Table;
}

namespace vyr::shell::qt {

QString qs(std::string_view s);
std::string ss(const QString& s);
// JSON text of one value (Qt's document holds only objects and arrays).
std::string compact_json(const QJsonValue& v);

inline const Status kOk{};
inline constexpr std::string_view kWindowGone = "window not found";

class QtShell;
class AppWindow;   // the web view of one window (windows.cpp)
class PageBridge;  // the page's end of the channel (page_bridge.cpp)

class QtWindow : public Window, public std::enable_shared_from_this<QtWindow> {
 public:
  QtWindow(QtShell* shell, AppWindow* w);

  const std::string& label() const override { return label_; }

  Status show() override;
  Status hide() override;
  Status close() override;
  Status destroy() override;
  Status set_focus() override;
  Status unminimize() override;
  Status minimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status set_always_on_top(bool on) override;
  Status set_position(int x, int y) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status start_dragging() override;
  Result<bool> is_visible() override;
  Result<bool> is_maximized() override;
  Result<bool> is_minimized() override;
  Result<bool> is_focused() override;
  Result<std::string> title() override;
  std::optional<std::uint64_t> native_handle() const override {
    const std::uint64_t id = native_id_->load();
    if (id == 0) return std::nullopt;
    return id;
  }

  AppWindow* widget() const;
  QWidget* view() const;  // the widget as a plain widget; null once it is gone

  // GUI thread only. The channel's object of the window's page (owned by the
  // page, so only used while widget() is there) and the page's listeners,
  // event -> listener ids, cleared when a new document loads.
  PageBridge* bridge = nullptr;
  std::map<std::string, std::set<long long>> listeners;

 private:
  Status request(std::function<Status(AppWindow&)> op);
  template <class T>
  Result<T> query(std::function<T(AppWindow&)> q);

  QtShell* shell_;
  QPointer<AppWindow> w_;
  std::string label_;
  std::shared_ptr<std::atomic<std::uint64_t>> native_id_;
};

class QtShell : public Shell {
 public:
  QtShell(Builder builder, AppContext ctx);
  ~QtShell() override;

  // --- Shell
  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lk(mu_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<std::string> window_labels() override {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [l, w] : windows_) out.push_back(l);
    return out;
  }
  Status post_to_gui(std::function<void()> work) override;
  bool on_gui_thread() const override { return std::this_thread::get_id() == gui_thread_; }
  Status emit(std::string_view event, std::string payload_json) override {
    return post_to_gui([this, name = std::string(event), p = std::move(payload_json)] { broadcast(name, p, nullptr); });
  }
  Result<std::filesystem::path> app_data_dir() override;
  std::string package_version() const override { return ctx_.config.version; }
  void pick_folder(DialogRequest request, DialogCallback done) override {
    open_dialog(false, std::move(request), std::move(done));
  }
  void save_file(DialogRequest request, DialogCallback done) override {
    open_dialog(true, std::move(request), std::move(done));
  }

  // --- Backend side
  int run(int& argc, char** argv, const assets::Table& pages, std::string& error);

  const AppContext& context() const { return ctx_; }
  ReplyStore& replies() { return replies_; }
  const Builder& builder() const { return builder_; }
  std::shared_ptr<QtWindow> qt_window(std::string_view label) {
    return std::static_pointer_cast<QtWindow>(get_window(label));
  }

  // Sends an event to every window that listens for it (or to one window).
  void broadcast(const std::string& name, const std::string& payload, const QtWindow* only);
  void window_event(WindowEvent::Kind kind, AppWindow* w, CloseRequest* close = nullptr);
  // Removes the window from the table and deletes its widget. Destroying
  // "main" ends the process.
  void destroy_window(AppWindow* w);
  // A call from the page of `bridge`: checked, then run by the shell itself
  // (a built-in command) or handed to the app.
  void handle_invoke(PageBridge* bridge, QWebEnginePage* page, int id, const QString& command, const QString& args);
  // Another launch asked for the main window: shown, out of the minimised
  // state whatever the window system left it in, raised and given the focus.
  // Before the windows exist there is nothing to do: the start-up's own
  // splash handshake shows the main window.
  void focus_main();

  // VYR_TRACE_STARTUP: start-up marks on standard output (the start-up benchmark).
  bool tracing_startup() const { return trace_startup_; }
  // One start-up step, on the wall clock in microseconds, so the benchmark
  // lines it up with its own spawn time and with the page's clock.
  void mark(std::string_view step) const;

 private:
  void create_window(const WindowConfig& cfg);
  // The page's side of a new window: its channel and bridge script, and what
  // a new document resets.
  void attach_page(QtWindow& window, const WindowConfig& cfg, QWebEnginePage* page);
  void run_shell_command(const std::shared_ptr<QtWindow>& caller, const std::string& name, const QJsonObject& args,
                         Responder& r);
  void open_dialog(bool save, DialogRequest request, DialogCallback done);
  bool claim_single_instance(std::string& error);
  void report_page_profile(QWebEnginePage* page);

  Builder builder_;
  const AppContext ctx_;
  std::thread::id gui_thread_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<QtWindow>> windows_;
  ReplyStore replies_;
  std::atomic<bool> accepting_{false};
  bool running_ = false;
  QPointer<QObject> gui_;
  QWebEngineProfile* profile_ = nullptr;
  QString script_source_;
  std::unique_ptr<QLocalServer> instance_server_;
  const bool trace_startup_ = std::getenv("VYR_TRACE_STARTUP") != nullptr;
  bool first_command_seen_ = false;
  bool page_profile_asked_ = false;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  QIcon window_icon_;
};

// The app's pages (page_bridge.cpp): a page kept on the app's own origin,
// and the handler that serves the embedded front end for the app's scheme
// and the large replies waiting in `replies`.
QWebEnginePage* make_app_page(QWebEngineProfile* profile, QObject* parent);
QWebEngineUrlSchemeHandler* make_asset_handler(const assets::Table& table, std::string csp, ReplyStore& replies,
                                               QObject* parent);

}  // namespace vyr::shell::qt
