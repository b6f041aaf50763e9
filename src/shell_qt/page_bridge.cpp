// The app's pages and the command bridge: pages kept on the app's own
// origin, the scheme that serves them, the channel object of each page, the
// calls that arrive through it and the events that leave through it.
#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWidget>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "assets/assets.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "shell_qt/command_access.hpp"
#include "shell_qt/qt_shell.hpp"

namespace vyr::shell::qt {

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
  // `kind`: a rejection's kind, empty for a result and a rejection without one.
  void settled(int id, bool ok, const QString& text, const QString& kind);
  // A large reply: the page reads its text from `address` (ReplyStore).
  void settledAt(int id, const QString& address);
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
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override {
    static const bool echo = std::getenv("VYR_PAGE_CONSOLE") != nullptr;
    if (echo) log::info("[Page] " + ss(message) + " (" + ss(source) + ":" + std::to_string(line) + ")");
  }
};

// A reply's text read in place: the scheme job reads it from here without
// another copy. Once a large one is gone, the process is asked to give the
// memory back.
class TextDevice : public QIODevice {
 public:
  // `lead` (at most one byte) is served before the text.
  TextDevice(std::string text, std::string_view lead, QObject* parent)
      : QIODevice(parent), text_(std::move(text)), lead_(lead.size()) {
    if (lead_) lead_byte_ = lead[0];
    // Unbuffered: the engine's reads are copied from the text alone.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  ~TextDevice() override {
    const bool large = text_.size() >= (std::size_t{1} << 20);
    std::string().swap(text_);
    if (large)
      if (rt::Runtime* runtime = rt::Runtime::current()) runtime->release_memory_soon();
  }
  bool isSequential() const override { return false; }
  qint64 size() const override { return static_cast<qint64>(lead_ + text_.size()); }

 protected:
  qint64 readData(char* data, qint64 max) override {
    auto at = static_cast<std::size_t>(pos());
    auto room = static_cast<std::size_t>(max);
    if (at >= lead_ + text_.size()) return -1;
    std::size_t n = 0;
    if (at < lead_ && room > 0) {
      data[n++] = lead_byte_;
      ++at;
      --room;
    }
    const std::size_t from = at - lead_;
    const std::size_t part = std::min(text_.size() - from, room);
    std::memcpy(data + n, text_.data() + from, part);
    return static_cast<qint64>(n + part);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::string text_;
  std::size_t lead_;
  char lead_byte_ = 0;
};

// Serves the embedded front end for the app's scheme, and the large replies
// waiting in the store.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AssetSchemeHandler(const assets::Table& table, std::string csp, ReplyStore& replies, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), table_(table), csp_(std::move(csp)), replies_(replies) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const std::string path = ss(job->requestUrl().path(QUrl::FullyEncoded));
    if (path.starts_with(ReplyStore::kPrefix)) return serve_reply(job, path.substr(ReplyStore::kPrefix.size()));
    const std::string url = ss(job->requestUrl().toString(QUrl::FullyEncoded));
    assets::Response r = assets::serve(table_, url, kAppOrigin, csp_);
    if (!r.found) log::error("[Shell] " + r.body);
    auto* buf = new QBuffer(job);
    buf->setData(QByteArray(r.body.data(), static_cast<qsizetype>(r.body.size())));
    buf->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(r.content_type), buf);
  }

 private:
  // Only the app's own pages read replies, each once.
  void serve_reply(QWebEngineUrlRequestJob* job, std::string_view token) {
    const bool own_page = ss(job->initiator().toString(QUrl::FullyEncoded)) == kAppOrigin;
    if (!own_page || job->requestMethod() != "GET") {
      log::error("[Shell] refused a reply read from " + ss(job->initiator().toString()));
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    ReplyStore::Form form = ReplyStore::Form::Json;
    auto text = replies_.take(token, &form);
    if (!text) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The page tells the two forms apart by the type.
    job->reply(form == ReplyStore::Form::String ? QByteArrayLiteral("text/plain; charset=utf-8")
                                                : QByteArrayLiteral("application/json; charset=utf-8"),
               new TextDevice(std::move(*text), form == ReplyStore::Form::String ? "\"" : "", job));
  }

  const assets::Table& table_;
  std::string csp_;
  ReplyStore& replies_;
};

QWebEnginePage* make_app_page(QWebEngineProfile* profile, QObject* parent) { return new AppPage(profile, parent); }

QWebEngineUrlSchemeHandler* make_asset_handler(const assets::Table& table, std::string csp, ReplyStore& replies,
                                               QObject* parent) {
  return new AssetSchemeHandler(table, std::move(csp), replies, parent);
}

void QtShell::broadcast(const std::string& name, const std::string& payload, const QtWindow* only) {
  const QString qn = qs(name), qp = qs(payload);
  std::vector<std::shared_ptr<QtWindow>> targets;
  {
    std::lock_guard lk(mu_);
    for (const auto& [l, w] : windows_)
      if (w->widget()) targets.push_back(w);
  }
  for (const auto& t : targets) {
    if (!t->widget() || (only && t.get() != only) || !t->bridge) continue;
    auto it = t->listeners.find(name);
    if (it == t->listeners.end() || it->second.empty()) continue;
    Q_EMIT t->bridge->event(qn, qp);
  }
}

