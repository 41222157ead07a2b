// An XMPP address as the user interface keeps it: node@domain/resource in
// Qt strings. It only splits the text (no preparation, trimming or checks),
// so that any address the policy reports can key a contact (bare) or one of
// its resources (full). Independent of the networking layer's JID.
//
// A plain value; copied freely on the UI thread.
#ifndef COMMON_APPLICATION_JID_H_
#define COMMON_APPLICATION_JID_H_

#include <QMetaType>
#include <QString>

class Jid {
 public:
  // The empty, invalid JID.
  Jid() = default;
  // The node is what comes before the first "@" when that "@" comes before
  // the first "/"; the resource is what follows the first "/". Valid when
  // the domain between them is not empty; otherwise every part is empty.
  explicit Jid(const QString& text);

  const QString& node() const { return node_; }
  const QString& domain() const { return domain_; }
  const QString& resource() const { return resource_; }
  bool isValid() const { return valid_; }
  bool isBare() const { return resource_.isEmpty(); }

  // "node@domain/resource" without the empty parts; "(Invalid)" when invalid.
  QString full() const;
  // "node@domain" without an empty node; "(Invalid)" when invalid.
  QString bare() const;
  // The bare address as a JID of its own.
  Jid bareJid() const { return Jid(bare()); }

  // Node, domain and resource each equal after lower-casing; validity is
  // not compared.
  bool operator==(const Jid& other) const;
  bool operator!=(const Jid& other) const { return !(*this == other); }

  // The lower-cased parts as one text, equal for JIDs that compare equal:
  // a key for indexes of contacts and resources.
  QString key() const;

 private:
  QString node_;
  QString domain_;
  QString resource_;
  bool valid_ = false;
};

Q_DECLARE_METATYPE(Jid)

#endif  // COMMON_APPLICATION_JID_H_
