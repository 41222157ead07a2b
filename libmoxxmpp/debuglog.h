// The traffic log: when detailed logging is on, every chunk the XMPP client
// sends or receives becomes one level-1 record of category "XMPP", one tag
// or text per line, indented by depth. Secrets never reach it: each
// direction runs the XML parser over its bytes, and the record is written
// from what the parser read (elements, attributes, texts), never from the
// bytes themselves, so that a '>' in an attribute value, a CDATA section or
// an entity hides nothing from the redaction. Texts under chat and XHTML
// bodies, subjects, SASL and password elements and call keys, and the values
// of password, token and crypto attributes, are written as their length;
// vCard contents are left out unless the most detailed level is on.
//
// The parser is bounded in bytes held without an end, depth and names. XML
// it cannot read, past a bound, or after chunks that passed unread while
// detailed logging was off, is written as its length only, up to the start
// of the next stream.
//
// The client raises its log signals on its XMPP thread; one instance serves
// every client of the process, so a lock keeps two sessions' chunks apart.
#ifndef LIBMOXXMPP_DEBUGLOG_H_
#define LIBMOXXMPP_DEBUGLOG_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/base/sigslot.h"
#include "net/xmllite/xmlparser.h"

class DebugLog : public sigs::has_slots<> {
 public:
  // Bytes one direction may hold without ending a tag or text (also the
  // longest text written as it is).
  static const size_t kMaxPending = 64 * 1024;
  // Open elements, stream header included.
  static const size_t kMaxDepth = 64;
  // Distinct element and attribute names of one stream, and their bytes:
  // Expat keeps each until the stream ends.
  static const size_t kMaxNames = 10000;
  static const size_t kMaxNameBytes = 256 * 1024;

  DebugLog();
  static DebugLog& Instance();

  void Input(const char* data, int length);
  void Output(const char* data, int length);

  // The lines one chunk gives, without logging them; for tests and the two
  // slots above. |min_level| is the logger's effective threshold.
  std::string Format(const char* data, int length, bool sent, int min_level);

 private:
  // One direction of the traffic: its parser and what it has read.
  class Direction : public jabber::XmlParseHandler {
   public:
    explicit Direction(bool sent);
    std::string Format(const char* data, size_t length, int min_level);
    // A chunk passed unread (detailed logging was off). Any thread.
    void Skip();

    void StartElement(jabber::XmlParseContext* context, const char* name,
                      const char** atts) override;
    void EndElement(jabber::XmlParseContext* context, const char* name) override;
    void CharacterData(jabber::XmlParseContext* context, const char* text, int len) override;
    void Error(jabber::XmlParseContext* context, XML_Error code) override;

   private:
    struct Element {
      bool secret_text;      // Its texts (and its children's) are secrets.
      bool in_vcard;         // Inside a vCard that is not written.
      size_t tag_bytes;      // Of its start tag.
    };

    void Restart();
    bool StartsStream(const char* data, size_t length) const;
    void Fail(jabber::XmlParseContext* context, const char* reason);
    void NoteEvent();
    bool NoteNames(const char* name, const char** atts);
    void FlushOpenTag();
    void FlushText();
    void Line(const std::string& content);

    const bool sent_;
    jabber::XmlParser parser_;
    std::vector<Element> stack_;
    int nest_ = 3;
    int min_level_ = 1;
    std::string* out_ = nullptr;  // The record being written, during Format.
    // A start tag waits for the next event: an end at once makes it "/>".
    std::string open_tag_;
    int open_nest_ = 0;
    bool has_open_tag_ = false;
    // The text since the last tag: kept while it may be written, else only
    // counted.
    std::string text_;
    size_t text_bytes_ = 0;
    bool text_secret_ = false;
    bool text_blank_ = true;
    bool vcard_marked_ = false;  // The open vCard's removal line is written.
    // Bounds: bytes fed to the parser and where its last event ended, the
    // start tags of the open elements, the names seen.
    int64_t fed_ = 0;
    int64_t event_end_ = 0;
    size_t open_tag_bytes_ = 0;
    std::set<std::string> names_;
    size_t name_bytes_ = 0;
    const char* failure_ = nullptr;  // Why nothing more is read, or null.
    std::atomic<bool> skipped_{false};
  };

  void Log(const char* data, int length, bool sent);

  std::mutex mu_;  // Guards received_ and sent_ in Log.
  Direction received_;
  Direction sent_;
};

#endif  // LIBMOXXMPP_DEBUGLOG_H_
