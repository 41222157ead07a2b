/*
 * Builds the main window and steers it between two pages, sign-in and address book, as the session
 * opens, reconnects and closes. The constructor makes the policy, its proxy, the session and then
 * the pages, and the destructor takes them down in the opposite direction. Session news arrives as
 * signals from the proxy's session manager and ends in preLogin or postLogin, which set page,
 * title, tray text and size together. Link requests, from the command line or a second instance,
 * first ask the user; the target then waits in urlTarget_ until its contact shows up able to take
 * video, or is called at once when the right account is already signed in. Everything runs on the
 * UI thread, and the pages must not outlive the session.
 */
#include "Desktop/app/moxdesktop.h"

#include <functional>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/desktoppolicyproxy.h"
#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/PolicyProxy/versioninfoproxy.h"
#include "Common/UI/leastsize.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/loginpanel.h"
#include "Desktop/app/moxdesktopsession.h"
#include "Desktop/app/optionspanel.h"
#include "Desktop/app/passwordstore.h"
#include "Desktop/app/remoteprocedureserver.h"
#include "Desktop/policy/desktoppolicy.h"
#include "Desktop/shell/addressbookpanel.h"
#include "Desktop/shell/notifications.h"
#include "Desktop/shell/soundnotifications.h"
#include "logger/logmessage.h"
#include "net/base/openssltls.h"
#include "net/xmpp/hostnames.h"
#include "version/moxversion.h"

#define UILOG(level) MOX_LOG("TovoApp", level)

namespace {

MoxDesktop* g_mainWindow = nullptr;  // The first main window; UI thread only.

QString applicationName() { return QString::fromLatin1(kApplicationName); }

// Empty when the module has no version information. The text is copied into a QString before
// Release, as the info object may not be used afterwards.
QString programVersion() {
  IMoxVersionInfo* info = GetMoxVersionInfo(MoxProgramModule());
  if (!info) return QString();
  const QString version = QString::fromStdString(info->GetVersion());
  info->Release();
  return version;
}

// The value of a "name:base64" item of a hand-off message, read as UTF-8 up
// to its first zero byte.
QString decodeItem(const QString& part) {
  // Exactly one colon is accepted, which loses nothing because base64 has no colon in its
  // alphabet. "user:Ym9i" splits into two pieces and gives "bob"; "user" alone or "a:b:c" gives an
  // empty string, which callers take as no value.
  const QStringList pieces = part.split(QLatin1Char(':'));
  if (pieces.size() != 2) return QString();
  QByteArray bytes = QByteArray::fromBase64(pieces[1].toLatin1());
  const int zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  return QString::fromUtf8(bytes);
}

}  // namespace

