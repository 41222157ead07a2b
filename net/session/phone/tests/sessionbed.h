// Test support of the phone layer's benchmarks: a received session of the
// stand-in transport, for voice channels to take their transport channels
// from. Everything lives on the calling thread.
#ifndef NET_SESSION_PHONE_TESTS_SESSIONBED_H_
#define NET_SESSION_PHONE_TESTS_SESSIONBED_H_

#include <functional>
#include <string>

#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/tests/sessiontestutil.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {
namespace testing {

// Two session managers on this thread; the initiator's stanzas go straight
// to the receiver, which is all a received session needs.
class SessionBed : public sigs::has_slots<> {
 public:
  using Factory = std::function<Transport*(const std::string&, SessionManager*)>;
  explicit SessionBed(const Factory& receiver_transports)
      : auto_thread_(&ss_), a_(nullptr, nullptr), b_(nullptr, nullptr), ca_(&a_), cb_(&b_) {
    a_.set_transport_factory([](const std::string& name, SessionManager* m) {
      return name == kNsP2pTransport ? new TestTransport(m, name) : nullptr;
    });
    b_.set_transport_factory(receiver_transports);
    a_.SignalOutgoingMessage.connect(this, &SessionBed::OnOutgoing);
    Session* alice = a_.CreateSession("a@example.org/desk", NS_PHONE);
    SessionDescriptions offers{new SessionDescription(0)};
    alice->Initiate("b@example.org/desk", nullptr, offers);
  }
  ~SessionBed() override {
    for (TestClient* c : {&cb_, &ca_}) {
      for (Session* s : c->created) (c == &ca_ ? a_ : b_).DestroySession(s);
    }
  }
  Session* received() {
    return cb_.received_sessions.empty() ? nullptr : cb_.received_sessions[0];
  }

 private:
  void OnOutgoing(const jabber::XmlElement* stanza) {
    jabber::XmlElement copy(*stanza);
    if (!copy.HasAttr(jabber::QN_FROM)) copy.AddAttr(jabber::QN_FROM, "a@example.org/desk");
    if (copy.Attr(jabber::QN_TYPE) == jabber::STR_SET && !copy.HasAttr(jabber::QN_ID))
      copy.AddAttr(jabber::QN_ID, "s" + std::to_string(++ids_));
    if (b_.IsSessionMessage(&copy)) b_.OnIncomingMessage(&copy);
  }

  netbase::PhysicalSocketServer ss_;
  netbase::AutoThread auto_thread_;
  SessionManager a_;
  SessionManager b_;
  TestClient ca_;
  TestClient cb_;
  int ids_ = 0;
};

}  // namespace testing
}  // namespace p2p

#endif  // NET_SESSION_PHONE_TESTS_SESSIONBED_H_
