// The runtime's hot paths against their references, each pair measured in
// alternating blocks within one benchmark (tests/support/paired_bench.h), so
// that the load of a shared machine falls on both sides alike:
// - UDP packets through the socket server, as the media path sends and
//   receives them, against a raw sendto/recvfrom loop, and against a raw
//   loop that also waits in epoll_wait before each recvfrom (the least a
//   loop that waits on its sockets does: what separates the two references
//   is the readiness wait, what separates ours from the second is ours);
// - one Wait cycle serving 1 active UDP socket among 1000 idle ones, against
//   the same among 10 idle ones.
// (The Post round trip's pair is in thread_bench.cc.)
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "net/base/asyncudpsocket.h"
#include "net/base/physicalsocketserver.h"
#include "tests/support/paired_bench.h"

namespace netbase {
namespace {

const uint32_t kLoopback = 0x7F000001;
const size_t kPacketSize = 1200;  // A typical media packet.

struct PacketCounter : sigs::has_slots<> {
  int64_t packets = 0;
  void OnPacket(const char*, size_t, const SocketAddress&, AsyncPacketSocket*) { ++packets; }
};

// A raw loopback UDP pair: blocking sockets, sendto then recvfrom.
class RawUdpPair {
 public:
  RawUdpPair() : receiver_(socket(AF_INET, SOCK_DGRAM, 0)), sender_(socket(AF_INET, SOCK_DGRAM, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(kLoopback);
    bind(receiver_, reinterpret_cast<sockaddr*>(&to_), sizeof(to_));
    socklen_t len = sizeof(to_);
    getsockname(receiver_, reinterpret_cast<sockaddr*>(&to_), &len);
  }
  ~RawUdpPair() {
    if (epoll_ >= 0) close(epoll_);
    close(receiver_);
    close(sender_);
  }
  // After WaitOnEpoll each packet is first waited for in epoll_wait, with
  // the timeout 0 of the server's Wait(0).
  void WaitOnEpoll() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event = {};
    event.events = EPOLLIN;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, receiver_, &event);
  }
  bool RoundTrip(const char* packet, size_t size) {
    sendto(sender_, packet, size, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
    if (epoll_ >= 0) {
      epoll_event ready[4];
      if (epoll_wait(epoll_, ready, 4, 0) != 1) return false;
    }
    sockaddr_in from;
    socklen_t fromlen = sizeof(from);
    return recvfrom(receiver_, buf_, sizeof(buf_), 0, reinterpret_cast<sockaddr*>(&from),
                    &fromlen) > 0;
  }

 private:
  int receiver_;
  int sender_;
  int epoll_ = -1;
  sockaddr_in to_ = {};
  char buf_[65536];
};

// A server with |idle| bound UDP sockets that never hear anything, and one
// AsyncUDPSocket pair whose packets each take one Wait cycle.
class ServerWithIdleSockets {
 public:
  explicit ServerWithIdleSockets(int idle)
      : receiver_(ss_.CreateAsyncSocket(SOCK_DGRAM)), sender_(ss_.CreateAsyncSocket(SOCK_DGRAM)) {
    for (int i = 0; i < idle; ++i) {
      AsyncSocket* s = ss_.CreateAsyncSocket(SOCK_DGRAM);
      if (!s) break;
      s->Bind(SocketAddress(kLoopback, 0));
      idle_.emplace_back(s);
    }
    complete_ = static_cast<int>(idle_.size()) == idle;
    receiver_.Bind(SocketAddress(kLoopback, 0));
    receiver_.SignalReadPacket.connect(&counter_, &PacketCounter::OnPacket);
    to_ = receiver_.GetLocalAddress();
    ss_.Wait(0, true);  // Every new socket is writable once: take those events.
  }
  bool complete() const { return complete_; }
  // One packet sent and the one Wait cycle that must deliver it.
  bool Cycle(const char* packet, size_t size) {
    const int64_t before = counter_.packets;
    sender_.SendTo(packet, size, to_);
    ss_.Wait(0, true);
    return counter_.packets == before + 1;
  }

 private:
  PhysicalSocketServer ss_;
  std::vector<std::unique_ptr<AsyncSocket>> idle_;
  AsyncUDPSocket receiver_;
  AsyncUDPSocket sender_;
  PacketCounter counter_;
  SocketAddress to_;
  bool complete_ = false;
};

void RaiseDescriptorLimit() {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

void BM_UdpPacketsPaired(benchmark::State& state) {
  ServerWithIdleSockets server(0);
  RawUdpPair raw;
  char packet[kPacketSize] = {};
  tovo_test::RunPaired(
      state, 256, [&] { return server.Cycle(packet, sizeof(packet)); },
      [&] { return raw.RoundTrip(packet, sizeof(packet)); });
}
BENCHMARK(BM_UdpPacketsPaired);

// |ours| and |reference| each carry one packet, 256 to a block.
template <class Ours, class Reference>
void RunPacketsPaired(benchmark::State& state, Ours ours, Reference reference) {
  char packet[kPacketSize] = {};
  bool served = tovo_test::RunPaired(
      state, 256, [&] { return ours(packet, sizeof(packet)); },
      [&] { return reference(packet, sizeof(packet)); });
  if (!served) state.SkipWithError("a packet was not there when its wait ended");
}

void BM_UdpPacketsEpollPaired(benchmark::State& state) {
  ServerWithIdleSockets server(0);
  RawUdpPair raw;
  raw.WaitOnEpoll();
  RunPacketsPaired(
      state, [&](const char* p, size_t n) { return server.Cycle(p, n); },
      [&](const char* p, size_t n) { return raw.RoundTrip(p, n); });
}
BENCHMARK(BM_UdpPacketsEpollPaired);

// What the readiness wait alone costs a packet: the raw loop that waits in
// epoll_wait before each recvfrom against the one that does not. Any server
// that waits on its sockets and reads one datagram per readiness event pays
// at least this, so its ratio against the plain raw loop cannot pass this
// one's.
void BM_UdpReadinessWaitPaired(benchmark::State& state) {
  RawUdpPair waiting;
  RawUdpPair raw;
  waiting.WaitOnEpoll();
  RunPacketsPaired(
      state, [&](const char* p, size_t n) { return waiting.RoundTrip(p, n); },
      [&](const char* p, size_t n) { return raw.RoundTrip(p, n); });
}
BENCHMARK(BM_UdpReadinessWaitPaired);

void BM_WaitCyclePaired(benchmark::State& state) {
  RaiseDescriptorLimit();
  ServerWithIdleSockets many(1000);
  ServerWithIdleSockets few(10);
  if (!many.complete()) {
    state.SkipWithError("cannot create 1000 sockets");
    return;
  }
  char packet[kPacketSize] = {};
  bool served = tovo_test::RunPaired(
      state, 256, [&] { return many.Cycle(packet, sizeof(packet)); },
      [&] { return few.Cycle(packet, sizeof(packet)); });
  if (!served) state.SkipWithError("a packet was not served in its cycle");
}
BENCHMARK(BM_WaitCyclePaired);

}  // namespace
}  // namespace netbase