// The first window made registers itself in g_mainWindow, which instance() relies on. Members are
// made in order of need: content and stack, policy, proxy, session, pages, tray, then the signal
// connections, and only then preLogin, which touches nearly all of them.
MoxDesktop::MoxDesktop(QWidget* parent) : Window(parent) {
  if (!g_mainWindow) g_mainWindow = this;
  content_ = new QWidget(this);
  std::unique_ptr<QSettings> settings = openUiSettings();
  if (!settings->contains(QStringLiteral("slimContactList"))) {
    // Once: an older, larger stored geometry gives way to the slim list.
    resize(250, 480);
    saveWindowGeometry();
    settings->setValue(QStringLiteral("slimContactList"), true);
  }
  content_->setObjectName(QStringLiteral("MoxDesktopClass"));
  content_->resize(350, 498);
  content_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* grid = new QGridLayout(content_);
  grid->setObjectName(QStringLiteral("gridLayout"));
  grid->setSpacing(0);
  grid->setContentsMargins(0, 0, 0, 0);
  stackedContainer_ = new QStackedWidget(content_);
  stackedContainer_->setObjectName(QStringLiteral("stackedContainer"));
  stackedContainer_->setStyleSheet(QStringLiteral("#stackedContainer {\t\n}"));
  grid->addWidget(stackedContainer_, 0, 0);
  setLeastSize(grid, 200, 300);
  setContentWidget(content_);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::WindowSystemMenuHint);

  PolicyStartParams params;
  params.useLoopbackEngine = QCoreApplication::arguments().contains(QStringLiteral("-loopback"));
  policy_ = CreateDesktopPolicy(params);
  if (policy_) {
    // The service's domain completes a bare user name; a private server
    // brings its own CA (verification itself is never turned off).
    policy_->SetDefaultDomain(settings
                                  ->value(QStringLiteral("login/domain"),
                                          QString::fromLatin1(tovo::hostnames::kServiceDomain))
                                  .toString()
                                  .toStdString());
    const QString caFile = settings->value(QStringLiteral("login/caFile")).toString();
    if (!caFile.isEmpty()) netbase::SetTrustedCaFile(caFile.toStdString());
  }
  // The proxy wraps the policy, the session wraps the proxy, and both pages and notifiers below
  // hold the session. Keep this order, and mirror any addition in the destructor.
  policyProxy_ = new DesktopPolicyProxy(policy_);
  session_ = new MoxDesktopSession(policyProxy_, this);
  const QString version = programVersion();
  if (!version.isEmpty()) policyProxy_->versionInfo()->SetApplicationVersion(version.toStdString());

  notificationManager_ = new NotificationManager(session_);
  soundNotifications_ = new SoundNotifications(session_);
  loginPanel_ = new LoginPanel(session_, this);
  addressBookPanel_ = new AddressBookPanel(this, session_);

  trayMenu_ = new QMenu(this);
  trayMenu_->addAction(tr("Open %1").arg(applicationName()), this, &MoxDesktop::trayOpen);
  // Kept as a member because its text follows the session: preLogin sets "Sign On",
  // SessionOpenHandler sets "Sign Off" with the user's name.
  signOnOffAction_ = trayMenu_->addAction(tr("Sign On"), this, &MoxDesktop::traySignOnOff);
  trayIcon_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/MoxDesktop/Resources/MoxDesktopSmall.png")),
                                  this);
  trayMenu_->addSeparator();
  trayMenu_->addAction(tr("Exit"), this, &MoxDesktop::trayExit);
  trayIcon_->setContextMenu(trayMenu_);
  trayIcon_->show();
  setWindowIcon(QIcon(QStringLiteral(":/MoxDesktop/Resources/TovoIcon.png")));

  connect(trayIcon_, &QSystemTrayIcon::activated, this, &MoxDesktop::trayActivated);
  SessionManagerProxy* sessions = policyProxy_->sessionManager();
  connect(sessions, &SessionManagerProxy::SignalLoginStarted, this,
          &MoxDesktop::LoginStartedHandler);
  connect(sessions, &SessionManagerProxy::SignalSessionOpening, this,
          &MoxDesktop::SessionOpeningHandler);
  connect(sessions, &SessionManagerProxy::SignalSessionOpen, this,
          &MoxDesktop::SessionOpenHandler);
  connect(sessions, &SessionManagerProxy::SignalServerInfo, this, &MoxDesktop::ServerInfoHandler);
  connect(sessions, &SessionManagerProxy::SignalSessionClosed, this,
          &MoxDesktop::SessionClosedHandler);
  connect(sessions, &SessionManagerProxy::SignalSessionReconnecting, this,
          &MoxDesktop::SessionReconnectingHandler);
  connect(sessions, &SessionManagerProxy::SignalConnectRetry, this,
          &MoxDesktop::ConnectRetryHandler);
  connect(session_->buddyManager(), &BuddyManager::buddyUpdated, this,
          &MoxDesktop::BuddyUpdatedHandler);
  // The running instance's hand-off signal, when the application has one
  // (a plain application made with "-m" has not).
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // The signal is looked up by name at run time, so the string form of connect is used, and
    // handleCallMessage has to stay a slot with this exact signature or the connection fails only
    // when the program runs.
    if (app->metaObject()->indexOfSignal("messageReceived(QString)") >= 0) {
      connect(app, SIGNAL(messageReceived(QString)), this, SLOT(handleCallMessage(QString)));
    }
  }

  while (stackedContainer_->count() > 0) stackedContainer_->removeWidget(stackedContainer_->widget(0));
  stackedContainer_->setContentsMargins(0, 0, 0, 0);
  // The order fixes the page numbers used across this class: 0 is the sign-in page, 1 the address
  // book. preLogin, postLogin, sizeHint and SessionClosedHandler all depend on them.
  stackedContainer_->addWidget(loginPanel_);
  stackedContainer_->addWidget(addressBookPanel_);

  // Made once and then only shown again by showSettings, so the options page lives as long as the
  // window does.
  settingsDialog_ = new QDialog(this);
  settingsDialog_->setWindowTitle(tr("Settings"));
  settingsDialog_->setModal(false);
  auto* settingsGrid = new QGridLayout(settingsDialog_);
  settingsGrid->setContentsMargins(0, 0, 0, 0);
  optionsPanel_ = new OptionsPanel(session_, this, &OptionsPanel::makeDiagnosticsProbe);
  settingsGrid->addWidget(optionsPanel_, 0, 0);

  qApp->setStyleSheet(QStringLiteral("* {font: 9pt \"Arial\";}"));
  // Puts the window in its signed-out state through the same path a closed session takes. It needs
  // the session, the tray icon, its menu action and both pages, so it cannot move further up.
  preLogin();
  RemoteProcedureServer::instance();
  const QPoint position = savedPosition();
  if (!position.isNull()) move(position);
  constructed_ = true;
  if (firstPolishPending_) {
    QMetaObject::invokeMethod(this, &MoxDesktop::firstPolish, Qt::QueuedConnection);
  }
  // The ring's sound backend loads once the event loop runs: after the
  // window is shown and a sign-in by itself has gone out (the first polish
  // comes before), while the server answers, and before any call can ring.
  QMetaObject::invokeMethod(soundNotifications_, &SoundNotifications::prepareRing,
                            Qt::QueuedConnection);
}

