/*
 * Keeps suspend and idle sleep at bay through D-Bus: each public operation records what is wanted
 * on the object's own thread, and an asynchronous request fetches the lock if none is held or on
 * its way. Logind hands out a file descriptor that holds its lock until closed, while the screen
 * saver hands out a number that must be sent back. Replies are checked against the wanted state on
 * arrival, so a withdrawal need not cancel a request in flight. The wanted, pending and held
 * fields are touched on that one thread only, which is why there is no mutex.
 */
#include "Desktop/policy/logindpower.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>

#include "logger/logmessage.h"

#define POWERLOG(level) MOX_LOG("DesktopPolicy", (level))

namespace {

const char kLogindService[] = "org.freedesktop.login1";
const char kLogindPath[] = "/org/freedesktop/login1";
const char kLogindManager[] = "org.freedesktop.login1.Manager";
const char kScreenSaverService[] = "org.freedesktop.ScreenSaver";
const char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
const char kScreenSaverInterface[] = "org.freedesktop.ScreenSaver";
const char kWho[] = "Tovo App";

}  // namespace

LogindPower::LogindPower(std::function<void(bool)> prepareForSleep, QObject* parent)
    : QObject(parent), prepare_for_sleep_(std::move(prepareForSleep)) {
  delay_timer_.setSingleShot(true);
  // A coarse timer may fire 5% late, past the second a suspend may wait.
  delay_timer_.setTimerType(Qt::PreciseTimer);
  // Clearing want_delay_ matters as much as closing: if the Inhibit reply is still due, the
  // handler then closes the new descriptor instead of keeping it past the deadline.
  connect(&delay_timer_, &QTimer::timeout, this, [this] {
    want_delay_ = false;
    CloseInhibitor(kDelay);
  });
}

LogindPower::~LogindPower() { ReleaseAll(); }

bool LogindPower::Start() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    LogUnreachable(kDelay, bus.lastError().message());
    return false;
  }
  // QtDBus delivers the signal by name and signature to a slot found through the meta-object, so
  // PrepareForSleep must stay a declared slot taking one bool.
  return bus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", this,
                     SLOT(PrepareForSleep(bool)));
}

void LogindPower::PrepareForSleep(bool start) {
  if (prepare_for_sleep_) prepare_for_sleep_(start);
}

void LogindPower::HoldDelayInhibitor() {
  // With the default connection type the lambda runs at once when the caller is on this object's
  // thread and is queued otherwise, so calls from one thread keep their order.
  QMetaObject::invokeMethod(this, [this] {
    // A new hold cancels a release still counting down. If a request withdrawn earlier is still
    // pending, setting want_delay_ again is enough: its reply will be kept, and no second one is
    // sent.
    delay_timer_.stop();
    want_delay_ = true;
    if (delay_fd_ < 0 && !delay_pending_) RequestInhibitor(kDelay);
  });
}

void LogindPower::ReleaseDelayInhibitor() {
  QMetaObject::invokeMethod(this, [this] {
    delay_timer_.stop();
    want_delay_ = false;
    CloseInhibitor(kDelay);
  });
}

void LogindPower::ReleaseDelayInhibitorWithin(int ms) {
  QMetaObject::invokeMethod(this, [this, ms] {
    // A running countdown is not restarted: with 900 ms asked for at 0 and again at 500, the lock
    // still goes at 900, not at 1400.
    if (!delay_timer_.isActive()) delay_timer_.start(ms);
  });
}

void LogindPower::KeepAwake() {
  QMetaObject::invokeMethod(this, [this] {
    want_awake_ = true;
    // The two halves are requested independently, so repeated calls ask only for the half that is
    // missing, and one can be held while the other has failed.
    if (awake_fd_ < 0 && !awake_pending_) RequestInhibitor(kAwake);
    if (!cookie_held_ && !cookie_pending_) RequestScreenSaverCookie();
  });
}

void LogindPower::AllowSleep() {
  QMetaObject::invokeMethod(this, [this] {
    want_awake_ = false;
    CloseInhibitor(kAwake);
    ReturnScreenSaverCookie();
  });
}

// Works directly rather than through invokeMethod because the destructor calls it, and a call
// queued for a dying object would never run. Clearing both wanted flags also makes later replies
// give back what they bring.
void LogindPower::ReleaseAll() {
  delay_timer_.stop();
  want_delay_ = false;
  want_awake_ = false;
  CloseInhibitor(kDelay);
  CloseInhibitor(kAwake);
  ReturnScreenSaverCookie();
}

