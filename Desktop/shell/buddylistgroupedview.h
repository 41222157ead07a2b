// The address book's contact list: group rows with the contacts under them,
// as the filter model lays them out. It turns the context menu,
// double-clicks and (slim layout) clicks on the inline call button into
// requests that carry the contact's bare address, renames contacts itself
// (keeping their roster groups, which tell robots from persons at the
// server), shows a busy animation while the roster is being rebuilt, keeps
// every group expanded and shows rich-text tooltips in the slim layout.
// UI thread only; the address book panel owns it.
#ifndef DESKTOP_SHELL_BUDDYLISTGROUPEDVIEW_H_
#define DESKTOP_SHELL_BUDDYLISTGROUPEDVIEW_H_

#include <QModelIndex>
#include <QString>
#include <QTreeView>

class Contact;
class MoxSession;
class QAction;
class QHelpEvent;
class QLabel;
class QMenu;
class QMovie;

class BuddyListGroupedView : public QTreeView {
  Q_OBJECT

 public:
  explicit BuddyListGroupedView(QWidget* parent = nullptr);
  ~BuddyListGroupedView() override;

  // |session| (not owned); without one the menu's actions do nothing.
  void setSession(MoxSession* session) { session_ = session; }
  void setModel(QAbstractItemModel* model) override;
  bool slimMode() const { return slimMode_; }
  // A robot by its capability or its type.
  static bool isRobot(const Contact* contact);

  // For the address book and tests.
  QMenu* contextMenu() const { return contextMenu_; }
  QAction* detailsAction() const { return detailsAction_; }
  QAction* sendImAction() const { return sendImAction_; }
  QAction* audioAction() const { return audioAction_; }
  QAction* connectAction() const { return connectAction_; }
  QAction* sendFilesAction() const { return sendFilesAction_; }
  QAction* renameAction() const { return renameAction_; }
  QAction* removeAction() const { return removeAction_; }
  QLabel* busyLabel() const { return busyLabel_; }
  // Labels and enables the menu for |index|; false (no menu) for a header,
  // empty space or a row without a contact.
  bool prepareMenu(const QModelIndex& index);

 Q_SIGNALS:
  void actionTextChat(QString jid);
  void actionAudioCall(QString jid);
  void actionVideoCall(QString jid);
  void actionRemoveBuddy(QString jid);
  void actionShowDetails(QString jid);
  void actionSendFiles(QString jid);

 public Q_SLOTS:
  void itemDoubleClicked(const QModelIndex& index);
  void contextMenuHandler(QAction* action);
  void layoutChangedHandler();

 protected:
  // The new nickname from the user; false when cancelled. A seam for tests.
  virtual bool askNickname(const QString& title, const QString& current, QString* nickname);

  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  static Contact* contactOf(const QModelIndex& index);
  // The slim layout's tooltip for the row at |pos| (viewport coordinates).
  bool showContactTooltip(QHelpEvent* help, QPoint pos);

  MoxSession* session_ = nullptr;  // Not owned.
  QMenu* contextMenu_;
  QAction* detailsAction_;
  QAction* sendImAction_;
  QAction* audioAction_;
  QAction* connectAction_;
  QAction* sendFilesAction_;
  QAction* renameAction_;
  QAction* removeAction_;
  QLabel* busyLabel_;
  QMovie* busyMovie_;
  bool slimMode_ = false;
  bool resorting_ = false;  // Inside layoutChangedHandler's own sort.
};

#endif  // DESKTOP_SHELL_BUDDYLISTGROUPEDVIEW_H_
