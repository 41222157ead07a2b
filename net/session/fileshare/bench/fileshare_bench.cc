// 100 MB shared encrypted from A to B between the two hosts of a rig
// (tests/testbed/p2prig.sh), timed from the offer to B's FS_COMPLETE (B
// accepts at once), against a reference carrying the same bytes between
// the same hosts in the same run (alternating):
//   - over the direct path, against the pseudo-TCP channel's stream alone
//     (the tunnel peer of tests/support/tunnelpeer.h);
//   - over a link of A's holding every frame 20 ms each way, against TCP
//     with the receiver's window clamped to the channel's 61,440 bytes;
//   - with R dropping all direct traffic, through coturn, against UDP
//     datagrams of the channel's segment size sent through a coturn
//     allocation of the loop's own.
// The socket loops are the tunnel benchmark's loop peer (its program's
// "--loop-peer"); the share and tunnel peers are this program run in the
// hosts ("--share-peer", "--tunnel-peer"). The rigs need root, iproute2,
// nft, vde_switch and wirefilter.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "logger/loggerinterface.h"
#include "tests/support/benchrig.h"
#include "tests/support/hostpeer.h"
#include "tests/support/paired_bench.h"
#include "tests/support/sharefiles.h"
#include "tests/support/sharepeer.h"
#include "tests/support/socketloop.h"
#include "tests/support/testbed_env.h"
#include "tests/support/tunnelpeer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kBytes = 100u << 20;
// The channel's datagram on a 1500-byte link: the 1492 plateau's segment.
constexpr size_t kSegment = 1492 - 116 + 24;

// What one share peer told, in order.
struct ShareLines {
  std::string jid, crypto;
  std::vector<std::string> lines;
  void OnLine(const std::string& line) {
    lines.push_back(line);
    if (line.compare(0, 5, "OPEN ") == 0) jid = line.substr(5);
    if (line.compare(0, 7, "CRYPTO ") == 0) crypto = line.substr(7);
  }
  // The lines equal to |line|, or starting with it when it ends in a space.
  size_t Count(const std::string& line) const {
    const bool prefix = line.back() == ' ';
    size_t n = 0;
    for (const std::string& l : lines) n += prefix ? l.compare(0, line.size(), line) == 0 : l == line;
    return n;
  }
};

// The share peers of one rig, the reference's peers, and what they said.
class Bed {
 public:
  enum Reference { TUNNEL, TCP_LOOP, TURN_LOOP };

