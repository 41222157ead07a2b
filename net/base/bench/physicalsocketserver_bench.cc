// The physical socket server's cost: one Wait cycle that serves one active
// socket among many idle ones, against a raw poll over the same descriptors;
// and UDP packets through the server against a raw sendto/recvfrom loop.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "net/base/asyncudpsocket.h"
#include "net/base/physicalsocketserver.h"

namespace netbase {
namespace {

const uint32_t kLoopback = 0x7F000001;
const size_t kPacketSize = 1200;  // A typical media packet.

void RaiseDescriptorLimit() {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

struct Reader : sigs::has_slots<> {
  char buf[65536];
  int64_t packets = 0;
  void OnRead(AsyncSocket* s) {
    while (s->RecvFrom(buf, sizeof(buf), nullptr) >= 0) ++packets;
  }
};

struct PacketCounter : sigs::has_slots<> {
  int64_t packets = 0;
  void OnPacket(const char*, size_t, const SocketAddress&, AsyncPacketSocket*) { ++packets; }
};

void BM_WaitCycle(benchmark::State& state) {
  RaiseDescriptorLimit();
  PhysicalSocketServer ss;
  std::vector<std::unique_ptr<AsyncSocket>> idle;
  for (int i = 0; i < state.range(0); ++i) {
    AsyncSocket* s = ss.CreateAsyncSocket(SOCK_DGRAM);
    if (!s) {
      state.SkipWithError("cannot create sockets");
      return;
    }
    s->Bind(SocketAddress(kLoopback, 0));
    idle.emplace_back(s);
  }
  std::unique_ptr<AsyncSocket> receiver(ss.CreateAsyncSocket(SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> sender(ss.CreateAsyncSocket(SOCK_DGRAM));
  receiver->Bind(SocketAddress(kLoopback, 0));
  Reader reader;
  receiver->SignalReadEvent.connect(&reader, &Reader::OnRead);
  const SocketAddress to = receiver->GetLocalAddress();
  ss.Wait(0, true);  // Every new socket is writable once: take those events.
  char packet[kPacketSize] = {};
  for (auto _ : state) {
    sender->SendTo(packet, sizeof(packet), to);
    ss.Wait(0, true);
  }
  if (reader.packets != static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("a packet was not served in its cycle");
  }
}
BENCHMARK(BM_WaitCycle)->Arg(10)->Arg(100)->Arg(1000);

// The same work with the operating system alone: poll over as many
// descriptors, then read the one that is ready.
void BM_RawPollCycle(benchmark::State& state) {
  RaiseDescriptorLimit();
  std::vector<int> fds;
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(kLoopback);
  for (int i = 0; i < state.range(0) + 1; ++i) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    fds.push_back(s);
  }
  int receiver = fds.back();
  sockaddr_in to;
  socklen_t len = sizeof(to);
  getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &len);
  int sender = socket(AF_INET, SOCK_DGRAM, 0);
  std::vector<pollfd> pfds(fds.size());
  char packet[kPacketSize] = {};
  char buf[65536];
  for (auto _ : state) {
    sendto(sender, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    for (size_t i = 0; i < fds.size(); ++i) pfds[i] = {fds[i], POLLIN, 0};
    poll(pfds.data(), pfds.size(), 0);
    for (size_t i = 0; i < pfds.size(); ++i) {
      if (pfds[i].revents & POLLIN) {
        while (recvfrom(pfds[i].fd, buf, sizeof(buf), 0, nullptr, nullptr) >= 0) {
        }
      }
    }
  }
  for (int s : fds) close(s);
  close(sender);
}
BENCHMARK(BM_RawPollCycle)->Arg(10)->Arg(100)->Arg(1000);

// UDP packets through the server as the media path sends and receives them:
// AsyncUDPSocket on both ends, one packet per read event; each send is
// followed by one Wait cycle that delivers it.
void BM_UdpPacketsThroughServer(benchmark::State& state) {
  PhysicalSocketServer ss;
  AsyncUDPSocket receiver(ss.CreateAsyncSocket(SOCK_DGRAM));
  AsyncUDPSocket sender(ss.CreateAsyncSocket(SOCK_DGRAM));
  receiver.Bind(SocketAddress(kLoopback, 0));
  PacketCounter counter;
  receiver.SignalReadPacket.connect(&counter, &PacketCounter::OnPacket);
  const SocketAddress to = receiver.GetLocalAddress();
  ss.Wait(0, true);
  char packet[kPacketSize] = {};
  for (auto _ : state) {
    sender.SendTo(packet, sizeof(packet), to);
    ss.Wait(0, true);
  }
  if (counter.packets != static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("a packet was not delivered in its cycle");
  }
  state.SetItemsProcessed(counter.packets);
}
BENCHMARK(BM_UdpPacketsThroughServer);

// The reference: a raw sendto/recvfrom loop on two sockets.
void BM_UdpPacketsRawLoop(benchmark::State& state) {
  int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(kLoopback);
  bind(receiver, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  socklen_t len = sizeof(sa);
  getsockname(receiver, reinterpret_cast<sockaddr*>(&sa), &len);
  char packet[kPacketSize] = {};
  char buf[65536];
  int64_t packets = 0;
  for (auto _ : state) {
    sendto(sender, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    sockaddr_in from;
    socklen_t fromlen = sizeof(from);
    if (recvfrom(receiver, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromlen) > 0) {
      ++packets;
    }
  }
  state.SetItemsProcessed(packets);
  close(receiver);
  close(sender);
}
BENCHMARK(BM_UdpPacketsRawLoop);

}  // namespace
}  // namespace netbase

BENCHMARK_MAIN();
