// The account header's presence selector: a flat button whose menu offers
// Available and Busy, up to five remembered custom messages for each
// (newest first), a line to type a new one, "Clear Custom Messages",
// "Offline" (sign out) and "Exit". It only holds the user's choice and
// signals it; the address book panel passes it on and keeps the custom
// messages in the settings. UI thread only; a child of the address book.
#ifndef DESKTOP_SHELL_PRESENCEWIDGET_H_
#define DESKTOP_SHELL_PRESENCEWIDGET_H_

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>

#include "Common/Application/resource.h"

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;

class PresenceWidget : public QFrame {
  Q_OBJECT

 public:
  // What the line edit is being used for.
  enum EditKind { EditAvailable = 1, EditBusy = 3, EditNothing = 5 };
  static const int kMaxCustomMessages = 5;

  explicit PresenceWidget(QWidget* parent = nullptr);
  ~PresenceWidget() override;

  // Each emits its signal, when |notify|, only on a change.
  void setPresence(Resource::Presence presence, bool notify);
  void setStatusMessage(const QString& message, bool notify);
  Resource::Presence presence() const { return presence_; }
  QString statusMessage() const { return statusMessage_; }
  // Newest first.
  QStringList customAvailableMessages() const;
  QStringList customBusyMessages() const;
  // The action for |text|: the one remembered (which keeps its place), or a
  // new one put first, pushing out the oldest past five.
  QAction* addCustomAvailableMessage(const QString& text);
  QAction* addCustomBusyMessage(const QString& text);

  // For the address book and tests: the button and the actions.
  QPushButton* presenceButton() const { return presenceBtn_; }
  QMenu* menu() const { return menu_; }
  QLineEdit* messageEdit() const { return messageEdit_; }
  QAction* availableAction() const { return availableAction_; }
  QAction* customAvailableAction() const { return customAvailableAction_; }
  QAction* busyAction() const { return busyAction_; }
  QAction* customBusyAction() const { return customBusyAction_; }
  QAction* clearCustomAction() const { return clearCustomAction_; }
  QAction* offlineAction() const { return offlineAction_; }
  QAction* exitAction() const { return exitAction_; }

 Q_SIGNALS:
  void logout();
  void exit();
  void presenceChanged(Resource::Presence presence);
  void statusMessageChanged(QString message);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private Q_SLOTS:
  void presenceSelected();
  void endEdit();
  void cancelEdit();
  void updateMenu();

 private:
  QAction* findCustomAction(int kind, const QString& text) const;
  QAction* addCustomMessage(int kind, const QString& text);
  void relabelFromPresence();
  void setButtonText(const QString& text, const QString& tooltip);

  Resource::Presence presence_ = Resource::Unknown;
  QString statusMessage_;
  QPushButton* presenceBtn_;  // Owned by the layout's widget tree.
  QMenu* menu_;
  QLineEdit* messageEdit_;
  QAction* availableAction_;
  QAction* customAvailableAction_;
  QAction* busyAction_;
  QAction* customBusyAction_;
  QAction* clearCustomAction_;
  QAction* offlineAction_;
  QAction* exitAction_;
  QList<QAction*> customAvailable_;  // Owned; newest first.
  QList<QAction*> customBusy_;       // Owned; newest first.
  int editKind_ = EditNothing;
};

#endif  // DESKTOP_SHELL_PRESENCEWIDGET_H_
