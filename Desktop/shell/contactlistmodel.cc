/*
 * Serves the contacts of a BuddyManager as group headers with contact rows below them. An index's
 * internal id tells the two levels apart: 0 marks a header, and a group value marks a contact row
 * and leads back to its header. Roster signals do not touch the row counts; they start a timer
 * whose timeout collects the contacts again, moves the kept indexes and announces a layout change.
 * A reset or the manager's deletion replaces the rows at once, as a model reset.
 */
#include "Desktop/shell/contactlistmodel.h"

#include <QHash>
#include <QMetaType>
#include <QPair>

#include "Common/Application/buddymanager.h"
#include "Common/Application/contact.h"

namespace {

// Per header row: the contact type shown below it and the internal id (the
// group value) its children carry.
struct Group {
  int type;
  quintptr id;
};
// The position is the header row, so this order is the order on screen and must match kTitles in
// data(). The ids must not be 0, which marks a header. Header row 1, for example, holds shared
// robots whose indexes carry id 3.
const Group kGroupOf[] = {{Contact::OwnRobot, 1}, {Contact::SharedRobot, 3}, {Contact::Person, 2}};

const int kLayoutMs = 100;
const int kBusyMs = 1000;

}  // namespace

ContactListModel::ContactListModel(BuddyManager* buddyManager) : buddyManager_(buddyManager) {
  qRegisterMetaType<Contact*>("Contact*");
  for (int row = 0; row < kGroups; ++row) headers_[row] = createIndex(row, 0, quintptr(0));
  layoutTimer_.setSingleShot(true);
  layoutTimer_.setInterval(kLayoutMs);
  busyTimer_.setSingleShot(true);
  busyTimer_.setInterval(kBusyMs);
  // The roster has been quiet for the layout interval. rosterNotBusy goes out here even when the
  // burst was too short for rosterBusy, so a receiver must accept it alone.
  connect(&layoutTimer_, &QTimer::timeout, this, [this] {
    emitLayoutChange();
    Q_EMIT rosterNotBusy();
    busyTimer_.stop();
    busy_ = false;
  });
  connect(&busyTimer_, &QTimer::timeout, this, [this] {
    busy_ = true;
    Q_EMIT rosterBusy();
  });
  if (buddyManager) {
    connect(buddyManager, &BuddyManager::buddyAdded, this, &ContactListModel::contactAddedHandler);
    connect(buddyManager, &BuddyManager::removingBuddy, this,
            &ContactListModel::contactRemovedHandler);
    connect(buddyManager, &BuddyManager::buddyUpdated, this,
            &ContactListModel::contactUpdateHandler);
    connect(buddyManager, &BuddyManager::resetFinished, this,
            &ContactListModel::contactsClearedHandler);
    connect(buddyManager, &QObject::destroyed, this,
            &ContactListModel::buddyManagerDeletedHandler);
    // No view can be attached yet, so the first rows need no reset or layout signal.
    collect(rows_);
  }
}

ContactListModel::~ContactListModel() = default;

void ContactListModel::setTimerIntervals(int layoutMs, int busyMs) {
  layoutTimer_.setInterval(layoutMs);
  busyTimer_.setInterval(busyMs);
}

// Id 0 belongs to no group and gives -1, which is how callers tell a header from a contact row. Id
// 2 gives header row 2, id 3 gives header row 1.
int ContactListModel::headerForId(quintptr id) {
  for (int row = 0; row < kGroups; ++row) {
    if (kGroupOf[row].id == id) return row;
  }
  return -1;
}

// Contacts of a type not in kGroupOf are left out. Without a manager the lists end up empty, so a
// layout change still pending when the manager goes away finds nothing to read.
void ContactListModel::collect(QList<Contact*> (&groups)[kGroups]) const {
  for (auto& list : groups) list.clear();
  if (!buddyManager_) return;
  for (Contact* contact : buddyManager_->buddies()) {
    for (int row = 0; row < kGroups; ++row) {
      if (contact->type() == kGroupOf[row].type) groups[row].append(contact);
    }
  }
}

QModelIndex ContactListModel::index(int row, int column, const QModelIndex& parent) const {
  // hasIndex asks rowCount, so the range checked is that of the rows last announced, not of the
  // manager's present contacts.
  if (!hasIndex(row, column, parent)) return QModelIndex();
  if (!parent.isValid()) return headers_[row];
  return createIndex(row, column, kGroupOf[parent.row()].id);
}

QModelIndex ContactListModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return QModelIndex();
  const int header = headerForId(child.internalId());
  return header < 0 ? QModelIndex() : headers_[header];
}

int ContactListModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return kGroups;
  // A contact row has a nonzero id and so no children, which ends the tree at two levels.
  if (parent.internalId() != 0 || parent.row() < 0 || parent.row() >= kGroups) return 0;
  return rows_[parent.row()].size();
}

int ContactListModel::columnCount(const QModelIndex&) const { return 1; }

