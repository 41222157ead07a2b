#include "net/xmpp/xmppstanzaparser.h"

#include <memory>

#include "net/xmllite/xmlelement.h"

namespace jabber {

XmppStanzaParser::XmppStanzaParser(XmppStanzaParseHandler* psph)
    : psph_(psph), innerHandler_(this), parser_(&innerHandler_), depth_(0) {}

void XmppStanzaParser::Reset() {
  parser_.Reset();
  depth_ = 0;
  builder_.Reset();
}

void XmppStanzaParser::IncomingStartElement(XmlParseContext* pctx, const char* name,
                                            const char** atts) {
  if (depth_++ == 0) {
    // The stream header stands alone: its children are the stanzas.
    QName qname = pctx->ResolveQName(name, false);
    if (qname == QN_EMPTY) {
      pctx->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    std::unique_ptr<XmlElement> header(new XmlElement(qname));
    for (const char** att = atts; att && *att; att += 2) {
      QName attr_name = pctx->ResolveQName(att[0], true);
      if (attr_name == QN_EMPTY) {
        pctx->RaiseError(XML_ERROR_SYNTAX);
        return;
      }
      header->AddAttr(attr_name, att[1]);
    }
    psph_->StartStream(header.get());
    return;
  }
  builder_.StartElement(pctx, name, atts);
}

void XmppStanzaParser::IncomingCharacterData(XmlParseContext* pctx, const char* text, int len) {
  if (depth_ > 1) builder_.CharacterData(pctx, text, len);
}

void XmppStanzaParser::IncomingEndElement(XmlParseContext* pctx, const char* name) {
  if (--depth_ == 0) {
    psph_->EndStream();
    return;
  }
  builder_.EndElement(pctx, name);
  if (depth_ == 1) {
    std::unique_ptr<XmlElement> stanza(builder_.CreateElement());
    if (stanza) psph_->Stanza(stanza.get());
  }
}

void XmppStanzaParser::IncomingError(XmlParseContext* pctx, XML_Error errCode) {
  psph_->XmlError();
}

}  // namespace jabber
