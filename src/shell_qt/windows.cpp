// The shell's windows: the widget of each (a web view), the window requests
// made on it from any thread, its events, and the file dialogs.
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <future>
#include <limits>
#include <optional>

#include "shell_qt/command_access.hpp"
#include "shell_qt/qt_shell.hpp"

namespace vyr::shell::qt {

// The top-level widget of one window: the web view itself.
class AppWindow : public QWebEngineView {
 public:
  AppWindow(QtShell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  // The native window id, kept up to date on the GUI thread and read by
  // QtWindow on any thread; 0 while there is no native window.
  std::shared_ptr<std::atomic<std::uint64_t>> native_id = std::make_shared<std::atomic<std::uint64_t>>(0);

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

 private:
  QtShell* shell_;
  std::string label_;
};

QtWindow::QtWindow(QtShell* shell, AppWindow* w) : shell_(shell), w_(w), label_(w->label()), native_id_(w->native_id) {}

AppWindow* QtWindow::widget() const { return w_.data(); }
QWidget* QtWindow::view() const { return w_.data(); }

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
  return request([](AppWindow& w) {
    w.show();
    return kOk;
  });
}
Status QtWindow::hide() {
  return request([](AppWindow& w) {
    w.hide();
    return kOk;
  });
}
Status QtWindow::close() {
  return request([](AppWindow& w) {
    w.close();
    return kOk;
  });
}
Status QtWindow::destroy() {
  QtShell* shell = shell_;
  return request([shell](AppWindow& w) {
    shell->destroy_window(&w);
    return kOk;
  });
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
  return request([](AppWindow& w) {
    w.setWindowState(w.windowState() | Qt::WindowMinimized);
    return kOk;
  });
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
  return request([](AppWindow& w) {
    w.setWindowState(w.windowState() & ~Qt::WindowMaximized);
    return kOk;
  });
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
  if (auto self = shell_->qt_window(label_); self && self->widget() == this)
    shell_->broadcast("vyr://resize", payload, self.get());
  shell_->window_event(WindowEvent::Kind::Resized, this);
}

void AppWindow::moveEvent(QMoveEvent* e) {
  QWebEngineView::moveEvent(e);
  shell_->window_event(WindowEvent::Kind::Moved, this);
}

void AppWindow::changeEvent(QEvent* e) {
  QWebEngineView::changeEvent(e);
  if (e->type() == QEvent::ActivationChange)
    shell_->window_event(isActiveWindow() ? WindowEvent::Kind::Focused : WindowEvent::Kind::Blurred, this);
}

void QtShell::window_event(WindowEvent::Kind kind, AppWindow* w, CloseRequest* close) {
  if (!builder_.on_window_event || !running_) return;
  auto win = get_window(w->label());
  if (!win) return;
  builder_.on_window_event(*this, WindowEvent{kind, win, close});
}

void QtShell::destroy_window(AppWindow* w) {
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
  // Its page's large replies will never be read.
  if (gone && gone->bridge) replies_.forget(gone->bridge, std::numeric_limits<int>::max());
  const bool main = w->label() == "main";
  w->hide();
  w->deleteLater();
  if (main) QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
}

void QtShell::focus_main() {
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
  QWebEnginePage* page = make_app_page(profile_, w);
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
      w->move(avail.x() + (avail.width() - size.width()) / 2, avail.y() + (avail.height() - size.height()) / 2);
    }
  }
  if (!cfg.focus) w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->setAcceptDrops(cfg.drag_drop);

  auto window = std::make_shared<QtWindow>(this, w);
  attach_page(*window, cfg, page);
  {
    std::lock_guard lk(mu_);
    windows_[cfg.label] = std::move(window);
  }
  if (cfg.maximized) w->setWindowState(Qt::WindowMaximized);
  if (cfg.fullscreen) w->setWindowState(Qt::WindowFullScreen);
  page->load(QUrl(qs(std::string(kAppOrigin) + cfg.page)));
  if (cfg.visible) w->show();
}

}  // namespace vyr::shell::qt
