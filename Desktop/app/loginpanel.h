// The sign-in page of the main window (page 0 of its page stack): user name
// and password, the "Remember password" and "Auto sign in" choices, a status
// line, the help pages for forgotten credentials, and the settings and exit
// buttons. A sign-in goes to the policy's session manager; its outcome comes
// back to the main window as session news, which sets this page's status.
//
// A remembered password lives in the desktop keyring (PasswordStore), never
// in the settings; without a keyring both choices are disabled.
//
// UI thread only; a child of the main window. The session is not owned.
#ifndef DESKTOP_APP_LOGINPANEL_H_
#define DESKTOP_APP_LOGINPANEL_H_

#include <QString>
#include <QWidget>

class MoxSession;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class LoginPanel : public QWidget {
  Q_OBJECT

 public:
  // Reads the stored sign-in values (the password from the keyring) and
  // connects "Settings" to the parent's showSettings().
  LoginPanel(MoxSession* session, QWidget* parent);
  ~LoginPanel() override;

  void setLoginValues(const QString& server, int port, const QString& user,
                      const QString& password, bool savePassword, bool autoLogin);
  void loginValues(QString& server, int& port, QString& user, QString& password,
                   bool& savePassword, bool& autoLogin) const;
  // Rich text allowed.
  void setStatus(const QString& text);
  QString status() const;
  void setInputsDisabled(bool disabled);
  // "Cancel" on the button while busy, "Sign In" otherwise.
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }
  void clearPassword();
  // Whether the keyring was there when the page was made.
  bool canRememberPassword() const { return keyring_; }

  void setVisible(bool visible) override;

  // For the main window and tests.
  QLineEdit* userEdit() const { return moxNameText_; }
  QLineEdit* passwordEdit() const { return passwordText_; }
  QCheckBox* savePasswordBox() const { return savePasswordCB_; }
  QCheckBox* autoSignInBox() const { return autoSignInCB_; }
  QPushButton* signInButton() const { return signInBtn_; }
  QLabel* statusLabel() const { return statusLabel_; }

 public Q_SLOTS:
  void login();
  void cancelLogin();
  void on_autoSignInCB_clicked(bool checked);
  void on_savePasswordCB_clicked(bool checked);
  void on_passwordText_returnPressed();
  void on_moxNameText_returnPressed();
  void on_signInBtn_clicked();
  void on_exitBtn_clicked();
  void on_forgotPasswordBtn_clicked();
  void on_forgotUsernameBtn_clicked();

 private:
  void buildForm();
  void openHelpPage(const char* path);

  MoxSession* const session_;  // Not owned.
  bool busy_ = false;
  bool keyring_ = false;
  QString server_;
  int port_ = 5222;
  QLabel* moxNameLabel_ = nullptr;
  QLabel* passwordLabel_ = nullptr;
  QLineEdit* moxNameText_ = nullptr;
  QLineEdit* passwordText_ = nullptr;
  QCheckBox* savePasswordCB_ = nullptr;
  QCheckBox* autoSignInCB_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QPushButton* signInBtn_ = nullptr;
};

#endif  // DESKTOP_APP_LOGINPANEL_H_