// The order matters. awaitSignOut runs the event loop and may call this class's handlers, so it
// comes while every member is still alive. The pages, notifiers and settings dialog are deleted by
// hand because Qt would delete child widgets only after this body, when the session is gone.
// Session, proxy and policy follow, each after its users.
MoxDesktop::~MoxDesktop() {
  saveWindowGeometry();
  awaitSignOut();
  delete notificationManager_;
  notificationManager_ = nullptr;
  delete soundNotifications_;
  soundNotifications_ = nullptr;
  // The pages keep pointers to the session: they go with it.
  delete addressBookPanel_;
  addressBookPanel_ = nullptr;
  delete loginPanel_;
  loginPanel_ = nullptr;
  delete settingsDialog_;
  settingsDialog_ = nullptr;
  delete session_;
  session_ = nullptr;
  delete policyProxy_;
  policyProxy_ = nullptr;
  ReleaseDesktopPolicy(policy_);
  if (g_mainWindow == this) g_mainWindow = nullptr;
}

// The result of new is not stored here because the constructor itself sets g_mainWindow when it is
// null.
MoxDesktop* MoxDesktop::instance() {
  if (!g_mainWindow) new MoxDesktop(nullptr);
  return g_mainWindow;
}

// The password argument is ignored. The values are read later, by firstPolish at start-up or by
// ReloginTimeout, so at start-up this has to be called before the event loop runs.
void MoxDesktop::setUrlLogin(const QString& user, const QString&, const QString& target) {
  urlUser_ = user;
  urlTarget_ = target;
}

void MoxDesktop::setTitle(const QString& title) {
  setWindowTitle(title.isEmpty() ? applicationName()
                                 : applicationName() + QStringLiteral(" - ") + title);
}