Contact* ContactListModel::contactAt(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  const int header = headerForId(index.internalId());
  if (header < 0) return nullptr;
  // Null both for a row past the end and for one whose contact was removed.
  return rows_[header].value(index.row(), nullptr);
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  if (index.internalId() == 0) {
    const int row = index.row();
    if (row < 0 || row >= kGroups) return QVariant();
    switch (role) {
      case Qt::DisplayRole: {
        static const char* const kTitles[] = {QT_TR_NOOP("My Tovos"), QT_TR_NOOP("Tovos"),
                                              QT_TR_NOOP("Contacts")};
        return tr(kTitles[row]);
      }
      case IsHeaderRole:
        return 1;
      case GroupRole:
        return int(kGroupOf[row].id);
      default:
        return QVariant();
    }
  }
  const int header = headerForId(index.internalId());
  if (header < 0) return QVariant();
  Contact* contact = contactAt(index);
  switch (role) {
    case Qt::DisplayRole:
      // A removed contact's row still exists until the layout change, so it must answer without a
      // contact.
      return contact ? contact->displayName() : QStringLiteral("(null)");
    case ContactRole:
      return contact ? QVariant::fromValue(contact) : QVariant();
    case IsHeaderRole:
      return 0;
    case GroupRole:
      return int(kGroupOf[header].id);
    case PresenceRole:
      return contact ? QVariant(contact->presence()) : QVariant();
    case CallRole:
      if (!contact) return QVariant();
      // Video is tested first, so a contact that can do both reports "Video".
      if (contact->canVideo()) return QStringLiteral("Video");
      if (contact->canCall()) return QStringLiteral("Audio");
      return QVariant();
    default:
      return QVariant();
  }
}

bool ContactListModel::insertRows(int, int, const QModelIndex&) { return false; }

bool ContactListModel::insertColumns(int, int, const QModelIndex&) { return false; }

void ContactListModel::scheduleLayoutChange() {
  // The layout timer restarts with each piece of news, the busy timer does not. With the default
  // intervals and news every 50 ms, the layout timer never runs out, and the busy timer fires
  // after 1000 ms.
  layoutTimer_.start();
  // Once busy, the burst stays one busy spell until it settles.
  if (!busyTimer_.isActive() && !busy_) busyTimer_.start();
}

void ContactListModel::contactAddedHandler(Contact*) { scheduleLayoutChange(); }

void ContactListModel::contactRemovedHandler(Contact* contact) {
  // The contact is deleted right after this: its row stays, empty, until the
  // layout change drops it.
  for (auto& list : rows_) {
    for (auto& entry : list) {
      if (entry == contact) entry = nullptr;
    }
  }
  scheduleLayoutChange();
}

void ContactListModel::contactUpdateHandler(Contact*) { scheduleLayoutChange(); }

void ContactListModel::contactsClearedHandler() {
  // A reset invalidates the indexes views hold, so nothing has to be moved as in emitLayoutChange.
  beginResetModel();
  collect(rows_);
  endResetModel();
}

void ContactListModel::buddyManagerDeletedHandler() {
  beginResetModel();
  buddyManager_ = nullptr;
  for (auto& list : rows_) list.clear();
  endResetModel();
}

void ContactListModel::emitLayoutChange() {
  // Must come before persistentIndexList: a proxy or view may answer this signal by storing more
  // persistent indexes, and those have to be moved too.
  Q_EMIT layoutAboutToBeChanged();
  QList<Contact*> fresh[kGroups];
  collect(fresh);
  // Every index a view keeps follows its contact to its new row (or group),
  // or becomes invalid when the contact is gone.
  // A proxy keeps an index on every row it maps, so look contacts up by hash.
  QHash<Contact*, QPair<int, int>> place;  // Contact -> (header row, row).
  for (int header = 0; header < kGroups; ++header) {
    for (int row = 0; row < fresh[header].size(); ++row) {
      place.insert(fresh[header][row], qMakePair(header, row));
    }
  }
  const QModelIndexList kept = persistentIndexList();
  QModelIndexList moved;
  moved.reserve(kept.size());
  for (const QModelIndex& old : kept) {
    QModelIndex now;
    if (old.internalId() == 0) {
      now = old;
    } else if (Contact* contact = contactAt(old)) {
      // A robot that turned from shared to own moves from id 3 under header 1 to id 1 under header
      // 0, at its new row there.
      const auto found = place.constFind(contact);
      if (found != place.constEnd()) {
        now = createIndex(found->second, old.column(), kGroupOf[found->first].id);
      }
    }
    // One entry for each kept index, invalid ones included, because changePersistentIndexList
    // pairs the two lists by position.
    moved.append(now);
  }
  // Not before the loop above: contactAt reads the old rows to learn which contact an old index
  // meant.
  for (int row = 0; row < kGroups; ++row) rows_[row] = fresh[row];
  changePersistentIndexList(kept, moved);
  Q_EMIT layoutChanged();
}
