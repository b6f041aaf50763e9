// The Qt WebEngine shell: windows by label, the asset scheme, the command
// bridge, events, shell commands and one instance per user. All Qt code of
// the shell lives in this translation unit (WebEngine headers are heavy).
#include "shell_qt/qt_backend.hpp"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWindow>

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "assets/assets.hpp"
#include "log/log.hpp"
#include "platform/paths/paths.hpp"
#include "shell_qt/command_access.hpp"

namespace vyr::shell::qt {

namespace fs = std::filesystem;

Result<fs::path> app_data_dir_for(const std::string& identifier) {
  auto base = platform::user_data_home();
  if (!base) return Err(std::string("no home folder is known for this user"));
  return *base / identifier;
}

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string ss(const QString& s) { return s.toStdString(); }

const Status kOk{};
constexpr std::string_view kWindowGone = "window not found";

// JSON text of one value (Qt's document holds only objects and arrays).
std::string compact_json(const QJsonValue& v) {
  QJsonArray wrap{v};
  QByteArray text = QJsonDocument(wrap).toJson(QJsonDocument::Compact);
  return std::string(text.constData() + 1, static_cast<std::size_t>(text.size() - 2));
}

class QtShell;
class AppWindow;
void install_quit_signals(QObject* owner);

// The page's end of the channel, one per window. Calls from the page arrive
// on the GUI thread; answers and events leave through the two signals.
class PageBridge : public QObject {
  Q_OBJECT
 public:
  PageBridge(QtShell* shell, std::string label, QWebEnginePage* page)
      : shell_(shell), label_(std::move(label)), page_(page) {}

  Q_INVOKABLE void invoke(int id, const QString& command, const QString& args);

  const std::string& label() const { return label_; }
  // Counts the documents loaded in the page: an answer to a call of an
  // earlier document is dropped, so it cannot settle a new call that
  // happens to have the same id.
  int generation = 0;

 Q_SIGNALS:
  void settled(int id, bool ok, const QString& text);
  void event(const QString& name, const QString& payload);

 private:
  QtShell* shell_;
  std::string label_;
  QPointer<QWebEnginePage> page_;
};

// Keeps every window on the app's own pages.
class AppPage : public QWebEnginePage {
 public:
  AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    // The copy buttons write the clipboard. Only the app's own pages ever
    // load here (acceptNavigationRequest below), so no other origin gets it.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    const bool ok = is_app_url(ss(url.toString(QUrl::FullyEncoded)));
    if (!ok) log::info("[Shell] blocked navigation to " + ss(url.toString()));
    return ok;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  // The pages' own dialogs open no native window: an alert shows nothing, a
  // confirm and a prompt answer no.
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message,
                                int line, const QString& source) override {
    static const bool echo = std::getenv("VYR_PAGE_CONSOLE") != nullptr;
    if (echo) log::info("[Page] " + ss(message) + " (" + ss(source) + ":" + std::to_string(line) + ")");
  }
};

// Serves the embedded front end for the app's scheme.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AssetSchemeHandler(const assets::Table& table, std::string csp, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), table_(table), csp_(std::move(csp)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const std::string url = ss(job->requestUrl().toString(QUrl::FullyEncoded));
    assets::Response r = assets::serve(table_, url, kAppOrigin, csp_);
    if (!r.found) log::error("[Shell] " + r.body);
    auto* buf = new QBuffer(job);
    buf->setData(QByteArray(r.body.data(), static_cast<qsizetype>(r.body.size())));
    buf->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(r.content_type), buf);
  }

 private:
  const assets::Table& table_;
  std::string csp_;
};

class QtWindow;

// The top-level widget of one window: the web view itself.
class AppWindow : public QWebEngineView {
 public:
  AppWindow(QtShell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  PageBridge* bridge = nullptr;
  // The native window id, kept up to date on the GUI thread and read by
  // QtWindow on any thread; 0 while there is no native window.
  std::shared_ptr<std::atomic<std::uint64_t>> native_id = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::map<std::string, std::set<long long>> listeners;  // event -> listener ids

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::WinIdChange) refresh_native_id();
    return QWebEngineView::event(e);
  }

 public:
  // The platform window's id as it is now. The platform may replace the
  // native window of a shown widget (Qt's X11 backend does when some flags
  // changed while it was hidden) without the widget learning of it, so the
  // id is read from the platform window after every request.
  void refresh_native_id() {
    QWindow* h = windowHandle();
    // winId() would create a native window that does not exist yet.
    native_id->store(h && h->handle() ? static_cast<std::uint64_t>(h->winId()) : 0);
  }

 protected:

 private:
  QtShell* shell_;
  std::string label_;
};

class QtWindow : public Window, public std::enable_shared_from_this<QtWindow> {
 public:
  QtWindow(QtShell* shell, AppWindow* w)
      : shell_(shell), w_(w), label_(w->label()), native_id_(w->native_id) {}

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

