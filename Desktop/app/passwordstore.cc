/*
 * Keeps one password per user as keyring entries under a single service name. The read, write and
 * remove calls share one path: refuse an empty user or a missing keyring, build a job on the
 * stack, let runJob wait for it, then judge its error code. Nothing is cached, so the keyring is
 * looked for again on each call. Other events are still dispatched during the wait, so the caller
 * can be re-entered.
 */
#include "Desktop/app/passwordstore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QTimer>
#include <qt5keychain/keychain.h>

#include "logger/logmessage.h"

// Together with the user name this finds an entry; with another value, passwords already stored
// would no longer be found.
const char PasswordStore::kService[] = "Tovo App";

namespace {

constexpr char kSecretService[] = "org.freedesktop.secrets";

// Runs |job| (deleted by the caller) and waits for it; false on a time-out.
bool runJob(QKeychain::Job* job, int timeoutMs) {
  QEventLoop loop;
  bool done = false;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
    done = true;
    loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  // The callers' jobs are stack objects, so the library must not delete them on finishing.
  job->setAutoDelete(false);
  // Never the plain-text fallback: a password goes to a keyring or nowhere.
  job->setInsecureFallback(false);
  job->start();
  // Had the job finished inside start(), quit() would have had no running loop to stop, and exec()
  // would sit until the timer fired.
  if (!done) loop.exec();
  return done;
}

void logFailure(const char* what, QKeychain::Job& job) {
  MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
      << "PasswordStore " << what << " failed: " << job.errorString().toStdString();
}

}  // namespace

bool PasswordStore::available() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  QDBusConnectionInterface* iface = bus.interface();
  if (iface->isServiceRegistered(QString::fromLatin1(kSecretService)).value()) return true;
  // A keyring that is not running yet still counts if the bus can start it on demand.
  const QStringList activatable = iface->activatableServiceNames().value();
  return activatable.contains(QString::fromLatin1(kSecretService));
}

bool PasswordStore::read(const QString& user, QString* password, int timeoutMs) {
  password->clear();
  if (user.isEmpty() || !available()) return false;
  QKeychain::ReadPasswordJob job(QString::fromLatin1(kService));
  job.setKey(user);
  if (!runJob(&job, timeoutMs)) return false;
  // Having no entry is an ordinary outcome, so it is not logged.
  if (job.error() == QKeychain::EntryNotFound) return false;
  if (job.error() != QKeychain::NoError) {
    logFailure("read", job);
    return false;
  }
  *password = job.textData();
  return true;
}

bool PasswordStore::write(const QString& user, const QString& password, int timeoutMs) {
  if (user.isEmpty() || !available()) return false;
  QKeychain::WritePasswordJob job(QString::fromLatin1(kService));
  job.setKey(user);
  job.setTextData(password);
  if (!runJob(&job, timeoutMs) || job.error() != QKeychain::NoError) {
    logFailure("write", job);
    return false;
  }
  return true;
}

bool PasswordStore::remove(const QString& user, int timeoutMs) {
  if (user.isEmpty() || !available()) return false;
  QKeychain::DeletePasswordJob job(QString::fromLatin1(kService));
  job.setKey(user);
  if (!runJob(&job, timeoutMs)) return false;
  if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
    logFailure("remove", job);
    return false;
  }
  return true;
}
