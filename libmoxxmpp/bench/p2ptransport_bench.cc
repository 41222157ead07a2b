// The p2p transport between two clients on the test bed's Prosody, with
// scripted channels: how long a candidate takes from A's channel (A's worker
// thread) to B's channel (B's worker thread), against one XMPP ping round
// trip from A through that server; and how many transport-info stanzas a
// burst of candidates becomes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/p2p/base/p2ptransport.h"
#include "net/p2p/base/tests/transporttestutil.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "tests/support/jingle_endpoint.h"
#include "tests/support/paired_bench.h"
#include "tests/support/server_bed.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using p2p::testing::MakeCandidate;
using p2p::testing::ScriptedChannel;
using tovo_test::JingleEndpoint;

const uint32_t kNamespaceIp = 0x0AD50102;  // 10.213.1.2: never contacted.

// carol calls dave; both sides' "rtp" channels are scripted.
struct Call {
  std::unique_ptr<JingleEndpoint> a;
  std::unique_ptr<JingleEndpoint> b;
  ScriptedChannel* from = nullptr;
  ScriptedChannel* to = nullptr;
  std::string error;

  Call(const std::string& resource) {
    std::map<std::string, std::string> bed;
    int port = 0;
    if (!tovo_test::OpenProsodyBed(&bed, &port)) {
      error = "TOVO_PROSODY_ENV names no test bed";
      return;
    }
    a.reset(new JingleEndpoint(bed["CAROL_JID"], bed["CAROL_PASSWORD"], port, resource, true));
    b.reset(new JingleEndpoint(bed["DAVE_JID"], bed["DAVE_PASSWORD"], port, resource, true));
    if (!a->WaitOpen() || !b->WaitOpen()) {
      error = "no sign-in";
      return;
    }
    b->set_channels_on_create({"rtp"});
    if (!a->Call(b->full_jid(), {"rtp"}) || !a->WaitTransportChosen() ||
        !b->channels().WaitMade(1)) {
      error = "no session";
      return;
    }
    from = a->channels().Get("rtp");
    to = b->channels().Get("rtp");
  }
};

void BM_CandidateHop(benchmark::State& state) {
  Call call("bench-hop");
  if (!call.error.empty()) {
    state.SkipWithError(call.error.c_str());
    return;
  }
  int port = 1024;
  size_t received = 0;
  auto hop = [&] {
    p2p::Candidate c = MakeCandidate("rtp", kNamespaceIp, port = port == 65535 ? 1024 : port + 1);
    call.a->OnWorker([&] { call.from->Emit(c); });
    return call.to->WaitReceived(++received, 10000);
  };
  int ping = 0;
  auto round_trip = [&] {
    std::string id = "t-ping" + std::to_string(++ping);
    call.a->SendRaw("<iq type='get' id='" + id + "' to='" +
                    jabber::Jid(call.a->full_jid()).domain() +
                    "'><ping xmlns='urn:xmpp:ping'/></iq>");
    return !call.a->WaitForAnswer(id, 10000).empty();
  };
  if (!tovo_test::RunPaired(state, 20, hop, round_trip))
    state.SkipWithError("a candidate or a ping did not arrive in 10 s");
}
BENCHMARK(BM_CandidateHop)->UseRealTime()->Iterations(10);

// |state.range(0)| candidates gathered at once: the stanzas they became.
void BM_CandidateBurst(benchmark::State& state) {
  Call call("bench-burst-" + std::to_string(state.range(0)));
  if (!call.error.empty()) {
    state.SkipWithError(call.error.c_str());
    return;
  }
  const int count = static_cast<int>(state.range(0));
  size_t received = 0;
  int bursts = 0;
  auto infos = [&] {
    int n = 0;
    for (const std::string& text : call.a->sent())
      n += text.find("transport-info") != std::string::npos;
    return n;
  };
  const int before = infos();
  for (auto _ : state) {
    call.a->OnWorker([&] {
      for (int i = 0; i < count; ++i)
        call.from->Emit(MakeCandidate("rtp", kNamespaceIp, 2000 + i));
    });
    received += count;
    if (!call.to->WaitReceived(received, 10000)) {
      state.SkipWithError("the burst did not arrive in 10 s");
      return;
    }
    ++bursts;
  }
  state.counters["stanzas_per_burst"] = static_cast<double>(infos() - before) / bursts;
}
BENCHMARK(BM_CandidateBurst)->Arg(10)->Arg(1)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