  AppWindow* widget() const { return w_.data(); }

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
  QtShell(Builder builder, AppContext ctx)
      : builder_(std::move(builder)), ctx_(std::move(ctx)), gui_thread_(std::this_thread::get_id()) {}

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
  Status post_to_gui(std::function<void()> work) override {
    if (!accepting_.load()) return Err(std::string(kSendFailed));
    QObject* ctx = gui_.data();
    if (!ctx) return Err(std::string(kSendFailed));
    if (!QMetaObject::invokeMethod(ctx, std::move(work), Qt::QueuedConnection))
      return Err(std::string(kSendFailed));
    return kOk;
  }
  bool on_gui_thread() const override { return std::this_thread::get_id() == gui_thread_; }
  Status emit(std::string_view event, std::string payload_json) override {
    return post_to_gui([this, name = std::string(event), p = std::move(payload_json)] {
      broadcast(name, p, nullptr);
    });
  }
  Result<fs::path> app_data_dir() override { return app_data_dir_for(ctx_.config.identifier); }
  std::string package_version() const override { return ctx_.config.version; }
  void pick_folder(DialogRequest request, DialogCallback done) override {
    open_dialog(false, std::move(request), std::move(done));
  }
  void save_file(DialogRequest request, DialogCallback done) override {
    open_dialog(true, std::move(request), std::move(done));
  }

  // --- Backend side
  int run(int& argc, char** argv, const assets::Table& pages, std::string& error);

  // Sends an event to every window that listens for it (or to one window).
  void broadcast(const std::string& name, const std::string& payload, AppWindow* only) {
    const QString qn = qs(name), qp = qs(payload);
    std::vector<QPointer<AppWindow>> targets;
    {
      std::lock_guard lk(mu_);
      for (const auto& [l, w] : windows_)
        if (AppWindow* aw = w->widget()) targets.emplace_back(aw);
    }
    for (const auto& t : targets) {
      if (!t || (only && t.data() != only) || !t->bridge) continue;
      auto it = t->listeners.find(name);
      if (it == t->listeners.end() || it->second.empty()) continue;
      Q_EMIT t->bridge->event(qn, qp);
    }
  }

  void window_event(WindowEvent::Kind kind, AppWindow* w, CloseRequest* close = nullptr) {
    if (!builder_.on_window_event || !running_) return;
    auto win = get_window(w->label());
    if (!win) return;
    builder_.on_window_event(*this, WindowEvent{kind, win, close});
  }

  // Removes the window from the table and deletes its widget. Destroying
  // "main" ends the process.
  void destroy_window(AppWindow* w) {
    std::shared_ptr<QtWindow> gone;
    {
      std::lock_guard lk(mu_);
      auto it = windows_.find(w->label());
      if (it != windows_.end() && it->second->widget() == w) {
        gone = it->second;
        windows_.erase(it);
      }
    }
    if (gone && builder_.on_window_event && running_)
      builder_.on_window_event(*this, WindowEvent{WindowEvent::Kind::Destroyed, gone, nullptr});
    const bool main = w->label() == "main";
    w->hide();
    w->deleteLater();
    if (main) QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
  }

  void handle_invoke(PageBridge* bridge, QWebEnginePage* page, int id, const QString& command,
                     const QString& args);

  // Another launch asked for the main window: shown, out of the minimised
  // state whatever the window system left it in, raised and given the focus.
  // Before the windows exist there is nothing to do: the start-up's own
  // splash handshake shows the main window.
  void focus_main() {
    std::shared_ptr<QtWindow> w;
    {
      std::lock_guard lk(mu_);
      if (auto it = windows_.find("main"); it != windows_.end()) w = it->second;
    }
    if (!w) return;
    if (AppWindow* aw = w->widget()) aw->setWindowState(aw->windowState() & ~Qt::WindowMinimized);
    (void)w->show();
    (void)w->unminimize();
    (void)w->set_focus();
  }

 private:
  void create_window(const WindowConfig& cfg);
  void run_shell_command(AppWindow* caller, const std::string& name, const QJsonObject& args,
                         Responder& r);
  void open_dialog(bool save, DialogRequest request, DialogCallback done);
  bool claim_single_instance(std::string& error);

  Builder builder_;
  const AppContext ctx_;
  std::thread::id gui_thread_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<QtWindow>> windows_;
  std::atomic<bool> accepting_{false};
  bool running_ = false;
  QPointer<QObject> gui_;
  QWebEngineProfile* profile_ = nullptr;
  QString script_source_;
  std::unique_ptr<QLocalServer> instance_server_;
  // VYR_TRACE_STARTUP: start-up marks on standard output (the start-up benchmark).
  const bool trace_startup_ = std::getenv("VYR_TRACE_STARTUP") != nullptr;
  bool first_command_seen_ = false;
  bool page_profile_asked_ = false;
  // One start-up step, on the wall clock in microseconds, so the benchmark
  // lines it up with its own spawn time and with the page's clock.
  void mark(std::string_view step) const {
    if (!trace_startup_) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    log::info("[Startup] " + std::to_string(us.count()) + " " + std::string(step));
  }
  void report_page_profile(QWebEnginePage* page);
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  QIcon window_icon_;
};

// ---------------------------------------------------------------------------
// Window requests

Status QtWindow::request(std::function<Status(AppWindow&)> op) {
  if (shell_->on_gui_thread()) {
    AppWindow* w = w_.data();
    if (!w) return Err(std::string(kWindowGone));
    Status st = op(*w);
    if (w_) w->refresh_native_id();
    return st;
  }
  // Off the GUI thread the widget is only looked at there.
  return shell_->post_to_gui([self = shared_from_this(), op = std::move(op)] {
    if (AppWindow* w = self->w_.data()) {
      (void)op(*w);
      if (self->w_) w->refresh_native_id();
    }
  });
}

