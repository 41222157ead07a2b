// TovoApp's entry point: the application's identity and settings format,
// the log file and its levels, the command line (with the URL hand-off of
// links that start a call), the main window and the event loop, which
// SIGTERM and SIGINT end as the tray's Exit does.
#include <exception>
#include <memory>
#include <string>

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QSettings>

#include "Common/Application/logmonitor.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/moxdesktop.h"
#include "Desktop/app/singleapplication.h"
#include "Desktop/app/starturl.h"
#include "Desktop/app/terminationsignals.h"
#include "logger/logmessage.h"
#include "net/base/ssladapter.h"
#include "net/base/sehexception.h"
#include "net/xmpp/hostnames.h"
#include "version/moxversion.h"

namespace {

#define MAINLOG(level) MOX_LOG("TovoApp", level)

// A banner line: always timed, on the console and in the file.
void logBanner(const std::string& text) {
  mox::logger::LogMessage message("main", __LINE__, "main", mox::logger::LEVEL_INFO, "TovoApp");
  message.SetForceTime(true).SetForceConsole(true).SetForceStream(true);
  message.stream() << text;
}

std::string versionText() {
  std::string version = "?.?.??.???";
  if (IMoxVersionInfo* info = GetMoxVersionInfo(MoxProgramModule())) {
    version = info->GetVersion();
    info->Release();
  }
  return version;
}

// Qt WebEngine (the chat transcripts, which every call opens) refuses to
// start its sandbox as root and then ends the whole process with exit(),
// in the middle of whatever runs, a call among them. As root the program
// starts only where the sandbox has been turned off knowingly.
bool sandboxRefusesThisUser(int argc, char* argv[]) {
  if (geteuid() != 0) return false;
  if (!qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) return false;
  if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox")) return false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-sandbox") == 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  // First of all: OpenSSL set up without its clean-up at exit, which would
  // otherwise free it under a call's network threads when a library the
  // program loads calls exit() (Qt WebEngine does, when its sandbox cannot
  // start).
  netbase::InitializeSSL();
  if (sandboxRefusesThisUser(argc, argv)) {
    std::fprintf(stderr,
                 "TovoApp: running as root, where Qt WebEngine's sandbox cannot start; run it as "
                 "a normal user, or set QTWEBENGINE_DISABLE_SANDBOX=1 to run without the "
                 "sandbox\n");
    return 1;
  }
  QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
  QCoreApplication::setOrganizationDomain(QString::fromLatin1(tovo::hostnames::kServiceDomain));
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  QSettings::setDefaultFormat(QSettings::IniFormat);
  mox::InstallFaultHandler();
  // The chat transcripts are Qt WebEngine pages, which share GL contexts
  // with the widgets: asked for before the application exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

  // "-m" first: an instance beside the running one, no hand-off at all.
  std::unique_ptr<QApplication> app;
  SingleApplication* single = nullptr;
  if (argc >= 2 && std::strcmp(argv[1], "-m") == 0) {
    app.reset(new QApplication(argc, argv));
  } else {
    single = new SingleApplication(argc, argv);
    app.reset(single);
  }
  const QStringList arguments = app->arguments().mid(1);

  const QString logPath =
      QDir::toNativeSeparators(QDir::homePath()) + QDir::separator() + QStringLiteral("MoxDesktop.log");
  std::unique_ptr<LogMonitor> logMonitor(new LogMonitor(logPath, 0));
  logMonitor->start();
  mox::logger::LoggerInterface& logger = mox::logger::get();
  std::unique_ptr<QSettings> settings(new QSettings);
  int fileLevel = settings->value(QStringLiteral("logging/fileLogLevel"), 4).toInt();
  // Sensitive text never goes to the file.
  if (fileLevel < mox::logger::LEVEL_VERBOSE) fileLevel = mox::logger::LEVEL_VERBOSE;
  logger.SetStreamLevel(fileLevel);
  logger.SetShowTime(true);
  logger.SetShowCategory(true);

  const StartRequest request = ParseStartArguments(arguments);
  for (const QString& line : request.logLines) MAINLOG(mox::logger::LEVEL_INFO) << line.toStdString();

  // A running instance that takes the request ends this process before any
  // window exists.
  if (single && single->sendMessage(StartMessage(request), 5000)) return 0;

  app->setQuitOnLastWindowClosed(false);
  // From here on a termination signal takes the way out below: the call
  // ended, the account signed out and the policy released in order.
  // A signal read before the loop runs (while the window is being made)
  // keeps the loop from starting at all.
  bool terminated = false;
  std::unique_ptr<TerminationSignals> terminationSignals(new TerminationSignals);
  QObject::connect(terminationSignals.get(), &TerminationSignals::terminationRequested,
                   [&terminated](int) {
                     terminated = true;
                     QCoreApplication::exit(0);
                   });
  QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + QDir::separator() +
                                   QStringLiteral("Plugins"));
  logBanner("====== MoxDesktop Started (Version: " + versionText() + ") ======");
  if (!settings->contains(QStringLiteral("logging/consoleLogLevel"))) {
    settings->setValue(QStringLiteral("logging/consoleLogLevel"), logger.GetConsoleLevel());
  }
  settings->sync();

  int result = 0;
  {
    std::unique_ptr<MoxDesktop> window(new MoxDesktop(nullptr));
    window->setUrlLogin(request.user, QString(), request.target);
    window->show();
    if (single) {
      single->setActivationWindow(window.get(), true);
      QObject::connect(single, &SingleApplication::messageReceived, window.get(),
                       &MoxDesktop::activate);
    }
    try {
      mox::Win32_SEH_Handler guard;
      if (!terminated) result = app->exec();
    } catch (const std::exception& e) {
      MAINLOG(mox::logger::LEVEL_ERROR) << "threw exception: " << e.what();
      result = 0;
    } catch (...) {
      MAINLOG(mox::logger::LEVEL_ERROR) << "threw unknown exception";
      result = 0;
    }
    window->awaitSignOut();
    logBanner("**** MoxDesktop application exiting ****\n" + std::string(40, '*'));
  }
  terminationSignals.reset();
  settings.reset();
  logMonitor.reset();
  app.reset();
  return result;
}
