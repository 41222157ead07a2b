#include "net/xmllite/xmlparser.h"

#include <climits>
#include <cstring>

#include "net/base/logging.h"

namespace jabber {

XmlParser::XmlParser(XmlParseHandler* handler)
    : context_(this),
      expat_(XML_ParserCreate(nullptr)),
      handler_(handler),
      sent_error_(false),
      restricted_(false) {
  RegisterCallbacks();
}

XmlParser::~XmlParser() {
  if (expat_) XML_ParserFree(expat_);
}

void XmlParser::RegisterCallbacks() {
  if (!expat_) return;
  XML_SetUserData(expat_, this);
  XML_SetElementHandler(expat_, &XmlParser::StartElementThunk, &XmlParser::EndElementThunk);
  XML_SetCharacterDataHandler(expat_, &XmlParser::CharacterDataThunk);
  XML_SetXmlDeclHandler(expat_, &XmlParser::XmlDeclThunk);
  XML_SetStartDoctypeDeclHandler(expat_, &XmlParser::StartDoctypeThunk);
  XML_SetEntityDeclHandler(expat_, &XmlParser::EntityDeclThunk);
  XML_SetProcessingInstructionHandler(expat_, &XmlParser::ProcessingInstructionThunk);
}

void XmlParser::Fail(XML_Error err) {
  if (sent_error_) return;
  context_.RaiseError(err);
  sent_error_ = true;
  handler_->Error(&context_, context_.RaisedError());
}

int64_t XmlParser::CurrentByteIndex() const {
  return expat_ ? static_cast<int64_t>(XML_GetCurrentByteIndex(expat_)) : 0;
}

int XmlParser::CurrentByteCount() const { return expat_ ? XML_GetCurrentByteCount(expat_) : 0; }

bool XmlParser::Parse(const char* data, size_t len, bool isFinal) {
  if (sent_error_) return false;
  if (!expat_) {
    context_.RaiseError(XML_ERROR_NO_MEMORY);
  } else {
    // Expat takes an int length: hand over larger buffers in pieces.
    do {
      size_t piece = len > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : len;
      bool last = isFinal && piece == len;
      if (XML_Parse(expat_, data, static_cast<int>(piece), last ? 1 : 0) != XML_STATUS_OK) {
        context_.RaiseError(XML_GetErrorCode(expat_));
        break;
      }
      // A refused construct stops Expat where it stands, so that nothing
      // after it (the rest of a DTD, an entity's expansion) is read.
      if (context_.RaisedError() != XML_ERROR_NONE) break;
      data += piece;
      len -= piece;
    } while (len > 0);
  }
  if (context_.RaisedError() != XML_ERROR_NONE) {
    sent_error_ = true;
    handler_->Error(&context_, context_.RaisedError());
    return false;
  }
  return true;
}

void XmlParser::Reset() {
  if (!expat_ || !XML_ParserReset(expat_, nullptr)) {
    if (expat_) XML_ParserFree(expat_);
    expat_ = XML_ParserCreate(nullptr);
  }
  RegisterCallbacks();
  context_.Reset();
  sent_error_ = false;
  restricted_ = false;
}

bool XmlParser::ParseXml(XmlParseHandler* handler, const std::string& text) {
  XmlParser parser(handler);
  return parser.Parse(text.data(), text.size(), true);
}

void XmlParser::StartElementThunk(void* userData, const char* name, const char** atts) {
  static_cast<XmlParser*>(userData)->ExpatStartElement(name, atts);
}

void XmlParser::EndElementThunk(void* userData, const char* name) {
  static_cast<XmlParser*>(userData)->ExpatEndElement(name);
}

void XmlParser::CharacterDataThunk(void* userData, const char* text, int len) {
  static_cast<XmlParser*>(userData)->ExpatCharacterData(text, len);
}

void XmlParser::XmlDeclThunk(void* userData, const char* ver, const char* enc, int standalone) {
  static_cast<XmlParser*>(userData)->ExpatXmlDecl(ver, enc, standalone);
}

void XmlParser::StartDoctypeThunk(void* userData, const char*, const char*, const char*, int) {
  static_cast<XmlParser*>(userData)->RefuseRestricted("a document type declaration");
}

void XmlParser::EntityDeclThunk(void* userData, const char*, int, const char*, int, const char*,
                                const char*, const char*, const char*) {
  static_cast<XmlParser*>(userData)->RefuseRestricted("an entity declaration");
}

void XmlParser::ProcessingInstructionThunk(void* userData, const char*, const char*) {
  static_cast<XmlParser*>(userData)->RefuseRestricted("a processing instruction");
}

// XMPP streams are restricted XML: a DTD could declare entities that expand
// without bound or change what a stanza says, and a processing instruction
// has no meaning here. Expat is stopped at once.
void XmlParser::RefuseRestricted(const char* what) {
  if (context_.RaisedError() != XML_ERROR_NONE) return;
  LOG(LS_WARNING) << "XmlParser: refused " << what << " (restricted XML)";
  restricted_ = true;
  context_.RaiseError(XML_ERROR_SYNTAX);
  XML_StopParser(expat_, XML_FALSE);
}

// Expat has checked that a whole name is an XML name; the part after its
// colon must also be able to start a name on its own. These are the name
// characters that cannot: '-', '.', digits, U+00B7, U+0300-U+036F and
// U+203F-U+2040.
static bool CanStartName(const char* s) {
  unsigned char c0 = static_cast<unsigned char>(s[0]);
  if (c0 == '\0' || c0 == '-' || c0 == '.' || (c0 >= '0' && c0 <= '9')) return false;
  unsigned char c1 = static_cast<unsigned char>(s[1]);
  if (c0 == 0xC2 && c1 == 0xB7) return false;
  if ((c0 == 0xCC) || (c0 == 0xCD && c1 <= 0xAF)) return false;
  if (c0 == 0xE2) {
    unsigned char c2 = c1 ? static_cast<unsigned char>(s[2]) : 0;
    if ((c1 == 0x80 && c2 == 0xBF) || (c1 == 0x81 && c2 == 0x80)) return false;
  }
  return true;
}

// Declarations that Namespaces in XML forbids: a prefix bound to the empty
// namespace (a prefix cannot be undeclared), an empty prefix after "xmlns:",
// and any rebinding of the reserved prefixes and namespaces. A tree holding
// one could not be written back as namespace-well-formed XML.
static bool IsAllowedDeclaration(bool prefixed, const char* prefix, const char* ns) {
  if (prefixed && (!CanStartName(prefix) || *ns == '\0')) return false;
  if (std::strcmp(prefix, "xmlns") == 0) return false;
  bool isXmlPrefix = std::strcmp(prefix, "xml") == 0;
  bool isXmlNs = NS_XML == ns;
  if (isXmlPrefix != isXmlNs) return false;
  if (NS_XMLNS == ns) return false;
  return true;
}

void XmlParser::ExpatStartElement(const char* name, const char** atts) {
  if (context_.RaisedError() != XML_ERROR_NONE) return;
  context_.StartElement();
  for (const char** att = atts; *att; att += 2) {
    const char* attName = att[0];
    if (std::strncmp(attName, "xmlns", 5) != 0) continue;
    if (attName[5] != '\0' && attName[5] != ':') continue;
    const char* prefix = attName[5] == ':' ? attName + 6 : "";
    if (!IsAllowedDeclaration(attName[5] == ':', prefix, att[1])) {
      context_.RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    context_.StartNamespace(prefix, att[1]);
  }
  handler_->StartElement(&context_, name, atts);
  StopOnError();
}

void XmlParser::ExpatEndElement(const char* name) {
  if (context_.RaisedError() != XML_ERROR_NONE) return;
  context_.EndElement();
  handler_->EndElement(&context_, name);
  StopOnError();
}

void XmlParser::ExpatCharacterData(const char* text, int len) {
  if (context_.RaisedError() != XML_ERROR_NONE) return;
  handler_->CharacterData(&context_, text, len);
  StopOnError();
}

// An error raised by the handler ends the document: Expat need not read on
// through bytes whose callbacks would all be ignored.
void XmlParser::StopOnError() {
  if (context_.RaisedError() != XML_ERROR_NONE) XML_StopParser(expat_, XML_FALSE);
}

void XmlParser::ExpatXmlDecl(const char* ver, const char* enc, int standalone) {
  if (context_.RaisedError() != XML_ERROR_NONE) return;
  if (ver && std::strcmp(ver, "1.0") != 0) {
    context_.RaiseError(XML_ERROR_SYNTAX);
    return;
  }
  if (standalone == 0) {
    context_.RaiseError(XML_ERROR_SYNTAX);
    return;
  }
  if (enc) {
    bool utf8 = (enc[0] == 'U' || enc[0] == 'u') && (enc[1] == 'T' || enc[1] == 't') &&
                (enc[2] == 'F' || enc[2] == 'f') && enc[3] == '-' && enc[4] == '8';
    if (!utf8) {
      context_.RaiseError(XML_ERROR_INCORRECT_ENCODING);
      return;
    }
  }
}

XmlParser::ParseContext::ParseContext(XmlParser* parser)
    : parser_(parser), raised_(XML_ERROR_NONE) {}

XmlParser::ParseContext::~ParseContext() {}

void XmlParser::ParseContext::StartNamespace(const char* prefix, const char* ns) {
  xmlnsstack_.AddXmlns(*prefix ? std::string(prefix) : STR_EMPTY.str(), ns);
}

void XmlParser::ParseContext::Reset() {
  xmlnsstack_.Reset();
  raised_ = XML_ERROR_NONE;
}

QName XmlParser::ParseContext::ResolveQName(const char* qname, bool isAttr) {
  const char* colon = std::strchr(qname, ':');
  if (!colon) {
    if (isAttr) return QName(false, STR_EMPTY, qname);
    const std::string* ns = xmlnsstack_.NsForPrefix(STR_EMPTY);
    return QName(false, ns ? *ns : STR_EMPTY.str(), qname);
  }
  // Namespace well-formedness: one colon between a non-empty prefix and a
  // non-empty local part, or the name could not be written back.
  if (colon == qname || !CanStartName(colon + 1) || std::strchr(colon + 1, ':')) return QN_EMPTY;
  std::string prefix(qname, colon - qname);
  // Elements never take the prefix xmlns.
  if (!isAttr && prefix == STR_XMLNS) return QN_EMPTY;
  const std::string* ns = xmlnsstack_.NsForPrefix(prefix);
  if (!ns) return QN_EMPTY;
  return QName(false, *ns, colon + 1);
}

}  // namespace jabber
