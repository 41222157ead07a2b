// libFuzzer target of the candidate reader: the transport element of a
// peer's transport-info, as the p2p transport takes it (the candidate checks,
// the address and port reader, the hold of candidates for channels not made
// yet) and as its channel reads each candidate again. Every message refused
// is answered once, and every candidate that reaches a channel reads again.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/p2p/base/candidate.h"
#include "net/p2p/base/fuzz/fuzzthread.h"
#include "net/p2p/base/p2ptransport.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/transportchannelimpl.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

namespace {

using p2p::fuzzing::Pump;
using p2p::fuzzing::SignallingThread;

using jabber::XmlElement;

// A channel that reads what reaches it as its real one would.
class ReadingChannel : public p2p::TransportChannelImpl {
 public:
  ReadingChannel(const std::string& name, const std::string& type, p2p::P2PTransport* transport)
      : TransportChannelImpl(name, type), transport_(transport) {}
  int SendPacket(const char*, size_t) override { return -1; }
  int SetOption(int, const char*, int) override { return 0; }
  int GetError() override { return 0; }
  p2p::Transport* GetTransport() override { return transport_; }
  void Connect() override {}
  void Reset() override {}
  void OnSignalingReady() override {}
  void OnChannelMessage(const XmlElement* msg) override {
    p2p::Candidate candidate;
    // Checked before it came: it must read again, reporting nothing.
    if (!transport_->ParseCandidate(nullptr, msg, &candidate)) __builtin_trap();
  }

 private:
  p2p::P2PTransport* transport_;
};

struct Answers : public sigs::has_slots<> {
  void OnError(p2p::Transport*, const XmlElement*, const jabber::QName&, const std::string&,
               const std::string&, const XmlElement*) {
    ++errors;
  }
  int errors = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  netbase::Thread* thread = SignallingThread();
  std::unique_ptr<XmlElement> msg(
      XmlElement::ForStr(std::string(reinterpret_cast<const char*>(data), size)));
  if (!msg) return 0;
  // A host name would be looked up on a thread of its own, over the network.
  for (XmlElement* c = msg->FirstElement(); c; c = c->NextElement()) {
    const std::string& address = c->Attr(p2p::QN_ADDRESS);
    for (char ch : address) {
      if (std::isalpha(static_cast<unsigned char>(ch))) {
        c->SetAttr(p2p::QN_ADDRESS, "0.0.0.0");
        break;
      }
    }
  }
  p2p::SessionManager manager(nullptr, nullptr);
  Answers answers;
  {
    p2p::P2PTransport transport(
        &manager, [](const std::string& name, const std::string& type,
                     p2p::P2PTransport* t, p2p::PortAllocator*) -> p2p::TransportChannelImpl* {
          return new ReadingChannel(name, type, t);
        });
    transport.SignalTransportError.connect(&answers, &Answers::OnError);
    transport.CreateChannel("rtp", "phone");
    Pump(thread);
    XmlElement stanza(jabber::QN_IQ);
    stanza.AddAttr(jabber::QN_ID, "m1");
    stanza.AddAttr(jabber::QN_FROM, "mallory@example.com/bot");
    const bool ok = transport.OnTransportMessage(msg.get(), &stanza);
    // A refusal is answered exactly once; an accepted message not at all.
    if (ok ? answers.errors != 0 : answers.errors != 1) __builtin_trap();
    Pump(thread);
    // The same again, for the channel named in it: held ones are let go.
    transport.CreateChannel("rtcp", "phone");
    transport.OnTransportMessage(msg.get(), &stanza);
    Pump(thread);
    transport.DestroyAllChannels();
    Pump(thread);
  }
  Pump(thread);
  return 0;
}
