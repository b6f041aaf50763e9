// The Qt WebEngine shell: the shell object, its start and its end. Its
// parts live beside it: windows (windows.cpp), the pages and the command
// bridge (page_bridge.cpp), the built-in shell commands (shell_commands.cpp),
// one instance per user (single_instance.cpp), the engine's switches and the
// scene renderer (engine_flags.cpp).
#include "shell_qt/qt_backend.hpp"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWidget>

#include "assets/assets.hpp"
#include "log/log.hpp"
#include "platform/paths/paths.hpp"
#include "platform/quit_signals/quit_signals.hpp"
#include "shell_qt/command_access.hpp"
#include "shell_qt/engine_flags.hpp"
#include "shell_qt/qt_shell.hpp"

namespace vyr::shell::qt {

namespace fs = std::filesystem;

Result<fs::path> app_data_dir_for(const std::string& identifier) {
  auto base = platform::user_data_home();
  if (!base) return Err(std::string("no home folder is known for this user"));
  return *base / identifier;
}

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string ss(const QString& s) { return s.toStdString(); }

std::string compact_json(const QJsonValue& v) {
  QJsonArray wrap{v};
  QByteArray text = QJsonDocument(wrap).toJson(QJsonDocument::Compact);
  return std::string(text.constData() + 1, static_cast<std::size_t>(text.size() - 2));
}

QtShell::QtShell(Builder builder, AppContext ctx)
    : builder_(std::move(builder)), ctx_(std::move(ctx)), gui_thread_(std::this_thread::get_id()) {}
QtShell::~QtShell() = default;

Status QtShell::post_to_gui(std::function<void()> work) {
  if (!accepting_.load()) return Err(std::string(kSendFailed));
  QObject* ctx = gui_.data();
  if (!ctx) return Err(std::string(kSendFailed));
  if (!QMetaObject::invokeMethod(ctx, std::move(work), Qt::QueuedConnection)) return Err(std::string(kSendFailed));
  return kOk;
}

Result<fs::path> QtShell::app_data_dir() { return app_data_dir_for(ctx_.config.identifier); }

void QtShell::mark(std::string_view step) const {
  if (!trace_startup_) return;
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  log::info("[Startup] " + std::to_string(us.count()) + " " + std::string(step));
}

namespace {

void install_quit_signals(QObject* owner);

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

}  // namespace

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
  auto* handler = make_asset_handler(pages, ctx_.config.csp_text(), replies_, &profile);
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
  // Deleted as the QWidget it is (virtual destructor): this file sees AppWindow
  // only declared, and deleting it as that would run no destructor at all, so
  // its page would outlive the profile and the engine keep its storage unwritten.
  for (auto& [l, w] : left) delete w->view();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  instance_server_.reset();
  profile_ = nullptr;
  gui_ = nullptr;
  return setup_ok ? code : 1;
}

namespace {

// SIGTERM, SIGINT and SIGHUP end the event loop like a real close, so the
// web engine writes its storage out before the process goes.
void install_quit_signals(QObject* owner) {
  const int fd = platform::watch_quit_signals();
  if (fd < 0) return;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [fd] {
    platform::drain_quit_signals(fd);
    QCoreApplication::quit();
  });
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

std::unique_ptr<Backend> make_qt_backend(QtBackendOptions options) { return std::make_unique<QtBackend>(options); }

}  // namespace vyr::shell::qt
