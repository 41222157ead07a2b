// The peer-to-peer transport channel, the one channel that does the real
// work: it gathers local ports through allocator sessions (a new session,
// one generation further, every 20 s until it is writable), learns the
// peer's candidates from signalling and from binding requests of addresses
// it has not heard of, pairs every port of the newest session with every
// remote candidate as a connection, keeps the connections ranked, pings
// them at the pace its state asks for, and sends every packet over the best
// one.
//
// Made, called and deleted by its p2p transport on the worker thread, which
// is the thread current at construction; every slot, message and operation
// runs there, nothing is locked. It owns its allocator sessions (and
// through them their ports, which own the connections); the transport and
// the allocator are not owned.
//
// What the peer can make it hold is bounded (ChannelLimits): candidates per
// generation and in all, and connections; the excess is logged and refused.
#ifndef NET_P2P_BASE_P2PTRANSPORTCHANNEL_H_
#define NET_P2P_BASE_P2PTRANSPORTCHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/base/buffer.h"
#include "net/base/messagequeue.h"
#include "net/base/socketaddress.h"
#include "net/p2p/base/candidate.h"
#include "net/p2p/base/p2ptransport.h"
#include "net/p2p/base/transportchannelimpl.h"

namespace netbase {
class Network;
class Thread;
}  // namespace netbase

namespace p2p {

class Connection;
class Port;
class PortAllocator;
class PortAllocatorSession;
class StunMessage;

// What one channel keeps at most of what the peer gives it, signalled or
// learned from its binding requests.
struct ChannelLimits {
  // Remote candidates of one generation (our own sessions announce at
  // most 8 networks x 3 ports).
  static constexpr size_t kMaxRemoteCandidatesPerGeneration = 32;
  // Remote candidates remembered in all, of every generation.
  static constexpr size_t kMaxRemoteCandidates = 256;
  // Connections of the channel, over every port and session.
  static constexpr size_t kMaxConnections = 256;
};

// A remote candidate and the port it was learned on (null: signalled).
class RemoteCandidate : public Candidate {
 public:
  RemoteCandidate(const Candidate& c, Port* origin_port) : Candidate(c), origin_port_(origin_port) {}
  Port* origin_port() const { return origin_port_; }

 private:
  Port* origin_port_;  // Not owned.
};

class P2PTransportChannel : public TransportChannelImpl, public netbase::MessageHandler {
 public:
  enum { MSG_SORT = 1, MSG_PING = 2, MSG_REALLOCATE = 3, MSG_RELEASE_SESSIONS = 4 };

  // Between pings of a writable and of a not yet writable channel, and the
  // age at which a writable best connection is pinged before any other.
  static constexpr int kWritablePingDelayMs = 480;
  static constexpr int kUnwritablePingDelayMs = 48;
  static constexpr uint32_t kMaxBestPingAgeMs = 900;
  // A new allocator session this long after the last, until writable.
  static constexpr int kReallocateDelayMs = 20000;
  // No switch by round-trip time for this long after any switch, and then
  // only for an improvement of at least kMinRttImprovementMs.
  static constexpr uint32_t kMinSwitchIntervalMs = 10000;
  static constexpr double kMinRttImprovementMs = 25;

  // |transport| (may be null in tests: then candidates come only through
  // AddRemoteCandidate) and |allocator| (may be null: no ports) are not
  // owned and outlive the channel. Allocates nothing before Connect.
  P2PTransportChannel(const std::string& name, const std::string& session_type,
                      P2PTransport* transport, PortAllocator* allocator);
  ~P2PTransportChannel() override;

  // The best connection's Send; -1 with error 10035 while there is none.
  int SendPacket(const char* data, size_t len) override;
  // Kept and applied to every port, now and later; always 0.
  int SetOption(int opt, const char* value, int length) override;
  using TransportChannel::SetOption;
  int GetError() override { return error_; }
  P2PTransport* GetTransport() override { return transport_; }

  // Asks for signalling and starts pinging.
  void Connect() override;
  // Back to a new channel's state (the options and the last switch time
  // stay); pinging goes on, and gathering starts again when the transport
  // is connecting.
  void Reset() override;
  void OnSignalingReady() override;
  // One checked candidate element of the peer; not kept.
  void OnChannelMessage(const jabber::XmlElement* msg) override;

