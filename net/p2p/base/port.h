// Ports and connections: the unit in which local candidates are gathered and
// connectivity is checked. A Port is one local transport address of one
// protocol on one network adapter; it checks every STUN message that arrives
// against its username fragment, answers the remote side's binding requests,
// reports requests from addresses it has no connection for, and destroys
// itself once started, past its start-up period and without connections.
// A Connection pairs one local candidate with one remote candidate: it pings,
// learns writability from the answers and readability from the remote pings,
// keeps a smoothed round-trip time and delivers application packets.
//
// Everything lives on the port's network thread; timers are delayed messages
// to it; no locks. The port owns its connections.
//
// Our checks and our answers carry MESSAGE-INTEGRITY keyed by the password
// of the candidate that is checked (RFC 5389's short-term credential); a
// check or answer that carries it is verified and ignored when wrong, one
// without it is taken as it is, so peers that sign nothing still connect.
#ifndef NET_P2P_BASE_PORT_H_
#define NET_P2P_BASE_PORT_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/base/asyncpacketsocket.h"
#include "net/base/messagequeue.h"
#include "net/base/network.h"
#include "net/base/proxyinfo.h"
#include "net/base/sigslot.h"
#include "net/base/socket.h"
#include "net/base/socketaddress.h"
#include "net/base/socketfactory.h"
#include "net/base/thread.h"
#include "net/p2p/base/candidate.h"
#include "net/p2p/base/stun.h"
#include "net/p2p/base/stunrequest.h"

namespace p2p {

class Connection;

enum ProtocolType {
  PROTO_UDP = 0,     // "udp"
  PROTO_TCP = 1,     // "tcp"
  PROTO_SSLTCP = 2,  // "ssltcp": TCP behind a fixed TLS-looking opening.
  PROTO_LAST = PROTO_SSLTCP,
};

// "udp", "tcp", "ssltcp"; null for another code.
const char* ProtoToString(ProtocolType proto);
// True, and the code, when |value| is one of the three names exactly.
bool StringToProto(const char* value, ProtocolType* proto);

// Remote text for a log line: printable ASCII kept, everything else as \xNN,
// cut after |limit| characters (marked with "...").
std::string EscapeForLog(const std::string& text, size_t limit = 64);

class Port : public netbase::MessageHandler, public sigs::has_slots<> {
 public:
  enum LifetimeState { LT_PRESTART = 0, LT_PRETIMEOUT = 1, LT_POSTTIMEOUT = 2 };
  // A started port without connections destroys itself after this.
  static constexpr int kPortTimeoutMs = 30000;
  // Candidates a port keeps at most; later addresses are logged and dropped.
  static constexpr size_t kMaxCandidates = 8;
  // Error replies to one source IP in one second; the rest are dropped, so
  // that a sender with a forged source cannot aim the port's replies (three
  // times the size of a bare request) at someone else.
  static constexpr size_t kMaxErrorRepliesPerSecond = 10;
  // Sources whose replies are counted at once; past it, error replies to
  // new sources wait until a second has passed for one of them.
  static constexpr size_t kMaxErrorReplySources = 64;

  // |factory| (not owned) may be null: the thread's socket server is used.
  // |network| is not owned and outlives the port.
  Port(netbase::Thread* thread, const std::string& type, netbase::SocketFactory* factory,
       netbase::Network* network);
  // Deletes the connections still there, telling their owners first
  // through each connection's SignalDestroyed.
  ~Port() override;

  netbase::Thread* thread() const { return thread_; }
  netbase::SocketFactory* socket_factory() const { return factory_; }
  const std::string& type() const { return type_; }
  netbase::Network* network() const { return network_; }
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t generation) { generation_ = generation; }
  const std::string& name() const { return name_; }
  void set_name(const std::string& name) { name_ = name; }
  const std::string& username_fragment() const { return username_frag_; }
  void set_username_fragment(const std::string& frag) { username_frag_ = frag; }
  const std::string& password() const { return password_; }
  void set_password(const std::string& password) { password_ = password; }
  float preference() const { return preference_; }
  void set_preference(float preference) { preference_ = preference; }
  const std::vector<Candidate>& candidates() const { return candidates_; }
  LifetimeState lifetime() const { return lifetime_; }

  // "Port[" + name + ":" + type + ":" + the network's text + "]".
  std::string ToString() const;

  // The process-wide proxy of outgoing TCP streams.
  static void set_proxy(const std::string& agent, const netbase::ProxyInfo& proxy);
  static std::string agent();
  static netbase::ProxyInfo proxy();

