// A channel that does the real work, created and destroyed by its transport
// on the worker thread, where it lives and raises its signals. Sessions never
// hand it out: their clients see it only through a TransportChannelProxy.
// The transport drives it through the operations below.
#ifndef NET_P2P_BASE_TRANSPORTCHANNELIMPL_H_
#define NET_P2P_BASE_TRANSPORTCHANNELIMPL_H_

#include <string>

#include "net/p2p/base/transportchannel.h"

namespace jabber {
class XmlElement;
}

namespace p2p {

class Transport;

class TransportChannelImpl : public TransportChannel {
 public:
  TransportChannelImpl(const std::string& name, const std::string& session_type)
      : TransportChannel(name, session_type) {}
  // The transport that created the channel and will destroy it.
  virtual Transport* GetTransport() = 0;
  // Start connecting (the transport was asked to connect), or go back to
  // the state of a new channel (it was reset).
  virtual void Connect() = 0;
  virtual void Reset() = 0;
  // The session can carry this channel's messages now (answers
  // SignalRequestSignaling).
  virtual void OnSignalingReady() = 0;
  // One remote candidate element from the peer, already checked by the
  // transport (its address is a dotted IPv4 one, its port in range), so a
  // parse here needs no lookup and reports nothing; not kept.
  virtual void OnChannelMessage(const jabber::XmlElement* msg) = 0;

  // The channel wants signalling before it gathers candidates.
  sigs::signal0<> SignalRequestSignaling;
  // A candidate element for the peer; the receiver takes ownership of it.
  sigs::signal2<TransportChannelImpl*, jabber::XmlElement*> SignalChannelMessage;
};

}  // namespace p2p

#endif  // NET_P2P_BASE_TRANSPORTCHANNELIMPL_H_