// Layout code can ask for the hint before the stack exists, hence the null check; the smaller
// sign-in size is the answer then.
QSize MoxDesktop::sizeHint() const {
  return stackedContainer_ && stackedContainer_->currentIndex() == 1 ? QSize(475, 460)
                                                                     : QSize(220, 440);
}

bool MoxDesktop::event(QEvent* event) {
  // polished_ lets only the first Polish event start the sign-in work, whether it runs now or is
  // put off.
  if (event->type() == QEvent::Polish && !polished_) {
    polished_ = true;
    // Polished while still being built (the application's style sheet does
    // that): the pages are not all there yet, so it runs once the
    // constructor is done (and main has handed over the URL).
    if (constructed_) {
      firstPolish();
    } else {
      firstPolishPending_ = true;
    }
  }
  return Window::event(event);
}

// Decides what the program does by itself at start. A link's target takes precedence over
// automatic sign-in: if the user declines the link, the window stays on the sign-in page even with
// "Auto sign in" stored. A link that names no user falls back to the stored one.
void MoxDesktop::firstPolish() {
  std::unique_ptr<QSettings> settings = openUiSettings();
  const bool autoLogin = settings->value(QStringLiteral("login/autoLogin"), false).toBool();
  const QString storedUser = settings->value(QStringLiteral("login/username")).toString();
  if (!urlTarget_.isEmpty()) {
    if (urlUser_.isEmpty()) urlUser_ = storedUser;
    // Started by a link: nothing signs in or calls before the user agrees.
    const QString user = urlUser_, target = urlTarget_;
    // Cleared until the user agrees, since BuddyUpdatedHandler would start the call for any target
    // it finds here. The lambda holds copies and puts both values back on acceptance.
    urlTarget_.clear();
    confirmUrlRequest(user, target, [this, user, target] {
      urlUser_ = user;
      urlTarget_ = target;
      ReloginTimeout();
    });
  } else if (autoLogin && loginPanel_->canRememberPassword()) {
    loginPanel_->login();
  }
}

// Keys that reach the window itself end here; none is passed on to the base class.
void MoxDesktop::keyPressEvent(QKeyEvent*) {}

void MoxDesktop::paintEvent(QPaintEvent* event) {
  Window::paintEvent(event);
  fillBackground(this, QBrush(QColor(25, 25, 25)));
}

void MoxDesktop::closeEvent(QCloseEvent* event) {
  // Without a tray nothing could bring a hidden window back.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    hide();
  } else {
    showMinimized();
  }
  event->ignore();
}

// Returns at once when nobody is signed in, so a second call after a finished sign-out, as from
// the destructor after main, costs nothing. logout only starts the sign-out; events are processed
// in passes of about 50 ms so that its outcome can arrive, and the session is asked again between
// passes. Handlers of this class can run inside the loop.
void MoxDesktop::awaitSignOut() {
  if (!session_ || !session_->isLoggedIn()) return;
  session_->logout();
  // The server should see the account go before the policy does; a server
  // that does not answer holds the exit up for two seconds at most.
  QElapsedTimer timer;
  timer.start();
  while (session_->isLoggedIn() && timer.elapsed() < kSignOutWaitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  UILOG(mox::logger::LEVEL_INFO) << "MoxDesktop sign-out "
                                 << (session_->isLoggedIn() ? "timed out" : "done") << " after "
                                 << timer.elapsed() << " ms";
}

// The signed-out state, set at construction and after each closed session. It wipes the account
// and the buddies, so whatever needs them has to be done before the call. It also undoes the input
// lock that SessionReconnectingHandler may have set.
void MoxDesktop::preLogin() {
  session_->accountDetails()->reset();
  session_->buddyManager()->reset();
  trayIcon_->setToolTip(applicationName());
  stackedContainer_->setCurrentIndex(0);
  loginPanel_->setInputsDisabled(false);
  loginPanel_->setBusy(false);
  setTitle(applicationName());
  signOnOffAction_->setText(tr("Sign On"));
  resize(260, 500);
}

// The page changes first, then the size: the saved one if valid, otherwise 475 by 460, the same as
// sizeHint gives for page 1.
void MoxDesktop::postLogin() {
  stackedContainer_->setCurrentIndex(1);
  setTitle(applicationName());
  const QSize size = savedSize();
  resize(size.isValid() ? size : QSize(475, 460));
}

// Only brings the window forward and ignores the message. main connects it to the same signal as
// handleCallMessage, which reads the text.
void MoxDesktop::activate(const QString&) {
  if (isVisible()) {
    raise();
    activateWindow();
  } else {
    showNormal();
  }
}

void MoxDesktop::showSettings() {
  // Sized before it is moved, because the centring uses its width and height. On a 1920 by 1080
  // screen at the origin, 960 - 287 and 540 - 200 put the corner at 673, 340.
  settingsDialog_->resize(575, 400);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    settingsDialog_->move(area.left() + area.width() / 2 - settingsDialog_->width() / 2,
                          area.top() + area.height() / 2 - settingsDialog_->height() / 2);
  }
  settingsDialog_->show();
  // With the keyboard, so that Escape closes it as it does any dialog.
  settingsDialog_->raise();
  settingsDialog_->activateWindow();
}