  Bed(tovo_test::BenchRig* rig, Reference reference, const std::string& folder)
      : reference_(reference),
        folder_(folder),
        loop_(reference == TCP_LOOP ? tovo_test::SocketLoop::TCP : tovo_test::SocketLoop::TURN,
              rig->env()) {
    const std::string prosody = rig->env()["RIG_PROSODY_ENV"];
    sa_ = rig->Peer("a", {"--share-peer", prosody, "alice", "50", "3600", folder + "send",
                          folder + "a-tmp"});
    sb_ = rig->Peer("b", {"--share-peer", prosody, "bob", "50", "3600", folder + "recv",
                          folder + "b-tmp"});
    if (reference == TUNNEL) {
      ra_ = rig->Peer("a", {"--tunnel-peer", prosody, "alice", "50", "3600"});
      rb_ = rig->Peer("b", {"--tunnel-peer", prosody, "bob", "50", "3600"});
    } else {
      ra_ = rig->Program("a", TOVO_TUNNEL_BENCH_PATH, {"--loop-peer"});
      rb_ = rig->Program("b", TOVO_TUNNEL_BENCH_PATH, {"--loop-peer"});
    }
  }
  ~Bed() {
    for (tovo_test::HostPeer* peer : {sa_.get(), sb_.get(), ra_.get(), rb_.get()}) {
      peer->Say("QUIT");
    }
  }
  // Signed in, encryption on at both ends, the reference ready.
  std::string Ready() {
    if (!Until([&] { return !a_.jid.empty() && !b_.jid.empty(); }, 30000)) return "no sign-in";
    sa_->Say("CRYPTO on");
    sb_->Say("CRYPTO on");
    if (!Until([&] { return a_.crypto == "on" && b_.crypto == "on"; }, 10000)) return "no crypto";
    if (reference_ == TUNNEL) {
      if (!Until([&] { return !ta_.jid.empty() && !tb_.jid.empty(); }, 30000))
        return "no sign-in of the tunnel peers";
      ra_->Say("CALL " + tb_.jid);
      if (!Until([&] { return ta_.Opened() && tb_.Opened(); }, 30000))
        return "the channel did not open";
    } else {
      rb_->Say(loop_.ListenCommand());
      if (!Until([&] { return loop_.listening(); }, 5000)) return "the loop's receiver did not listen";
    }
    return "";
  }
  // One share of the 100 MB from the offer to B's FS_COMPLETE; false
  // unless both ends completed it encrypted with every byte stored.
  bool Share(Clock::duration* total) {
    const size_t offers = b_.Count("STATE FS_OFFER");
    const size_t completes = b_.Count("STATE FS_COMPLETE");
    const size_t encrypted = b_.Count("ENCRYPTED 1"), ended = b_.Count("ENCRYPTED ");
    const Clock::time_point t0 = Clock::now();
    sa_->Say("OFFER " + b_.jid + " big.bin");
    if (!Until([&] { return b_.Count("STATE FS_OFFER") > offers; }, 30000)) {
      why_ = "no offer";
      return false;
    }
    sb_->Say("ACCEPT");
    if (!Until([&] { return b_.Count("STATE FS_COMPLETE") > completes || Ended(); }, 600000) ||
        b_.Count("STATE FS_COMPLETE") == completes) {
      why_ = "B's share did not complete: " + b_.lines.back();
      return false;
    }
    *total += Clock::now() - t0;
    Until([&] { return b_.Count("ENCRYPTED ") > ended; }, 10000);
    const std::string stored = folder_ + "recv/big.bin";
    struct stat st;
    const bool whole = stat(stored.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == kBytes;
    unlink(stored.c_str());
    if (!whole || b_.Count("ENCRYPTED 1") == encrypted) {
      why_ = "not stored whole and encrypted";
      return false;
    }
    return Until([&] { return a_.Count("STATE FS_COMPLETE") > completes; }, 30000);
  }
  // The same bytes by the reference; false when they did not arrive.
  bool Carry(Clock::duration* total) {
    if (reference_ == TUNNEL) {
      ta_.written = tb_.received = "";
      to_b_ += kBytes;
      const Clock::time_point t0 = Clock::now();
      rb_->Say("EXPECT " + std::to_string(to_b_));
      ra_->Say("SEND " + std::to_string(kBytes));
      if (!Until([&] { return !tb_.received.empty() && !ta_.written.empty(); }, 600000) ||
          ta_.written != tb_.received) {
        why_ = "the channel carried '" + tb_.received + "' of '" + ta_.written + "'";
        return false;
      }
      *total += Clock::now() - t0;
      return true;
    }
    ra_->Say(loop_.SendCommand(kBytes, kSegment));
    Until([&] { return loop_.done(); }, 300000);
    // Sent at once, 100 MB of datagrams lose more at coturn than 20 MB do
    // (on a busy machine more than half): a quarter must arrive.
    const double ns = loop_.Result(kBytes, 0.25);
    if (ns < 0) {
      why_ = loop_.why();
      return false;
    }
    *total += std::chrono::nanoseconds(static_cast<long long>(ns));
    return true;
  }
  const std::string& why() const { return why_; }

 private:
  bool Ended() const {
    return !b_.lines.empty() && (b_.lines.back() == "STATE FS_FAILURE" ||
                                 b_.lines.back() == "STATE FS_REMOTE_CANCEL");
  }
  bool Until(const std::function<bool()>& done, int ms) {
    return tovo_test::ServeEachUntil(
        {{sa_.get(), [&](const std::string& l) { a_.OnLine(l); }},
         {sb_.get(), [&](const std::string& l) { b_.OnLine(l); }},
         {ra_.get(), [&](const std::string& l) { OnReferenceLine(true, l); }},
         {rb_.get(), [&](const std::string& l) { OnReferenceLine(false, l); }}},
        done, ms);
  }
  void OnReferenceLine(bool from_a, const std::string& line) {
    if (reference_ == TUNNEL) {
      (from_a ? ta_ : tb_).OnLine(line);
      return;
    }
    loop_.OnLine(from_a, line);
  }

  Reference reference_;
  std::string folder_;
  tovo_test::SocketLoop loop_;  // Unless the reference is the tunnel.
  std::unique_ptr<tovo_test::HostPeer> sa_, sb_, ra_, rb_;
  ShareLines a_, b_;
  tovo_test::TunnelReport ta_, tb_;
  uint64_t to_b_ = 0;
  std::string why_;
};

void RunShares(benchmark::State& state, bool delay, bool relay_only, Bed::Reference reference) {
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  tovo_test::BenchRig rig(TOVO_RIG_SCRIPT_PATH, delay);
  const std::string unready = rig.Unready(relay_only);
  if (!unready.empty()) {
    state.SkipWithError(unready.c_str());
    return;
  }
  const std::string folder =
      tovo_test::MakeShareRoot("/tmp/tovo-share-bench", {"send", "recv", "a-tmp", "b-tmp"});
  if (folder.empty()) {
    state.SkipWithError("no folder for the shares");
    return;
  }
  tovo_test::WriteRandomFile(folder + "send/big.bin", kBytes, 1);
  bool ok = false;
  std::string why;
  {
    Bed bed(&rig, reference, folder);
    why = bed.Ready();
    if (why.empty()) {
      ok = tovo_test::RunAlternating(
          state, [&](Clock::duration* total) { return bed.Share(total); },
          [&](Clock::duration* total) { return bed.Carry(total); });
      if (!ok) why = "a transfer did not finish whole: " + bed.why();
    }
  }
  if (system(("rm -rf '" + folder + "'").c_str()) != 0) perror("rm");
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_ShareDirect(benchmark::State& state) { RunShares(state, false, false, Bed::TUNNEL); }
void BM_ShareOverDelayedLink(benchmark::State& state) {
  RunShares(state, true, false, Bed::TCP_LOOP);
}
void BM_ShareThroughCoturn(benchmark::State& state) {
  RunShares(state, false, true, Bed::TURN_LOOP);
}

BENCHMARK(BM_ShareDirect)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareOverDelayedLink)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareThroughCoturn)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--share-peer")
    return tovo_test::RunSharePeer(argc - 2, argv + 2);
  if (argc > 1 && std::string(argv[1]) == "--tunnel-peer")
    return tovo_test::RunTunnelPeer(argc - 2, argv + 2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
