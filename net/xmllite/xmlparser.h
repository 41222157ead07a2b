// The streaming XML parser of the XMPP core. It drives Expat without Expat's
// own namespace processing and resolves prefixes itself with an XmlnsStack,
// reporting start tags, end tags, text and the first error to a handler.
// Bytes may arrive in pieces of any size; a piece may end inside a tag or
// inside a character. Used by one thread at a time.
//
// The XML it reads is the restricted profile that XMPP allows: a document
// type declaration (and with it every entity declaration) and processing
// instructions are refused with a syntax error, and restricted_xml() tells
// such a refusal from any other error.
#ifndef NET_XMLLITE_XMLPARSER_H_
#define NET_XMLLITE_XMLPARSER_H_

#include <expat.h>

#include <cstdint>
#include <string>

#include "net/xmllite/qname.h"
#include "net/xmllite/xmlnsstack.h"

namespace jabber {

class XmlParseContext {
 public:
  virtual ~XmlParseContext() {}
  // The QName of a raw tag or attribute name under the declarations in
  // scope, or QN_EMPTY when its prefix is unknown or the name is malformed.
  virtual QName ResolveQName(const char* qname, bool isAttr) = 0;
  virtual void RaiseError(XML_Error err) = 0;
};

class XmlParseHandler {
 public:
  virtual ~XmlParseHandler() {}
  // |atts| alternates names and values and ends with null; namespace
  // declarations are included.
  virtual void StartElement(XmlParseContext* context, const char* name, const char** atts) = 0;
  virtual void EndElement(XmlParseContext* context, const char* name) = 0;
  virtual void CharacterData(XmlParseContext* context, const char* text, int len) = 0;
  virtual void Error(XmlParseContext* context, XML_Error errorCode) = 0;
};

class XmlParser {
 public:
  // |handler| is borrowed and must outlive the parser.
  explicit XmlParser(XmlParseHandler* handler);
  ~XmlParser();

  // False at once after an error was reported; else feeds the bytes and
  // answers false when this piece raised the first error.
  bool Parse(const char* data, size_t len, bool isFinal);
  // Ready for a new document: Expat reset, namespaces emptied, error cleared.
  void Reset();

  // Ends the document with |err| as if the parser had raised it: the
  // handler hears it once, and Parse answers false from then on. Does
  // nothing after an error was reported.
  void Fail(XML_Error err);
  // True when the reported error was a construct that restricted XML does
  // not allow (a DOCTYPE, an entity declaration, a processing instruction).
  bool restricted_xml() const { return restricted_; }
  // The offset, counted from the start of the document, of the first byte
  // of the construct whose callback is running, and its length in bytes.
  // Meaningful only inside a handler's callback.
  int64_t CurrentByteIndex() const;
  int CurrentByteCount() const;

  // Parses one complete text with a temporary parser; true when it parsed
  // without error.
  static bool ParseXml(XmlParseHandler* handler, const std::string& text);

  // Expat callbacks.
  static void StartElementThunk(void* userData, const char* name, const char** atts);
  static void EndElementThunk(void* userData, const char* name);
  static void CharacterDataThunk(void* userData, const char* text, int len);
  static void XmlDeclThunk(void* userData, const char* ver, const char* enc, int standalone);
  static void StartDoctypeThunk(void* userData, const char* name, const char* sysid,
                                const char* pubid, int has_internal_subset);
  static void EntityDeclThunk(void* userData, const char* name, int is_parameter_entity,
                              const char* value, int value_length, const char* base,
                              const char* system_id, const char* public_id,
                              const char* notation_name);
  static void ProcessingInstructionThunk(void* userData, const char* target, const char* data);

 private:
  class ParseContext : public XmlParseContext {
   public:
    explicit ParseContext(XmlParser* parser);
    ~ParseContext() override;
    QName ResolveQName(const char* qname, bool isAttr) override;
    void RaiseError(XML_Error err) override {
      if (!raised_) raised_ = err;
    }
    XML_Error RaisedError() const { return raised_; }
    void StartElement() { xmlnsstack_.PushFrame(); }
    void EndElement() { xmlnsstack_.PopFrame(); }
    void StartNamespace(const char* prefix, const char* ns);
    void Reset();

   private:
    XmlParser* parser_;
    XmlnsStack xmlnsstack_;
    XML_Error raised_;
  };

  void ExpatStartElement(const char* name, const char** atts);
  void ExpatEndElement(const char* name);
  void ExpatCharacterData(const char* text, int len);
  void ExpatXmlDecl(const char* ver, const char* enc, int standalone);
  void RefuseRestricted(const char* what);
  void StopOnError();
  void RegisterCallbacks();

  ParseContext context_;
  XML_Parser expat_;  // Owned.
  XmlParseHandler* handler_;
  bool sent_error_;
  bool restricted_;  // The error was a construct that restricted XML refuses.

  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;
};

}  // namespace jabber

#endif  // NET_XMLLITE_XMLPARSER_H_
