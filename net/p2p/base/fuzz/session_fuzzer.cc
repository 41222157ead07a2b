// libFuzzer target of the session stanza reader: the session stanzas a peer
// sends through the server, read by the session manager and the sessions it
// makes. The input is a sequence of stanzas split at NUL bytes; the first
// byte of each picks its sender (one of two peers, as the server would stamp
// it) and what the local side does after it (accept, reject, terminate,
// send candidates, become writable, or call the peer as session "7", then "8" and on). Every
// session set that enters must be answered at least once, the live sessions stay within their cap,
// and every session goes once the connection does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/p2p/base/fuzz/fuzzthread.h"
#include "net/p2p/base/tests/sessiontestutil.h"

namespace {

using jabber::XmlElement;
using p2p::Session;
using p2p::SessionManager;
using p2p::SessionStanzaLimits;
using p2p::fuzzing::Pump;
using p2p::fuzzing::SignallingThread;
using p2p::testing::TestTransport;

const char kMe[] = "bob@example.com/desk";
const char* const kPeers[] = {"mallory@example.com/bot", "eve@example.com/x"};

// Keeps copies of what the manager sends, and its live sessions (by
// pointer: a new session may take a destroyed one's address).
struct Tap : public sigs::has_slots<> {
  void OnOutgoing(const XmlElement* stanza) { sent.emplace_back(new XmlElement(*stanza)); }
  void OnCreate(Session* session, bool) { live.push_back(session); }
  void OnDestroy(Session* session) {
    live.erase(std::remove(live.begin(), live.end(), session), live.end());
  }
  std::vector<std::unique_ptr<XmlElement>> sent;
  std::vector<Session*> live;  // Oldest first.
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  netbase::Thread* thread = SignallingThread();
  std::unique_ptr<SessionManager> manager(new SessionManager(nullptr, nullptr));
  // Every transport is a TestTransport, owned by its session.
  manager->set_transport_factory(
      [](const std::string& name, SessionManager* m) { return new TestTransport(m, name); });
  std::unique_ptr<p2p::testing::TestClient> client(new p2p::testing::TestClient(manager.get()));
  Tap tap;
  manager->SignalOutgoingMessage.connect(&tap, &Tap::OnOutgoing);
  manager->SignalSessionCreate.connect(&tap, &Tap::OnCreate);
  manager->SignalSessionDestroy.connect(&tap, &Tap::OnDestroy);

  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  int calls = 0;
  for (int n = 0; n < 16 && start < input.size(); ++n) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    if (end == start) {
      ++start;
      continue;
    }
    const uint8_t control = static_cast<uint8_t>(input[start]);
    std::unique_ptr<XmlElement> stanza(
        XmlElement::ForStr(input.substr(start + 1, end - start - 1)));
    start = end + 1;
    if (!stanza) continue;
    // The server names the sender and the addressee.
    stanza->SetAttr(jabber::QN_FROM, kPeers[control & 1]);
    stanza->SetAttr(jabber::QN_TO, kMe);
    const std::string type = stanza->Attr(jabber::QN_TYPE);
    size_t before = tap.sent.size();
    if (manager->IsSessionMessage(stanza.get())) {
      manager->OnIncomingMessage(stanza.get());
      size_t answers = 0;
      for (size_t i = before; i < tap.sent.size(); ++i) {
        const std::string t = tap.sent[i]->Attr(jabber::QN_TYPE);
        if ((t == "result" || t == "error") &&
            tap.sent[i]->Attr(jabber::QN_ID) == stanza->Attr(jabber::QN_ID))
          ++answers;
      }
      if (answers == 0) __builtin_trap();  // A set that got no answer.
    } else if ((type == "result" || type == "error") && !tap.sent.empty()) {
      // A reply to the last set this side sent.
      const XmlElement* last = nullptr;
      for (const auto& s : tap.sent) {
        if (s->Attr(jabber::QN_TYPE) == jabber::STR_SET) last = s.get();
      }
      if (last) {
        std::unique_ptr<XmlElement> sent(new XmlElement(*last));
        sent->SetAttr(jabber::QN_TO, kPeers[control & 1]);
        if (type == "result") {
          manager->OnIncomingResponse(sent.get(), stanza.get());
        } else {
          manager->OnFailedSend(sent.get(), stanza.get());
        }
      }
    }
    // What the local side does next: act on its newest live session, or
    // call the peer (with session ids the input can name: "7", "8", ...).
    Session* session = tap.live.empty() ? nullptr : tap.live.back();
    const int action = (control >> 1) & 7;
    if (action == 6 && manager->session_count() < SessionStanzaLimits::kMaxSessionsPerPeer) {
      Session* call = manager->CreateSession(kMe, p2p::SessionID(kMe, std::to_string(7 + calls++)),
                                             p2p::NS_PHONE, false, std::string());
      call->Initiate(kPeers[control & 1], nullptr, new p2p::SessionDescription(0));
    } else if (session) {
      switch (action) {
        case 1:
          // Outside that state Accept takes nothing.
          if (session->state() == Session::STATE_RECEIVEDINITIATE)
            session->Accept(new p2p::SessionDescription(0));
          break;
        case 2:
          session->Reject();
          break;
        case 3:
          session->Terminate();
          break;
        case 4:
          if (auto* t = static_cast<TestTransport*>(session->GetTransport(p2p::kNsP2pTransport)))
            t->SendCandidates(2);
          break;
        case 5:
          if (auto* t = static_cast<TestTransport*>(session->GetTransport(p2p::kNsP2pTransport)))
            t->SetWritable(true);
          break;
        default:
          break;
      }
    }
    if (manager->session_count() > 2 * SessionStanzaLimits::kMaxSessionsPerPeer) __builtin_trap();
    Pump(thread);
  }
  // The connection ends: every session still alive goes with it.
  std::vector<Session*> left = tap.live;
  for (Session* s : left) manager->DestroySession(s);
  if (manager->session_count() != 0) __builtin_trap();
  Pump(thread);
  client.reset();
  manager.reset();
  return 0;
}
