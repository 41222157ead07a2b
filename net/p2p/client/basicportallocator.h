// The basic port allocator: its sessions get one or more port configurations
// (STUN server, relay credentials, relay servers), list the host's networks
// and run one allocation sequence per network and configuration. A sequence
// makes the UDP and STUN ports at once, the relay ports a second later, the
// TCP port a second after that, and enables the protocols whose candidates
// the session may announce as it goes. The allocator remembers, across its
// sessions, the earliest phase whose local candidate gave a writable
// connection, so that later sequences run that phase without delay.
//
// Threads: a session and its sequences live on the session's network thread
// (the thread that calls GetInitialPorts); only a configuration service may
// report from another thread, and its values then travel to the network
// thread inside a message. The allocator's learnt phase is written only from
// its sessions' network threads.
//
// Ownership: the allocator owns its configuration factory; a session owns its
// ports, configurations, sequences and configuration service; the network
// manager is the allocator owner's.
#ifndef NET_P2P_CLIENT_BASICPORTALLOCATOR_H_
#define NET_P2P_CLIENT_BASICPORTALLOCATOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/base/messagequeue.h"
#include "net/base/network.h"
#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"
#include "net/base/thread.h"
#include "net/p2p/base/port.h"
#include "net/p2p/base/portallocator.h"
#include "net/p2p/base/turnport.h"

namespace p2p {

class AllocationSequence;
class BasicPortAllocatorSession;
class PortConfiguration;

// A source of relay and STUN servers (for the call library: the service's
// relay discovery). Owned by the session that started it, which releases it
// on its network thread once it has reported; one that reports from a thread
// of its own joins that thread in its destructor.
class AllocatorConfigService {
 public:
  virtual ~AllocatorConfigService() {}
  // Makes the service report once through SignalConfigReady, possibly before
  // Start returns, possibly on another thread.
  virtual void Start() = 0;

  // (relay token, relay host names, STUN servers)
  sigs::signal3<const std::string&, const std::vector<std::string>&,
                const std::vector<netbase::SocketAddress>&>
      SignalConfigReady;
};

class AllocatorConfigFactory {
 public:
  virtual ~AllocatorConfigFactory() {}
  // A new service, owned by the caller.
  virtual AllocatorConfigService* CreateService() = 0;
};

class BasicPortAllocator : public PortAllocator {
 public:
  // |network_manager| is not owned and outlives the allocator; |factory|
  // (may be null) is owned.
  BasicPortAllocator(netbase::NetworkManager* network_manager, AllocatorConfigFactory* factory);
  // |stun_address| and |relay_address| (either may be null) are not owned
  // and outlive the allocator.
  BasicPortAllocator(netbase::NetworkManager* network_manager, AllocatorConfigFactory* factory,
                     netbase::SocketAddress* stun_address,
                     netbase::SocketAddress* relay_address);
  ~BasicPortAllocator() override;

  PortAllocatorSession* CreateSession(const std::string& name,
                                      const std::string& session_type) override;

  netbase::NetworkManager* network_manager() const { return network_manager_; }
  AllocatorConfigFactory* config_factory() const { return config_factory_.get(); }
  const netbase::SocketAddress* stun_address() const { return stun_address_; }
  const netbase::SocketAddress* relay_address() const { return relay_address_; }

  // The phase every new sequence starts in: the learnt one, else 1 behind an
  // HTTP proxy (whose ports tunnel TCP), else -1.
  int InitialPhase() const;
  // Keeps the smaller of |phase| and what was learnt before.
  void RecordConnectedPhase(int phase);
  int best_phase() const { return best_phase_; }

 private:
  netbase::NetworkManager* network_manager_;  // Not owned.
  netbase::SocketAddress* stun_address_;      // Not owned; may be null.
  netbase::SocketAddress* relay_address_;     // Not owned; may be null.
  int best_phase_;
  std::unique_ptr<AllocatorConfigFactory> config_factory_;
};

class BasicPortAllocatorSession : public PortAllocatorSession, public netbase::MessageHandler {
 public:
  // Bounds on what a configuration service reports (it relays what the
  // service's server sent): the rest is logged and dropped.
  static constexpr size_t kMaxReportedHosts = 16;
  static constexpr size_t kMaxRelayTokenLength = 1024;
  // A service that has not reported by then is released, and the session
  // goes on without its values.
  static constexpr int kConfigTimeoutMs = 10000;
  // Between allocation passes while configurations remain.
  static constexpr int kAllocatePeriodMs = 250;