  // A remote candidate as OnChannelMessage reads it: connections on the
  // newest session's ports, remembered for ports to come; false when a
  // bound refused it (logged).
  bool AddRemoteCandidate(const Candidate& candidate);

  Connection* best_connection() const { return best_connection_; }
  const std::vector<Connection*>& connections() const { return connections_; }
  const std::vector<RemoteCandidate>& remote_candidates() const { return remote_candidates_; }
  // The sessions still held: the newest, and older ones while a port of
  // theirs lives.
  const std::vector<PortAllocatorSession*>& allocator_sessions() const {
    return allocator_sessions_;
  }
  // Sessions made since the channel was made or reset (the next one's
  // generation).
  uint32_t generations() const { return generations_; }
  const std::vector<Port*>& ports() const { return ports_; }

  // Orders the connections, switches the best one, prunes, and works out
  // the readable and writable state; normally run from a slot or MSG_SORT.
  void SortConnections();

  void OnMessage(netbase::Message* pmsg) override;

  // At the end of every sort.
  sigs::signal1<P2PTransportChannel*> SignalConnectionsSorted;

 private:
  void RequestSignaling();
  void AddAllocatorSession(PortAllocatorSession* session);
  bool CreateConnections(const Candidate& candidate, Port* origin_port, bool readable);
  bool CreateConnection(Port* port, const Candidate& candidate, Port* origin_port,
                        bool readable);
  void RememberRemoteCandidate(const Candidate& candidate, Port* origin_port);
  // Empty when |candidate| may be added, else why not (for the log).
  std::string CheckRemoteBounds(const Candidate& candidate) const;

  // Ranking, switching and pinging.
  void SwitchBestConnectionTo(Connection* conn);
  void UpdateChannelState();
  void UpdateConnectionStates();
  void ScheduleSort();
  void EnterWritable();
  void EnterNotWritable();
  void EnterAllTimedOut();
  Connection* BestConnectionOnNetwork(netbase::Network* network);
  // The writable connection on |network| of the newest generation (its
  // port's, then its remote candidate's), the first such in list order.
  Connection* NewestWritableOnNetwork(netbase::Network* network) const;
  void OnPing();
  bool IsPingable(Connection* conn);
  Connection* PickConnectionToPing();
  void DumpConnections();
  void OnSort();
  uint32_t Now();

  // Slots of sessions, ports and connections.
  void OnPortReady(PortAllocatorSession* session, Port* port);
  void OnCandidatesReady(PortAllocatorSession* session, const std::vector<Candidate>& candidates);
  void OnUnknownAddress(Port* port, const netbase::SocketAddress& addr, StunMessage* request,
                        const std::string& remote_username);
  void OnPortDestroyed(Port* port);
  // Deletes every session but the newest that has no ready port left and
  // gathers no more, or gathers on a writable channel.
  void ReleaseSpentSessions();
  void OnReadPacket(Connection* conn, const char* data, size_t len);
  void OnConnectionStateChange(Connection* conn);
  void OnConnectionDestroyed(Connection* conn);

  P2PTransport* transport_;    // Not owned.
  PortAllocator* allocator_;   // Not owned.
  netbase::Thread* worker_thread_;
  bool waiting_for_signaling_;
  int error_;
  std::vector<PortAllocatorSession*> allocator_sessions_;  // Owned; oldest first.
  std::vector<Port*> ports_;                               // The newest session's; not owned.
  std::vector<Connection*> connections_;                   // Not owned (their ports').
  Connection* best_connection_;
  std::vector<RemoteCandidate> remote_candidates_;
  bool pinging_started_;
  bool sort_pending_;
  bool was_writable_;
  bool was_timed_out_;
  std::map<int, netbase::Buffer> options_;
  // Tick of the last switch of the best connection; 0 means never (a switch
  // at tick 0 is kept as 1).
  uint32_t last_switch_time_;
  uint32_t generations_;
  std::map<uint32_t, int> ready_ports_;  // Ready ports alive, by generation.
};

// The channel factory of p2p transports: a P2PTransportChannel per channel.
P2PChannelFactory P2PTransportChannelFactory();

}  // namespace p2p

#endif  // NET_P2P_BASE_P2PTRANSPORTCHANNEL_H_
