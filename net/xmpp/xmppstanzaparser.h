// Splits the incoming byte stream of one XMPP stream into its parts: the
// stream header, each complete stanza, the end of the stream and parse
// errors. Text directly inside the stream element (keep-alive spaces) is
// dropped. Engine-internal.
//
// Whatever the server sends is bounded: each top-level element (the stream
// header or a stanza, finished or still open, a start tag that never ends
// included) may take at most a number of bytes and of elements, and a
// stream may use at most kMaxDistinctNames element and attribute names
// (Expat keeps every name it has seen until the stream ends). Past a
// bound the parser stops with an error, and refusal() names what was
// refused, so that the engine can answer with the stream error it calls for.
#ifndef NET_XMPP_XMPPSTANZAPARSER_H_
#define NET_XMPP_XMPPSTANZAPARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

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
  // Why the parser stopped, when it was not a plain syntax error.
  enum Refusal {
    REFUSED_NONE = 0,       // Nothing was refused (or a plain XML error).
    REFUSED_RESTRICTED = 1, // A DOCTYPE, entity declaration or processing instruction.
    REFUSED_BYTES = 2,      // A top-level element grew past the byte limit.
    REFUSED_ELEMENTS = 3,   // A top-level element held more elements than allowed.
    REFUSED_NAMES = 4,      // The stream used more distinct names than allowed.
  };

  // Distinct element and attribute names (as written, prefix included) one
  // stream may use.
  static constexpr size_t kMaxDistinctNames = 10000;

  explicit XmppStanzaParser(XmppStanzaParseHandler* psph);
  XmppStanzaParser(const XmppStanzaParser&) = delete;
  XmppStanzaParser& operator=(const XmppStanzaParser&) = delete;

  bool Parse(const char* data, size_t len, bool isFinal);
  // Ready for a new stream; the limits stay as set.
  void Reset();

  // The bounds of one top-level element: bytes as received, and elements
  // (itself and everything inside it). Take effect at once.
  void SetLimits(size_t max_bytes, size_t max_elements);
  size_t max_bytes() const { return max_bytes_; }
  size_t max_elements() const { return max_elements_; }

  Refusal refusal() const { return refusal_; }
  // A line naming the bound that was passed, for the log; empty when none.
  std::string RefusalText() const;

  // The offset in the stream of the byte after the last complete top-level
  // element, and the number of bytes parsed so far.
  int64_t end_of_last_element() const { return end_of_last_; }
  int64_t bytes_parsed() const { return fed_; }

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
  // Stops the parser when the current top-level element, which began at
  // element_start_, has passed a bound at |offset|.
  bool CheckBytes(XmlParseContext* pctx, int64_t offset);
  void Refuse(XmlParseContext* pctx, Refusal refusal);
  // Notes the raw names of a start tag; false (and the parser stopped)
  // past kMaxDistinctNames.
  bool CountNames(XmlParseContext* pctx, const char* name, const char** atts);

  XmppStanzaParseHandler* psph_;  // Not owned.
  ParseHandler inner_handler_;
  XmlParser parser_;
  int depth_;
  XmlBuilder builder_;
  size_t max_bytes_;
  size_t max_elements_;
  int64_t fed_;            // Bytes handed to the XML parser since Reset.
  int64_t element_start_;  // Where the bytes of the current top-level element start.
  int64_t end_of_last_;    // Just after the last complete top-level element.
  size_t elements_;        // Elements of the current top-level element so far.
  std::unordered_set<std::string> names_;  // Raw names seen on this stream.
  Refusal refusal_;
};

}  // namespace jabber

#endif  // NET_XMPP_XMPPSTANZAPARSER_H_
