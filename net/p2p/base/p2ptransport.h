// The peer-to-peer transport, the one concrete transport: its offer and
// answer are empty "transport" elements of its namespace, its messages carry
// "candidate" elements, which it checks before any reaches a channel, and one
// batch of its channels' candidates leaves as one transport element. Its
// channels come from the factory it is given; without one (an empty
// factory) they are P2PTransportChannels. Signalling thread, except the
// channel creation and destruction (worker thread) and the candidate reading
// and writing its channels use.
#ifndef NET_P2P_BASE_P2PTRANSPORT_H_
#define NET_P2P_BASE_P2PTRANSPORT_H_

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/transport.h"

namespace netbase {
class SignalThread;
}

namespace p2p {

class Candidate;
class PortAllocator;
class P2PTransport;

// Makes the channel |name| of |transport| (worker thread); the transport
// destroys it with delete.
typedef std::function<TransportChannelImpl*(const std::string& name,
                                            const std::string& session_type,
                                            P2PTransport* transport, PortAllocator* allocator)>
    P2PChannelFactory;

// What a peer may put in its candidates. Our own bursts stay well below:
// channels (2) x networks (8) x candidates per network (6).
struct CandidateLimits {
  static constexpr size_t kMaxCandidatesPerMessage = 96;
  // Over a channel's life; a channel that never connects gets a new set
  // every 20 s for the session time-out.
  static constexpr size_t kMaxCandidatesPerChannel = 512;
  static constexpr size_t kMaxAttributeLength = 256;  // Any attribute.
  static constexpr size_t kMaxUsernameLength = 16;
  // Host names being resolved at once per transport.
  static constexpr size_t kMaxLookups = 4;
};

class P2PTransport : public Transport {
 public:
  P2PTransport(SessionManager* session_manager,
               const P2PChannelFactory& channel_factory = P2PChannelFactory());
  ~P2PTransport() override;

  jabber::XmlElement* CreateTransportOffer() override;
  jabber::XmlElement* CreateTransportAnswer() override;
  bool OnTransportOffer(const jabber::XmlElement* elem) override;
  bool OnTransportAnswer(const jabber::XmlElement* elem) override;
  bool OnTransportMessage(const jabber::XmlElement* msg,
                          const jabber::XmlElement* stanza) override;
  bool OnTransportError(const jabber::XmlElement* stanza,
                        const jabber::XmlElement* error) override;
  bool AnswerPending(const jabber::XmlElement* stanza) const override;

  // Checks one candidate element and fills |candidate|; false (with a
  // bad-request for |stanza|, or only a log line when it is null) when it
  // is not one to use. Its address must be dotted IPv4 here. Any thread.
  bool ParseCandidate(const jabber::XmlElement* stanza, const jabber::XmlElement* elem,
                      Candidate* candidate);
  // A new candidate element (the caller's) for |candidate|. Any thread.
  static jabber::XmlElement* WriteCandidate(const Candidate& candidate);

 protected:
  TransportChannelImpl* CreateTransportChannel(const std::string& name,
                                               const std::string& session_type) override;
  void DestroyTransportChannel(TransportChannelImpl* channel) override;
  void OnTransportChannelMessages(const std::vector<jabber::XmlElement*>& msgs) override;

 private:
  class Lookup;
  // A host-name candidate waiting for its address, and the message it came in.
  struct Deferred {
    std::shared_ptr<jabber::XmlElement> stanza;  // Shared by the message's lookups.
    std::unique_ptr<jabber::XmlElement> candidate;
    Lookup* lookup = nullptr;  // Owned until it reports.
  };

  // The checks that come before the address; false when refused (reported).
  // |unknown_channel| is set, with true, when it was held for its channel.
  bool CheckCandidate(const jabber::XmlElement* stanza, const jabber::XmlElement* elem,
                      Candidate* candidate, bool* unknown_channel);
  // Passes a checked candidate (a copy, owned from here) on to its channel.
  bool Forward(const jabber::XmlElement* stanza, jabber::XmlElement* candidate);
  void OnLookupDone(netbase::SignalThread* lookup);

  P2PChannelFactory channel_factory_;
  std::map<std::string, size_t> forwarded_;  // Candidates per channel name.
  std::vector<Deferred> deferred_;           // In arrival order.
  // Stanzas whose answer has been sent by a failed lookup.
  std::vector<const jabber::XmlElement*> answered_;
};

// The session manager's transport factory for p2p transports with channels
// from |channel_factory| (empty: P2PTransportChannels).
TransportFactory P2PTransportFactory(
    const P2PChannelFactory& channel_factory = P2PChannelFactory());

}  // namespace p2p

#endif  // NET_P2P_BASE_P2PTRANSPORT_H_
