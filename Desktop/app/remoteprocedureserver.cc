#include "Desktop/app/remoteprocedureserver.h"

#include <QCoreApplication>

namespace {
RemoteProcedureServer* g_server = nullptr;  // UI thread only.
}  // namespace

RemoteProcedureServer* RemoteProcedureServer::instance() {
  if (!g_server) g_server = new RemoteProcedureServer;
  return g_server;
}

RemoteProcedureServer::RemoteProcedureServer() : QObject(nullptr) {
  setObjectName(QStringLiteral("RemoteProcedureServer"));
  stopTimer_.setSingleShot(true);
  stopTimer_.setInterval(1000);
  if (QCoreApplication* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
  }
}

RemoteProcedureServer::~RemoteProcedureServer() {
  if (g_server == this) g_server = nullptr;
}
