// The program's main window and the owner of everything the desktop client
// runs on: the desktop policy (made through its factory, released when this
// window goes), the proxy root over it, the session model, the sign-in page
// and the contact-list page (it follows the session to switch between
// them), the settings dialog, the contact-request prompt, the sounds and
// the tray icon. It also finishes a URL request (sign in as the URL's user,
// call its target once that contact is online): always after the user has
// confirmed it in a dialog that names the target and any account switch.
//
// UI thread only; made by main with no parent and deleted at the end of
// main. Closing it only hides it.
#ifndef DESKTOP_APP_MOXDESKTOP_H_
#define DESKTOP_APP_MOXDESKTOP_H_

#include <functional>
#include <string>

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include "Common/UI/window.h"
#include "basepolicy/uipolicysessionmanager.h"

class AddressBookPanel;
class Contact;
class DesktopPolicy;
class DesktopPolicyProxy;
class LoginPanel;
class MoxDesktopSession;
class NotificationManager;
class OptionsPanel;
class QAction;
class QDialog;
class QMenu;
class QStackedWidget;
class SoundNotifications;

class MoxDesktop : public Window {
  Q_OBJECT

 public:
  explicit MoxDesktop(QWidget* parent = nullptr);
  // Stores the geometry, then removes the notification manager, the sounds,
  // the session and the proxy root, and releases the policy.
  ~MoxDesktop() override;

  // The first main window made; makes one when there is none.
  static MoxDesktop* instance();

  // The URL's user and call target; |password| is ignored: a URL carries no
  // credential this program takes.
  void setUrlLogin(const QString& user, const QString& password, const QString& target);
  void setTitle(const QString& title) override;
  QString windowName() const override { return QStringLiteral("Main"); }
  QSize sizeHint() const override;

  // Signs out when signed in and waits for the session to close, at most
  // kSignOutWaitMs; main calls it when the event loop has ended.
  void awaitSignOut();
  static constexpr int kSignOutWaitMs = 2000;

  // For tests and the tray.
  MoxDesktopSession* session() const { return session_; }
  LoginPanel* loginPanel() const { return loginPanel_; }
  AddressBookPanel* addressBookPanel() const { return addressBookPanel_; }
  QSystemTrayIcon* trayIcon() const { return trayIcon_; }
  QAction* signOnOffAction() const { return signOnOffAction_; }
  QDialog* settingsDialog() const { return settingsDialog_; }
  DesktopPolicy* policy() const { return policy_; }
  QString urlTarget() const { return urlTarget_; }
  // The open confirmation of a URL request, or null.
  QMessageBox* urlConfirmation() const { return urlConfirmation_; }
  // The status-line text of a close reason (without its colour).
  static QString closeReasonText(int reason);
  // "Reconnecting in 5 seconds" and the like; "Reconnecting..." for 0.
  static QString reconnectText(unsigned int seconds);

 public Q_SLOTS:
  void preLogin();
  void postLogin();
  void activate(const QString& msg);
  void showSettings();
  void handleCallMessage(const QString& message);
  void LoginStartedHandler();
  void SessionOpeningHandler();
  void SessionOpenHandler(const std::string& fullJid);
  void ServerInfoHandler(const std::string& name, const std::string& version,
                         const mox::UiPolicySessionNotifications::Services& services);
  void SessionClosedHandler(mox::UiPolicySessionNotifications::SessionCloseReason reason,
                            int extraCode);
  void SessionReconnectingHandler(unsigned int timeoutSeconds);
  void ConnectRetryHandler(unsigned int countdown);
  void BuddyUpdatedHandler(Contact* contact);
  void StartCallTimeout();
  void ReloginTimeout();
  void trayOpen();
  void traySignOnOff();
  void trayExit();
  void trayActivated(QSystemTrayIcon::ActivationReason reason);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Asks whether to go on with a URL request: a call to |target|, after
  // signing in as |signInAs| when that is not empty (signing out the
  // current account first, which the text names); |accepted| runs only on
  // "Yes".
  void confirmUrlRequest(const QString& signInAs, const QString& target,
                         std::function<void()> accepted);
  void startUrlCall(const QString& target);
  // What the first polish starts: the URL request, else the automatic
  // sign-in.
  void firstPolish();

  DesktopPolicy* policy_ = nullptr;
  DesktopPolicyProxy* policyProxy_ = nullptr;  // Owned.
  MoxDesktopSession* session_ = nullptr;       // Owned.
  QWidget* content_ = nullptr;                 // The form's widget, a child.
  QStackedWidget* stackedContainer_ = nullptr;
  LoginPanel* loginPanel_ = nullptr;                // A child.
  AddressBookPanel* addressBookPanel_ = nullptr;    // A child.
  NotificationManager* notificationManager_ = nullptr;  // Owned.
  SoundNotifications* soundNotifications_ = nullptr;    // Owned.
  OptionsPanel* optionsPanel_ = nullptr;  // A child of the settings dialog.
  QDialog* settingsDialog_ = nullptr;     // A child.
  QMenu* trayMenu_ = nullptr;             // A child.
  QAction* signOnOffAction_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;   // A child.
  QPointer<QMessageBox> urlConfirmation_;  // A child while open.
  QString urlUser_, urlTarget_;
  bool polished_ = false;
  bool constructed_ = false;
  bool firstPolishPending_ = false;
};

#endif  // DESKTOP_APP_MOXDESKTOP_H_
