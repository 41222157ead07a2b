// Gathering with the basic port allocator against the test bed's coturn on
// loopback, from GetInitialPorts to the session's "stun" candidate and to
// its "relay" candidate; the references are one binding round trip made by
// a STUN port and one relay allocation made by a relay port, directly, on
// the same link, in alternating blocks of the same benchmark. The relay
// candidate comes after the sequence's one-second Relay phase by design, so
// its ratio shows that wait plus what the session adds.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"
#include "net/p2p/base/bench/coturnserver.h"
#include "net/p2p/base/stunport.h"
#include "net/p2p/base/turnport.h"
#include "net/p2p/client/basicportallocator.h"
#include "net/p2p/client/tests/allocatortestutil.h"
#include "net/p2p/client/tests/testportallocator.h"
#include "tests/support/paired_bench.h"

namespace {

const uint32_t kLoopback = 0x7F000001;

class Bed : public sigs::has_slots<> {
 public:
  Bed() : thread_(&ss_), current_(&thread_), network_("lo", kLoopback) {
    network_manager_.Add("lo", kLoopback);
    p2pbench::Coturn& coturn = p2pbench::Server();
    server_.address = netbase::SocketAddress(coturn.host, coturn.port);
    server_.username = coturn.user;
    server_.password = coturn.password;
    allocator_.reset(new p2p::testing::TestPortAllocator(&network_manager_, server_));
  }
  bool ok() const { return server_.address.port() != 0; }

  // A new session until it announces a candidate of |type|.
  bool Gather(const std::string& type) {
    std::unique_ptr<p2p::PortAllocatorSession> session(allocator_->CreateSession("rtp", "b"));
    bool done = false;
    Announcements watch(&ss_, type, &done);
    session->SignalCandidatesReady.connect(&watch, &Announcements::On);
    session->GetInitialPorts();
    session->StartGetAllPorts();
    return Loop(&done);
  }
  // One STUN binding round trip of a STUN port of its own.
  bool Binding() {
    p2p::StunPort port(&thread_, nullptr, &network_, netbase::SocketAddress(kLoopback, 0),
                       server_.address);
    return Ready(&port);
  }
  // One relay allocation of a relay port of its own.
  bool Allocation() {
    p2p::RelayPort port(&thread_, nullptr, &network_, netbase::SocketAddress(kLoopback, 0),
                        server_.username, server_.password);
    port.AddServerAddress(p2p::ProtocolAddress(server_.address, p2p::PROTO_UDP));
    return Ready(&port);
  }

 private:
  class Announcements : public sigs::has_slots<> {
   public:
    Announcements(netbase::PhysicalSocketServer* ss, const std::string& type, bool* done)
        : ss_(ss), type_(type), done_(done) {}
    void On(p2p::PortAllocatorSession*, const std::vector<p2p::Candidate>& candidates) {
      for (const p2p::Candidate& c : candidates) {
        if (c.type() == type_) {
          *done_ = true;
          ss_->WakeUp();
        }
      }
    }

   private:
    netbase::PhysicalSocketServer* ss_;
    std::string type_;
    bool* done_;
  };
  bool Ready(p2p::Port* port) {
    bool done = false;
    struct Slot : public sigs::has_slots<> {
      void On(p2p::Port*) {
        *done = true;
        ss->WakeUp();
      }
      bool* done;
      netbase::PhysicalSocketServer* ss;
    } slot;
    slot.done = &done;
    slot.ss = &ss_;
    port->SignalAddressReady.connect(&slot, &Slot::On);
    port->PrepareAddress();
    return Loop(&done);
  }
  // Serves the thread until |*done| or 5 s.
  bool Loop(bool* done) {
    const uint32_t deadline = netbase::Time() + 5000;
    while (!*done && netbase::TimeDiff(deadline, netbase::Time()) > 0) {
      netbase::Message msg;
      if (thread_.Get(&msg, 0)) {
        thread_.Dispatch(&msg);
      } else {
        int delay = thread_.GetDelay();
        ss_.Wait(delay == netbase::kForever || delay > 100 ? 100 : delay, true);
      }
    }
    // What the ports left behind (teardown refreshes) goes out now.
    netbase::Message msg;
    while (thread_.Get(&msg, 0)) thread_.Dispatch(&msg);
    return *done;
  }

  netbase::PhysicalSocketServer ss_;
  netbase::Thread thread_;
  p2p::testing::ScopedCurrentThread current_;
  netbase::Network network_;
  p2p::testing::FakeNetworkManager network_manager_;
  p2p::testing::TurnServerConfig server_;
  std::unique_ptr<p2p::testing::TestPortAllocator> allocator_;
};

void BM_GatherToStunCandidate(benchmark::State& state) {
  Bed bed;
  if (!bed.ok()) return state.SkipWithError("no coturn");
  if (!tovo_test::RunPaired(state, 4, [&] { return bed.Gather("stun"); },
                            [&] { return bed.Binding(); }))
    state.SkipWithError("no answer from coturn");
}
BENCHMARK(BM_GatherToStunCandidate)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_GatherToRelayCandidate(benchmark::State& state) {
  Bed bed;
  if (!bed.ok()) return state.SkipWithError("no coturn");
  if (!tovo_test::RunPaired(state, 1, [&] { return bed.Gather("relay"); },
                            [&] { return bed.Allocation(); }))
    state.SkipWithError("no allocation from coturn");
}
BENCHMARK(BM_GatherToRelayCandidate)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
