#include "net/p2p/client/basicportallocator.h"

#include <algorithm>

#include "net/base/helpers.h"
#include "net/base/logging.h"
#include "net/p2p/base/stunport.h"
#include "net/p2p/base/tcpport.h"
#include "net/p2p/base/udpport.h"

namespace p2p {

namespace {

const char* const kPhaseNames[] = {"Udp", "Relay", "Tcp", "SslTcp"};

const float kUdpPreference = 1.0f;
const float kStunPreference = 0.9f;
const float kTcpPreference = 0.8f;
const float kRelayPreference = 0.5f;

}  // namespace

const char* PhaseName(int phase) {
  return phase >= 0 && phase < AllocationSequence::kNumPhases ? kPhaseNames[phase] : "?";
}

// BasicPortAllocator -----------------------------------------------------------

BasicPortAllocator::BasicPortAllocator(netbase::NetworkManager* network_manager,
                                       AllocatorConfigFactory* factory)
    : BasicPortAllocator(network_manager, factory, nullptr, nullptr) {}

BasicPortAllocator::BasicPortAllocator(netbase::NetworkManager* network_manager,
                                       AllocatorConfigFactory* factory,
                                       netbase::SocketAddress* stun_address,
                                       netbase::SocketAddress* relay_address)
    : network_manager_(network_manager),
      stun_address_(stun_address),
      relay_address_(relay_address),
      best_phase_(-1),
      config_factory_(factory) {}

BasicPortAllocator::~BasicPortAllocator() {}

PortAllocatorSession* BasicPortAllocator::CreateSession(const std::string& name,
                                                        const std::string& session_type) {
  return new BasicPortAllocatorSession(this, name, session_type, stun_address_, relay_address_);
}

int BasicPortAllocator::InitialPhase() const {
  if (best_phase_ != -1) return best_phase_;
  if (netbase::IsHttpProxy(proxy().type)) return AllocationSequence::PHASE_RELAY;
  return -1;
}

void BasicPortAllocator::RecordConnectedPhase(int phase) {
  if (best_phase_ == -1 || phase < best_phase_) best_phase_ = phase;
}

// BasicPortAllocatorSession ----------------------------------------------------

// A report made on another thread, on its way to the network thread.
struct BasicPortAllocatorSession::ReportedConfig : public netbase::MessageData {
  std::string token;
  std::vector<std::string> relay_hosts;
  std::vector<netbase::SocketAddress> stun_hosts;
};

BasicPortAllocatorSession::BasicPortAllocatorSession(BasicPortAllocator* allocator,
                                                     const std::string& name,
                                                     const std::string& session_type)
    : BasicPortAllocatorSession(allocator, name, session_type, nullptr, nullptr) {}

BasicPortAllocatorSession::BasicPortAllocatorSession(
    BasicPortAllocator* allocator, const std::string& name, const std::string& session_type,
    const netbase::SocketAddress* stun_address, const netbase::SocketAddress* relay_address)
    : PortAllocatorSession(allocator->flags()),
      allocator_(allocator),
      name_(name),
      session_type_(session_type),
      network_thread_(nullptr),
      config_requested_(false),
      allocation_started_(false),
      running_(false),
      stun_address_(stun_address),
      relay_address_(relay_address),
      allocated_config_count_(0),
      config_service_started_(false),
      shake_delay_(&BasicPortAllocatorSession::RandomShakeDelay) {}

BasicPortAllocatorSession::~BasicPortAllocatorSession() {
  // A configuration service may be reporting on its own thread: no slot of
  // ours runs once this returns.
  disconnect_all();
  if (network_thread_) network_thread_->Clear(this);
  // The service may report from its own thread: it stops talking to us
  // before our members go.
  config_service_.reset();
  for (PortRecord& record : ports_) delete record.port;
  ports_.clear();
  for (PortConfiguration* config : configs_) delete config;
  for (AllocationSequence* sequence : sequences_) delete sequence;
}

std::vector<Port*> BasicPortAllocatorSession::ports() const {
  std::vector<Port*> out;
  for (const PortRecord& record : ports_) out.push_back(record.port);
  return out;
}

int BasicPortAllocatorSession::RandomShakeDelay() {
  return 45000 + static_cast<int>(CreateRandomId() % 45001);
}

void BasicPortAllocatorSession::GetInitialPorts() {
  network_thread_ = netbase::Thread::Current();
  network_thread_->Post(this, MSG_GET_CONFIG);
  if (flags() & ALLOCATOR_ENABLE_SHAKER) network_thread_->PostDelayed(shake_delay_(), this, MSG_SHAKE);
}

void BasicPortAllocatorSession::StartGetAllPorts() {
  ASSERT(netbase::Thread::Current() == network_thread_);
  running_ = true;
  if (allocation_started_) network_thread_->PostDelayed(kAllocatePeriodMs, this, MSG_ALLOCATE);
  for (AllocationSequence* sequence : sequences_) sequence->Start();
  for (PortRecord& record : ports_) record.port->Start();
}

void BasicPortAllocatorSession::StopGetAllPorts() {
  ASSERT(netbase::Thread::Current() == network_thread_);
  running_ = false;
  network_thread_->Clear(this, MSG_ALLOCATE);
  for (AllocationSequence* sequence : sequences_) sequence->Stop();
}

void BasicPortAllocatorSession::OnMessage(netbase::Message* msg) {
  ASSERT(netbase::Thread::Current() == network_thread_);
  switch (msg->message_id) {
    case MSG_GET_CONFIG:
      RequestConfiguration();
      break;
    case MSG_CONFIG_READY:
      // The configuration is the session's from here on; the queue must
      // not delete it with the message.
      OnConfigurationReady(static_cast<PortConfiguration*>(msg->pdata));
      msg->pdata = nullptr;
      break;
    case MSG_ALLOCATE:
      OnAllocate();
      break;
    case MSG_SHAKE:
      OnShake();
      break;
    case MSG_CONFIG_RECEIVED: {
      ReportedConfig* report = static_cast<ReportedConfig*>(msg->pdata);
      msg->pdata = nullptr;
      if (report) {
        TakeReport(report->token, report->relay_hosts, report->stun_hosts);
        delete report;
      } else {
        GetPortConfigurations();
      }
      break;
    }
    case MSG_CONFIG_TIMEOUT:
      if (config_service_) {
        LOG(LS_WARNING) << "The configuration service did not report within "
                        << kConfigTimeoutMs << " ms; allocating without it";
        ReleaseConfigService();
        GetPortConfigurations();
      }
      break;
    default:
      ASSERT(false);
  }
}

void BasicPortAllocatorSession::RequestConfiguration() {
  AllocatorConfigFactory* factory = allocator_->config_factory();
  if (!factory) {
    GetPortConfigurations();
    return;
  }
  // One service per session, however often the request comes.
  if (config_service_started_) return;
  config_service_started_ = true;
  config_service_.reset(factory->CreateService());
  if (!config_service_) {
    GetPortConfigurations();
    return;
  }
  config_service_->SignalConfigReady.connect(this, &BasicPortAllocatorSession::OnConfigReceived);
  network_thread_->PostDelayed(kConfigTimeoutMs, this, MSG_CONFIG_TIMEOUT);
  config_service_->Start();
}

void BasicPortAllocatorSession::OnConfigReceived(
    const std::string& token, const std::vector<std::string>& relay_hosts,
    const std::vector<netbase::SocketAddress>& stun_hosts) {
  if (netbase::Thread::Current() == network_thread_) {
    TakeReport(token, relay_hosts, stun_hosts);
    return;
  }
  // Not our thread: the values travel inside the message, so nothing of
  // the session is written here.
  ReportedConfig* report = new ReportedConfig;
  report->token = token;
  report->relay_hosts = relay_hosts;
  report->stun_hosts = stun_hosts;
  network_thread_->Post(this, MSG_CONFIG_RECEIVED, report);
}

void BasicPortAllocatorSession::TakeReport(const std::string& token,
                                           const std::vector<std::string>& relay_hosts,
                                           const std::vector<netbase::SocketAddress>& stun_hosts) {
  if (!config_service_) {
    // Released already (it timed out, or reported twice).
    LOG(LS_INFO) << "Configuration report after the service was released; ignored";
    return;
  }
  network_thread_->Clear(this, MSG_CONFIG_TIMEOUT);
  if (token.size() > kMaxRelayTokenLength) {
    LOG(LS_WARNING) << "Relay token of " << token.size() << " characters refused";
    relay_token_.clear();
  } else {
    relay_token_ = token;
  }
  relay_hosts_.assign(relay_hosts.begin(),
                      relay_hosts.begin() + std::min(relay_hosts.size(), kMaxReportedHosts));
  stun_hosts_.assign(stun_hosts.begin(),
                     stun_hosts.begin() + std::min(stun_hosts.size(), kMaxReportedHosts));
  if (relay_hosts.size() > kMaxReportedHosts || stun_hosts.size() > kMaxReportedHosts) {
    LOG(LS_WARNING) << "Configuration of " << relay_hosts.size() << " relay hosts and "
                    << stun_hosts.size() << " STUN servers; kept the first "
                    << kMaxReportedHosts << " of each";
  }
  // We may be inside the service's own signal: it goes once that is over.
  network_thread_->Dispose(config_service_.release());
  GetPortConfigurations();
}

void BasicPortAllocatorSession::ReleaseConfigService() {
  if (!config_service_) return;
  config_service_->SignalConfigReady.disconnect(this);
  config_service_.reset();
}

void BasicPortAllocatorSession::GetPortConfigurations() {
  if (config_requested_) return;
  PortConfiguration* config = nullptr;
  // A relay address without a STUN address still gets a configuration, with
  // no STUN server in it.
  if (stun_address_ || relay_address_) {
    config = new PortConfiguration(stun_address_ ? *stun_address_ : netbase::SocketAddress(),
                                   CreateRandomString(16), CreateRandomString(16), "");
    if (relay_address_) {
      config->AddRelayServer({ProtocolAddress(*relay_address_, PROTO_UDP)}, 0.0f);
    }
  }
  PostConfiguration(config);
  config_requested_ = true;
}

void BasicPortAllocatorSession::PostConfiguration(PortConfiguration* config) {
  network_thread_->Post(this, MSG_CONFIG_READY, config);
}

void BasicPortAllocatorSession::TakeConfiguration(PortConfiguration* config) {
  if (netbase::Thread::Current() != network_thread_) {
    PostConfiguration(config);
    return;
  }
  OnConfigurationReady(config);
}

void BasicPortAllocatorSession::OnConfigurationReady(PortConfiguration* config) {
  if (config) configs_.push_back(config);
  AllocatePorts();
  if (config) SignalConfigurationTaken(this);
}

void BasicPortAllocatorSession::AllocatePorts() {
  ASSERT(netbase::Thread::Current() == network_thread_);
  if (allocator_->proxy().type != netbase::PROXY_NONE)
    SetProxySettings(allocator_->user_agent(), allocator_->proxy());
  network_thread_->Post(this, MSG_ALLOCATE);
}

void BasicPortAllocatorSession::OnAllocate() {
  std::vector<netbase::Network*> networks;
  allocator_->network_manager()->GetNetworks(networks);
  if (allocated_config_count_ >= configs_.size()) return;
  PortConfiguration* config = configs_[allocated_config_count_];
  for (netbase::Network* network : networks) {
    bool known = false;
    for (AllocationSequence* sequence : sequences_) {
      if (sequence->Matches(network, config)) {
        known = true;
        break;
      }
    }
    if (known) continue;
    LOG(LS_INFO) << "Creating allocator for network: " << network->description();
    AllocationSequence* sequence = new AllocationSequence(this, network, config);
    if (running_) sequence->Start();
    sequences_.push_back(sequence);
  }
  if (!networks.empty()) ++allocated_config_count_;
  allocation_started_ = true;
  if (running_) network_thread_->PostDelayed(kAllocatePeriodMs, this, MSG_ALLOCATE);
}

void BasicPortAllocatorSession::AddAllocatedPort(Port* port, AllocationSequence* sequence,
                                                 float preference, bool prepare_address) {
  if (!port) return;
  port->set_name(name_);
  port->set_preference(preference);
  port->set_generation(generation());
  ports_.push_back(PortRecord{port, sequence, false});
  port->SignalAddressReady.connect(this, &BasicPortAllocatorSession::OnAddressReady);
  port->SignalConnectionCreated.connect(this, &BasicPortAllocatorSession::OnConnectionCreated);
  port->SignalDestroyed.connect(this, &BasicPortAllocatorSession::OnPortDestroyed);
  LOG_J(LS_VERBOSE, port) << "Added port to allocator";
  if (prepare_address) port->PrepareAddress();
  if (running_) port->Start();
}

std::vector<BasicPortAllocatorSession::PortRecord>::iterator
BasicPortAllocatorSession::FindRecord(Port* port) {
  return std::find_if(ports_.begin(), ports_.end(),
                      [port](const PortRecord& r) { return r.port == port; });
}

void BasicPortAllocatorSession::OnAddressReady(Port* port) {
  ASSERT(netbase::Thread::Current() == network_thread_);
  auto it = FindRecord(port);
  ASSERT(it != ports_.end());
  if (it == ports_.end() || it->ready) return;
  it->ready = true;
  AllocationSequence* sequence = it->sequence;
  SignalPortReady(this, port);
  std::vector<Candidate> candidates;
  for (const Candidate& c : port->candidates()) {
    ProtocolType proto;
    if (StringToProto(c.protocol().c_str(), &proto) && sequence->ProtocolEnabled(proto))
      candidates.push_back(c);
  }
  if (!candidates.empty()) SignalCandidatesReady(this, candidates);
}

void BasicPortAllocatorSession::OnProtocolEnabled(AllocationSequence* sequence,
                                                  ProtocolType proto) {
  std::vector<Candidate> candidates;
  for (const PortRecord& record : ports_) {
    if (!record.ready || record.sequence != sequence) continue;
    for (const Candidate& c : record.port->candidates()) {
      ProtocolType cproto;
      if (StringToProto(c.protocol().c_str(), &cproto) && cproto == proto)
        candidates.push_back(c);
    }
  }
  if (!candidates.empty()) SignalCandidatesReady(this, candidates);
}

void BasicPortAllocatorSession::OnPortDestroyed(Port* port) {
  ASSERT(netbase::Thread::Current() == network_thread_);
  auto iter = FindRecord(port);
  ASSERT(iter != ports_.end());
  if (iter == ports_.end()) return;
  ports_.erase(iter);
  LOG_J(LS_INFO, port) << "Removed port from allocator (" << ports_.size() << " remaining)";
}

void BasicPortAllocatorSession::OnConnectionCreated(Port* port, Connection* conn) {
  conn->SignalStateChange.connect(this, &BasicPortAllocatorSession::OnConnectionStateChange);
}

void BasicPortAllocatorSession::OnConnectionStateChange(Connection* conn) {
  if (conn->write_state() == Connection::STATE_WRITABLE)
    allocator_->RecordConnectedPhase(LocalCandidateToPhase(conn->local_candidate()));
}

void BasicPortAllocatorSession::OnShake() {
  LOG(LS_INFO) << ">>>>> SHAKE <<<<< >>>>> SHAKE <<<<< >>>>> SHAKE <<<<<";
  std::vector<Port*> ports;
  std::vector<Connection*> connections;
  for (const PortRecord& record : ports_) {
    if (record.ready) ports.push_back(record.port);
  }
  for (Port* port : ports) {
    for (const auto& entry : port->connections()) connections.push_back(entry.second);
  }
  LOG(LS_INFO) << ">>>>> Destroying " << ports.size() << " ports and " << connections.size()
               << " connections";
  for (Connection* conn : connections) conn->Destroy();
  if (running_ || !ports.empty() || !connections.empty())
    network_thread_->PostDelayed(shake_delay_(), this, MSG_SHAKE);
}

// PortConfiguration ------------------------------------------------------------

PortConfiguration::PortConfiguration(const netbase::SocketAddress& stun_address,
                                     const std::string& username, const std::string& password,
                                     const std::string& magic_cookie)
    : stun_address(stun_address),
      username(username),
      password(password),
      magic_cookie(magic_cookie) {}

void PortConfiguration::AddRelayServer(const std::vector<ProtocolAddress>& ports,
                                       float pref_modifier) {
  relays.push_back(RelayServerEntry{ports, pref_modifier});
}

// AllocationSequence -----------------------------------------------------------

AllocationSequence::AllocationSequence(BasicPortAllocatorSession* session,
                                       netbase::Network* network, PortConfiguration* config)
    : session_(session),
      network_(network),
      ip_(network->ip()),
      config_(config),
      running_(false),
      step_(0) {
  const int start_phase = std::max(0, session_->allocator()->InitialPhase());
  for (int i = 0; i < kNumPhases; ++i) phase_steps_[i] = std::max(0, i - start_phase);
  OnMessage(nullptr);
}

AllocationSequence::~AllocationSequence() {
  if (session_->network_thread()) session_->network_thread()->Clear(this);
}

bool AllocationSequence::Matches(netbase::Network* network, PortConfiguration* config) const {
  return network == network_ && network->ip() == ip_ && config == config_;
}

void AllocationSequence::Start() {
  running_ = true;
  session_->network_thread()->PostDelayed(kStepDelayMs, this, MSG_ALLOCATION_PHASE);
}

void AllocationSequence::Stop() {
  running_ = false;
  session_->network_thread()->Clear(this, MSG_ALLOCATION_PHASE);
}

bool AllocationSequence::ProtocolEnabled(ProtocolType proto) const {
  return std::find(protocols_.begin(), protocols_.end(), proto) != protocols_.end();
}

void AllocationSequence::EnableProtocol(ProtocolType proto) {
  if (ProtocolEnabled(proto)) return;
  protocols_.push_back(proto);
  session_->OnProtocolEnabled(this, proto);
}

void AllocationSequence::OnMessage(netbase::Message* msg) {
  ASSERT(netbase::Thread::Current() == session_->network_thread());
  if (msg) ASSERT(msg->message_id == MSG_ALLOCATION_PHASE);
  for (int phase = 0; phase < kNumPhases; ++phase) {
    if (phase_steps_[phase] != step_) continue;
    LOG_J(LS_INFO, network_) << "Allocation Phase=" << PhaseName(phase) << " (Step=" << step_
                             << ")";
    switch (phase) {
      case PHASE_UDP:
        CreateUDPPorts();
        CreateStunPorts();
        EnableProtocol(PROTO_UDP);
        break;
      case PHASE_RELAY:
        CreateRelayPorts();
        break;
      case PHASE_TCP:
        CreateTCPPorts();
        EnableProtocol(PROTO_TCP);
        break;
      case PHASE_SSLTCP:
        EnableProtocol(PROTO_SSLTCP);
        break;
    }
  }
  ++step_;
  if (running_)
    session_->network_thread()->PostDelayed(kStepDelayMs, this, MSG_ALLOCATION_PHASE);
}

netbase::SocketAddress AllocationSequence::LocalAddress() const {
  return netbase::SocketAddress(ip_, 0);
}

void AllocationSequence::CreateUDPPorts() {
  if (session_->flags() & ALLOCATOR_NO_UDP) {
    LOG(LS_INFO) << "Direct UDP connections disabled";
    return;
  }
  session_->AddAllocatedPort(
      new UDPPort(session_->network_thread(), nullptr, network_, LocalAddress()), this,
      kUdpPreference, true);
}

void AllocationSequence::CreateStunPorts() {
  if (session_->flags() & ALLOCATOR_NO_STUN) {
    LOG(LS_INFO) << "STUN-mapped UDP connections disabled";
    return;
  }
  if (!config_ || config_->stun_address.ip() == 0) return;
  session_->AddAllocatedPort(new StunPort(session_->network_thread(), nullptr, network_,
                                          LocalAddress(), config_->stun_address),
                             this, kStunPreference, true);
}

void AllocationSequence::CreateTCPPorts() {
  if (session_->flags() & ALLOCATOR_NO_TCP) {
    LOG(LS_INFO) << "TCP connections disabled";
    return;
  }
  session_->AddAllocatedPort(
      new TCPPort(session_->network_thread(), nullptr, network_, LocalAddress()), this,
      kTcpPreference, true);
}

void AllocationSequence::CreateRelayPorts() {
  if ((session_->flags() & ALLOCATOR_NO_RELAY) == ALLOCATOR_NO_RELAY) {
    LOG(LS_INFO) << "Relay UDP connections disabled";
    return;
  }
  if (!config_) return;
  for (const RelayServerEntry& relay : config_->relays) {
    RelayPort* port = new RelayPort(session_->network_thread(), nullptr, network_, LocalAddress(),
                                    config_->username, config_->password, config_->magic_cookie);
    session_->AddAllocatedPort(port, this, kRelayPreference + relay.pref_modifier, false);
    for (const ProtocolAddress& addr : relay.ports) {
      port->AddServerAddress(addr);
      // Our relay ports speak TURN over UDP: the relay's own address is no
      // candidate (the allocation's relayed address is), and a tcp or ssltcp
      // address has no port that could serve it.
      if (addr.proto != PROTO_UDP) {
        LOG_J(LS_INFO, port) << "Relay server address " << addr.address.ToString() << " ("
                             << ProtoToString(addr.proto) << ") cannot be served; not announced";
      }
    }
    port->PrepareAddress();
  }
}

// The phase whose work made the port of a local candidate.
int LocalCandidateToPhase(const Candidate& candidate) {
  ProtocolType proto;
  if (!StringToProto(candidate.protocol().c_str(), &proto)) {
    ASSERT(false);
    return 0;
  }
  if (candidate.type() == "local") {
    if (proto == PROTO_UDP) return AllocationSequence::PHASE_UDP;
    if (proto == PROTO_TCP) return AllocationSequence::PHASE_TCP;
    ASSERT(false);
    return 0;
  }
  if (candidate.type() == "stun") return AllocationSequence::PHASE_UDP;
  if (candidate.type() == "relay") {
    if (proto == PROTO_UDP) return AllocationSequence::PHASE_RELAY;
    if (proto == PROTO_TCP) return AllocationSequence::PHASE_TCP;
    return AllocationSequence::PHASE_SSLTCP;
  }
  ASSERT(false);
  return 0;
}

}  // namespace p2p