void MoxDesktop::LoginStartedHandler() {}

void MoxDesktop::SessionOpeningHandler() { loginPanel_->setStatus(tr("Starting Session...")); }

// Turns a successful sign-in into the signed-in window and stores what was used. The sign-in
// page's values are read early, because clearPassword further down may empty the password field
// while the account details still need it.
void MoxDesktop::SessionOpenHandler(const std::string& fullJid) {
  postLogin();
  QString server, user, password;
  int port = 0;
  bool savePassword = false, autoLogin = false;
  loginPanel_->loginValues(server, port, user, password, savePassword, autoLogin);
  session_->accountDetails()->setAccount(QString::fromStdString(fullJid), password, QString(),
                                         Resource::Available);
  std::unique_ptr<QSettings> settings = openUiSettings();
  settings->setValue(QStringLiteral("login/username"), user);
  // The password lives in the keyring or nowhere; a key an older version
  // left in the settings goes.
  settings->remove(QStringLiteral("login/password"));
  // Records whether the keyring really took the password, not whether the box was ticked. If the
  // write fails, the entry is removed, the field is emptied and both stored choices become false,
  // so the next start does not try to sign in without a password. Unticking the box likewise drops
  // an entry from an earlier sign-in.
  bool remembered = false;
  if (savePassword && loginPanel_->canRememberPassword()) {
    remembered = PasswordStore::write(user, password);
  }
  if (!remembered) {
    PasswordStore::remove(user);
    loginPanel_->clearPassword();
  }
  settings->setValue(QStringLiteral("login/savePassword"), remembered);
  settings->setValue(QStringLiteral("login/autoLogin"), remembered && autoLogin);
  policyProxy_->callManager()->SetAutoAnswer(
      settings->value(QStringLiteral("autoAnswerEnabled"), 0).toInt());
  trayIcon_->setToolTip(QStringLiteral("%1\nSigned In: %2").arg(applicationName(), user));
  signOnOffAction_->setText(tr("Sign Off (") + user + QStringLiteral(")"));
  addressBookPanel_->loadSettings();
  const QString capture = settings->value(QStringLiteral("audio/captureDevice")).toString();
  const QString render = settings->value(QStringLiteral("audio/renderDevice")).toString();
  const QString video = settings->value(QStringLiteral("video/captureDevice")).toString();
  MultimediaManagerProxy* media = policyProxy_->multimediaManager();
  media->SetAudioRenderDevice(render.toStdString());
  media->SetAudioCaptureDevice(capture.toStdString());
  // A stored value with a tilde carries the device in its second part: "Cam~dev0" selects "dev0".
  // Without a tilde the whole value is used, and an empty setting stays empty.
  const QStringList parts = video.split(QLatin1Char('~'));
  media->SetVideoCaptureDevice((parts.size() < 2 ? video : parts[1]).toStdString());
}

