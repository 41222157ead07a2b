// The transport channel's sort of 10 to 256 connections (its bound; fake ports, no
// sockets) against std::stable_sort of the same connection pointers with
// the same three keys, Verbose off. Both sides first give every connection
// a new round-trip time from one table, so each sort has work to do and
// both pay the same for it; they run in alternating blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "logger/loggerinterface.h"
#include "net/base/network.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/p2ptransportchannel.h"
#include "net/p2p/base/tests/fakeports.h"
#include "tests/support/paired_bench.h"

namespace {

using p2p::Connection;

Connection* const* Data(const std::vector<Connection*>& v) { return v.data(); }

bool SortOrder(Connection* a, Connection* b) {
  if (a->write_state() != b->write_state()) return a->write_state() < b->write_state();
  const double pa = static_cast<double>(a->local_candidate().preference()) *
                    a->remote_candidate().preference();
  const double pb = static_cast<double>(b->local_candidate().preference()) *
                    b->remote_candidate().preference();
  if (pa != pb) return pa > pb;
  return a->rtt() < b->rtt();
}

void BM_SortConnections(benchmark::State& state) {
  mox::logger::get().SetConsoleLevel(mox::logger::LEVEL_WARNING);
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_WARNING);
  const int n = static_cast<int>(state.range(0));
  netbase::PhysicalSocketServer ss;
  netbase::AutoThread auto_thread(&ss);
  netbase::Thread* thread = netbase::Thread::Current();
  netbase::Network network("eth0", 0x0A000001);
  p2p::testing::FakeAllocator allocator(thread);
  p2p::P2PTransportChannel channel("rtp", "t", nullptr, &allocator);
  channel.SignalRequestSignaling.connect(&channel, &p2p::P2PTransportChannel::OnSignalingReady);
  channel.Connect();
  allocator.newest()->AddPort(&network);
  for (int i = 0; i < n; ++i) channel.AddRemoteCandidate(p2p::testing::NumberedRemoteCandidate(i));
  std::vector<p2p::testing::FakeConnection*> conns;
  for (Connection* c : channel.connections()) {
    auto* fake = static_cast<p2p::testing::FakeConnection*>(c);
    fake->set_connected(false);
    // A quarter still connecting, the rest writable: all the keys matter.
    if (conns.size() % 4 != 0) fake->SetWrite(Connection::STATE_WRITABLE);
    conns.push_back(fake);
  }
  if (conns.size() != static_cast<size_t>(n)) {
    state.SkipWithError("the channel refused connections");
    return;
  }
  channel.SortConnections();
  std::vector<uint32_t> rtts(2 * n + 1);
  uint32_t seed = 12345;
  for (uint32_t& r : rtts) {
    seed = seed * 1103515245u + 12345u;
    r = (seed >> 8) % 500;
  }
  size_t offset = 0;
  auto reshuffle = [&] {
    offset = (offset + 1) % (n + 1);
    for (size_t i = 0; i < conns.size(); ++i) conns[i]->SetRtt(rtts[offset + i]);
  };
  std::vector<Connection*> copy;
  const bool ok = tovo_test::RunPaired(
      state, 20,
      [&] {
        reshuffle();
        channel.SortConnections();
        benchmark::DoNotOptimize(Data(channel.connections()));
        return channel.connections().size() == static_cast<size_t>(n);
      },
      [&] {
        reshuffle();
        copy.assign(channel.connections().begin(), channel.connections().end());
        std::stable_sort(copy.begin(), copy.end(), SortOrder);
        benchmark::DoNotOptimize(Data(copy));
        return true;
      });
  if (!ok) state.SkipWithError("a connection went away during the sort");
}
BENCHMARK(BM_SortConnections)->Arg(10)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
