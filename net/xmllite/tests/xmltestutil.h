// Helpers of the XML tests: tree comparison and a second opinion from Expat
// in its own namespace mode.
#ifndef NET_XMLLITE_TESTS_XMLTESTUTIL_H_
#define NET_XMLLITE_TESTS_XMLTESTUTIL_H_

#include <expat.h>

#include <string>

#include "net/xmllite/xmlelement.h"

namespace jabber {
namespace testutil {

// A canonical text of a tree: expanded names, attributes in order, texts.
// With |skipDeclarations| namespace declarations are left out, since a
// printer may add some.
inline void Canonical(const XmlElement* e, bool skipDeclarations, std::string* out) {
  *out += "<{" + e->Name().Namespace() + "}" + e->Name().LocalPart();
  for (const XmlAttr* a = e->FirstAttr(); a; a = a->NextAttr()) {
    if (skipDeclarations && (a->Name() == QN_XMLNS || a->Name().Namespace() == NS_XMLNS)) continue;
    *out += " {" + a->Name().Namespace() + "}" + a->Name().LocalPart() + "=[" + a->Value() + "]";
  }
  *out += ">";
  for (const XmlChild* c = e->FirstChild(); c; c = c->NextChild()) {
    if (c->IsText()) *out += "#[" + c->AsText()->Text() + "]";
    else Canonical(c->AsElement(), skipDeclarations, out);
  }
  *out += "</>";
}

inline std::string Canonical(const XmlElement* e, bool skipDeclarations) {
  std::string out;
  if (e) Canonical(e, skipDeclarations, &out);
  return out;
}

// Parses |xml| with Expat's own namespace processing and writes the same
// canonical text (declarations are never reported in that mode). Answers
// false, with Expat's message in |error|, when Expat refuses the text.
class ExpatNsView {
 public:
  bool Parse(const std::string& xml, std::string* canonical, std::string* error) {
    XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &Start, &End);
    XML_SetCharacterDataHandler(p, &Text);
    out_.clear();
    text_.clear();
    bool ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    if (!ok && error) *error = XML_ErrorString(XML_GetErrorCode(p));
    XML_ParserFree(p);
    *canonical = out_;
    return ok;
  }

 private:
  static std::string Expanded(const char* name) {
    std::string s(name);
    size_t sep = s.find('\x01');
    if (sep == std::string::npos) return "{}" + s;
    return "{" + s.substr(0, sep) + "}" + s.substr(sep + 1);
  }
  void Flush() {
    if (!text_.empty()) out_ += "#[" + text_ + "]";
    text_.clear();
  }
  static void Start(void* ud, const char* name, const char** atts) {
    ExpatNsView* self = static_cast<ExpatNsView*>(ud);
    self->Flush();
    self->out_ += "<" + Expanded(name);
    for (const char** a = atts; *a; a += 2) self->out_ += " " + Expanded(a[0]) + "=[" + a[1] + "]";
    self->out_ += ">";
  }
  static void End(void* ud, const char*) {
    ExpatNsView* self = static_cast<ExpatNsView*>(ud);
    self->Flush();
    self->out_ += "</>";
  }
  static void Text(void* ud, const char* s, int len) {
    static_cast<ExpatNsView*>(ud)->text_.append(s, static_cast<size_t>(len));
  }

  std::string out_;
  std::string text_;
};

}  // namespace testutil
}  // namespace jabber

#endif  // NET_XMLLITE_TESTS_XMLTESTUTIL_H_