void MoxDesktop::ServerInfoHandler(const std::string&, const std::string&,
                                   const mox::UiPolicySessionNotifications::Services&) {}

// Gives a template, not the final text: SessionClosedHandler fills %1 with the code, so 10 becomes
// "Socket error (10)". Codes without a case, such as 13, get the default, whose exact wording
// SessionClosedHandler compares to notice them; change both together.
QString MoxDesktop::closeReasonText(int reason) {
  switch (reason) {
    case 0: return QString();
    case 1: return QStringLiteral("Malformed XML (%1)");
    case 2: return QStringLiteral("XMPP stream (%1)");
    case 3: return QStringLiteral("XMPP version (%1)");
    case 4: return QStringLiteral("Invalid username or password");
    case 5: return QStringLiteral("TLS error (%1)");
    case 6: return QStringLiteral("Authentication error (%1)");
    case 7: return QStringLiteral("Negotiation error (%1)");
    case 8:
    case 9: return QStringLiteral("Connection closed (%1)");
    case 10: return QStringLiteral("Socket error (%1)");
    case 11: return QStringLiteral("Network timeout (%1)");
    case 12: return QStringLiteral("Missing username (%1)");
    case 14: return QStringLiteral("Unknown error (%1)");
    case 15: return QStringLiteral("Missing password (%1)");
    default: return QStringLiteral("Code: %1");
  }
}

void MoxDesktop::SessionClosedHandler(mox::UiPolicySessionNotifications::SessionCloseReason reason,
                                      int) {
  // Has to come before preLogin, which resets the buddies. After a close with an error the address
  // book's settings are left as last stored.
  if (reason == mox::UiPolicySessionNotifications::ERROR_NONE) addressBookPanel_->saveSettings();
  // Only while the address book is showing, and before preLogin resizes to 260 by 500, so that
  // this save takes the list's own size for postLogin to restore.
  if (stackedContainer_->currentIndex() == 1) saveWindowGeometry();
  preLogin();
  const int code = static_cast<int>(reason);
  QString text = closeReasonText(code);
  // An unknown code is only logged; the program goes on, and the user sees for example "Code: 13".
  if (text == QStringLiteral("Code: %1")) {
    UILOG(mox::logger::LEVEL_ERROR)
        << "ASSERTION FAILED!: (" << "false && \"Unhandled session-closed code\"" << ")";
  }
  // Some texts have no %1, such as the one for code 4, and QString::arg warns when there is no
  // marker to fill.
  if (text.contains(QStringLiteral("%1"))) text = text.arg(code);
  loginPanel_->setStatus(QStringLiteral("<font color=\"#f7a32b\">%1</font>").arg(text));
}

// Zero means the attempt is being made now. Otherwise 1 gives "Reconnecting in 1 second" and 2
// gives "Reconnecting in 2 seconds".
QString MoxDesktop::reconnectText(unsigned int seconds) {
  if (seconds == 0) return tr("Reconnecting...");
  return tr("Reconnecting in %1 second%2")
      .arg(seconds)
      .arg(seconds >= 2 ? QStringLiteral("s") : QString());
}

// While seconds remain the page is busy, so its button offers "Cancel". At zero the attempt itself
// runs: the inputs are locked and the button goes back to "Sign In". The lock lasts until preLogin
// lifts it.
void MoxDesktop::SessionReconnectingHandler(unsigned int timeoutSeconds) {
  if (timeoutSeconds != 0) {
    loginPanel_->setBusy(true);
  } else {
    loginPanel_->setInputsDisabled(true);
    loginPanel_->setBusy(false);
  }
  loginPanel_->setStatus(reconnectText(timeoutSeconds));
}

void MoxDesktop::ConnectRetryHandler(unsigned int countdown) {
  loginPanel_->setStatus(reconnectText(countdown));
}

