#include "Common/Application/jid.h"

namespace {
const char kInvalid[] = "(Invalid)";

// node@domain, then /resource when |resource| is given, in one allocation:
// the roster asks for these texts several times for every contact. The
// "@" stands only after a node unless |at| asks for it always.
QString Joined(const QString& node, const QString& domain, const QString* resource,
               bool at = false) {
  QString text;
  text.reserve(node.size() + domain.size() + (resource ? resource->size() : 0) + 2);
  text += node;
  if (at || !node.isEmpty()) text += QLatin1Char('@');
  text += domain;
  if (resource) {
    text += QLatin1Char('/');
    text += *resource;
  }
  return text;
}
}  // namespace

Jid::Jid(const QString& text) {
  if (text.isEmpty()) return;
  const int slash = text.indexOf(QLatin1Char('/'));
  const int at = text.indexOf(QLatin1Char('@'));
  int domainStart = 0;
  QString node;
  // An "@" after the first "/" belongs to the resource.
  if (at >= 0 && (slash < 0 || at < slash)) {
    node = text.left(at);
    domainStart = at + 1;
  }
  const int domainEnd = slash < 0 ? text.size() : slash;
  QString domain = text.mid(domainStart, domainEnd - domainStart);
  if (domain.isEmpty()) return;
  node_ = node;
  domain_ = domain;
  if (slash >= 0) resource_ = text.mid(slash + 1);
  valid_ = true;
}

QString Jid::bare() const {
  if (!valid_) return QString::fromLatin1(kInvalid);
  if (node_.isEmpty()) return domain_;
  return Joined(node_, domain_, nullptr);
}

QString Jid::full() const {
  if (!valid_) return QString::fromLatin1(kInvalid);
  if (resource_.isEmpty()) return bare();
  return Joined(node_, domain_, &resource_);
}

bool Jid::operator==(const Jid& other) const {
  return node_.toLower() == other.node_.toLower() &&
         domain_.toLower() == other.domain_.toLower() &&
         resource_.toLower() == other.resource_.toLower();
}

QString Jid::key() const {
  // "@" and "/" cannot end the node or the domain of a parsed JID, so the
  // three parts are recovered unambiguously from the text.
  const QString resource = resource_.toLower();
  return Joined(node_.toLower(), domain_.toLower(), &resource, true);
}
