/*
 * Keeps the namespace declarations in force as a flat stack of strings, a prefix and its namespace
 * for each declaration. PushFrame marks the current height and PopFrame cuts back to it, so
 * declarations added in between end with their frame. Lookups go from the top down, so an inner
 * declaration hides an outer one of the same prefix.
 */
#include "net/xmllite/xmlnsstack.h"

#include <string>

namespace jabber {

XmlnsStack::XmlnsStack() {}
XmlnsStack::~XmlnsStack() {}

void XmlnsStack::PushFrame() { xmlns_depth_stack_.push_back(xmlns_stack_.size()); }

void XmlnsStack::PopFrame() {
  if (xmlns_depth_stack_.empty()) return;
  size_t prev = xmlns_depth_stack_.back();
  xmlns_depth_stack_.pop_back();
  // RemoveXmlns may have cut below the mark; the test keeps resize from growing the stack with
  // empty strings.
  if (prev < xmlns_stack_.size()) xmlns_stack_.resize(prev);
}

void XmlnsStack::AddXmlns(const std::string& prefix, const std::string& ns) {
  xmlns_stack_.push_back(prefix);
  xmlns_stack_.push_back(ns);
}

void XmlnsStack::RemoveXmlns() {
  if (xmlns_stack_.size() >= 2) xmlns_stack_.resize(xmlns_stack_.size() - 2);
}

static bool IsAsciiLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
static char AsciiLower(char ch) { return (ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch; }

// Prefixes starting with x, m, l in any case are reserved: only "xml" and
// "xmlns" mean anything, and nothing can rebind them.
static bool StartsWithXml(const std::string& s) {
  return s.size() >= 3 && (s[0] == 'x' || s[0] == 'X') && (s[1] == 'm' || s[1] == 'M') &&
         (s[2] == 'l' || s[2] == 'L');
}

// Null means undeclared; the empty prefix with no declaration gives the empty namespace instead.
// The pointer may go into the stack and holds only until the stack changes.
const std::string* XmlnsStack::NsForPrefix(const std::string& prefix) const {
  if (StartsWithXml(prefix)) {
    if (prefix == STR_XML) return &NS_XML.str();
    if (prefix == STR_XMLNS) return &NS_XMLNS.str();
    return nullptr;
  }
  for (size_t pos = xmlns_stack_.size(); pos > 0; pos -= 2) {
    if (xmlns_stack_[pos - 2] == prefix) return &xmlns_stack_[pos - 1];
  }
  if (prefix == STR_EMPTY) return &STR_EMPTY.str();
  return nullptr;
}

bool XmlnsStack::PrefixMatchesNs(const std::string& prefix, const std::string& ns) const {
  const std::string* match = NsForPrefix(prefix);
  return match && *match == ns;
}

std::pair<std::string, bool> XmlnsStack::PrefixForNs(const std::string& ns, bool isAttr) const {
  if (ns == NS_XML) return std::make_pair(std::string(STR_XML), true);
  if (ns == NS_XMLNS) return std::make_pair(std::string(STR_XMLNS), true);
  // An attribute without a prefix is in no namespace, so the default namespace never serves one.
  if (isAttr ? ns == STR_EMPTY : PrefixMatchesNs(STR_EMPTY, ns)) {
    return std::make_pair(std::string(STR_EMPTY), true);
  }
  for (size_t pos = xmlns_stack_.size(); pos > 0; pos -= 2) {
    const std::string& prefix = xmlns_stack_[pos - 2];
    // The prefix is looked up again because an inner declaration may have rebound it: with p bound
    // to A and then to B, a search for A must not answer p.
    if (xmlns_stack_[pos - 1] == ns && (!isAttr || !prefix.empty()) && PrefixMatchesNs(prefix, ns)) {
      return std::make_pair(prefix, true);
    }
  }
  return std::make_pair(std::string(STR_EMPTY), false);
}

// Needs the namespace declared beforehand; an undeclared one gives the bare local part.
std::string XmlnsStack::FormatQName(const QName& name, bool isAttr) const {
  std::string prefix = PrefixForNs(name.Namespace(), isAttr).first;
  if (prefix == STR_EMPTY) return name.LocalPart();
  return prefix + ':' + name.LocalPart();
}

// Takes the last run of letters, after dropping a final dot with up to four characters behind it,
// and cuts runs over four letters to three: jabber:client gives cli, jabber:iq:auth gives auth,
// urn:example.com gives exa.
std::string XmlnsStack::SuggestPrefix(const std::string& ns) {
  size_t len = ns.length();
  size_t dot = ns.rfind('.');
  if (dot != std::string::npos && len - dot <= 5) len = dot;
  size_t last = len;
  while (last > 0) {
    --last;
    if (IsAsciiLetter(ns[last])) {
      size_t first = last;
      last += 1;
      while (first > 0) {
        if (!IsAsciiLetter(ns[first - 1])) break;
        --first;
      }
      if (last - first > 4) last = first + 3;
      std::string candidate(ns, first, last - first);
      for (char& ch : candidate) ch = AsciiLower(ch);
      if (StartsWithXml(candidate)) return "ns";
      return candidate;
    }
  }
  return "ns";
}

std::pair<std::string, bool> XmlnsStack::AddNewPrefix(const std::string& ns, bool isAttr) {
  if (PrefixForNs(ns, isAttr).second) return std::make_pair(std::string(STR_EMPTY), false);

  // The empty namespace cannot be bound to a prefix: an element in no
  // namespace under a default namespace takes back the default, xmlns="".
  if (!isAttr && ns == STR_EMPTY) {
    AddXmlns(STR_EMPTY, STR_EMPTY);
    return std::make_pair(std::string(STR_EMPTY), true);
  }

  std::string base = SuggestPrefix(ns);
  std::string result = base;
  int i = 2;
  // A prefix already in force counts as taken, so no outer binding is hidden: with cli and cli2 in
  // use the result is cli3.
  while (NsForPrefix(result) != nullptr) {
    result = base + std::to_string(i);
    ++i;
  }
  AddXmlns(result, ns);
  return std::make_pair(result, true);
}

void XmlnsStack::Reset() {
  xmlns_stack_.clear();
  xmlns_depth_stack_.clear();
}

}  // namespace jabber
