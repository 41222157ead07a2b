// The namespace declarations in scope while XML is parsed or printed: a list
// of (prefix, namespace) declarations, oldest first, and a list of frames,
// one per open element, each the length of the declaration list when the
// element was opened. An empty prefix declares the default namespace.
#ifndef NET_XMLLITE_XMLNSSTACK_H_
#define NET_XMLLITE_XMLNSSTACK_H_

#include <string>
#include <utility>
#include <vector>

#include "net/xmllite/qname.h"

namespace jabber {

class XmlnsStack {
 public:
  XmlnsStack();
  ~XmlnsStack();

  void PushFrame();
  void PopFrame();
  void AddXmlns(const std::string& prefix, const std::string& ns);
  void RemoveXmlns();
  // The namespace bound to |prefix|, or null when none is.
  const std::string* NsForPrefix(const std::string& prefix) const;
  bool PrefixMatchesNs(const std::string& prefix, const std::string& ns) const;
  // A prefix under which |ns| can be written now, and whether there is one.
  std::pair<std::string, bool> PrefixForNs(const std::string& ns, bool isAttr) const;
  // A prefix declared only when |ns| has none in scope: the prefix and true,
  // or an empty prefix and false when nothing was needed.
  std::pair<std::string, bool> AddNewPrefix(const std::string& ns, bool isAttr);
  std::string FormatQName(const QName& name, bool isAttr) const;
  void Reset();

  // The base of a generated prefix: "jabber:client" gives "cli".
  static std::string SuggestPrefix(const std::string& ns);

 private:
  std::vector<std::string> xmlns_stack_;  // prefix, namespace, prefix, ...
  std::vector<size_t> xmlns_depth_stack_;  // xmlns_stack_'s size at each PushFrame.
};

}  // namespace jabber

#endif  // NET_XMLLITE_XMLNSSTACK_H_