void MoxDesktop::BuddyUpdatedHandler(Contact* contact) {
  if (!contact) return;
  UILOG(mox::logger::LEVEL_VERBOSE)
      << "MoxDesktop::BuddyUpdatedHandler " << contact->jid().bare().toStdString()
      << (contact->presence() == Resource::Offline ? " offline" : " online");
  if (urlTarget_.isEmpty()) return;
  const QString jid = contact->jid().full();
  UILOG(mox::logger::LEVEL_INFO) << "MoxDesktop::BuddyUpdatedHandler comparing "
                                 << urlTarget_.toStdString() << " with " << jid.toStdString();
  // The target must equal the contact's full JID, so a link without the right resource does not
  // match here. Several updates within the 500 ms each start a timer; StartCallTimeout copes with
  // that.
  if (jid == urlTarget_ && contact->canVideo()) {
    QTimer::singleShot(500, this, &MoxDesktop::StartCallTimeout);
  }
}

void MoxDesktop::startUrlCall(const QString& target) {
  session_->chatManager()->startChat(target, true, true);
}

// The first timer to fire clears the target before calling, so later timers find it empty and
// return, and one link starts one call.
void MoxDesktop::StartCallTimeout() {
  if (urlTarget_.isEmpty()) return;
  const QString target = urlTarget_;
  urlTarget_.clear();
  startUrlCall(target);
}

// Runs once the user has agreed to a link, with urlUser_ and urlTarget_ set. Without a password
// from the keyring it only fills in the page: if "anna" is stored and the link names "bob", the
// page shows bob with an empty password and waits. The target is kept, so the call still follows
// once bob signs in by hand and the contact appears.
void MoxDesktop::ReloginTimeout() {
  std::unique_ptr<QSettings> settings = openUiSettings();
  const QString storedUser = settings->value(QStringLiteral("login/username")).toString();
  // Only the keyring's password of that same user signs in: a URL brings
  // no credential.
  QString password;
  if (!urlUser_.isEmpty() && urlUser_ == storedUser && loginPanel_->canRememberPassword()) {
    PasswordStore::read(urlUser_, &password);
  }
  loginPanel_->setLoginValues(settings->value(QStringLiteral("login/server")).toString(),
                              settings->value(QStringLiteral("login/port"), 5222).toInt(),
                              urlUser_, password,
                              settings->value(QStringLiteral("login/savePassword"), false).toBool(),
                              settings->value(QStringLiteral("login/autoLogin"), false).toBool());
  if (!password.isEmpty()) loginPanel_->login();
}

void MoxDesktop::confirmUrlRequest(const QString& signInAs, const QString& target,
                                   std::function<void()> accepted) {
  // One question at a time: a newer request replaces the one still open.
  if (urlConfirmation_) urlConfirmation_->deleteLater();
  // Both names come from outside and the box shows rich text, so they are escaped; otherwise
  // mark-up in a link could change what the question says.
  QString text = tr("A link asks to call %1.").arg(target.toHtmlEscaped());
  const QString account = session_->accountDetails()->userName();
  if (!signInAs.isEmpty() && session_->isLoggedIn()) {
    // The two names go in with a single arg call, which fills both markers at once. With chained
    // calls, a "%2" inside the first name would be replaced too.
    text += QStringLiteral("<br>") + tr("This signs out %1 and signs in as %2.")
                                         .arg(account.toHtmlEscaped(), signInAs.toHtmlEscaped());
  } else if (!signInAs.isEmpty()) {
    text += QStringLiteral("<br>") + tr("This signs in as %1.").arg(signInAs.toHtmlEscaped());
  }
  text += QStringLiteral("<br>") + tr("Do you want to go on?");
  auto* box = new QMessageBox(QMessageBox::Question, applicationName(), text,
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setObjectName(QStringLiteral("urlConfirmation"));
  box->setTextFormat(Qt::RichText);
  // Pressing Enter straight away declines.
  box->setDefaultButton(QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box, accepted](int result) {
    // A replaced box may finish after its successor is stored, and must not clear the pointer to
    // the newer one.
    if (urlConfirmation_ == box) urlConfirmation_ = nullptr;
    if (result == QMessageBox::Yes) {
      accepted();
    } else {
      UILOG(mox::logger::LEVEL_INFO) << "MoxDesktop URL request declined";
    }
  });
  urlConfirmation_ = box;
  // Returns at once; the answer comes through finished. Callers' lambdas therefore capture their
  // values by copy.
  box->open();
}