  // Starts obtaining the port's addresses; each one arrives through AddAddress.
  virtual void PrepareAddress() = 0;
  // A new connection to |remote|, registered with AddConnection, or null
  // when this port cannot reach it. |origin|: 0 learned on this port, 1 on
  // another port, 2 from signalling.
  virtual Connection* CreateConnection(const Candidate& remote, int origin) = 0;
  // One packet; the bytes sent or negative. |payload| is false for the STUN
  // messages of ports and connections.
  virtual int SendTo(const void* data, size_t size, const netbase::SocketAddress& addr,
                     bool payload) = 0;
  virtual int SetOption(netbase::Socket::Option opt, void* value, int length) = 0;
  int SetOption(netbase::Socket::Option opt, int value) { return SetOption(opt, &value, 4); }
  virtual int GetError() = 0;
  virtual int EstimateMTU(uint16_t* mtu) = 0;

  // The connection for |addr|, or null.
  Connection* GetConnection(const netbase::SocketAddress& addr);
  size_t connection_count() const { return connections_.size(); }
  // The connections by remote address.
  const std::map<netbase::SocketAddress, Connection*>& connections() const {
    return connections_;
  }

  // Checks |data| as STUN for this port. False: not STUN. True with *out set:
  // a message to act on (caller owns it); true without: handled here
  // (logged, answered or dropped).
  bool GetStunMessage(const char* data, size_t size, const netbase::SocketAddress& addr,
                      StunMessage** out, std::string* remote_username);
  void SendBindingResponse(StunMessage* request, const netbase::SocketAddress& addr);
  // Dropped, with one log line a second, past kMaxErrorRepliesPerSecond to
  // the IP of |addr|.
  void SendBindingErrorResponse(StunMessage* request, const netbase::SocketAddress& addr,
                                int error_code, const std::string& reason);

  // Begins the start-up period.
  void Start();

  void OnMessage(netbase::Message* pmsg) override;

  sigs::signal1<Port*> SignalAddressReady;
  sigs::signal1<Port*> SignalAddressError;
  sigs::signal2<Port*, Connection*> SignalConnectionCreated;
  // (port, source, request, remote username): the receiver owns the request.
  sigs::signal4<Port*, const netbase::SocketAddress&, StunMessage*, const std::string&>
      SignalUnknownAddress;
  sigs::signal1<Port*> SignalDestroyed;

 protected:
  enum { MSG_CHECKTIMEOUT = 1 };

  void AddAddress(const netbase::SocketAddress& address, const std::string& protocol,
                  bool final);
  void AddConnection(Connection* conn);
  // A packet from an address without a connection.
  void OnReadPacket(const char* data, size_t size, const netbase::SocketAddress& addr);
  // A new packet socket of |proto| from the factory, wrapped as the protocol
  // and the process-wide proxy want; the caller owns it.
  netbase::AsyncPacketSocket* CreatePacketSocket(ProtocolType proto);

 private:
  void OnConnectionDestroyed(Connection* conn);
  void CheckTimeout();
  void Destroy();
  // Sends a binding response or error response built from |request|.
  void SendResponse(StunMessage* response, StunMessage* request,
                    const netbase::SocketAddress& addr);
  // Whether one more error reply may go to |addr| now; counts it.
  bool TakeErrorReply(const netbase::SocketAddress& addr);

  netbase::Thread* thread_;
  netbase::SocketFactory* factory_;  // Not owned.
  std::string type_;
  netbase::Network* network_;  // Not owned.
  uint32_t generation_;
  std::string name_;
  std::string username_frag_;
  std::string password_;
  float preference_;
  std::vector<Candidate> candidates_;
  typedef std::map<netbase::SocketAddress, Connection*> AddressMap;
  AddressMap connections_;  // Owned.
  LifetimeState lifetime_;
  // The error replies of the current second, per source IP.
  struct ErrorReplies {
    uint32_t start;  // When the second began.
    size_t sent;
    bool logged;     // The drop line of this second was written.
  };
  std::map<uint32_t, ErrorReplies> error_replies_;
  uint32_t table_full_logged_;  // When the table-full line was last written.
};

// One pairing of a local and a remote candidate.
class Connection : public netbase::MessageHandler, public sigs::has_slots<> {
 public:
  enum ReadState {
    STATE_READABLE = 0,      // A valid ping arrived within the read time-out.
    STATE_READ_TIMEOUT = 1,  // No valid ping yet, or none for 30000 ms.
  };
  enum WriteState {
    STATE_WRITABLE = 0,        // Pings are answered.
    STATE_WRITE_CHECKING = 1,  // Not answered yet, or answers stopped recently.
    STATE_WRITE_TIMEOUT = 2,   // Given up, or pruned.
  };