template <class T>
Result<T> QtWindow::query(std::function<T(AppWindow&)> q) {
  if (shell_->on_gui_thread()) {
    AppWindow* w = w_.data();
    if (!w) return Err(std::string(kWindowGone));
    return q(*w);
  }
  auto promise = std::make_shared<std::promise<std::optional<T>>>();
  auto future = promise->get_future();
  Status posted = shell_->post_to_gui([self = shared_from_this(), q = std::move(q), promise] {
    if (AppWindow* w = self->w_.data()) promise->set_value(q(*w));
    else promise->set_value(std::nullopt);
  });
  if (!posted) return Err(posted.error());
  try {
    std::optional<T> v = future.get();
    if (!v) return Err(std::string(kWindowGone));
    return *v;
  } catch (const std::future_error&) {
    return Err(std::string(kSendFailed));  // the loop ended before answering
  }
}

// Changes one window flag through the native window, so a shown window is
// not hidden and re-shown, and records it on the widget too: the widget
// hands its own flags to the native window when it is shown again, and
// would otherwise drop the change on the next hide and show.
static void set_native_flag(AppWindow& w, Qt::WindowType flag, bool on) {
  QWindow* h = w.windowHandle();
  if (!h) {
    w.setWindowFlag(flag, on);
    return;
  }
  Qt::WindowFlags f = w.windowFlags();
  f.setFlag(flag, on);
  w.overrideWindowFlags(f);
  h->setFlag(flag, on);
}

