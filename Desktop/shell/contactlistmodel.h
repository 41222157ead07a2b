// The address book's contact list as a two-level tree: three group headers
// ("My Tovos", "Tovos", "Contacts") with the BuddyManager's contacts of
// each type below them.
//
// Lives on the UI thread; the address book panel owns it. The rows come
// from per-group lists kept here and refreshed only inside the debounced
// layout change, so that views never see a row count change that was not
// announced: roster news restarts a 100 ms timer, and a burst that keeps
// going for a second tells the views rosterBusy until it settles. A contact
// removed before the next change leaves an empty row (no contact) until
// then, never a dangling pointer.
#ifndef DESKTOP_SHELL_CONTACTLISTMODEL_H_
#define DESKTOP_SHELL_CONTACTLISTMODEL_H_

#include <QAbstractItemModel>
#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QTimer>
#include <QVariant>

class BuddyManager;
class Contact;

class ContactListModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // Roles beyond Qt's display role.
  enum Role {
    ContactRole = Qt::UserRole + 1,   // 33: Contact*, contact rows only.
    IsHeaderRole = Qt::UserRole + 2,  // 34: 1 for a header, else 0.
    GroupRole = Qt::UserRole + 3,     // 35: 1, 3 or 2, as the header's children.
    PresenceRole = Qt::UserRole + 4,  // 36: Contact::presence.
    CallRole = Qt::UserRole + 5,      // 37: "Video", "Audio" or invalid.
  };

  // |buddyManager| (not owned, may be null) may be deleted first; the model
  // then shows its three headers alone.
  explicit ContactListModel(BuddyManager* buddyManager);
  ~ContactListModel() override;

  // For tests: the debounce pause and the busy time, in milliseconds.
  void setTimerIntervals(int layoutMs, int busyMs);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool insertColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;

  // The contact of a contact row, or null.
  Contact* contactAt(const QModelIndex& index) const;

 Q_SIGNALS:
  void rosterBusy();
  void rosterNotBusy();

 public Q_SLOTS:
  void contactAddedHandler(Contact* contact);
  void contactRemovedHandler(Contact* contact);
  void contactUpdateHandler(Contact* contact);
  void contactsClearedHandler();
  void buddyManagerDeletedHandler();
  // Takes the BuddyManager's contacts into the rows and tells the views.
  void emitLayoutChange();

 private:
  static const int kGroups = 3;
  void scheduleLayoutChange();
  // The header row (0 to 2) for a child's internal id, or -1.
  static int headerForId(quintptr id);
  // The per-group lists as the BuddyManager has them now.
  void collect(QList<Contact*> (&groups)[kGroups]) const;

  QPointer<BuddyManager> buddyManager_;  // Not owned.
  QModelIndex headers_[kGroups];
  QList<Contact*> rows_[kGroups];  // Not owned; null where a contact was removed.
  QTimer layoutTimer_;
  QTimer busyTimer_;
  bool busy_ = false;  // rosterBusy told, rosterNotBusy not yet.
};

#endif  // DESKTOP_SHELL_CONTACTLISTMODEL_H_
