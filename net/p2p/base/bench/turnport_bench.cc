// Packets relayed by coturn on loopback: our relay port sending 1200-byte
// packets in Send indications to a UDP peer, against coturn's own load
// client, turnutils_uclient (two clients relaying to each other with Send
// indications, no pacing), timed over its whole run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "net/base/asyncudpsocket.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/bench/coturnserver.h"
#include "net/p2p/base/turnport.h"

// Measures relayed packet throughput twice: through a RelayPort driven in this process, and
// through an external load client run as a child process. The first benchmark must get the port
// ready and then a permission for the peer before its timed loop; after that each batch goes out
// through the relay and is counted by Sink when it reaches the peer socket. Everything there runs
// on one thread, so packets move only while the loop is being turned. Both report items processed,
// which makes the two rates comparable.
extern char** environ;

namespace {

class Sink : public sigs::has_slots<> {
 public:
  void OnPacket(const char*, size_t, const netbase::SocketAddress&, netbase::AsyncPacketSocket*) {
    ++received;
  }
  size_t received = 0;
};

void BM_RelayedPackets(benchmark::State& state) {
  p2pbench::Coturn& server = p2pbench::Server();
  if (server.port == 0) return state.SkipWithError("no coturn");
  netbase::PhysicalSocketServer ss;
  netbase::Thread thread(&ss);
  netbase::Network network("lo", 0x7F000001);
  p2p::RelayPort port(&thread, nullptr, &network, netbase::SocketAddress(0x7F000001, 0),
                      server.user, server.password);
  port.AddServerAddress(
      p2p::ProtocolAddress(netbase::SocketAddress(server.host, server.port), p2p::PROTO_UDP));
  port.PrepareAddress();
  netbase::AsyncUDPSocket peer(ss.CreateAsyncSocket(SOCK_DGRAM));
  peer.Bind(netbase::SocketAddress(0x7F000001, 0));
  Sink sink;
  peer.SignalReadPacket.connect(&sink, &Sink::OnPacket);
  // One turn waits up to ms for a message and dispatches at most one, so callers repeat it and
  // check their own condition.
  auto turn = [&](int ms) {
    netbase::Message msg;
    if (thread.Get(&msg, ms)) thread.Dispatch(&msg);
  };
  // At most 500 turns of 10 ms, so a server that never answers holds the setup for about 5
  // seconds.
  for (int i = 0; i < 500 && !port.ready(); ++i) turn(10);
  const std::string packet(1200, '\x80');
  // Sent before the timed loop to make the port ask for a permission for this peer; the next loop
  // waits until it is granted.
  port.SendTo(packet.data(), packet.size(), peer.GetLocalAddress(), true);
  for (int i = 0; i < 500 && !port.entry()->permitted(peer.GetLocalAddress()); ++i) turn(10);
  if (!port.entry()->permitted(peer.GetLocalAddress())) return state.SkipWithError("no permission");

  const int kBatch = 100;
  for (auto _ : state) {
    const size_t target = sink.received + kBatch;
    for (int i = 0; i < kBatch; ++i) {
      port.SendTo(packet.data(), packet.size(), peer.GetLocalAddress(), true);
      // Turning without waiting between sends lets arrivals be handled during the batch instead of
      // piling up in the socket buffers.
      turn(0);
    }
    // Until all arrived, or nothing came for 20 ms (a lost packet).
    for (int idle = 0; idle < 20 && sink.received < target;) {
      const size_t before = sink.received;
      turn(1);
      // Any arrival starts the count again: after 19 idle turns one packet sets idle to 0, and
      // another 20 empty turns are needed to give up.
      idle = sink.received == before ? idle + 1 : 0;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(sink.received));
}
BENCHMARK(BM_RelayedPackets)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReferenceTurnutilsUclient(benchmark::State& state) {
  p2pbench::Coturn& server = p2pbench::Server();
  if (server.port == 0) return state.SkipWithError("no coturn");
  const int kMessages = 2000;  // Per client; two clients.
  std::string port = std::to_string(server.port), count = std::to_string(kMessages);
  std::vector<std::string> args = {"turnutils_uclient", "-u", server.user, "-w", server.password,
                                   "-p", port, "-y", "-c", "-s", "-m", "1", "-n", count,
                                   "-l", "1200", "-z", "0", server.host};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged and alive until the last
  // spawn.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int64_t items = 0;
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "turnutils_uclient", &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("turnutils_uclient is missing");
      break;
    }
    int status;
    waitpid(pid, &status, 0);
    // Two clients with 2000 messages each add 4000 items per run, so the two fixed iterations give
    // 8000.
    items += 2 * kMessages;
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_ReferenceTurnutilsUclient)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
