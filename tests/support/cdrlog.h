// Test support: the lines of the test bed Prosody's call-detail record
// file (tests/testbed/prosody_modules/mod_tovo_cdr.lua writes one per "/cdr"
// iq it receives: time in ms, sender, stanza), read back as records.
#ifndef TESTS_SUPPORT_CDRLOG_H_
#define TESTS_SUPPORT_CDRLOG_H_

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"

namespace tovo_test {

// One line of the module's file.
struct Cdr {
  long long ms = 0;
  std::string from, type, to, state, callid, caller, callee, reason;
  size_t children = 0;   // Elements inside the state element.
  bool in_namespace = false;  // query, state and children all in "/cdr".
};

inline std::vector<Cdr> ReadCdrs(const std::string& path, const std::string& from) {
  std::vector<Cdr> out;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    if (line.substr(a + 1, b - a - 1) != from) continue;
    std::unique_ptr<jabber::XmlElement> iq(jabber::XmlElement::ForStr(line.substr(b + 1)));
    if (!iq) continue;
    Cdr cdr;
    cdr.ms = std::stoll(line.substr(0, a));
    cdr.from = from;
    cdr.type = iq->Attr(jabber::QN_TYPE);
    cdr.to = iq->Attr(jabber::QN_TO);
    const jabber::XmlElement* query = iq->FirstNamed(jabber::QN_CDR_QUERY);
    const jabber::XmlElement* state = query ? query->FirstElement() : nullptr;
    if (!state) continue;
    cdr.state = state->Name().LocalPart();
    cdr.in_namespace = state->Name().Namespace() == jabber::NS_CDR.str();
    for (const jabber::XmlElement* c = state->FirstElement(); c; c = c->NextElement()) {
      ++cdr.children;
      if (c->Name().Namespace() != jabber::NS_CDR.str()) cdr.in_namespace = false;
      const std::string& name = c->Name().LocalPart();
      if (name == "callid") cdr.callid = c->BodyText();
      if (name == "caller") cdr.caller = c->BodyText();
      if (name == "callee") cdr.callee = c->BodyText();
      if (name == "reason") cdr.reason = c->BodyText();
    }
    out.push_back(cdr);
  }
  return out;
}

inline std::vector<Cdr> Only(const std::vector<Cdr>& cdrs, const std::string& state) {
  std::vector<Cdr> out;
  for (const Cdr& c : cdrs)
    if (c.state == state) out.push_back(c);
  return out;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_CDRLOG_H_