void LogindPower::RequestInhibitor(Kind kind) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    LogUnreachable(kind, bus.lastError().message());
    return;
  }
  QDBusMessage inhibit =
      QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "Inhibit");
  // A "delay" lock only postpones a suspend, up to logind's own limit, while a "block" lock
  // prevents it for as long as it is held; a call also covers "idle" so that inactivity does not
  // trigger sleep.
  if (kind == kDelay) {
    inhibit << QString("sleep") << QString(kWho)
            << QString("Signing out before the computer sleeps") << QString("delay");
  } else {
    inhibit << QString("sleep:idle") << QString(kWho) << QString("A call is up")
            << QString("block");
  }
  (kind == kDelay ? delay_pending_ : awake_pending_) = true;
  // The watcher is a child of this object and so dies with it. A late reply then needs no
  // handling, since its descriptor is closed along with the message.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(inhibit), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, kind](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            (kind == kDelay ? delay_pending_ : awake_pending_) = false;
            QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
            // After a failure the pending flag is already down and nothing is held, so the next
            // HoldDelayInhibitor or KeepAwake asks again; there is no retry by timer.
            if (reply.isError()) {
              LogUnreachable(kind, reply.error().message());
              return;
            }
            // The reply's descriptor closes with the reply: keep a copy.
            int fd = reply.value().isValid()
                         ? ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0)
                         : -1;
            if (fd < 0) return;
            bool wanted = kind == kDelay ? want_delay_ : want_awake_;
            int& held = kind == kDelay ? delay_fd_ : awake_fd_;
            // Overwriting a held descriptor would lose its number, and that lock could not be
            // released before the process ends.
            if (!wanted || held >= 0) {
              ::close(fd);  // Withdrawn while the request was under way.
              return;
            }
            held = fd;
          });
}

void LogindPower::CloseInhibitor(Kind kind) {
  int& fd = kind == kDelay ? delay_fd_ : awake_fd_;
  if (fd < 0) return;
  ::close(fd);
  // Back to -1 so that a second close cannot hit an unrelated file that has since been given the
  // same number.
  fd = -1;
}

void LogindPower::RequestScreenSaverCookie() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    LogNoScreenSaver(bus.lastError().message());
    return;
  }
  QDBusMessage inhibit = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                        kScreenSaverInterface, "Inhibit");
  inhibit << QString(kWho) << QString("A call is up");
  cookie_pending_ = true;
  // The answer may come after this object is gone: the watcher has no
  // parent, and a cookie nobody wants any more goes straight back.
  QPointer<LogindPower> self(this);
  // Unlike a descriptor, a cookie does not lapse with the reply message, so this handler must
  // outlive the object to return it.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(inhibit));
  connect(watcher, &QDBusPendingCallWatcher::finished, [self](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    if (self) self->cookie_pending_ = false;
    if (reply.isError()) {
      if (self) self->LogNoScreenSaver(reply.error().message());
      return;
    }
    // The handler runs on the thread that made the request, which is also the object's, so self
    // cannot vanish between this test and its use below.
    if (!self || !self->want_awake_) {
      SendUnInhibit(reply.value());  // The call ended meanwhile.
      return;
    }
    self->cookie_ = reply.value();
    // A separate flag marks possession, because any number, 0 included, is taken as a valid
    // cookie.
    self->cookie_held_ = true;
  });
}

void LogindPower::ReturnScreenSaverCookie() {
  if (!cookie_held_) return;
  cookie_held_ = false;
  SendUnInhibit(cookie_);
}

void LogindPower::SendUnInhibit(uint32_t cookie) {
  QDBusMessage uninhibit = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                          kScreenSaverInterface, "UnInhibit");
  uninhibit << cookie;
  // send() does not wait for an answer, so this is usable from the destructor and after the object
  // is gone.
  QDBusConnection::sessionBus().send(uninhibit);
}

void LogindPower::LogUnreachable(Kind kind, const QString& error) {
  // One flag serves both kinds and Start, so the first failure decides which consequence the log
  // names.
  if (logged_logind_) return;
  logged_logind_ = true;
  POWERLOG(3) << "logind is not reachable; "
              << (kind == kDelay ? "suspend will not sign out first" : "calls may let the computer sleep")
              << ": " << error.toStdString();
}

void LogindPower::LogNoScreenSaver(const QString& error) {
  if (logged_screensaver_) return;
  logged_screensaver_ = true;
  POWERLOG(3) << "The screen saver cannot be held off during calls: " << error.toStdString();
}
