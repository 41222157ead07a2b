// What the desktop shell tells the user: the notification dialog (a
// message with "Don't show me this notification again."), the
// contact-request prompt, and the help window. UI thread only.
#ifndef DESKTOP_SHELL_NOTIFICATIONS_H_
#define DESKTOP_SHELL_NOTIFICATIONS_H_

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class MoxSession;
class QAbstractButton;
class QCheckBox;
class QLabel;
#include <QMessageBox>

class NotificationDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows |text| (plain) under |title| with the icon of |iconKind| (1
  // information, 2 warning, 3 critical, 4 question, else none) and returns
  // whether "Don't show me this notification again." was checked when it
  // closed, however it closed.
  static bool ask(const QString& title, const QString& text, QWidget* parent, int iconKind);
  // The same for the program's own texts, whose markup (<b>, <br>) is
  // shown as rich text. Never for text that anyone else wrote.
  static bool askProgramText(const QString& title, const QString& text, QWidget* parent,
                             int iconKind);

  NotificationDialog(const QString& title, const QString& text, QWidget* parent, int iconKind,
                     Qt::TextFormat format = Qt::PlainText);
  QCheckBox* checkBox() const { return checkBox_; }
  QLabel* iconLabel() const { return icon_; }

 private:
  QLabel* icon_;
  QCheckBox* checkBox_;
};

// Asks the user about each contact request in turn, in one non-modal box, so
// that a burst of requests opens no stack of nested dialogs. Requests for
// the same address while one is waiting are asked once; at most
// kMaxPending wait, and the rest are dropped with a log line (they stay
// unanswered at the server, as with Cancel). A child of the main window;
// the session is not owned.
class NotificationManager : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxPending = 100;

  NotificationManager(MoxSession* session, QObject* parent = nullptr);
  ~NotificationManager() override;

  // The box on screen, or null; and the addresses waiting behind it.
  QMessageBox* dialog() const { return box_; }
  QStringList pending() const { return pending_; }

 public Q_SLOTS:
  void buddyRequestHandler(const QString& bareJid);

 private Q_SLOTS:
  void answered(int result);

 private:
  void askNext();

  MoxSession* const session_;  // Not owned.
  QPointer<QMessageBox> box_;  // Owned while shown.
  QAbstractButton* accept_ = nullptr;  // Of box_.
  QAbstractButton* reject_ = nullptr;
  QString asking_;             // The address the box asks about.
  QStringList pending_;        // Oldest first.
};

class QTextBrowser;
class QUrl;

// Shows |html| in the one help window of the process: a rich-text browser
// that hands its http and https links to the desktop's browser and refuses
// every other link (logged).
void showHelp(const QString& html);
// Hands |url| to the desktop's browser when it is an http or https address;
// false (and nothing opened) for any other scheme.
bool openHelpLink(const QUrl& url);
// That window once shown (a later showHelp reuses it), else null.
QTextBrowser* helpWindow();

#endif  // DESKTOP_SHELL_NOTIFICATIONS_H_
