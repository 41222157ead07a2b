// The channel manager's create and destroy of a voice channel (a received
// session of the stand-in transport, the fake engine pair, a worker thread
// of its own) against two bare Sends of an empty message to the same
// worker; and one socket-monitor poll of 256 connections (fake ports, the
// P2P channel's bound) against copying the report it makes into a new
// vector.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/loggerinterface.h"
#include "net/base/network.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/p2ptransport.h"
#include "net/p2p/base/p2ptransportchannel.h"
#include "net/p2p/base/tests/fakeports.h"
#include "net/p2p/base/tests/sessiontestutil.h"
#include "net/session/phone/channelmanager.h"
#include "net/session/phone/phonesessiondescription.h"
#include "net/session/phone/socketmonitor.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/session/phone/tests/sessionbed.h"
#include "net/session/phone/voicechannel.h"
#include "tests/support/paired_bench.h"

namespace {

using p2p::testing::SessionBed;
using p2p::testing::TestTransport;

void Quiet() {
  mox::logger::get().SetConsoleLevel(mox::logger::LEVEL_WARNING);
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_WARNING);
}

struct Empty : public netbase::MessageHandler {
  void OnMessage(netbase::Message*) override {}
};

void BM_CreateDestroyVoiceChannel(benchmark::State& state) {
  Quiet();
  SessionBed bed([](const std::string& name, p2p::SessionManager* m) -> p2p::Transport* {
    return name == p2p::kNsP2pTransport ? new TestTransport(m, name) : nullptr;
  });
  p2p::Session* session = bed.received();
  if (!session) {
    state.SkipWithError("no received session");
    return;
  }
  netbase::Thread worker;
  worker.Start();
  p2p::testing::FakeMediaEngine audio(p2p::testing::FakeAudioCodecs());
  p2p::testing::FakeMediaEngine video(p2p::testing::FakeVideoCodecs());
  auto engine = std::make_shared<p2p::testing::FakeMultimediaEngine>(&audio, &video);
  {
    p2p::ChannelManager manager(&worker, engine);
    p2p::PhoneSessionDescription description(0, p2p::MEDIA_TYPE_AUDIO, "audio");
    Empty empty;
    const bool ok = tovo_test::RunPaired(
        state, 20,
        [&] {
          p2p::VoiceChannel* channel = manager.CreateVoiceChannel(session, &description);
          if (!channel || !channel->transport_channel()) return false;
          manager.DestroyVoiceChannel(channel);
          // The session's thread serves what the teardown posted to it (the
          // transport's folded read and write states), as its loop does in a
          // call: left queued, they would pile up without end and every
          // later Clear would walk them all.
          netbase::Message msg;
          while (netbase::Thread::Current()->Get(&msg, 0)) netbase::Thread::Current()->Dispatch(&msg);
          return true;
        },
        [&] {
          worker.Send(&empty);
          worker.Send(&empty);
          return true;
        });
    if (!ok) state.SkipWithError("a create failed");
  }
  worker.Stop();
}
BENCHMARK(BM_CreateDestroyVoiceChannel)->Unit(benchmark::kMicrosecond);

void BM_PollConnections(benchmark::State& state) {
  Quiet();
  const int n = static_cast<int>(state.range(0));
  netbase::Network network("eth0", 0x0A000001);
  std::unique_ptr<p2p::testing::FakeAllocator> allocator;
  SessionBed bed([&](const std::string& name, p2p::SessionManager* m) -> p2p::Transport* {
    if (name != p2p::kNsP2pTransport) return nullptr;
    return new p2p::P2PTransport(m, [&](const std::string& c, const std::string& type,
                                        p2p::P2PTransport* t, p2p::PortAllocator*) {
      if (!allocator) allocator.reset(new p2p::testing::FakeAllocator(netbase::Thread::Current()));
      return new p2p::P2PTransportChannel(c, type, t, allocator.get());
    });
  });
  p2p::Session* session = bed.received();
  p2p::TransportChannel* proxy = session ? session->CreateChannel("rtp") : nullptr;
  auto* channel = proxy ? dynamic_cast<p2p::P2PTransportChannel*>(session->GetImplementation(proxy))
                        : nullptr;
  if (!channel) {
    state.SkipWithError("no P2P channel");
    return;
  }
  if (!allocator->newest()) {
    channel->Connect();
    channel->OnSignalingReady();
  }
  allocator->newest()->AddPort(&network);
  for (int i = 0; i < n; ++i) channel->AddRemoteCandidate(p2p::testing::NumberedRemoteCandidate(i));
  if (channel->connections().size() != static_cast<size_t>(n)) {
    state.SkipWithError("the channel refused connections");
    return;
  }
  // The reports go to a thread of their own, as they do in a call.
  netbase::Thread monitoring;
  monitoring.Start();
  std::vector<p2p::ConnectionInfo> report;
  {
    // The first report, handed over from the monitoring thread.
    struct Keep : sigs::has_slots<> {
      void OnUpdate(p2p::SocketMonitor*, const std::vector<p2p::ConnectionInfo>& infos) {
        std::lock_guard<std::mutex> hold(mu);
        if (first.empty()) first = infos;
        cv.notify_all();
      }
      std::mutex mu;
      std::condition_variable cv;
      std::vector<p2p::ConnectionInfo> first;
    } keep;
    p2p::SocketMonitor monitor(session, proxy, &monitoring);
    monitor.SignalUpdate.connect(&keep, &Keep::OnUpdate);
    monitor.Start(1000000);
    netbase::Message msg;
    while (netbase::Thread::Current()->Get(&msg, 0)) netbase::Thread::Current()->Dispatch(&msg);
    {
      std::unique_lock<std::mutex> hold(keep.mu);
      keep.cv.wait_for(hold, std::chrono::seconds(10), [&] { return !keep.first.empty(); });
      report = keep.first;
    }
    const bool ok = tovo_test::RunPaired(
        state, 20,
        [&] {
          // What the channel's sort ends with: one poll, no new timer.
          channel->SignalConnectionsSorted(channel);
          return true;
        },
        [&] {
          // A new vector, as each poll makes a new report (assigning into
          // a warm one would reuse every string's buffer).
          std::vector<p2p::ConnectionInfo> copy(report);
          benchmark::DoNotOptimize(copy.data());
          return copy.size() == static_cast<size_t>(n);
        });
    if (!ok) state.SkipWithError("the report was incomplete");
    monitor.Stop();
  }
  monitoring.Stop();
}
BENCHMARK(BM_PollConnections)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
