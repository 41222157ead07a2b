// The screen saver over QtDBus: org.freedesktop.ScreenSaver's Inhibit and
// UnInhibit on the session bus.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <cstdint>
#include <mutex>

#include "mediacore/mediacorelog.h"
#include "mediacore/screensaver.h"

#define SCREENLOG(level) MEDIACORE_LOG("ScreenSaver", (level))

namespace {

const char kService[] = "org.freedesktop.ScreenSaver";
const char kPath[] = "/org/freedesktop/ScreenSaver";
const char kInterface[] = "org.freedesktop.ScreenSaver";
// A video thread waits this long at its start for the service's answer.
constexpr int kInhibitTimeoutMs = 2000;

std::mutex g_mutex;  // Guards the two below.
bool g_held = false;
uint32_t g_cookie = 0;

}  // namespace

bool ScreenSaverConfigured() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  QDBusReply<bool> registered = bus.interface()->isServiceRegistered(kService);
  return registered.isValid() && registered.value();
}

void SetScreenSaverActive(bool active) {
  std::lock_guard<std::mutex> lock(g_mutex);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (active) {
    if (!g_held) return;
    g_held = false;
    QDBusMessage uninhibit = QDBusMessage::createMethodCall(kService, kPath, kInterface, "UnInhibit");
    uninhibit << g_cookie;
    // The answer is not waited for: a thread that ends must not hang on it.
    bus.send(uninhibit);
    return;
  }
  if (g_held) return;
  if (!bus.isConnected()) {
    SCREENLOG(3) << "No screen saver service: " << bus.lastError().message().toStdString();
    return;
  }
  QDBusMessage inhibit = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
  inhibit << QStringLiteral("Tovo App") << QStringLiteral("Video call");
  QDBusReply<uint> reply = bus.call(inhibit, QDBus::Block, kInhibitTimeoutMs);
  if (!reply.isValid()) {
    SCREENLOG(3) << "No screen saver service: " << reply.error().message().toStdString();
    return;
  }
  g_cookie = reply.value();
  g_held = true;
}

ScreenSaverHold::ScreenSaverHold() : configured_(ScreenSaverConfigured()) {
  SetScreenSaverActive(false);
}

ScreenSaverHold::~ScreenSaverHold() { SetScreenSaverActive(true); }
