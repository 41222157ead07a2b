// Test support: what one answer to a session stanza said, read from the
// answering iq (a result, or an error with its condition and text).
#ifndef NET_P2P_BASE_TESTS_SESSIONANSWER_H_
#define NET_P2P_BASE_TESTS_SESSIONANSWER_H_

#include <string>

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

namespace p2p {
namespace testing {

struct Answer {
  std::string type;       // "result" or "error".
  std::string condition;  // Local name of the condition, for errors.
  std::string error_type;
  std::string text;
};

inline Answer ReadAnswer(const jabber::XmlElement* e) {
  Answer a;
  a.type = e->Attr(jabber::QN_TYPE);
  const jabber::XmlElement* error = e->FirstNamed(jabber::QN_ERROR);
  if (error) {
    a.error_type = error->Attr(jabber::QN_TYPE);
    const jabber::XmlElement* c = error->FirstElement();
    if (c) a.condition = c->Name().LocalPart();
    a.text = error->TextNamed(jabber::QN_STANZA_TEXT);
  }
  return a;
}

}  // namespace testing
}  // namespace p2p

#endif  // NET_P2P_BASE_TESTS_SESSIONANSWER_H_
