// The parse handler that builds one XmlElement tree from the parser's
// events. Holds at most one root; CreateElement hands it over once.
#ifndef NET_XMLLITE_XMLBUILDER_H_
#define NET_XMLLITE_XMLBUILDER_H_

#include <memory>
#include <vector>

#include "net/xmllite/xmlelement.h"
#include "net/xmllite/xmlparser.h"

namespace jabber {

class XmlBuilder : public XmlParseHandler {
 public:
  XmlBuilder();
  ~XmlBuilder() override;

  void StartElement(XmlParseContext* context, const char* name, const char** atts) override;
  void EndElement(XmlParseContext* context, const char* name) override;
  void CharacterData(XmlParseContext* context, const char* text, int len) override;
  void Error(XmlParseContext* context, XML_Error errorCode) override;

  // The root, now the caller's; the builder forgets it. Null when nothing
  // was built or the parse failed.
  XmlElement* CreateElement();
  // The root, still the builder's.
  XmlElement* BuiltElement();
  void Reset();

  // Elements nested deeper than this fail the parse: a tree that deep is
  // no stanza, and walking it would exhaust the stack.
  static const size_t kMaxDepth = 1000;

 private:
  XmlElement* current_;                // Borrowed; null before the root.
  std::unique_ptr<XmlElement> root_;  // Owned until handed over.
  std::vector<XmlElement*> parents_;   // One per open element; null for the root.
};

}  // namespace jabber

#endif  // NET_XMLLITE_XMLBUILDER_H_
