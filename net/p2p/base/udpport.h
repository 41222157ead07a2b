// The UDP port: one UDP socket bound to an interface address, offered as a
// candidate of type "local" and protocol "udp". Connections to "udp"
// candidates are ProxyConnections that send through the port's socket.
// Lives on the port's network thread.
#ifndef NET_P2P_BASE_UDPPORT_H_
#define NET_P2P_BASE_UDPPORT_H_

#include <string>

#include "net/p2p/base/port.h"

namespace p2p {

class UDPPort : public Port {
 public:
  // Binds a new UDP socket to |address|; a failed bind is logged, and the
  // port then offers no candidate (PrepareAddress raises SignalAddressError).
  UDPPort(netbase::Thread* thread, netbase::SocketFactory* factory, netbase::Network* network,
          const netbase::SocketAddress& address);
  ~UDPPort() override;

  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote, int origin) override;
  int SendTo(const void* data, size_t size, const netbase::SocketAddress& addr,
             bool payload) override;
  int SetOption(netbase::Socket::Option opt, void* value, int length) override;
  int GetError() override;
  int EstimateMTU(uint16_t* mtu) override;

  netbase::AsyncPacketSocket* socket() const { return socket_; }

 protected:
  // For derived ports: no socket yet; the derived port calls CreateSocket.
  UDPPort(netbase::Thread* thread, const std::string& type, netbase::SocketFactory* factory,
          netbase::Network* network);
  // Makes and binds the socket; false when the bind failed.
  bool CreateSocket(const netbase::SocketAddress& address);
  // Whether the socket got an address of its own.
  bool bound() const { return bound_; }

  // Every datagram of the socket: to its connection, or to the unknown-
  // address handling.
  virtual void OnReadPacketSlot(const char* data, size_t size,
                                const netbase::SocketAddress& remote_addr,
                                netbase::AsyncPacketSocket* socket);

  netbase::AsyncPacketSocket* socket_;  // Owned.
  int error_;
  bool bound_;
};

// "[0x" + the error as 8 hex digits + "=" + its text + "] " + |what|.
std::string SocketErrorText(int error, const char* what);

}  // namespace p2p

#endif  // NET_P2P_BASE_UDPPORT_H_
