// The traffic log: when detailed logging is on, every chunk the XMPP client
// sends or receives becomes one level-1 record of category "XMPP", one tag
// or text per line, indented by depth. Secrets never reach it: the tags are
// parsed (name, namespace, attributes in either quote style) and redaction
// follows the parsed structure: SASL payloads, password, token and secret
// attributes and elements, relay credentials, chat bodies and (unless the
// most detailed level is on) vCard contents. Bytes that do not yet end a tag
// wait for the next chunk of the same direction, up to a bound.
//
// The client raises its log signals on its XMPP thread; one instance serves
// every client of the process, so a lock keeps two sessions' chunks apart.
#ifndef LIBMOXXMPP_DEBUGLOG_H_
#define LIBMOXXMPP_DEBUGLOG_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/base/sigslot.h"

class DebugLog : public sigs::has_slots<> {
 public:
  // Bytes one direction may hold without ending a tag or text; beyond it
  // they are dropped (and the line says so).
  static const size_t kMaxPending = 64 * 1024;

  static DebugLog& Instance();

  void Input(const char* data, int length);
  void Output(const char* data, int length);

  // The lines one chunk gives, without logging them; for tests and the two
  // slots above. |min_level| is the logger's effective threshold.
  std::string Format(const char* data, int length, bool sent, int min_level);

 private:
  struct Element {
    std::string name;  // Local name.
    std::string ns;    // Namespace.
    std::map<std::string, std::string> prefixes;  // Declared here.
  };
  struct Direction {
    std::string pending;           // Bytes not yet ending a tag or text.
    std::vector<Element> stack;    // Open elements.
    int nest = 3;
    bool vcard_marked = false;     // The vCard's removal line is written.
  };

  void Log(const char* data, int length, bool sent);
  void Tag(Direction* d, const std::string& tag, int min_level, std::string* out);
  void Text(Direction* d, const std::string& text, std::string* out);
  bool InVCard(const Direction& d) const;
  static void Line(int nest, const std::string& content, std::string* out);

  std::mutex mu_;  // Guards received_ and sent_ in Log.
  Direction received_;
  Direction sent_;
};

#endif  // LIBMOXXMPP_DEBUGLOG_H_
