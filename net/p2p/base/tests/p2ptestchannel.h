// Test support: the transport channel's role towards ports and connections,
// in its smallest form. It answers binding requests from unknown addresses
// by making a connection (or refusing with 500), creates connections for the
// remote candidates it is given, and drives every connection from one timer:
// UpdateState each tick, a ping every |ping_interval| ms while connected.
// Lives on the ports' thread; ports and connections are not owned.
#ifndef NET_P2P_BASE_TESTS_P2PTESTCHANNEL_H_
#define NET_P2P_BASE_TESTS_P2PTESTCHANNEL_H_

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"
#include "net/p2p/base/port.h"

namespace p2p {
namespace testing {

class TestTransportChannel : public netbase::MessageHandler, public sigs::has_slots<> {
 public:
  explicit TestTransportChannel(netbase::Thread* thread, int ping_interval = 500, int tick = 50)
      : thread_(thread), ping_interval_(ping_interval), tick_(tick) {
    thread_->PostDelayed(tick_, this, 1);
  }

  void AddPort(Port* port) {
    ports_.push_back(port);
    port->SignalUnknownAddress.connect(this, &TestTransportChannel::OnUnknownAddress);
    port->SignalDestroyed.connect(this, &TestTransportChannel::OnPortDestroyed);
  }

  // Signalled by the remote side: a connection on every port that can reach it.
  void AddRemoteCandidate(const Candidate& remote) {
    remote_.push_back(remote);
    for (Port* port : ports_) {
      if (port->GetConnection(remote.address())) continue;
      if (Connection* conn = port->CreateConnection(remote, 2)) Watch(conn);
    }
  }

  const std::vector<Connection*>& connections() const { return connections_; }
  // The first connection both readable and writable, or null.
  Connection* Ready() const {
    for (Connection* c : connections_) {
      if (c->read_state() == Connection::STATE_READABLE &&
          c->write_state() == Connection::STATE_WRITABLE)
        return c;
    }
    return nullptr;
  }

  std::function<void(Connection*)> on_state;
  std::function<void(Connection*)> on_destroyed;
  std::function<void(Connection*, const char*, size_t)> on_packet;
  int unknown_addresses = 0;

  void OnMessage(netbase::Message*) override {
    const uint32_t now = thread_->Now();
    std::vector<Connection*> conns = connections_;
    for (Connection* c : conns) {
      if (std::find(connections_.begin(), connections_.end(), c) == connections_.end()) continue;
      c->UpdateState(now);
      if (c->connected() && c->write_state() != Connection::STATE_WRITE_TIMEOUT &&
          (c->last_ping_sent() == 0 ||
           netbase::TimeDiff(now, c->last_ping_sent()) >= ping_interval_)) {
        c->Ping(now);
      }
    }
    thread_->PostDelayed(tick_, this, 1);
  }

 private:
  void Watch(Connection* conn) {
    connections_.push_back(conn);
    conn->SignalStateChange.connect(this, &TestTransportChannel::OnStateChange);
    conn->SignalDestroyed.connect(this, &TestTransportChannel::OnConnectionDestroyed);
    conn->SignalReadPacket.connect(this, &TestTransportChannel::OnReadPacket);
  }

  void OnUnknownAddress(Port* port, const netbase::SocketAddress& addr, StunMessage* msg,
                        const std::string& remote_username) {
    ++unknown_addresses;
    Candidate remote;
    for (const Candidate& c : remote_) {
      if (c.username() == remote_username) remote = c;
    }
    remote.set_address(addr);
    remote.set_username(remote_username);
    if (remote.protocol().empty() && !port->candidates().empty())
      remote.set_protocol(port->candidates()[0].protocol());
    Connection* conn = port->GetConnection(addr);
    if (!conn) conn = port->CreateConnection(remote, 0);
    if (conn) {
      if (std::find(connections_.begin(), connections_.end(), conn) == connections_.end())
        Watch(conn);
      conn->ReceivedPing();
      port->SendBindingResponse(msg, addr);
    } else {
      port->SendBindingErrorResponse(msg, addr, STUN_ERROR_SERVER_ERROR,
                                     STUN_ERROR_REASON_SERVER_ERROR);
    }
    delete msg;
  }

  void OnStateChange(Connection* conn) {
    if (on_state) on_state(conn);
  }
  void OnConnectionDestroyed(Connection* conn) {
    connections_.erase(std::remove(connections_.begin(), connections_.end(), conn),
                       connections_.end());
    if (on_destroyed) on_destroyed(conn);
  }
  void OnReadPacket(Connection* conn, const char* data, size_t size) {
    if (on_packet) on_packet(conn, data, size);
  }
  void OnPortDestroyed(Port* port) {
    ports_.erase(std::remove(ports_.begin(), ports_.end(), port), ports_.end());
  }

  netbase::Thread* thread_;
  int ping_interval_;
  int tick_;
  std::vector<Port*> ports_;
  std::vector<Candidate> remote_;
  std::vector<Connection*> connections_;
};

}  // namespace testing
}  // namespace p2p

#endif  // NET_P2P_BASE_TESTS_P2PTESTCHANNEL_H_
