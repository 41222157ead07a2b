// Test support: a stanza written as it is on a signed-in session's stream,
// as another client (or a misbehaving one) would write it. Link
// support/xmpppeer.cc (RunOn).
#ifndef TESTS_SUPPORT_RAWSTANZA_H_
#define TESTS_SUPPORT_RAWSTANZA_H_

#include <functional>
#include <memory>
#include <string>

#include "libmoxxmpp/moxxmpptask.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/base/thread.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/xmppclient.h"
#include "tests/support/xmpppeer.h"

namespace tovo_test {

// Sends one stanza on a session's stream and ends.
class RawTask : public MoxXmppTask {
 public:
  RawTask(MoxXmppTaskParent* parent, const std::string& xml)
      : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_NONE), xml_(xml) {}

 protected:
  int ProcessStart() override {
    std::unique_ptr<jabber::XmlElement> e(jabber::XmlElement::ForStr(xml_));
    if (e) SendStanza(e.get());
    return STATE_DONE;
  }

 private:
  std::string xml_;
};

// |xml| is one stanza; the task that sends it is made on |session|'s XMPP
// thread, where tasks live.
inline void SendRaw(const std::shared_ptr<mox::SessionImpl>& session, const std::string& xml) {
  RunOn(session->GetXmppThread(), [&] {
    if (session->GetClient()) (new RawTask(session.get(), xml))->Start();
  });
}

// |text| as it is, any number of stanzas, on |session|'s stream.
inline void SendRawText(const std::shared_ptr<mox::SessionImpl>& session, const std::string& text) {
  RunOn(session->GetXmppThread(), [&] {
    if (jabber::XmppClient* client = session->GetClient()) client->SendRaw(text);
  });
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_RAWSTANZA_H_
