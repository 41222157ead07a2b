/*
 * Filters and sorts a contact list model for display. Roles read from each source row, the flags
 * and the search text decide whether the row shows; the contacts' names decide its place. Surname
 * keys worked out while sorting are kept in keys_, so a layout change of the source first empties
 * that cache and then sorts again. A change of flags only runs the filter again.
 */
#include "Desktop/shell/contactlistfiltermodel.h"

#include <QRegExp>
#include <QStringList>

#include "Common/Application/contact.h"
#include "Common/Application/resource.h"
#include "Desktop/shell/contactlistmodel.h"

namespace {

// Null for a header and for a row whose contact was removed, since the source gives no ContactRole
// value there; callers test for it.
Contact* contactOf(const QModelIndex& index) {
  return index.data(ContactListModel::ContactRole).value<Contact*>();
}

bool matchesAny(const QRegExp& expression, const QList<Contact*>& contacts) {
  for (Contact* other : contacts) {
    // indexIn searches anywhere in the name, so part of a name is enough to match.
    if (other && expression.indexIn(other->displayName()) >= 0) return true;
  }
  return false;
}

}  // namespace

ContactListFilterModel::ContactListFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {}

void ContactListFilterModel::setSourceModel(QAbstractItemModel* model) {
  if (model) {
    connect(model, SIGNAL(rosterBusy()), this, SIGNAL(rosterBusy()));
    connect(model, SIGNAL(rosterNotBusy()), this, SIGNAL(rosterNotBusy()));
    connect(model, &QAbstractItemModel::layoutChanged, this,
            &ContactListFilterModel::sortOnLayoutChange);
  }
  QSortFilterProxyModel::setSourceModel(model);
}

void ContactListFilterModel::setFilterFlags(quint16 flags) {
  if (flags == flags_) return;
  flags_ = flags;
  invalidateFilter();
}

void ContactListFilterModel::sort(int column, Qt::SortOrder order) {
  QSortFilterProxyModel::sort(column, order);
}

void ContactListFilterModel::sortOnLayoutChange() {
  // Names change only with a layout change of the source.
  keys_.clear();
  // Sorting by another column first makes the sort run again even when
  // column 0 ascending is already the order.
  sort(1, Qt::AscendingOrder);
  sort(0, Qt::AscendingOrder);
}

void ContactListFilterModel::revert() {
  beginResetModel();
  endResetModel();
  Q_EMIT layoutChanged();
  QSortFilterProxyModel::revert();
}

// A header is judged by the flags and by the contacts below it, a contact row also by its own
// presence and the search text. A header therefore stays visible when none of its contacts match
// the search.
bool ContactListFilterModel::filterAcceptsRow(int sourceRow,
                                              const QModelIndex& sourceParent) const {
  const QAbstractItemModel* source = sourceModel();
  if (!source) return false;
  const QModelIndex index = source->index(sourceRow, 0, sourceParent);
  if (!index.isValid()) return false;
  const bool header = index.data(ContactListModel::IsHeaderRole).toInt() == 1;
  const int group = index.data(ContactListModel::GroupRole).toInt();
  Contact* contact = contactOf(index);
  // With no flag set nothing is hidden, and the search text is not looked at either.
  if (flags_ == 0) return true;
  const bool showOffline = flags_ & ShowOffline;

  if (header) {
    bool anyContact = false;
    bool anyOnline = false;
    const int children = source->rowCount(index);
    for (int row = 0; row < children; ++row) {
      Contact* child = contactOf(source->index(row, 0, index));
      if (!child) continue;
      anyContact = true;
      if (child->presence() != Resource::Offline) anyOnline = true;
    }
    if (!anyContact) return false;
    if (!showOffline && !anyOnline) return false;
  }

  // Each group value needs its own flag. With the default flags, 1 | 2 = 3, a row of group 3 tests
  // 3 & 4 = 0 and is hidden, while groups 1 and 2 pass.
  const bool candidate = ((flags_ & ShowOwnRobots) && group == 1) ||
                         ((flags_ & ShowPersons) && group == 2) ||
                         ((flags_ & ShowSharedRobots) && group == 3);
  if (!candidate) return false;
  if (header) return true;
  if (!contact) return false;
  if (!showOffline && contact->presence() == Resource::Offline) return false;

  QRegExp expression = filterRegExp();
  // Set on a copy, so case is ignored however the filter expression was given.
  expression.setCaseSensitivity(Qt::CaseInsensitive);
  if (expression.isEmpty()) return true;
  return matchesAny(expression, contact->metaContacts()) ||
         matchesAny(expression, contact->sharedContacts()) ||
         expression.indexIn(contact->displayName()) >= 0;
}

// Middle words are left out: "Mary Ann Smith" gives "smithmary". A single word serves as both last
// and first, so "Bob" gives "bobbob"; a blank name gives an empty key, which sorts first.
QString ContactListFilterModel::surnameKey(const QString& name) {
  const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) return QString();
  return (words.last() + words.first()).toLower();
}

bool ContactListFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const bool leftHeader = left.data(ContactListModel::IsHeaderRole).toInt() == 1;
  const bool rightHeader = right.data(ContactListModel::IsHeaderRole).toInt() == 1;
  // Headers keep the source's order and are not sorted by title.
  if (leftHeader && rightHeader) return left.row() < right.row();
  Contact* a = contactOf(left);
  Contact* b = contactOf(right);
  // False in both directions makes a row without a contact equal to its neighbours.
  if (!a || !b) return false;
  if (a->type() != Contact::Person || b->type() != Contact::Person) {
    return a->displayName().toLower() < b->displayName().toLower();
  }
  return keyOf(a) < keyOf(b);
}

const QString& ContactListFilterModel::keyOf(Contact* contact) const {
  auto found = keys_.find(contact);
  if (found == keys_.end()) found = keys_.insert(contact, surnameKey(contact->displayName()));
  return *found;
}