// Expects "urlhandler" and then items split by semicolons, such as
// "urlhandler;user:Ym9i;target:...". Base64 contains no semicolon, so the split cannot cut a
// value. Items can come in any order, and of two with the same name the last counts.
void MoxDesktop::handleCallMessage(const QString& message) {
  QString logged = message;
  // The pattern stops at the next semicolon, so "pass:abc;target:x" is logged as
  // "pass:<REDACTED>;target:x" and the other items stay readable.
  logged.replace(QRegularExpression(QStringLiteral("pass:[^;]*")), QStringLiteral("pass:<REDACTED>"));
  UILOG(mox::logger::LEVEL_INFO) << "Handling message: " << logged.toStdString();
  const QStringList parts = message.split(QLatin1Char(';'));
  if (parts.isEmpty() || parts[0] != QStringLiteral("urlhandler")) return;
  QString user, target;
  for (const QString& part : parts) {
    if (part.startsWith(QStringLiteral("user:"))) user = decodeItem(part);
    else if (part.startsWith(QStringLiteral("target:"))) target = decodeItem(part);
    // "pass:" is never read: a link carries no credential this program takes.
  }
  UILOG(mox::logger::LEVEL_INFO) << "Username: " << user.toStdString();
  UILOG(mox::logger::LEVEL_INFO) << "Password: <REDACTED>";
  UILOG(mox::logger::LEVEL_INFO) << "Target: " << target.toStdString();
  // Covers a missing item as well as one decodeItem could not read.
  if (target.isEmpty()) return;
  const QString account = session_->accountDetails()->userName();
  const QString node = Jid(account).node();
  UILOG(mox::logger::LEVEL_INFO) << "Currently logged in as " << node.toStdString();
  const bool loggedIn = session_->isLoggedIn();
  // The account is a JID and a link may give just its node, the part before the @, so the node is
  // what is compared. A link that names no user calls from whichever account is signed in.
  if (loggedIn && (user.isEmpty() || node == user)) {
    confirmUrlRequest(QString(), target, [this, target] {
      UILOG(mox::logger::LEVEL_INFO) << "Already logged in, just calling";
      startUrlCall(target);
    });
    return;
  }
  // Reached when signed out or when another user is named. A link without a user, arriving while
  // signed out, ends here without a question.
  if (!user.isEmpty() && user != account) {
    confirmUrlRequest(user, target, [this, user, target] {
      UILOG(mox::logger::LEVEL_INFO) << "We need to log out and log back in with the new username";
      session_->logout();
      setUrlLogin(user, QString(), target);
      // The wait gives the sign-out time to finish, because the closed session's news runs
      // preLogin, which resets the page that ReloginTimeout then fills in. The 2.5 seconds are
      // fixed and not tied to that news.
      QTimer::singleShot(2500, this, &MoxDesktop::ReloginTimeout);
    });
  }
}

void MoxDesktop::trayOpen() {
  showNormal();
  activateWindow();
  raise();
}

// Goes by the session's state, not by the text the menu action shows at that moment.
void MoxDesktop::traySignOnOff() {
  if (session_->isLoggedIn()) {
    session_->logout();
  } else {
    loginPanel_->login();
  }
}

// logout does not wait for the server. exit ends the event loop, and main then calls awaitSignOut
// before the window is destroyed.
void MoxDesktop::trayExit() {
  if (session_->isLoggedIn()) session_->logout();
  QCoreApplication::exit(0);
}

// Only a double click toggles the window; other activations, such as a single click, do nothing
// here.
void MoxDesktop::trayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::DoubleClick) return;
  if (isVisible()) {
    hide();
  } else {
    showNormal();
  }
}