Status QtWindow::show() {
  return request([](AppWindow& w) { w.show(); return kOk; });
}
Status QtWindow::hide() {
  return request([](AppWindow& w) { w.hide(); return kOk; });
}
Status QtWindow::close() {
  return request([](AppWindow& w) { w.close(); return kOk; });
}
Status QtWindow::destroy() {
  QtShell* shell = shell_;
  return request([shell](AppWindow& w) { shell->destroy_window(&w); return kOk; });
}
Status QtWindow::set_focus() {
  return request([](AppWindow& w) {
    w.raise();
    w.activateWindow();
    if (QWindow* h = w.windowHandle()) h->requestActivate();
    return kOk;
  });
}
Status QtWindow::unminimize() {
  return request([](AppWindow& w) {
    if (w.windowState() & Qt::WindowMinimized)
      w.setWindowState((w.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    return kOk;
  });
}
Status QtWindow::minimize() {
  return request([](AppWindow& w) { w.setWindowState(w.windowState() | Qt::WindowMinimized); return kOk; });
}
Status QtWindow::maximize() {
  return request([](AppWindow& w) {
    if (w.maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) && w.minimumSize() == w.maximumSize())
      return kOk;  // not resizable
    w.setWindowState((w.windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    return kOk;
  });
}
Status QtWindow::unmaximize() {
  return request([](AppWindow& w) { w.setWindowState(w.windowState() & ~Qt::WindowMaximized); return kOk; });
}
Status QtWindow::set_always_on_top(bool on) {
  return request([on](AppWindow& w) {
    set_native_flag(w, Qt::WindowStaysOnTopHint, on);
    return kOk;
  });
}
Status QtWindow::set_position(int x, int y) {
  return request([x, y](AppWindow& w) {
    const qreal dpr = w.devicePixelRatioF();
    w.move(QPoint(qRound(x / dpr), qRound(y / dpr)));
    return kOk;
  });
}
Status QtWindow::set_ignore_cursor_events(bool ignore) {
  return request([ignore](AppWindow& w) {
    set_native_flag(w, Qt::WindowTransparentForInput, ignore);
    return kOk;
  });
}
Status QtWindow::start_dragging() {
  return request([](AppWindow& w) -> Status {
    QWindow* h = w.windowHandle();
    if (!h || !h->startSystemMove()) return Err("the window system refused to start a move");
    return kOk;
  });
}
Result<bool> QtWindow::is_visible() {
  return query<bool>([](AppWindow& w) { return w.isVisible(); });
}
Result<bool> QtWindow::is_maximized() {
  return query<bool>([](AppWindow& w) { return w.isMaximized(); });
}
Result<bool> QtWindow::is_minimized() {
  return query<bool>([](AppWindow& w) { return w.isMinimized(); });
}
Result<bool> QtWindow::is_focused() {
  // The window that has the input focus, not QWidget::isActiveWindow(): a
  // tool window without a parent (the overlays, the splash) counts as
  // active there whenever it is shown.
  return query<bool>([](AppWindow& w) {
    QWindow* h = w.windowHandle();
    return h != nullptr && QGuiApplication::focusWindow() == h;
  });
}
Result<std::string> QtWindow::title() {
  return query<std::string>([](AppWindow& w) { return ss(w.windowTitle()); });
}

// ---------------------------------------------------------------------------
// Window events

void AppWindow::closeEvent(QCloseEvent* e) {
  CloseRequest req;
  shell_->window_event(WindowEvent::Kind::CloseRequested, this, &req);
  if (req.prevented()) {
    e->ignore();
    return;
  }
  e->accept();
  shell_->destroy_window(this);
}

void AppWindow::resizeEvent(QResizeEvent* e) {
  QWebEngineView::resizeEvent(e);
  const qreal dpr = devicePixelRatioF();
  const std::string payload = "{\"height\":" + std::to_string(qRound(height() * dpr)) +
                              ",\"width\":" + std::to_string(qRound(width() * dpr)) + "}";
  shell_->broadcast("vyr://resize", payload, this);
  shell_->window_event(WindowEvent::Kind::Resized, this);
}

void AppWindow::moveEvent(QMoveEvent* e) {
  QWebEngineView::moveEvent(e);
  shell_->window_event(WindowEvent::Kind::Moved, this);
}

void AppWindow::changeEvent(QEvent* e) {
  QWebEngineView::changeEvent(e);
  if (e->type() == QEvent::ActivationChange)
    shell_->window_event(isActiveWindow() ? WindowEvent::Kind::Focused : WindowEvent::Kind::Blurred,
                         this);
}

// ---------------------------------------------------------------------------
// Invocations

void PageBridge::invoke(int id, const QString& command, const QString& args) {
  shell_->handle_invoke(this, page_.data(), id, command, args);
}

void QtShell::handle_invoke(PageBridge* bridge, QWebEnginePage* page, int id,
                            const QString& command, const QString& args) {
  const std::string name = ss(command);
  if (trace_startup_ && bridge->label() == "main") {
    if (!first_command_seen_) {
      first_command_seen_ = true;
      log::info("[Shell] first command from main: " + name);
      mark("first command from main");
    }
    // The main window shows now; its page's own marks are read a little
    // later, so its first paint is among them.
    if (name == "close_splashscreen" && !page_profile_asked_) {
      page_profile_asked_ = true;
      mark("main window shown");
      QPointer<QWebEnginePage> p(page);
      QTimer::singleShot(700, [this, p] {
        if (p) report_page_profile(p.data());
      });
    }
    // Names only: arguments may hold what the user typed.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_);
    log::info("[Shell] +" + std::to_string(ms.count()) + " ms command from main: " + name);
  }
  QPointer<PageBridge> target(bridge);
  const int generation = bridge->generation;
  Responder responder(name, [this, target, id, generation](bool ok, std::string text) {
    auto deliver = [target, id, generation, ok, t = std::move(text)] {
      if (target && target->generation == generation) Q_EMIT target->settled(id, ok, qs(t));
    };
    if (on_gui_thread()) deliver();
    else (void)post_to_gui(std::move(deliver));
  });

  // Only the app's own pages may call anything, checked on every call.
  const std::string page_url = page ? ss(page->url().toString(QUrl::FullyEncoded)) : std::string();
  if (!is_app_url(page_url)) {
    responder.reject("Command " + name + " not allowed from this page");
    return;
  }
  AppWindow* caller = nullptr;
  if (auto w = std::static_pointer_cast<QtWindow>(get_window(bridge->label()))) caller = w->widget();

  if (is_shell_command(name)) {
    const Caller who{bridge->label(), bridge->label(), true, page_url};
    if (!CommandAccess::app().check(name, who)) {
      responder.reject(refusal_text(name));
      return;
    }
    QJsonParseError perr{};
    QJsonDocument doc = QJsonDocument::fromJson(args.toUtf8(), &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
      responder.reject("invalid args for command " + name + ": expected a JSON object");
      return;
    }
    run_shell_command(caller, name, doc.object(), responder);
    return;
  }

  Invocation inv;
  inv.command = name;
  inv.payload_kind = Invocation::PayloadKind::Json;
  inv.payload = ss(args);
  inv.window_label = bridge->label();
  inv.origin = std::string(kAppOrigin);
  inv.responder = std::move(responder);
  if (!builder_.invoke || !builder_.invoke(*this, inv))
    inv.responder.reject("Command " + name + " not found");
}

void QtShell::run_shell_command(AppWindow* caller, const std::string& name,
                                const QJsonObject& args, Responder& r) {
  const std::string_view group = command_group(name);
  const std::string cmd = name.substr(name.find('|') + 1);
  auto target_window = [&]() -> std::shared_ptr<QtWindow> {
    const QString label = args.value("label").toString();
    if (!label.isEmpty()) return std::static_pointer_cast<QtWindow>(get_window(ss(label)));
    return caller ? std::static_pointer_cast<QtWindow>(get_window(caller->label())) : nullptr;
  };
  auto settle = [&](const Status& s) {
    if (s) r.resolve("null");
    else r.reject(s.error());
  };
  auto settle_bool = [&](const Result<bool>& v) {
    if (v) r.resolve(*v ? "true" : "false");
    else r.reject(v.error());
  };

  if (group == "window") {
    auto w = target_window();
    if (!w || !w->widget()) {
      r.reject(std::string(kWindowGone));
      return;
    }
    AppWindow& aw = *w->widget();
    if (cmd == "minimize") return settle(w->minimize());
    if (cmd == "maximize") return settle(w->maximize());
    if (cmd == "unmaximize") return settle(w->unmaximize());
    if (cmd == "unminimize") return settle(w->unminimize());
    if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize")
      return settle(aw.isMaximized() ? w->unmaximize() : w->maximize());
    if (cmd == "close") return settle(w->close());
    if (cmd == "hide") return settle(w->hide());
    if (cmd == "show") return settle(w->show());
    if (cmd == "set_focus") return settle(w->set_focus());
    if (cmd == "start_dragging") return settle(w->start_dragging());
    if (cmd == "is_maximized") return settle_bool(w->is_maximized());
    if (cmd == "is_minimized") return settle_bool(w->is_minimized());
    if (cmd == "is_visible") return settle_bool(w->is_visible());
    if (cmd == "is_focused") return settle_bool(w->is_focused());
    if (cmd == "is_decorated") return settle_bool(!(aw.windowFlags() & Qt::FramelessWindowHint));
    if (cmd == "is_always_on_top") return settle_bool(bool(aw.windowFlags() & Qt::WindowStaysOnTopHint));
    if (cmd == "is_resizable") return settle_bool(aw.minimumSize() != aw.maximumSize());
    if (cmd == "is_fullscreen") return settle_bool(aw.isFullScreen());
    if (cmd == "is_enabled") return settle_bool(aw.isEnabled());
    if (cmd == "is_closable" || cmd == "is_maximizable" || cmd == "is_minimizable")
      return settle_bool(true);
    if (cmd == "title") return (void)r.resolve(compact_json(aw.windowTitle()));
    if (cmd == "scale_factor") return (void)r.resolve(compact_json(aw.devicePixelRatioF()));
    const qreal dpr = aw.devicePixelRatioF();
    auto size = [&](QSize s) {
      QJsonObject o{{"height", qRound(s.height() * dpr)}, {"width", qRound(s.width() * dpr)}};
      r.resolve(compact_json(o));
    };
    auto pos = [&](QPoint p) {
      QJsonObject o{{"x", qRound(p.x() * dpr)}, {"y", qRound(p.y() * dpr)}};
      r.resolve(compact_json(o));
    };
    if (cmd == "inner_size") return size(aw.size());
    if (cmd == "outer_size") return size(aw.frameGeometry().size());
    if (cmd == "inner_position") return pos(aw.geometry().topLeft());
    if (cmd == "outer_position") return pos(aw.frameGeometry().topLeft());
    if (cmd == "get_all_windows") {
      QJsonArray a;
      for (const auto& l : window_labels()) a.append(qs(l));
      return (void)r.resolve(compact_json(a));
    }
  } else if (group == "event") {
    const std::string event = ss(args.value("event").toString());
    if (cmd == "listen" || cmd == "unlisten") {
      if (event.empty()) return (void)r.reject("invalid args for command " + name + ": missing event");
      if (!caller) return (void)r.reject(std::string(kWindowGone));
      if (cmd == "listen") {
        const long long handler = args.value("handler").toVariant().toLongLong();
        caller->listeners[event].insert(handler);
        return (void)r.resolve(std::to_string(handler));
      }
      const long long handler = args.value("eventId").toVariant().toLongLong();
      auto it = caller->listeners.find(event);
      if (it != caller->listeners.end()) {
        it->second.erase(handler);
        if (it->second.empty()) caller->listeners.erase(it);
      }
      return (void)r.resolve("null");
    }
    if (cmd == "emit" || cmd == "emit_to") {
      if (event.empty()) return (void)r.reject("invalid args for command " + name + ": missing event");
      const std::string payload = compact_json(args.value("payload"));
      AppWindow* only = nullptr;
      if (cmd == "emit_to") {
        QJsonValue t = args.value("target");
        QString label = t.isObject() ? t.toObject().value("label").toString() : t.toString();
        auto w = std::static_pointer_cast<QtWindow>(get_window(ss(label)));
        if (!w || !w->widget()) return (void)r.resolve("null");  // nobody to reach
        only = w->widget();
      }
      broadcast(event, payload, only);
      return (void)r.resolve("null");
    }
  } else if (group == "http") {
    if (builder_.http_facility) {
      builder_.http_facility(*this, cmd, compact_json(args), std::move(r));
      return;
    }
  } else if (group == "app") {
    if (cmd == "name") return (void)r.resolve(compact_json(qs(ctx_.config.product_name)));
    if (cmd == "version") return (void)r.resolve(compact_json(qs(ctx_.config.version)));
    if (cmd == "identifier") return (void)r.resolve(compact_json(qs(ctx_.config.identifier)));
    if (cmd == "shell_version") return (void)r.resolve(compact_json(QString(qVersion())));
    if (cmd == "bundle_type") return (void)r.resolve("null");
  }
  r.reject("Command " + name + " is not available in this shell");
}

// ---------------------------------------------------------------------------
// Dialogs: opened without blocking the loop, answered by signal.

void QtShell::open_dialog(bool save, DialogRequest request, DialogCallback done) {
  auto open = [this, save, request = std::move(request), done = std::move(done)] {
    QWidget* parent = nullptr;
    if (auto w = std::static_pointer_cast<QtWindow>(get_window("main"))) parent = w->widget();
    auto* dlg = new QFileDialog(parent, qs(request.title));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    if (request.start_folder) dlg->setDirectory(qs(*request.start_folder));
    if (save) {
      dlg->setAcceptMode(QFileDialog::AcceptSave);
      dlg->setFileMode(QFileDialog::AnyFile);
      if (request.default_name) dlg->selectFile(qs(*request.default_name));
      QStringList filters;
      for (const auto& f : request.filters) {
        QStringList pats;
        for (const auto& e : f.extensions) pats << (e == "*" ? QString("*") : "*." + qs(e));
        filters << qs(f.name) + " (" + pats.join(' ') + ")";
      }
      if (!filters.isEmpty()) dlg->setNameFilters(filters);
    } else {
      dlg->setFileMode(QFileDialog::Directory);
      dlg->setOption(QFileDialog::ShowDirsOnly, true);
    }
    auto answered = std::make_shared<bool>(false);
    auto cb = std::make_shared<DialogCallback>(done);
    QObject::connect(dlg, &QFileDialog::fileSelected, dlg, [answered, cb](const QString& p) {
      if (*answered) return;
      *answered = true;
      (*cb)(ss(p));
    });
    QObject::connect(dlg, &QFileDialog::rejected, dlg, [answered, cb] {
      if (*answered) return;
      *answered = true;
      (*cb)(std::nullopt);
    });
    dlg->open();
  };
  (void)post_to_gui(std::move(open));
}

// ---------------------------------------------------------------------------
// Start-up

void QtShell::create_window(const WindowConfig& cfg) {
  auto* w = new AppWindow(this, cfg.label);
  auto* page = new AppPage(profile_, w);
  w->setPage(page);

  Qt::WindowFlags flags = Qt::Window;
  if (!cfg.decorations) flags |= Qt::FramelessWindowHint;
  if (cfg.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (cfg.skip_taskbar) flags |= Qt::Tool;
  w->setWindowFlags(flags);
  w->setWindowTitle(qs(cfg.title.value_or(ctx_.config.product_name)));
  if (!window_icon_.isNull()) w->setWindowIcon(window_icon_);
  if (cfg.transparent) {
    w->setAttribute(Qt::WA_TranslucentBackground);
    page->setBackgroundColor(Qt::transparent);
  }
  const QSize size(qRound(cfg.width), qRound(cfg.height));
  w->resize(size);
  if (cfg.min_size) w->setMinimumSize(qRound(cfg.min_size->first), qRound(cfg.min_size->second));
  if (cfg.max_size) w->setMaximumSize(qRound(cfg.max_size->first), qRound(cfg.max_size->second));
  if (!cfg.resizable) w->setFixedSize(size);
  if (cfg.center) {
    if (QScreen* s = QGuiApplication::primaryScreen()) {
      const QRect avail = s->availableGeometry();
      w->move(avail.x() + (avail.width() - size.width()) / 2,
              avail.y() + (avail.height() - size.height()) / 2);
    }
  }
  if (!cfg.focus) w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->setAcceptDrops(cfg.drag_drop);

  // The bridge: Qt's channel script and ours, one script at document creation.
  auto* channel = new QWebChannel(page);
  auto* bridge = new PageBridge(this, cfg.label, page);
  bridge->setParent(page);
  channel->registerObject(QStringLiteral("vyr"), bridge);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  w->bridge = bridge;
  if (ctx_.config.global_api_scripts) {
    QString label_literal = qs(compact_json(qs(cfg.label)));
    // The page opens its own socket to the backend; it learns the address here.
    QString ws_literal = qs(compact_json(qs(ctx_.config.backend_ws_url)));
    QWebEngineScript script;
    script.setName(QStringLiteral("vyr-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    // The configured base addresses, for the page's requests through the
    // HTTP facility (which serves no other address).
    const QJsonObject addresses{{"backend", qs(ctx_.config.backend_base_url)},
                                {"cdn", qs(ctx_.config.cdn_base_url)},
                                {"changelog", qs(ctx_.config.changelog_base_url)}};
    script.setSourceCode("(function () {\nconst VYR_LABEL = " + label_literal + ";\nconst VYR_BACKEND_WS = " +
                         ws_literal + ";\nconst VYR_ADDRESSES = " + qs(compact_json(addresses)) +
                         ";\nconst VYR_TRACE = " + (trace_startup_ ? "true" : "false") + ";\n" + script_source_ +
                         "\n})();\n");
    page->scripts().insert(script);
  }
  if (trace_startup_) {
    const std::string label = cfg.label;
    QObject::connect(page, &QWebEnginePage::loadFinished, w, [this, label](bool ok) {
      log::info("[Shell] page of " + label + (ok ? " loaded" : " failed to load"));
      mark("page of " + label + (ok ? " loaded" : " failed to load"));
    });
  }
  // A new document starts with no listeners.
  QPointer<AppWindow> guard(w);
  QObject::connect(page, &QWebEnginePage::loadStarted, w, [guard] {
    if (!guard) return;
    guard->listeners.clear();
    if (guard->bridge) ++guard->bridge->generation;
  });
  // The microphone for voice calls, to the app's own pages only, and only
  // once the user has allowed it in the page's own permission dialog (the
  // page keeps that answer for its document); anything else is refused.
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                     const bool asked_for = feature == QWebEnginePage::MediaAudioCapture &&
                                            is_app_url(ss(origin.toString(QUrl::FullyEncoded)));
                     if (!asked_for) {
                       page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                       return;
                     }
                     QPointer<QWebEnginePage> guard(page);
                     page->runJavaScript(
                         QStringLiteral("globalThis.__vyrMicrophoneConsent === true"), QWebEngineScript::MainWorld,
                         [guard, origin, feature](const QVariant& consent) {
                           if (!guard) return;
                           const bool grant = consent.toBool();
                           log::info(std::string("[Shell] microphone ") +
                                     (grant ? "granted after the user's consent" : "refused: the user has not allowed it"));
                           guard->setFeaturePermission(origin, feature,
                                                       grant ? QWebEnginePage::PermissionGrantedByUser
                                                             : QWebEnginePage::PermissionDeniedByUser);
                         });
                   });

  {
    std::lock_guard lk(mu_);
    windows_[cfg.label] = std::make_shared<QtWindow>(this, w);
  }
  if (cfg.maximized) w->setWindowState(Qt::WindowMaximized);
  if (cfg.fullscreen) w->setWindowState(Qt::WindowFullScreen);
  page->load(QUrl(qs(std::string(kAppOrigin) + cfg.page)));
  if (cfg.visible) w->show();
}

// The main page's own start-up marks on its clock (milliseconds since its
// time origin, which is on the wall clock), for the start-up benchmark.
void QtShell::report_page_profile(QWebEnginePage* page) {
  static const QString kScript = QStringLiteral(R"JS((() => {
  const p = performance, out = { origin: p.timeOrigin, steps: [] };
  const step = (name, t) => { if (typeof t === 'number' && t > 0) out.steps.push([name, t]); };
  const nav = p.getEntriesByType('navigation')[0];
  if (nav) { step('document requested', nav.requestStart); step('document received', nav.responseEnd);
             step('document parsed', nav.domInteractive); }
  for (const m of p.getEntriesByType('mark')) if (m.name.startsWith('vyr:')) step(m.name.slice(4), m.startTime);
  const calls = window.__VYR__ && window.__VYR__.trace ? window.__VYR__.trace.calls() : [];
  if (calls.length) { step('first command called (' + calls[0].cmd + ')', calls[0].called);
                      step('first command answered', calls[0].answered); }
  for (const e of p.getEntriesByType('paint')) step(e.name, e.startTime);
  return JSON.stringify(out);
})())JS");
  page->runJavaScript(kScript, [](const QVariant& v) {
    log::info("[Startup] page " + ss(v.toString()));
  });
}

// One instance per user: the first one listens on a local socket named by
// the user id; a later one connects, asks it to show "main", and ends.
bool QtShell::claim_single_instance(std::string& error) {
  QString dir;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) dir = QString::fromLocal8Bit(rt);
  const QString name = (dir.isEmpty() ? QString() : dir + "/") +
                       QStringLiteral("vyr-launcher-%1.sock").arg(static_cast<qulonglong>(getuid()));
  for (int attempt = 0; attempt < 2; ++attempt) {
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(5000)) {
      probe.write("show\n");
      probe.waitForBytesWritten(5000);
      // The first one answers once its window is asked to show; a busy one
      // may take a while, and still gets the request.
      if (!probe.waitForReadyRead(10000))
        log::warning("[Shell] the running launcher did not confirm showing its window yet");
      probe.disconnectFromServer();
      return false;
    }
    // Only a socket file nobody listens on is taken over; one whose owner is
    // merely slow to answer is not (that would start a second instance and
    // leave the first one unreachable).
    const auto why = probe.error();
    if (why != QLocalSocket::ConnectionRefusedError && why != QLocalSocket::ServerNotFoundError) {
      error = "the running launcher does not answer on " + ss(name) + ": " + ss(probe.errorString());
      log::error("[Shell] " + error);
      return false;
    }
    instance_server_ = std::make_unique<QLocalServer>();
    instance_server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (instance_server_->listen(name)) break;
    // Nobody listens: a socket file left by a process that ended.
    QLocalServer::removeServer(name);
    if (instance_server_->listen(name)) break;
    if (attempt == 1) {
      error = "cannot listen on " + ss(name) + ": " + ss(instance_server_->errorString());
      log::error("[Shell] " + error + " (running without the single-instance check)");
      instance_server_.reset();
    }
  }
  if (instance_server_) {
    QObject::connect(instance_server_.get(), &QLocalServer::newConnection, [this] {
      while (QLocalSocket* s = instance_server_->nextPendingConnection()) {
        QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
          if (s->readAll().contains("show")) {
            log::info("[Shell] another launch asked for the main window");
            focus_main();
            s->write("ok\n");
            s->flush();
          }
        });
        QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  return true;
}

// The engine's switches, read from QTWEBENGINE_CHROMIUM_FLAGS when the engine
// starts (it ignores them among the program's arguments). Switches the user
// set there are kept. Runs before the application object, while no other
// thread reads the environment.
void add_engine_flags() {
  static constexpr const char* kFlags[] = {
      // Timers and rendering of the hidden main window, and of every window
      // behind others, run at full speed, so the start-up sequence keeps its
      // delays.
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
      // Every page is the app's own, one site: its windows share one renderer
      // process, and none is started ahead in reserve. Pages of any other
      // origin are never loaded (navigation stays on the app's pages).
      "--process-per-site",
  };
  const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  std::string flags = given ? given : "";
  for (const char* f : kFlags) {
    if ((" " + flags + " ").find(std::string(" ") + f + " ") != std::string::npos) continue;
    if (!flags.empty()) flags += ' ';
    flags += f;
  }
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

// Whether the display's OpenGL is a software rasteriser (a machine without a
// GPU, a virtual or remote display). Asked of the context Qt shares between
// its windows, before any web view exists.
bool opengl_is_software() {
  QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  if (!shared) return false;
  QOffscreenSurface surface;
  surface.setFormat(shared->format());
  surface.create();
  if (!surface.isValid() || !shared->makeCurrent(&surface)) return false;
  const auto* text = reinterpret_cast<const char*>(shared->functions()->glGetString(GL_RENDERER));
  const std::string renderer = text ? text : "";
  shared->doneCurrent();
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SWR"})
    if (renderer.find(name) != std::string::npos) return true;
  return false;
}

// On emulated OpenGL the web views' frames are composed by Qt Quick's own
// software renderer: emulating the GPU costs more time on the GUI thread (which
// also serves the pages' requests), more memory and a shader compile per
// window, so two windows at start paid it twice. A real GPU keeps OpenGL, and
// a backend the user chose through QT_QUICK_BACKEND is kept.
const char* choose_scene_renderer() {
  const char* chosen = std::getenv("QT_QUICK_BACKEND");
  if (chosen && *chosen) return "as QT_QUICK_BACKEND says";
  if (!opengl_is_software()) return "OpenGL";
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return "software";
}

// The app's icon from the served files, for every window.
QIcon app_icon(const assets::Table& pages) {
  auto bytes = assets::find(pages, "/icon.ico");
  if (!bytes) return {};
  if (auto icon = assets::decode_icon(*bytes)) {
    QImage image(icon->rgba.data(), icon->width, icon->height, icon->width * 4, QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(image.copy()));
  }
  QImage image;
  if (image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size())))
    return QIcon(QPixmap::fromImage(image));
  return {};
}

int QtShell::run(int& argc, char** argv, const assets::Table& pages, std::string& error) {
  mark("shell entered");
  add_engine_flags();
  QWebEngineUrlScheme scheme(QByteArray(kAppScheme.data(), kAppScheme.size()));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(qs(ctx_.config.product_name));
  QApplication::setApplicationVersion(qs(ctx_.config.version));
  QApplication::setQuitOnLastWindowClosed(false);
  mark("application object made");
  mark(std::string("scene renderer chosen: ") + choose_scene_renderer());
  gui_thread_ = std::this_thread::get_id();
  window_icon_ = app_icon(pages);
  if (!window_icon_.isNull()) QApplication::setWindowIcon(window_icon_);
  QObject gui;
  gui_ = &gui;

  std::string instance_error;
  if (!claim_single_instance(instance_error)) {
    if (!instance_error.empty()) {
      error = instance_error;
      return 1;
    }
    log::info("[Shell] already running: asked it to show its main window");
    return 0;
  }

  QFile channel_js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QFile bridge_js(QStringLiteral(":/vyr/bridge.js"));
  if (!channel_js.open(QIODevice::ReadOnly) || !bridge_js.open(QIODevice::ReadOnly)) {
    error = "the bridge scripts are missing from the executable";
    return 1;
  }
  script_source_ = QString::fromUtf8(channel_js.readAll()) + "\n" + QString::fromUtf8(bridge_js.readAll());

  // One named profile for every window, stored under the app data folder, so
  // local storage is shared between windows and survives restarts.
  // Without a known home the working directory serves, as for the settings.
  const auto data_dir = app_data_dir_for(ctx_.config.identifier);
  const fs::path data = data_dir ? *data_dir : fs::path(".");
  QWebEngineProfile profile(QStringLiteral("vyr-launcher"));
  profile.setPersistentStoragePath(QString::fromStdString((data / "webview").string()));
  profile.setCachePath(QString::fromStdString((data / "webview-cache").string()));
  profile.setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile.settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  profile.settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  profile.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  // Notification sounds play before the first click or key press: the
  // windows only ever load the app's own pages (see AppPage).
  profile.settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  auto* handler = new AssetSchemeHandler(pages, ctx_.config.csp_text(), &profile);
  profile.installUrlSchemeHandler(QByteArray(kAppScheme.data(), kAppScheme.size()), handler);
  profile_ = &profile;
  mark("web profile made");

  install_quit_signals(&gui);
  accepting_ = true;
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [this] { accepting_ = false; });

  for (const auto& cfg : ctx_.config.windows) create_window(cfg);
  mark("windows created");

  int code = 0;
  bool setup_ok = true;
  if (builder_.setup) {
    Status s = builder_.setup(*this);
    if (!s) {
      error = "Failed to setup app: " + s.error();
      setup_ok = false;
    }
  }
  if (setup_ok) {
    running_ = true;
    mark("setup step done");
    QTimer::singleShot(0, &gui, [this] { mark("event loop running"); });
    code = app.exec();
  }
  running_ = false;
  accepting_ = false;

  // Windows go before the profile they use.
  std::map<std::string, std::shared_ptr<QtWindow>> left;
  {
    std::lock_guard lk(mu_);
    left.swap(windows_);
  }
  for (auto& [l, w] : left) delete w->widget();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  instance_server_.reset();
  profile_ = nullptr;
  gui_ = nullptr;
  return setup_ok ? code : 1;
}

