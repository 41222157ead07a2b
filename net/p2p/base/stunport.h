// The STUN port: a UDP port of type "stun" that offers the public address a
// STUN server reports for its socket, and keeps the binding (and so the NAT
// mapping) alive with a binding request every 10 seconds. Lives on the
// port's network thread.
#ifndef NET_P2P_BASE_STUNPORT_H_
#define NET_P2P_BASE_STUNPORT_H_

#include "net/p2p/base/stunrequest.h"
#include "net/p2p/base/udpport.h"

namespace p2p {

class StunPort : public UDPPort {
 public:
  static constexpr int kKeepAliveDelayMs = 10000;
  static constexpr int kRetryDelayMs = 50;
  // A server that has not answered this long after the port's first request
  // is given up.
  static constexpr int kRetryTimeoutMs = 50000;

  StunPort(netbase::Thread* thread, netbase::SocketFactory* factory, netbase::Network* network,
           const netbase::SocketAddress& address, const netbase::SocketAddress& server);
  ~StunPort() override;

  const netbase::SocketAddress& server_addr() const { return server_addr_; }
  // The address the server last reported; empty before the first answer.
  const netbase::SocketAddress& mapped_address() const { return mapped_; }
  StunRequestManager& requests() { return requests_; }

  void PrepareAddress() override;

 protected:
  void OnReadPacketSlot(const char* data, size_t size, const netbase::SocketAddress& remote_addr,
                        netbase::AsyncPacketSocket* socket) override;

 private:
  friend class StunPortBindingRequest;
  void OnSendPacket(const void* data, size_t size, StunRequest* req);
  // From the binding requests.
  void OnMappedAddress(const netbase::SocketAddress& mapped);
  // Whether another request may follow a failed one that was made at
  // |request_start|.
  bool MayRetry(uint32_t request_start);

  netbase::SocketAddress server_addr_;
  StunRequestManager requests_;
  netbase::SocketAddress mapped_;
  bool answered_;            // The server has answered at least once.
  uint32_t first_request_;   // When PrepareAddress sent the first request.
};

// A binding request of the STUN port; with keep-alive, it is followed by
// another one.
class StunPortBindingRequest : public StunRequest {
 public:
  StunPortBindingRequest(StunPort* port, bool keep_alive, const netbase::SocketAddress& addr);

  const netbase::SocketAddress& server_addr() const { return server_addr_; }

 protected:
  void Prepare(StunMessage* request) override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  void OnTimeout() override;

 private:
  StunPort* port_;  // Not owned.
  bool keep_alive_;
  netbase::SocketAddress server_addr_;
  uint32_t start_time_;
};

}  // namespace p2p

#endif  // NET_P2P_BASE_STUNPORT_H_
