/*
 * Builds the sign-in form in code, fills it from the stored settings and the keyring, and passes
 * what the user typed to the session manager proxy. The constructor lays out the widgets first,
 * since everything after it writes to them. Clicks and the Return key reach the on_ slots by
 * object name and end in login() or cancelLogin(), with busy_ choosing between the two for the
 * main button. The outcome of a sign-in is not read here: the panel's owner reports it through
 * setStatus(), setBusy() and setInputsDisabled(). Server and port have no widget and travel
 * through members between setLoginValues(), loginValues() and login().
 */
#include "Desktop/app/loginpanel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Common/Application/moxsession.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/UI/leastsize.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/passwordstore.h"
#include "net/xmpp/hostnames.h"

namespace {

// The # selectors match the object names given in buildForm(), so renaming a widget there silently
// drops its look.
const char kFormStyle[] =
    "#LoginFrame {\n\tborder: none;\n"
    "\tbackground-image: url(:/MoxDesktop/Resources/logoSplash.png);\n"
    "\tbackground-position: top left;\n\tbackground-repeat: no-repeat;\n"
    "\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(30, 30, 30), "
    "stop:1 rgb(45, 45, 45));\n}\n"
    "#loginWrapper {\n\tbackground: qlineargradient(x1:0, y1:1, x2:0, y2:0, "
    "stop:0 rgb(45, 45, 45), stop:1 rgba(45, 45, 45, 0));\n}\n"
    "QLabel, QCheckBox {\n\tcolor: #aaaaaa;\n\tfont-size: 12px;\n}\n"
    "QLabel:disabled, QCheckBox:disabled {\n\tcolor: #666666;\n}\n"
    // The picture's borders are nearly as high as the button: the negative
    // padding gives the label back the room they take.
    "#signInBtn {\n\tfont-weight: bold;\n\tfont-size: 11px;\n\tcolor: #dddddd;\n"
    "\tborder-image: url(:/MoxDesktop/Resources/grayBtn.png) 11 10 12 10;\n"
    "\tborder-width: 11px 10px 12px 10px;\n\tpadding: -8px 0px -8px 0px;\n}\n"
    "#forgotUsernameBtn, #forgotPasswordBtn {\n\tcolor: #cccccc;\n\tfont-size: 12px;\n"
    "\tborder: none;\n\ttext-decoration: underline;\n}\n"
    "#buddyToolbar {\n\tbackground: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 black, "
    "stop:1 transparent);\n\tborder: none;\n}\n"
    "#buddyToolbar QToolButton {\n\tcolor: white;\n\tfont-weight: bold;\n\tfont-size: 11px;\n"
    "\tborder: 1px solid transparent;\n}\n"
    "#buddyToolbar QToolButton:hover, #buddyToolbar QToolButton:pressed {\n"
    "\tborder: 1px solid grey;\n}\n";

// A small flat link-like button of the form.
QPushButton* formButton(const char* name, const QString& text, QWidget* parent) {
  // The name does double duty: the style sheet selects by it, and connectSlotsByName() ties the
  // button to the slot on_<name>_clicked. The button belongs to the parent passed in.
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

// With nothing stored, the form starts with an empty server and user, port 5222 and both boxes
// unchecked.
LoginPanel::LoginPanel(MoxSession* session, QWidget* parent)
    : QWidget(parent), session_(session) {
  buildForm();
  // Asked once and kept, because setInputsDisabled() needs the answer again each time the form is
  // enabled.
  keyring_ = PasswordStore::available();
  std::unique_ptr<QSettings> settings = openUiSettings();
  const QString server = settings->value(QStringLiteral("login/server")).toString();
  const int port = settings->value(QStringLiteral("login/port"), 5222).toInt();
  const QString user = settings->value(QStringLiteral("login/username")).toString();
  bool savePassword = settings->value(QStringLiteral("login/savePassword"), false).toBool();
  bool autoLogin = settings->value(QStringLiteral("login/autoLogin"), false).toBool();
  QString password;
  // The keyring is read only if the user chose to have the password remembered; otherwise the
  // field starts empty.
  if (keyring_ && savePassword) PasswordStore::read(user, &password);
  if (!keyring_) {
    // Nothing can be remembered: neither choice may claim otherwise.
    savePassword = false;
    autoLogin = false;
  }
  setLoginValues(server, port, user, password, savePassword, autoLogin);
  savePasswordCB_->setEnabled(keyring_);
  // Done by hand because setChecked() does not emit clicked(), so on_savePasswordCB_clicked() has
  // not run for the stored values. With a keyring and a stored savePassword of false, the first
  // box is enabled and this one is not.
  autoSignInCB_->setEnabled(keyring_ && savePassword);
  if (!keyring_) {
    savePasswordCB_->setToolTip(tr("No keyring is available to keep the password"));
  }
  if (parent) {
    // The connection is made by name at run time, so a parent without a showSettings() slot still
    // compiles and gives only a warning and a dead button. The button has no on_ slot here; its
    // signal goes straight to the parent.
    connect(findChild<QToolButton*>(QStringLiteral("settingsBtn")), SIGNAL(clicked()), parent,
            SLOT(showSettings()));
  }
}

LoginPanel::~LoginPanel() = default;

void LoginPanel::buildForm() {
  setObjectName(QStringLiteral("LoginPanel"));
  setWindowTitle(QStringLiteral("Form"));
  resize(226, 726);
  setStyleSheet(QString::fromLatin1("#LoginPanel {\n}\n") + QString::fromLatin1(kFormStyle));
  auto* grid = new QGridLayout(this);
  grid->setObjectName(QStringLiteral("gridLayout"));
  grid->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("LoginFrame"));
  grid->addWidget(frame, 0, 0);
  setLeastSize(grid, 200, 300);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // This spacer and the one after the form both expand, so spare height goes above and below the
  // form and the toolbar stays at the bottom edge.
  column->addItem(new QSpacerItem(20, 130, QSizePolicy::Minimum, QSizePolicy::Expanding));

  auto* bgWrapper = new QWidget(frame);
  bgWrapper->setObjectName(QStringLiteral("loginBgWrapper"));
  auto* bgLayout = new QVBoxLayout(bgWrapper);
  bgLayout->setContentsMargins(0, 0, 0, 0);
  auto* wrapper = new QWidget(bgWrapper);
  wrapper->setObjectName(QStringLiteral("loginWrapper"));
  bgLayout->addWidget(wrapper);
  auto* wrapperLayout = new QVBoxLayout(wrapper);
  auto* form = new QWidget(wrapper);
  form->setObjectName(QStringLiteral("form"));
  wrapperLayout->addWidget(form);
  auto* formGrid = new QGridLayout(form);

  moxNameLabel_ = new QLabel(tr("Username"), form);
  moxNameLabel_->setObjectName(QStringLiteral("moxNameLabel"));
  auto* userRow = new QHBoxLayout;
  userRow->addWidget(moxNameLabel_);
  userRow->addStretch();
  userRow->addWidget(formButton("forgotUsernameBtn", tr("Forgot?"), form));
  formGrid->addLayout(userRow, 1, 0);
  moxNameText_ = new QLineEdit(form);
  moxNameText_->setObjectName(QStringLiteral("moxNameText"));
  formGrid->addWidget(moxNameText_, 3, 0);
  passwordLabel_ = new QLabel(tr("Password"), form);
  passwordLabel_->setObjectName(QStringLiteral("passwordLabel"));
  auto* passwordRow = new QHBoxLayout;
  passwordRow->addWidget(passwordLabel_);
  passwordRow->addStretch();
  passwordRow->addWidget(formButton("forgotPasswordBtn", tr("Forgot?"), form));
  formGrid->addLayout(passwordRow, 4, 0);
  passwordText_ = new QLineEdit(form);
  passwordText_->setObjectName(QStringLiteral("passwordText"));
  passwordText_->setEchoMode(QLineEdit::Password);
  formGrid->addWidget(passwordText_, 6, 0);
  formGrid->addItem(new QSpacerItem(20, 8, QSizePolicy::Minimum, QSizePolicy::Fixed), 7, 0);
  savePasswordCB_ = new QCheckBox(tr("Remember password"), form);
  savePasswordCB_->setObjectName(QStringLiteral("savePasswordCB"));
  formGrid->addWidget(savePasswordCB_, 8, 0);
  autoSignInCB_ = new QCheckBox(tr("Auto sign in"), form);
  autoSignInCB_->setObjectName(QStringLiteral("autoSignInCB"));
  formGrid->addWidget(autoSignInCB_, 9, 0);
  statusLabel_ = new QLabel(form);
  statusLabel_->setObjectName(QStringLiteral("statusLabel"));
  statusLabel_->setStyleSheet(QStringLiteral(
      "QLabel#statusLabel {\n\tfont-size:12px;\n\tcolor:#aaaaaa;\n\tmargin-top: 8px;\n}"));
  // Status text is taken as HTML, so setStatus() may be given markup, and a literal < or & has to
  // be escaped by the caller. status() returns the string as it was set, tags included.
  statusLabel_->setTextFormat(Qt::RichText);
  formGrid->addWidget(statusLabel_, 10, 0);
  setLeastSize(formGrid, 0, 188);

  auto* signInWrapper = new QWidget(wrapper);
  signInWrapper->setObjectName(QStringLiteral("signInWrapper"));
  auto* signInLayout = new QHBoxLayout(signInWrapper);
  signInBtn_ = new QPushButton(tr("Sign In"), signInWrapper);
  signInBtn_->setObjectName(QStringLiteral("signInBtn"));
  // Sizes are the least a widget takes: each grows to fit its text in the
  // font the platform resolves for the style sheet's (Arial is often
  // absent, and its stand-ins run larger).
  signInBtn_->setMinimumSize(100, 24);
  signInLayout->addStretch();
  signInLayout->addWidget(signInBtn_);
  signInLayout->addStretch();
  wrapperLayout->addWidget(signInWrapper);
  column->addWidget(bgWrapper);
  column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

  auto* toolbar = new QToolBar(frame);
  toolbar->setObjectName(QStringLiteral("buddyToolbar"));
  toolbar->setMinimumHeight(26);
  auto* spacer = new QWidget(toolbar);
  // The empty widget takes the spare width and pushes the two buttons to the right end of the
  // toolbar.
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(spacer);
  auto* settingsBtn = new QToolButton(toolbar);
  settingsBtn->setObjectName(QStringLiteral("settingsBtn"));
  settingsBtn->setText(tr("Settings"));
  toolbar->addWidget(settingsBtn);
  auto* exitBtn = new QToolButton(toolbar);
  exitBtn->setObjectName(QStringLiteral("exitBtn"));
  exitBtn->setText(tr("Exit"));
  toolbar->addWidget(exitBtn);
  column->addWidget(toolbar);

  // Tab follows creation order by default, which would stop at the password row's "Forgot?" button
  // between the two fields. These calls chain name, password, remember and auto sign-in directly,
  // and that button then comes after them.
  setTabOrder(moxNameText_, passwordText_);
  setTabOrder(passwordText_, savePasswordCB_);
  setTabOrder(savePasswordCB_, autoSignInCB_);
  // Has to come last: it connects only children that already exist and already have their object
  // names. A widget added below this line would get no on_ slot.
  QMetaObject::connectSlotsByName(this);
}

// Changes values only, not which boxes are enabled; setInputsDisabled() works that out again from
// the new check marks.
void LoginPanel::setLoginValues(const QString& server, int port, const QString& user,
                                const QString& password, bool savePassword, bool autoLogin) {
  server_ = server;
  port_ = port;
  moxNameText_->setText(user);
  passwordText_->setText(password);
  autoSignInCB_->setChecked(autoLogin);
  savePasswordCB_->setChecked(savePassword);
}

// Returns the form as it stands now, including edits that have not been used to sign in; server
// and port are those last given to setLoginValues().
void LoginPanel::loginValues(QString& server, int& port, QString& user, QString& password,
                             bool& savePassword, bool& autoLogin) const {
  server = server_;
  port = port_;
  user = moxNameText_->text();
  password = passwordText_->text();
  savePassword = savePasswordCB_->isChecked();
  autoLogin = autoSignInCB_->isChecked();
}

void LoginPanel::setStatus(const QString& text) { statusLabel_->setText(text); }

QString LoginPanel::status() const { return statusLabel_->text(); }

// Enabling is not a plain inverse of disabling. With a keyring and "Remember password" unchecked,
// passing false enables every input but auto sign-in.
void LoginPanel::setInputsDisabled(bool disabled) {
  moxNameLabel_->setDisabled(disabled);
  passwordLabel_->setDisabled(disabled);
  moxNameText_->setDisabled(disabled);
  passwordText_->setDisabled(disabled);
  signInBtn_->setDisabled(disabled);
  // Without a keyring the two choices stay off whatever the state.
  savePasswordCB_->setDisabled(disabled || !keyring_);
  autoSignInCB_->setDisabled(disabled || !keyring_ || !savePasswordCB_->isChecked());
}

// Switches the button's caption and what a click on it does. Whether the button can be clicked at
// all is up to setInputsDisabled(), which covers it too.
void LoginPanel::setBusy(bool busy) {
  busy_ = busy;
  signInBtn_->setText(busy ? tr("Cancel") : tr("Sign In"));
}

void LoginPanel::clearPassword() { passwordText_->clear(); }

// Puts the focus on the main button at each call, whether the panel is being shown or hidden.
void LoginPanel::setVisible(bool visible) {
  QWidget::setVisible(visible);
  signInBtn_->setFocus();
}

// Disables the inputs before the request goes out, so a second Return or click cannot send another
// one. Nothing in this method enables them again; that takes a later setInputsDisabled(false).
void LoginPanel::login() {
  setInputsDisabled(true);
  setStatus(tr("Signing In..."));
  MoxSession* session = MoxSession::instance();
  if (!session) return;
  // Texts cross to the policy as UTF-8, so any password the server takes
  // can be typed here.
  session->policyProxy()->sessionManager()->Login(
      moxNameText_->text().toStdString(), passwordText_->text().toStdString(),
      server_.toStdString(), static_cast<uint16_t>(port_));
}

// Only sends the request, and does nothing without a session. The caption, the status text and the
// disabled inputs stay as they are until the owner changes them.
void LoginPanel::cancelLogin() {
  if (MoxSession* session = MoxSession::instance()) {
    session->policyProxy()->sessionManager()->CancelLogin();
  }
}

void LoginPanel::on_autoSignInCB_clicked(bool) {}

void LoginPanel::on_savePasswordCB_clicked(bool checked) {
  // Signing in by itself needs a remembered password.
  autoSignInCB_->setEnabled(checked);
  // Checking the box again enables auto sign-in but does not bring back its check mark; the user
  // has to choose it anew.
  if (!checked) autoSignInCB_->setChecked(false);
}

void LoginPanel::on_passwordText_returnPressed() { login(); }

void LoginPanel::on_moxNameText_returnPressed() { passwordText_->setFocus(); }

// busy_ is set only through setBusy(), not by login(), so the button cancels only once the owner
// has marked the panel busy.
void LoginPanel::on_signInBtn_clicked() {
  if (busy_) {
    cancelLogin();
  } else {
    login();
  }
}

void LoginPanel::on_exitBtn_clicked() {
  // Asks for the cancel first, while the session can still be reached; exit() then only tells the
  // event loop to end, and this slot returns normally.
  cancelLogin();
  QCoreApplication::exit(0);
}

// The path has to start with a slash: QUrl treats a relative path after a host as invalid, and the
// page would then not open.
void LoginPanel::openHelpPage(const char* path) {
  // The built-in host is used only when the setting is absent; a stored value replaces it for both
  // help pages.
  const QString host = openUiSettings()
                           ->value(QStringLiteral("login/controlPanelHost"),
                                   QString::fromLatin1(tovo::hostnames::kControlPanelHost))
                           .toString();
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(host);
  url.setPath(QString::fromLatin1(path));
  // A host that QUrl cannot parse makes the whole address invalid, and the click then does
  // nothing.
  if (url.isValid()) QDesktopServices::openUrl(url);
}

void LoginPanel::on_forgotPasswordBtn_clicked() { openHelpPage("/index/forgotpassword"); }

void LoginPanel::on_forgotUsernameBtn_clicked() { openHelpPage("/index/forgotuid"); }
