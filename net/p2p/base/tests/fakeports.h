// Test support of the transport channel's tests and benchmark: ports and
// connections without sockets (a port records what it would send and the
// options it gets; a connection's states and round-trip time are the
// test's to set), and an allocator whose sessions hand out such ports when
// the test says. Everything lives on the test's thread.
#ifndef NET_P2P_BASE_TESTS_FAKEPORTS_H_
#define NET_P2P_BASE_TESTS_FAKEPORTS_H_

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "net/base/network.h"
#include "net/base/socketaddress.h"
#include "net/base/thread.h"
#include "net/p2p/base/port.h"
#include "net/p2p/base/portallocator.h"

namespace p2p {
namespace testing {

class FakeConnection : public Connection {
 public:
  FakeConnection(Port* port, const Candidate& remote) : Connection(port, 0, remote) {}
  int Send(const void*, size_t size) override {
    ++sends;
    return send_result != 0 ? send_result : static_cast<int>(size);
  }
  int GetError() override { return 10054; }
  void SetWrite(WriteState state) { set_write_state(state); }
  void SetRead(ReadState state) { set_read_state(state); }
  void SetRtt(uint32_t rtt) { rtt_ = rtt; }

  int send_result = 0;
  int sends = 0;
};

// A port with one candidate and no socket: it records what it would send
// and which options it was given.
class FakePort : public Port {
 public:
  struct Sent {
    uint32_t time;
    netbase::SocketAddress to;
    bool payload;
  };
  FakePort(netbase::Thread* thread, netbase::Network* network, int port_number)
      : Port(thread, "local", nullptr, network), address_(network->ip(), port_number) {}

  void PrepareAddress() override { AddAddress(address_, "udp", true); }
  Connection* CreateConnection(const Candidate& remote, int origin) override {
    if (refuse_connections) return nullptr;
    origins.push_back(origin);
    FakeConnection* conn = new FakeConnection(this, remote);
    AddConnection(conn);
    return conn;
  }
  int SendTo(const void*, size_t size, const netbase::SocketAddress& addr, bool payload) override {
    sent.push_back(Sent{thread()->Now(), addr, payload});
    return static_cast<int>(size);
  }
  int SetOption(netbase::Socket::Option opt, void* value, int length) override {
    options.emplace_back(static_cast<int>(opt),
                         std::string(static_cast<const char*>(value), length));
    return option_result;
  }
  int GetError() override { return 10022; }
  int EstimateMTU(uint16_t*) override { return -1; }

  FakeConnection* conn(const netbase::SocketAddress& addr) {
    return static_cast<FakeConnection*>(GetConnection(addr));
  }

  std::vector<int> origins;
  std::vector<Sent> sent;
  std::vector<std::pair<int, std::string>> options;
  int option_result = 0;
  bool refuse_connections = false;

 private:
  netbase::SocketAddress address_;
};

class FakeAllocator;

class FakeSession : public PortAllocatorSession {
 public:
  FakeSession(FakeAllocator* allocator, netbase::Thread* thread);
  ~FakeSession() override;

  void GetInitialPorts() override { ++initial; }
  void StartGetAllPorts() override {
    getting_all = true;
    ++starts;
  }
  void StopGetAllPorts() override {
    getting_all = false;
    ++stops;
  }
  bool IsGettingAllPorts() override { return getting_all; }

  // A ready port of this session on |network| with |preference|.
  FakePort* AddPort(netbase::Network* network, float preference = 1.0f) {
    FakePort* port = new FakePort(thread_, network, 5000 + static_cast<int>(ports.size()));
    port->set_name("rtp");
    port->set_preference(preference);
    port->set_generation(generation());
    port->PrepareAddress();
    ports.push_back(port);
    port->SignalDestroyed.connect(this, &FakeSession::OnPortDestroyed);
    SignalPortReady(this, port);
    return port;
  }

  int initial = 0, starts = 0, stops = 0;
  bool getting_all = false;
  std::vector<FakePort*> ports;  // Owned, until one destroys itself.

 private:
  void OnPortDestroyed(Port* port) {
    ports.erase(std::remove(ports.begin(), ports.end(), port), ports.end());
  }
  FakeAllocator* allocator_;
  netbase::Thread* thread_;
};

class FakeAllocator : public PortAllocator {
 public:
  explicit FakeAllocator(netbase::Thread* thread) : thread_(thread) {}
  PortAllocatorSession* CreateSession(const std::string& name, const std::string&) override {
    last_name = name;
    if (paused) return nullptr;
    FakeSession* session = new FakeSession(this, thread_);
    live.push_back(session);
    ++made;
    made_at.push_back(thread_->Now());
    return session;
  }
  FakeSession* newest() { return live.empty() ? nullptr : live.back(); }

  std::vector<FakeSession*> live;  // Owned by the channel.
  std::vector<uint32_t> made_at;
  std::string last_name;
  int made = 0;
  bool paused = false;

 private:
  netbase::Thread* thread_;
};

inline FakeSession::FakeSession(FakeAllocator* allocator, netbase::Thread* thread)
    : PortAllocatorSession(0), allocator_(allocator), thread_(thread) {}

inline FakeSession::~FakeSession() {
  for (FakePort* port : ports) delete port;
  auto& live = allocator_->live;
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}
// The |i|th of a run of remote UDP candidates at 10.0.0.2, ports from
// 10000, 32 to a generation (the channel keeps no more per generation), so
// that a run of up to 256 gives as many connections.
inline Candidate NumberedRemoteCandidate(int i) {
  Candidate c;
  c.set_name("rtp");
  c.set_protocol("udp");
  c.set_address(netbase::SocketAddress(0x0A000002, 10000 + i));
  c.set_preference(1.0f);
  c.set_username("remoteuserfrag01");
  c.set_generation(static_cast<uint32_t>(i) / 32);
  return c;
}

}  // namespace testing
}  // namespace p2p

#endif  // NET_P2P_BASE_TESTS_FAKEPORTS_H_
