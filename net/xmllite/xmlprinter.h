// Writes an element tree as XML text, declaring namespaces as it goes and
// generating prefixes for namespaces that have none in scope. Every call
// starts from a fresh namespace stack.
#ifndef NET_XMLLITE_XMLPRINTER_H_
#define NET_XMLLITE_XMLPRINTER_H_

#include <iosfwd>
#include <string>

namespace jabber {

class XmlElement;

class XmlPrinter {
 public:
  // |prefixes| holds |count| strings: (prefix, namespace) pairs that the
  // surrounding output has already declared (strings 0 and 1 are the first).
  static void PrintXml(std::ostream* os, const XmlElement* element, const std::string* prefixes,
                       size_t count);
  static void PrintXml(std::ostream* os, const XmlElement* element);
  // Writes |text| as element content, escaped as PrintXml escapes the text
  // of an element, for callers that assemble a fragment of XML themselves.
  static void PrintText(std::ostream* os, const std::string& text);
};

}  // namespace jabber

#endif  // NET_XMLLITE_XMLPRINTER_H_