// ---------------------------------------------------------------------------
// Invocations

void PageBridge::invoke(int id, const QString& command, const QString& args) {
  shell_->handle_invoke(this, page_.data(), id, command, args);
}

void QtShell::handle_invoke(PageBridge* bridge, QWebEnginePage* page, int id, const QString& command,
                            const QString& args) {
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
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    log::info("[Shell] +" + std::to_string(ms.count()) + " ms command from main: " + name);
  }
  QPointer<PageBridge> target(bridge);
  const int generation = bridge->generation;
  // Answers are handed to the GUI thread; a large one waits in the store
  // for the page to read it.
  auto deliver = [this, target, id, generation](bool ok, std::string text, std::string kind, ReplyStore::Form form) {
    auto send = [this, target, id, generation, ok, form, t = std::move(text), k = std::move(kind)]() mutable {
      if (!target || target->generation != generation) return;
      if (ok && t.size() >= ReplyStore::kByAddress) {
        const std::string path = replies_.keep(target.data(), generation, std::move(t), form);
        Q_EMIT target->settledAt(id, qs(std::string(kAppOrigin) + path));
      } else {
        Q_EMIT target->settled(id, ok, qs(t), qs(k));
      }
    };
    if (on_gui_thread()) send();
    else (void)post_to_gui(std::move(send));
  };
  // A string result arrives as its own text: a large one is kept as it is,
  // a small one crosses in the channel as JSON, written here off the GUI
  // thread by the writer every other result is written with.
  Responder responder(
      name,
      [deliver](bool ok, std::string text, std::string kind) {
        deliver(ok, std::move(text), std::move(kind), ReplyStore::Form::Json);
      },
      [deliver](std::string text) {
        if (text.size() >= ReplyStore::kByAddress) deliver(true, std::move(text), {}, ReplyStore::Form::String);
        else deliver(true, json::write_compact(text), {}, ReplyStore::Form::Json);
      });

  // Only the app's own pages may call anything, checked on every call.
  const std::string page_url = page ? ss(page->url().toString(QUrl::FullyEncoded)) : std::string();
  if (!is_app_url(page_url)) {
    responder.reject("Command " + name + " not allowed from this page");
    return;
  }
  std::shared_ptr<QtWindow> caller = qt_window(bridge->label());
  if (caller && !caller->widget()) caller = nullptr;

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
  if (!builder_.invoke || !builder_.invoke(*this, inv)) inv.responder.reject("Command " + name + " not found");
}

// ---------------------------------------------------------------------------
// A new window's page

void QtShell::attach_page(QtWindow& window, const WindowConfig& cfg, QWebEnginePage* page) {
  QObject* w = window.view();
  // The bridge: Qt's channel script and ours, one script at document creation.
  auto* channel = new QWebChannel(page);
  auto* bridge = new PageBridge(this, cfg.label, page);
  bridge->setParent(page);
  channel->registerObject(QStringLiteral("vyr"), bridge);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  window.bridge = bridge;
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
    script.setSourceCode(
        "(function () {\nconst VYR_LABEL = " + label_literal + ";\nconst VYR_BACKEND_WS = " + ws_literal +
        ";\nconst VYR_ADDRESSES = " + qs(compact_json(addresses)) +
        ";\nconst VYR_TRACE = " + (trace_startup_ ? "true" : "false") + ";\n" + script_source_ + "\n})();\n");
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
  std::weak_ptr<QtWindow> guard = window.weak_from_this();
  QObject::connect(page, &QWebEnginePage::loadStarted, w, [this, guard] {
    auto window = guard.lock();
    if (!window || !window->widget()) return;
    window->listeners.clear();
    if (window->bridge) {
      ++window->bridge->generation;
      replies_.forget(window->bridge, window->bridge->generation);
    }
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
                     page->runJavaScript(QStringLiteral("globalThis.__vyrMicrophoneConsent === true"),
                                         QWebEngineScript::MainWorld,
                                         [guard, origin, feature](const QVariant& consent) {
                                           if (!guard) return;
                                           const bool grant = consent.toBool();
                                           log::info(std::string("[Shell] microphone ") +
                                                     (grant ? "granted after the user's consent"
                                                            : "refused: the user has not allowed it"));
                                           guard->setFeaturePermission(origin, feature,
                                                                       grant ? QWebEnginePage::PermissionGrantedByUser
                                                                             : QWebEnginePage::PermissionDeniedByUser);
                                         });
                   });
}

// The main page's own start-up marks on its clock (milliseconds since its
// time origin, which is on the wall clock), and the times of its splash
// reports and close, for the start-up benchmark.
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
  // The splash reports and the close, for the waits between them.
  out.splash = calls.filter((c) => c.cmd === 'update_splash_progress' || c.cmd === 'close_splashscreen')
                    .map((c) => [c.cmd, c.called, c.answered]);
  for (const e of p.getEntriesByType('paint')) step(e.name, e.startTime);
  return JSON.stringify(out);
})())JS");
  page->runJavaScript(kScript, [](const QVariant& v) { log::info("[Startup] page " + ss(v.toString())); });
}

}  // namespace vyr::shell::qt

#include "page_bridge.moc"
