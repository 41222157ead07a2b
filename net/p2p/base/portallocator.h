// Where a transport channel gets its local ports. The channel asks the
// allocator for one allocator session per gathering attempt and listens to
// the session's two signals: a port is ready, and candidates are ready to be
// announced to the peer. Sessions live on the thread that calls their
// GetInitialPorts (the network thread) and are owned by whoever created them.
#ifndef NET_P2P_BASE_PORTALLOCATOR_H_
#define NET_P2P_BASE_PORTALLOCATOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "net/base/proxyinfo.h"
#include "net/base/sigslot.h"
#include "net/p2p/base/candidate.h"

namespace p2p {

class Port;

// Allocator flags: a session copies the word when it is made.
enum {
  ALLOCATOR_NO_UDP = 0x0001,           // No direct UDP port.
  ALLOCATOR_NO_STUN = 0x0002,          // No STUN-mapped UDP port.
  ALLOCATOR_NO_TCP = 0x0004,           // No TCP port.
  ALLOCATOR_NO_RELAY_UDP = 0x0010,     // Relay over udp not wanted (read by configuration builders).
  ALLOCATOR_NO_RELAY_TCP = 0x0020,     // Relay over tcp not wanted (same).
  ALLOCATOR_NO_RELAY_SSLTCP = 0x0040,  // Relay over ssltcp not wanted (same).
  ALLOCATOR_NO_RELAY = 0x0070,         // All three: no relay ports at all.
  ALLOCATOR_ENABLE_SHAKER = 0x8000,    // Sessions tear down their connections now and then.
};

// One gathering attempt. Every operation runs on the network thread.
class PortAllocatorSession : public sigs::has_slots<> {
 public:
  explicit PortAllocatorSession(uint32_t flags) : flags_(flags), generation_(0) {}
  ~PortAllocatorSession() override {}

  uint32_t flags() const { return flags_; }
  uint32_t generation() const { return generation_; }
  // Stamped on every port of the session; set before GetInitialPorts.
  void set_generation(uint32_t generation) { generation_ = generation; }

  // Binds the session to the calling thread and starts getting a
  // configuration; ports of the first phase come up without StartGetAllPorts.
  virtual void GetInitialPorts() = 0;
  // May alternate any number of times.
  virtual void StartGetAllPorts() = 0;
  virtual void StopGetAllPorts() = 0;
  virtual bool IsGettingAllPorts() = 0;

  // Once per port, when its address is first ready.
  sigs::signal2<PortAllocatorSession*, Port*> SignalPortReady;
  // Candidates to announce; never an empty list. Each candidate of a ready
  // port is announced once.
  sigs::signal2<PortAllocatorSession*, const std::vector<Candidate>&> SignalCandidatesReady;

 private:
  uint32_t flags_;
  uint32_t generation_;
};

// The factory of allocator sessions. Its owner sets the flags and the proxy
// before it creates sessions.
class PortAllocator {
 public:
  PortAllocator() : flags_(0) {}
  virtual ~PortAllocator() {}

  // A new session, owned by the caller. |name| is the channel's name; every
  // port of the session carries it.
  virtual PortAllocatorSession* CreateSession(const std::string& name,
                                              const std::string& session_type) = 0;

  uint32_t flags() const { return flags_; }
  void set_flags(uint32_t flags) { flags_ = flags; }
  const std::string& user_agent() const { return agent_; }
  // The password stays in its protected holder; nothing here logs it.
  const netbase::ProxyInfo& proxy() const { return proxy_; }
  void set_proxy(const std::string& agent, const netbase::ProxyInfo& proxy) {
    agent_ = agent;
    proxy_ = proxy;
  }

 private:
  uint32_t flags_;
  std::string agent_;
  netbase::ProxyInfo proxy_;
};

// Sets the process-wide proxy that ports use for their TCP and SSL-TCP
// streams (a copy; the password stays in its holder).
void SetProxySettings(const std::string& agent, const netbase::ProxyInfo& proxy);

}  // namespace p2p

#endif  // NET_P2P_BASE_PORTALLOCATOR_H_