  enum {
    MSG_GET_CONFIG = 1,
    MSG_CONFIG_READY = 2,  // [PortConfiguration, may be null]
    MSG_ALLOCATE = 3,
    MSG_ALLOCATION_PHASE = 4,  // The sequences' own.
    MSG_SHAKE = 5,
    MSG_CONFIG_RECEIVED = 6,  // [the reported values, when reported on another thread]
    MSG_CONFIG_TIMEOUT = 7,
  };

  // For subclasses: no STUN or relay address of the allocator.
  BasicPortAllocatorSession(BasicPortAllocator* allocator, const std::string& name,
                            const std::string& session_type);
  BasicPortAllocatorSession(BasicPortAllocator* allocator, const std::string& name,
                            const std::string& session_type,
                            const netbase::SocketAddress* stun_address,
                            const netbase::SocketAddress* relay_address);
  // On the network thread.
  ~BasicPortAllocatorSession() override;

  BasicPortAllocator* allocator() const { return allocator_; }
  const std::string& name() const { return name_; }
  const std::string& session_type() const { return session_type_; }
  netbase::Thread* network_thread() const { return network_thread_; }

  void GetInitialPorts() override;
  void StartGetAllPorts() override;
  void StopGetAllPorts() override;
  bool IsGettingAllPorts() override { return running_; }

  // For the sequences: registers |port| (owned from now on), made by
  // |sequence| (not owned), and prepares its address when asked.
  void AddAllocatedPort(Port* port, AllocationSequence* sequence, float preference,
                        bool prepare_address);
  // Announces the candidates of |sequence|'s ready ports that use |proto|.
  void OnProtocolEnabled(AllocationSequence* sequence, ProtocolType proto);
  // Hands |config| (owned; may be null) to the network thread; it is kept
  // for the session's life.
  void PostConfiguration(PortConfiguration* config);
  // The same on the network thread, at once: for a subclass that builds
  // its configuration in a message of its own there (no second message).
  void TakeConfiguration(PortConfiguration* config);

  // What a configuration service reported (or a subclass put there).
  const std::vector<std::string>& relay_hosts() const { return relay_hosts_; }
  const std::vector<netbase::SocketAddress>& stun_hosts() const { return stun_hosts_; }
  const std::string& relay_token() const { return relay_token_; }

  // 45000 to 90000 ms, uniformly.
  static int RandomShakeDelay();
  // Replaces RandomShakeDelay for this session (for tests).
  void set_shake_delay(int (*delay)()) { shake_delay_ = delay; }

  // Raised on the network thread each time the session takes a
  // configuration, so that a test or a benchmark waits for it rather than
  // asks the network thread again and again.
  sigs::signal1<BasicPortAllocatorSession*> SignalConfigurationTaken;

  // For tests.
  size_t port_count() const { return ports_.size(); }
  size_t sequence_count() const { return sequences_.size(); }
  size_t config_count() const { return configs_.size(); }
  const std::vector<AllocationSequence*>& sequences() const { return sequences_; }
  std::vector<Port*> ports() const;

  void OnMessage(netbase::Message* msg) override;

 protected:
  // Builds the configurations from the allocator's addresses (or, in
  // subclasses, from what the service reported) and posts them.
  virtual void GetPortConfigurations();

  std::vector<std::string> relay_hosts_;
  std::vector<netbase::SocketAddress> stun_hosts_;
  std::string relay_token_;

 private:
  struct PortRecord {
    Port* port;                    // Owned.
    AllocationSequence* sequence;  // Not owned.
    bool ready;
  };
  struct ReportedConfig;

