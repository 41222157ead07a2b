/*
 * Builds the shell's message dialog, contact-request prompt and help window. The dialog blocks its
 * caller in exec() and hands back the state of its check box. Contact requests instead pass
 * through a queue: a request opens a box if none is up, and the box's finished signal records the
 * answer and opens the next. The help window is a single browser reused between calls, whose link
 * clicks go through a scheme check before they reach the desktop.
 */
#include "Desktop/shell/notifications.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QUrl>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QAbstractButton>
#include <QPushButton>
#include <QStyle>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "Common/Application/buddymanager.h"
#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"
#include "logger/logmessage.h"

NotificationDialog::NotificationDialog(const QString& title, const QString& text, QWidget* parent,
                                       int iconKind, Qt::TextFormat format)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("NotificationDlg"));
  resize(404, 112);
  setWindowIcon(QIcon(QStringLiteral(":/MoxDesktop/Resources/TovoIcon.png")));
  setWindowTitle(title);
  auto* outer = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("lblIcon"));
  row->addWidget(icon_);
  auto* column = new QVBoxLayout;
  auto* label = new QLabel(text, this);
  label->setObjectName(QStringLiteral("label"));
  label->setWordWrap(true);
  label->setTextFormat(format);
  column->addWidget(label);
  checkBox_ = new QCheckBox(tr("Don't show me this notification again."), this);
  checkBox_->setObjectName(QStringLiteral("checkBox"));
  column->addWidget(checkBox_);
  row->addLayout(column, 1);
  outer->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
  buttons->setObjectName(QStringLiteral("buttonBox"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  outer->addWidget(buttons);

  QStyle::StandardPixmap kinds[] = {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning,
                                    QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxQuestion};
  // The kinds count from 1, so kind 2 takes kinds[1], the warning icon. Any other value hides the
  // label, and the text gets its room.
  if (iconKind >= 1 && iconKind <= 4) {
    icon_->setPixmap(style()->standardIcon(kinds[iconKind - 1], nullptr, this).pixmap(32, 32));
  } else {
    icon_->hide();
  }
  setWindowModality(Qt::NonModal);
}

namespace {

// exec() runs its own event loop until the dialog closes, so other UI code can run before this
// returns. Its result is ignored: the check box counts whether the user pressed OK or closed the
// window.
bool AskIn(NotificationDialog* dialog) {
  QApplication::alert(dialog);
  dialog->exec();
  return dialog->checkBox()->isChecked();
}

}  // namespace

bool NotificationDialog::ask(const QString& title, const QString& text, QWidget* parent,
                             int iconKind) {
  NotificationDialog dialog(title, text, parent, iconKind);
  return AskIn(&dialog);
}

bool NotificationDialog::askProgramText(const QString& title, const QString& text,
                                        QWidget* parent, int iconKind) {
  NotificationDialog dialog(title, text, parent, iconKind, Qt::RichText);
  return AskIn(&dialog);
}

NotificationManager::NotificationManager(MoxSession* session, QObject* parent)
    : QObject(parent), session_(session) {
  // Without a session or its buddy manager no request signal is connected, and the manager stays
  // idle.
  if (session_ && session_->buddyManager()) {
    connect(session_->buddyManager(), &BuddyManager::buddyRequested, this,
            &NotificationManager::buddyRequestHandler);
  }
}

// The box is made without a parent, so one still on screen has to be deleted here. The QPointer is
// null if it is already gone.
NotificationManager::~NotificationManager() { delete box_; }

void NotificationManager::buddyRequestHandler(const QString& bareJid) {
  // Tested before the limit, so a repeated request is neither counted nor logged as dropped.
  if (bareJid == asking_ || pending_.contains(bareJid)) return;
  // The address on screen is no longer in pending_, so up to 101 requests can be held: one asked
  // and 100 waiting.
  if (pending_.size() >= kMaxPending) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "NotificationManager::buddyRequestHandler: " << kMaxPending
        << " contact requests wait already; dropped one";
    return;
  }
  pending_.append(bareJid);
  if (!box_) askNext();
}

void NotificationManager::askNext() {
  if (pending_.isEmpty()) return;
  asking_ = pending_.takeFirst();
  // Only the node part of the address is shown; asking_ keeps the whole address for the answer.
  auto* box = new QMessageBox(QMessageBox::NoIcon, tr("Contact Request"),
                              "\"" + Jid(asking_).node() + "\"" +
                                  tr(" wants to add you as a contact.\nWould you like to accept "
                                     "their invitation?"));
  // The address is the requester's own choice: shown as it is, never as markup.
  box->setTextFormat(Qt::PlainText);
  accept_ = box->addButton(tr("Accept"), QMessageBox::AcceptRole);
  // Cancel shares the reject role: the buttons themselves tell them apart.
  reject_ = box->addButton(tr("Reject"), QMessageBox::RejectRole);
  // QMessageBox takes its Cancel button for Escape and for the window's close button, so closing
  // the box leaves the request neither accepted nor rejected.
  box->addButton(QMessageBox::Cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // show() returns at once and the answer arrives later in answered(); no nested event loop runs
  // here.
  box->setModal(false);
  connect(box, &QMessageBox::finished, this, &NotificationManager::answered);
  box_ = box;
  box->show();
}

// The result code is not used, as the clicked button says more.
void NotificationManager::answered(int) {
  QMessageBox* box = box_;
  if (!box) return;
  const QString jid = asking_;
  // Cleared before the answer is sent, so a later request from the same address is not taken for a
  // duplicate. The box deletes itself on closing, but box_ has to be null now for the next one to
  // open.
  asking_.clear();
  box_ = nullptr;
  QAbstractButton* clicked = box->clickedButton();
  BuddyManager* buddies = session_ ? session_->buddyManager() : nullptr;
  if (buddies && clicked && clicked == accept_) {
    buddies->acceptBuddy(jid, QString(), QStringList());
  } else if (buddies && clicked && clicked == reject_) {
    buddies->rejectBuddy(jid);
  }
  // Runs after Cancel as well, otherwise the waiting requests would be stuck behind a closed box.
  askNext();
}

namespace {

// Made on first use and kept to the end; closing it only hides it.
QPointer<QTextBrowser>& helpBrowser() {
  static QPointer<QTextBrowser> browser;
  return browser;
}

}  // namespace

void showHelp(const QString& html) {
  QPointer<QTextBrowser>& browser = helpBrowser();
  // Set up only on creation: connecting on each call would handle one click several times. If the
  // window was destroyed, the QPointer is null and a new one is made.
  if (!browser) {
    browser = new QTextBrowser;
    // Only web pages go to the desktop's browser: a help page's other links
    // (files, programs' own schemes) are refused, and none is followed in
    // the help window itself.
    browser->setOpenLinks(false);
    QObject::connect(browser.data(), &QTextBrowser::anchorClicked, [](const QUrl& url) {
      if (!openHelpLink(url)) {
        MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
            << "help link refused (not http or https): " << url.scheme().toStdString();
      }
    });
    browser->resize(400, 600);
    browser->setWindowTitle(QObject::tr("Tovo App - Help"));
  }
  browser->setHtml(html);
  browser->show();
  browser->activateWindow();
}

QTextBrowser* helpWindow() { return helpBrowser(); }

bool openHelpLink(const QUrl& url) {
  // A relative link such as "page.html" has an empty scheme and is refused like "file". The result
  // tells whether the scheme was accepted, not whether a browser opened.
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  QDesktopServices::openUrl(url);
  return true;
}
