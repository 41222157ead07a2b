// The address book's view of the contact list: hides groups the user did
// not ask for, offline contacts unless asked, and contacts that do not match
// the search text (through any of their meta or shared contacts' names), and
// sorts persons by surname, robots by name. Re-sorts on every layout change
// of its source. Lives on the UI thread; the address book panel owns it.
#ifndef DESKTOP_SHELL_CONTACTLISTFILTERMODEL_H_
#define DESKTOP_SHELL_CONTACTLISTFILTERMODEL_H_

#include <QHash>
#include <QSortFilterProxyModel>
#include <QString>

class Contact;

class ContactListFilterModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  enum Flag {
    ShowOwnRobots = 1,     // "My Tovos".
    ShowPersons = 2,       // "Contacts".
    ShowSharedRobots = 4,  // "Tovos".
    ShowOffline = 8,
  };

  explicit ContactListFilterModel(QObject* parent = nullptr);

  // Follows |model|'s busy signals and layout changes.
  void setSourceModel(QAbstractItemModel* model) override;
  quint16 filterFlags() const { return flags_; }
  void setFilterFlags(quint16 flags);
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // The sort key of a person's name: last word then first, lowercased
  // ("Al Young" gives "youngal").
  static QString surnameKey(const QString& name);

 Q_SIGNALS:
  void rosterBusy();
  void rosterNotBusy();

 public Q_SLOTS:
  void sortOnLayoutChange();
  void revert() override;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  // The surname key of a person, computed once per layout of the source.
  const QString& keyOf(Contact* contact) const;

  quint16 flags_ = ShowOwnRobots | ShowPersons;
  mutable QHash<Contact*, QString> keys_;  // Not owned keys; cleared per layout.
};

#endif  // DESKTOP_SHELL_CONTACTLISTFILTERMODEL_H_