  void RequestConfiguration();
  void OnConfigReceived(const std::string& token, const std::vector<std::string>& relay_hosts,
                        const std::vector<netbase::SocketAddress>& stun_hosts);
  // Stores a report (bounded) and builds the configurations; network thread.
  void TakeReport(const std::string& token, const std::vector<std::string>& relay_hosts,
                  const std::vector<netbase::SocketAddress>& stun_hosts);
  void ReleaseConfigService();
  void OnConfigurationReady(PortConfiguration* config);
  void AllocatePorts();
  void OnAllocate();
  void OnShake();
  void OnAddressReady(Port* port);
  void OnPortDestroyed(Port* port);
  void OnConnectionCreated(Port* port, Connection* conn);
  void OnConnectionStateChange(Connection* conn);
  std::vector<PortRecord>::iterator FindRecord(Port* port);

  BasicPortAllocator* allocator_;  // Not owned; outlives the session.
  std::string name_;
  std::string session_type_;
  netbase::Thread* network_thread_;
  bool config_requested_;
  bool allocation_started_;
  bool running_;
  std::vector<PortConfiguration*> configs_;     // Owned.
  std::vector<AllocationSequence*> sequences_;  // Owned.
  const netbase::SocketAddress* stun_address_;  // Not owned; may be null.
  const netbase::SocketAddress* relay_address_;  // Not owned; may be null.
  size_t allocated_config_count_;
  std::vector<PortRecord> ports_;
  // The one service this session starts; released once it has reported.
  std::unique_ptr<AllocatorConfigService> config_service_;
  bool config_service_started_;
  int (*shake_delay_)();
};

// A relay server's addresses and what its relay port adds to the base
// preference.
struct RelayServerEntry {
  std::vector<ProtocolAddress> ports;
  float pref_modifier;
};

// What the ports of one configuration need from outside. Immutable once
// posted; the relay password is never logged.
class PortConfiguration : public netbase::MessageData {
 public:
  // An address of 0 means no STUN server.
  PortConfiguration(const netbase::SocketAddress& stun_address, const std::string& username,
                    const std::string& password, const std::string& magic_cookie);

  void AddRelayServer(const std::vector<ProtocolAddress>& ports, float pref_modifier);

  netbase::SocketAddress stun_address;
  std::string username;
  std::string password;
  std::string magic_cookie;
  std::vector<RelayServerEntry> relays;
};

// Makes the ports of one session on one network for one configuration, in
// four phases one second apart (earlier when the allocator learnt a later
// start). Lives on the session's network thread; owned by the session.
class AllocationSequence : public netbase::MessageHandler {
 public:
  enum Phase { PHASE_UDP = 0, PHASE_RELAY = 1, PHASE_TCP = 2, PHASE_SSLTCP = 3, kNumPhases = 4 };
  // Its one message, posted to itself on the session's network thread.
  enum { MSG_ALLOCATION_PHASE = BasicPortAllocatorSession::MSG_ALLOCATION_PHASE };
  static constexpr int kStepDelayMs = 1000;

  // Runs step 0 before it returns. |network| is not owned; |config| (may be
  // null) is the session's.
  AllocationSequence(BasicPortAllocatorSession* session, netbase::Network* network,
                     PortConfiguration* config);
  ~AllocationSequence() override;

  bool Matches(netbase::Network* network, PortConfiguration* config) const;
  void Start();
  void Stop();
  bool ProtocolEnabled(ProtocolType proto) const;
  void EnableProtocol(ProtocolType proto);

  netbase::Network* network() const { return network_; }
  PortConfiguration* config() const { return config_; }
  int step() const { return step_; }
  bool running() const { return running_; }
  int phase_step(int phase) const { return phase_steps_[phase]; }

  void OnMessage(netbase::Message* msg) override;

 private:
  void CreateUDPPorts();
  void CreateStunPorts();
  void CreateRelayPorts();
  void CreateTCPPorts();
  netbase::SocketAddress LocalAddress() const;

  BasicPortAllocatorSession* session_;  // The owner.
  netbase::Network* network_;           // Not owned.
  uint32_t ip_;
  PortConfiguration* config_;  // The session's.
  bool running_;
  int step_;
  int phase_steps_[kNumPhases];
  std::vector<ProtocolType> protocols_;
};

// The phase whose work made |candidate| (a local candidate).
int LocalCandidateToPhase(const Candidate& candidate);

// "Udp", "Relay", "Tcp", "SslTcp".
const char* PhaseName(int phase);

}  // namespace p2p

#endif  // NET_P2P_CLIENT_BASICPORTALLOCATOR_H_
