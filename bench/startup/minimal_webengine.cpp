// The peer of the start-up benchmark: the smallest Qt WebEngine program that
// shows one local page and hears from its script, as a yardstick for the
// launcher's own cold start and memory.
#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <iostream>

namespace {

class Page : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
    if (message == "ready" && !seen_) {
      seen_ = true;
      std::cout << "[Peer] first message from the page" << std::endl;
    }
  }

 private:
  bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  auto* page = new Page(&view);
  view.setPage(page);
  view.resize(1200, 800);
  page->setHtml(QStringLiteral("<!doctype html><html><head><title>peer</title></head><body>"
                               "<div id=root>peer</div><script>console.log('ready')</script>"
                               "</body></html>"),
                QUrl(QStringLiteral("file:///peer/index.html")));
  view.show();
  return app.exec();
}
