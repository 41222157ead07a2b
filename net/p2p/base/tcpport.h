// The TCP port: candidates for where UDP is blocked. It listens on one stream
// socket for peers and opens outgoing streams to the remote side's "tcp" and
// "ssltcp" candidates; each path is a TCPConnection over its own stream,
// framed with a 2-byte length. "ssltcp" is outgoing only: the stream opens
// with a fixed TLS-looking exchange and is then plain framing.
//
// Accepted streams wait in a list until a connection takes them; the list is
// bounded, a stream that no connection takes within kIncomingTimeoutMs is
// closed, and what is left goes with the port. Lives on the port's network
// thread.
#ifndef NET_P2P_BASE_TCPPORT_H_
#define NET_P2P_BASE_TCPPORT_H_

#include <list>
#include <string>

#include "net/base/asyncsocket.h"
#include "net/base/asynctcpsocket.h"
#include "net/p2p/base/port.h"

namespace p2p {

class TCPConnection;

class TCPPort : public Port {
 public:
  // Accepted streams waiting for a connection, at most.
  static constexpr size_t kMaxIncoming = 16;
  // How long an accepted stream may wait for its connection.
  static constexpr int kIncomingTimeoutMs = 5000;

  TCPPort(netbase::Thread* thread, netbase::SocketFactory* factory, netbase::Network* network,
          const netbase::SocketAddress& address);
  ~TCPPort() override;

  const netbase::SocketAddress& address() const { return address_; }
  bool incoming_only() const { return incoming_only_; }
  size_t incoming_count() const { return incoming_.size(); }
  // The listening socket's state (for tests: whether it listens).
  netbase::AsyncSocket* listen_socket() const { return socket_; }

  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote, int origin) override;
  int SendTo(const void* data, size_t size, const netbase::SocketAddress& addr,
             bool payload) override;
  int SetOption(netbase::Socket::Option opt, void* value, int length) override;
  int GetError() override;
  int EstimateMTU(uint16_t* mtu) override;
  void OnMessage(netbase::Message* pmsg) override;

 private:
  friend class TCPConnection;
  enum { MSG_INCOMING_TIMEOUT = 2 };

  struct Incoming {
    netbase::SocketAddress addr;
    netbase::AsyncPacketSocket* socket;  // Owned while in the list.
    uint32_t accepted;                   // Tick of the accept.
  };

  void OnAcceptEvent(netbase::AsyncSocket* socket);
  void OnReadPacket(const char* data, size_t size, const netbase::SocketAddress& remote_addr,
                    netbase::AsyncPacketSocket* socket);
  void OnIncomingClose(netbase::AsyncTCPSocket* socket, int error);
  netbase::AsyncPacketSocket* GetIncoming(const netbase::SocketAddress& addr, bool remove);
  void CloseExpiredIncoming();

  netbase::SocketAddress address_;
  bool incoming_only_;
  netbase::AsyncSocket* socket_;  // Owned listening socket.
  int error_;
  std::list<Incoming> incoming_;  // Oldest first.
};

class TCPConnection : public Connection {
 public:
  // With |socket| (taken over), an accepted stream; without, an outgoing one.
  TCPConnection(TCPPort* port, const Candidate& remote,
                netbase::AsyncPacketSocket* socket = nullptr);
  ~TCPConnection() override;

  int Send(const void* data, size_t size) override;
  int GetError() override { return error_; }
  netbase::AsyncPacketSocket* socket() const { return socket_; }

 private:
  void OnConnect(netbase::AsyncTCPSocket* socket);
  void OnClose(netbase::AsyncTCPSocket* socket, int error);
  void OnReadPacket(const char* data, size_t size, const netbase::SocketAddress& remote_addr,
                    netbase::AsyncPacketSocket* socket);

  netbase::AsyncPacketSocket* socket_;  // Owned.
  int error_;
};

}  // namespace p2p

#endif  // NET_P2P_BASE_TCPPORT_H_
