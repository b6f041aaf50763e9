// One instance per user: the first launch listens on a local socket, a
// later one asks it to show its main window and ends.
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdlib>

#include "log/log.hpp"
#include "platform/paths/paths.hpp"
#include "shell_qt/qt_shell.hpp"

namespace vyr::shell::qt {

// One instance per user: the first one listens on a local socket named by
// the user id; a later one connects, asks it to show "main", and ends.
bool QtShell::claim_single_instance(std::string& error) {
  QString dir;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) dir = QString::fromLocal8Bit(rt);
  const QString name = (dir.isEmpty() ? QString() : dir + "/") +
                       QStringLiteral("vyr-launcher-%1.sock").arg(static_cast<qulonglong>(platform::current_user_id()));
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

}  // namespace vyr::shell::qt
