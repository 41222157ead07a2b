// The channel a session hands to its clients (voice channels, the file
// tunnel) before or after a transport is chosen. Once the session attaches
// the transport's channel implementation, the proxy forwards every call to it
// and re-emits its signals as its own, inside the implementation's emission on
// the worker thread. Created, attached and deleted by the session.
#ifndef NET_P2P_BASE_TRANSPORTCHANNELPROXY_H_
#define NET_P2P_BASE_TRANSPORTCHANNELPROXY_H_

#include <string>
#include <utility>
#include <vector>

#include "net/p2p/base/transportchannel.h"

namespace p2p {

class TransportChannelImpl;

class TransportChannelProxy : public TransportChannel {
 public:
  TransportChannelProxy(const std::string& name, const std::string& session_type);
  // Asks the implementation's transport to destroy its channel, when one is
  // attached.
  ~TransportChannelProxy() override;

  // Attaches |impl| (not owned), sets the options collected so far on it in
  // call order and takes its readable and writable flags, so that a proxy
  // bound to an already-writable channel is writable at once.
  void SetImplementation(TransportChannelImpl* impl);
  TransportChannelImpl* impl() { return impl_; }

  // Without an implementation: -1, and GetError gives 10035 (would block).
  int SendPacket(const char* data, size_t len) override;
  // Without an implementation the option is kept for the attachment and 0
  // is returned.
  int SetOption(int opt, const char* value, int length) override;
  using TransportChannel::SetOption;
  int GetError() override;

 private:
  void OnReadableState(TransportChannel* channel);
  void OnWritableState(TransportChannel* channel);
  void OnReadPacket(TransportChannel* channel, const char* data, size_t len);
  void OnRouteChange(TransportChannel* channel, const netbase::SocketAddress& address);

  TransportChannelImpl* impl_;  // Not owned; null until attached.
  std::vector<std::pair<int, std::string>> pending_options_;  // Option and value bytes.
};

}  // namespace p2p

#endif  // NET_P2P_BASE_TRANSPORTCHANNELPROXY_H_