// SIGTERM, SIGINT and SIGHUP end the event loop like a real close, so the
// web engine writes its storage out before the process goes.
int g_signal_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  const char c = 1;
  (void)!::write(g_signal_pipe[1], &c, 1);
}

void install_quit_signals(QObject* owner) {
  if (g_signal_pipe[0] < 0) {
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  }
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
    char buf[16];
    while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

class QtBackend : public Backend {
 public:
  explicit QtBackend(QtBackendOptions o) : opts_(o) {}
  // The shell outlives the event loop: command tasks that are still running
  // when the loop ends may hold it and its windows; their requests then fail
  // with the send-failure text instead of touching freed memory.
  Result<int> run(Builder builder, const AppContext& context) override {
    if (!opts_.assets) return Err("no pages to serve");
    shell_ = std::make_unique<QtShell>(std::move(builder), context);
    std::string error;
    int code = shell_->run(opts_.argc, opts_.argv, *opts_.assets, error);
    if (!error.empty()) return Err(error);
    return code;
  }

 private:
  QtBackendOptions opts_;
  std::unique_ptr<QtShell> shell_;
};

}  // namespace

std::unique_ptr<Backend> make_qt_backend(QtBackendOptions options) {
  return std::make_unique<QtBackend>(options);
}

}  // namespace vyr::shell::qt

#include "qt_backend.moc"