  static constexpr uint32_t kReadTimeoutMs = 30000;
  static constexpr size_t kFailurePings = 5;
  static constexpr uint32_t kDefaultRtt = 3000;
  static constexpr uint32_t kMinRtt = 100;
  static constexpr uint32_t kMaxRtt = 3000;
  static constexpr uint32_t kDefaultWritableTimeoutMs = 8000;
  static constexpr uint32_t kTroubleMs = 10000;
  static constexpr uint32_t kWriteTimeoutMs = 15000;
  static constexpr int kPingLifetimeMs = 5000;

  // |port| is not owned; it owns the connection once it is added.
  Connection(Port* port, size_t index, const Candidate& remote);
  ~Connection() override;

  Port* port() const { return port_; }
  virtual const Candidate& local_candidate() const;
  const Candidate& remote_candidate() const { return remote_candidate_; }
  ReadState read_state() const { return read_state_; }
  WriteState write_state() const { return write_state_; }
  bool connected() const { return connected_; }
  void set_connected(bool value);
  bool pruned() const { return pruned_; }
  uint32_t rtt() const { return rtt_; }
  uint32_t last_ping_sent() const { return last_ping_sent_; }
  uint32_t last_ping_received() const { return last_ping_received_; }
  size_t unanswered_pings() const { return pings_since_last_response_.size(); }
  uint32_t writable_timeout() const { return writable_timeout_; }
  bool reported() const { return reported_; }
  void set_reported(bool reported) { reported_ = reported; }

  uint32_t recv_total_bytes() const { return recv_total_bytes_; }
  uint32_t recv_bytes_second();
  uint32_t sent_total_bytes() const { return sent_total_bytes_; }
  uint32_t sent_bytes_second();

  std::string ToString() const;

  // Application data; the bytes sent or negative (GetError says why).
  virtual int Send(const void* data, size_t size) = 0;
  virtual int GetError() = 0;

  // Every packet from the remote address.
  void OnReadPacket(const char* data, size_t size);
  void Ping(uint32_t now);
  void ReceivedPing();
  void UpdateState(uint32_t now);
  void Prune();
  void Destroy();

  void OnMessage(netbase::Message* pmsg) override;

  sigs::signal1<Connection*> SignalStateChange;
  sigs::signal1<Connection*> SignalDestroyed;
  sigs::signal3<Connection*, const char*, size_t> SignalReadPacket;

 protected:
  enum { MSG_DELETE = 1 };
  friend class ConnectionRequest;

  void set_read_state(ReadState state);
  void set_write_state(WriteState state);
  void OnSendStunPacket(const void* data, size_t size, StunRequest* req);
  void OnConnectionRequestResponse(StunMessage* response, uint32_t rtt);
  void OnConnectionRequestErrorResponse(StunMessage* response, uint32_t rtt);
  // Revives a timed-out connection on a sign of life from the remote side.
  void RestartIfTimedOut(const char* why);
  uint32_t Now() const;

  Port* port_;
  size_t local_candidate_index_;
  Candidate remote_candidate_;
  ReadState read_state_;
  WriteState write_state_;
  bool connected_;
  bool pruned_;
  StunRequestManager requests_;
  uint32_t rtt_;
  uint32_t rtt_samples_;
  uint32_t last_ping_sent_;
  uint32_t last_ping_received_;
  std::deque<uint32_t> pings_since_last_response_;
  uint32_t recv_total_bytes_;
  uint32_t recv_bytes_second_;
  uint32_t recv_rate_time_;
  uint32_t recv_rate_total_;
  uint32_t sent_total_bytes_;
  uint32_t sent_bytes_second_;
  uint32_t sent_rate_time_;
  uint32_t sent_rate_total_;
  uint32_t writable_timeout_;
  std::string local_description_;
  std::string remote_description_;
  bool reported_;
};

// A connection whose application data goes out through its port.
class ProxyConnection : public Connection {
 public:
  ProxyConnection(Port* port, size_t index, const Candidate& remote);

  int Send(const void* data, size_t size) override;
  int GetError() override { return error_; }

 private:
  int error_;
};

// One ping of a connection: a binding request sent once, alive 5000 ms.
class ConnectionRequest : public StunRequest {
 public:
  explicit ConnectionRequest(Connection* connection);

 protected:
  void Prepare(StunMessage* request) override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  void OnTimeout() override {}
  int GetNextDelay() override;

 private:
  Connection* connection_;  // Not owned; owns this request's manager.
};

// Helpers of the byte-rate windows, public for their tests: the rate of
// |total| - |*rate_total| bytes since |*rate_time|, moving the window.
uint32_t ComputeByteRate(uint32_t now, uint32_t total, uint32_t* rate, uint32_t* rate_time,
                         uint32_t* rate_total);

}  // namespace p2p

// A log line prefixed with "Jingle:" + the object's ToString() + ": ".
#define LOG_J(sev, obj) LOG(sev) << "Jingle:" << (obj)->ToString() << ": "

#endif  // NET_P2P_BASE_PORT_H_
