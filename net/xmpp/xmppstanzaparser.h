// Splits the incoming byte stream of one XMPP stream into its parts: the
// stream header, each complete stanza, the end of the stream and parse
// errors. Text directly inside the stream element (keep-alive spaces) is
// dropped. Engine-internal.
#ifndef NET_XMPP_XMPPSTANZAPARSER_H_
#define NET_XMPP_XMPPSTANZAPARSER_H_

#include <cstddef>

#include "net/xmllite/xmlbuilder.h"
#include "net/xmllite/xmlparser.h"

namespace jabber {

class XmlElement;

class XmppStanzaParseHandler {
 public:
  virtual ~XmppStanzaParseHandler() {}
  virtual void StartStream(const XmlElement* pelStream) = 0;
  virtual void Stanza(const XmlElement* pelStanza) = 0;
  virtual void EndStream() = 0;
  virtual void XmlError() = 0;
};

class XmppStanzaParser {
 public:
  explicit XmppStanzaParser(XmppStanzaParseHandler* psph);
  XmppStanzaParser(const XmppStanzaParser&) = delete;
  XmppStanzaParser& operator=(const XmppStanzaParser&) = delete;

  bool Parse(const char* data, size_t len, bool isFinal) {
    return parser_.Parse(data, len, isFinal);
  }
  void Reset();

 private:
  class ParseHandler : public XmlParseHandler {
   public:
    explicit ParseHandler(XmppStanzaParser* outer) : outer_(outer) {}
    void StartElement(XmlParseContext* pctx, const char* name, const char** atts) override {
      outer_->IncomingStartElement(pctx, name, atts);
    }
    void EndElement(XmlParseContext* pctx, const char* name) override {
      outer_->IncomingEndElement(pctx, name);
    }
    void CharacterData(XmlParseContext* pctx, const char* text, int len) override {
      outer_->IncomingCharacterData(pctx, text, len);
    }
    void Error(XmlParseContext* pctx, XML_Error errCode) override {
      outer_->IncomingError(pctx, errCode);
    }

   private:
    XmppStanzaParser* const outer_;
  };

  void IncomingStartElement(XmlParseContext* pctx, const char* name, const char** atts);
  void IncomingEndElement(XmlParseContext* pctx, const char* name);
  void IncomingCharacterData(XmlParseContext* pctx, const char* text, int len);
  void IncomingError(XmlParseContext* pctx, XML_Error errCode);

  XmppStanzaParseHandler* psph_;  // Not owned.
  ParseHandler innerHandler_;
  XmlParser parser_;
  int depth_;
  XmlBuilder builder_;
};

}  // namespace jabber

#endif  // NET_XMPP_XMPPSTANZAPARSER_H_
