// The voice channel's packet path between the two hosts of a rig of its own
// (tests/testbed/p2prig.sh), a phone peer (tests/support/phonerigpeer.h) in
// each host, run by this program as itself ("--phone-peer"):
// - 1200-byte RTP per second from A's media sending thread through the
//   voice channel, the channel proxy and the P2P channel to the socket, SRTP
//   off and on, against a raw sendto loop from A to B on the same veth (with
//   SRTP, one that encrypts the same bytes with OpenSSL's EVP AES-128-CBC
//   first); path and reference alternate within each iteration;
// - the round trip of an RTP packet echoed by B's media channel against a
//   plain UDP echo between the same hosts.
// The rig needs root, iproute2 and nft.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "logger/loggerinterface.h"
#include "tests/support/benchrig.h"
#include "tests/support/phonerigpeer.h"

namespace {

const int kEchoPort = 40123;

// One rig and one pair of signed-in peers for every benchmark here.
class Bed {
 public:
  Bed() : rig_(TOVO_RIG_SCRIPT_PATH, false) {
    if (!rig_.started()) return;
    env_ = rig_.env();
    a_ = rig_.Peer("a", {"--phone-peer", env_["RIG_PROSODY_ENV"], "alice", "60", "1800"});
    b_ = rig_.Peer("b", {"--phone-peer", env_["RIG_PROSODY_ENV"], "bob", "60", "1800"});
    ok_ = Until([&] { return !a_jid_.empty() && !b_jid_.empty(); }, 30000);
  }
  bool ok() const { return ok_; }
  const std::string& b_address() { return env_["RIG_ADDR_B"]; }

  // A call from A to B, secure or not, with A's audio channel sending.
  bool Call(bool secure) {
    if (in_call_) {
      a_->Say("HANGUP");
      const int ended = ended_;
      if (!Until([&] { return ended_ >= ended + 2; }, 20000)) return false;
    }
    in_progress_ = 0;
    a_->Say("CALL " + b_jid_ + " 1 0 " + (secure ? "1" : "0"));
    if (!Until([&] { return in_progress_ >= 2; }, 30000)) return false;
    in_call_ = true;
    for (int i = 0; i < 100; ++i) {
      if (Ask(a_.get(), "SEND audio 1 100", "SENT") == "1") return true;
      Until([] { return false; }, 50);
    }
    return false;
  }
  // Says |command| to |peer|; the rest of its first answer starting with
  // |word|, or "" after 30 s.
  std::string Ask(tovo_test::HostPeer* peer, const std::string& command, const std::string& word) {
    want_ = word;
    answer_.clear();
    peer->Say(command);
    if (!Until([&] { return !answer_.empty(); }, 30000)) return "";
    return answer_;
  }
  tovo_test::HostPeer* a() { return a_.get(); }
  tovo_test::HostPeer* b() { return b_.get(); }

 private:
  bool Until(const std::function<bool()>& done, int ms) {
    return tovo_test::ServeUntil(
        a_.get(), b_.get(), [&](bool from_a, const std::string& l) { OnLine(from_a, l); }, done,
        ms);
  }
  void OnLine(bool from_a, const std::string& line) {
    std::istringstream in(line);
    std::string word, rest;
    in >> word;
    if (word == "OPEN") {
      in >> (from_a ? a_jid_ : b_jid_);
    } else if (word == "STATE") {
      in >> rest;
      in_progress_ += rest == "STATE_INPROGRESS";
    } else if (word == "ENDED") {
      ++ended_;
    }
    if (!want_.empty() && word == want_ && answer_.empty()) {
      // "SENT audio 1" and "BLAST audio 123": the last word.
      std::string last;
      while (in >> rest) last = rest;
      answer_ = last.empty() ? "?" : last;
    }
  }

  tovo_test::BenchRig rig_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<tovo_test::HostPeer> a_, b_;
  std::string a_jid_, b_jid_;
  bool ok_ = false;
  bool in_call_ = false;
  int in_progress_ = 0;
  int ended_ = 0;
  std::string want_, answer_;
};

// Runs |ours| and |reference| (each a rate, or each a time in us) in turn
// each iteration and reports both as nanoseconds per call: for rates, per
// packet.
void Paired(benchmark::State& state, const std::function<double()>& ours,
            const std::function<double()>& reference, bool rates) {
  double o = 0, r = 0;
  int n = 0;
  for (auto _ : state) {
    const double a = ours(), b = reference();
    if (a <= 0 || b <= 0) {
      state.SkipWithError("a loop or an echo reported nothing");
      return;
    }
    o += a;
    r += b;
    ++n;
  }
  state.counters["ours_ns"] = rates ? 1e9 * n / o : 1000.0 * o / n;
  state.counters["reference_ns"] = rates ? 1e9 * n / r : 1000.0 * r / n;
}

// Made by the first benchmark; at exit its peers end and the rig stops.
Bed& TheBed() {
  static Bed bed;
  return bed;
}

void BM_VoiceChannelThroughput(benchmark::State& state) {
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  const bool srtp = state.range(0) != 0;
  Bed& bed = TheBed();
  if (!bed.ok()) {
    state.SkipWithError("no rig (root, iproute2, nft) or no sign-in in it");
    return;
  }
  if (!bed.Call(srtp)) {
    state.SkipWithError("the call between A and B did not run");
    return;
  }
  Paired(
      state, [&] { return atof(bed.Ask(bed.a(), "BLAST audio 300 1200", "BLAST").c_str()); },
      [&] {
        return atof(bed.Ask(bed.a(), "RAW " + bed.b_address() + " 9 300 1200 " + (srtp ? "1" : "0"),
                            "RAW").c_str());
      },
      true);
}
BENCHMARK(BM_VoiceChannelThroughput)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime();

void BM_RtpEchoRoundTrip(benchmark::State& state) {
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  Bed& bed = TheBed();
  if (!bed.ok() || !bed.Call(true)) {
    state.SkipWithError("no rig, or the call between A and B did not run");
    return;
  }
  if (bed.Ask(bed.b(), "ECHO 1", "ECHO") != "1" ||
      bed.Ask(bed.b(), "UDPECHO " + std::to_string(kEchoPort), "UDPECHO") != "READY") {
    state.SkipWithError("B's echoes did not start");
    return;
  }
  Paired(
      state, [&] { return atof(bed.Ask(bed.a(), "PINGRTP audio 20 200", "RTPRTT").c_str()); },
      [&] {
        return atof(bed.Ask(bed.a(),
                            "UDPPING " + bed.b_address() + " " + std::to_string(kEchoPort) + " 20 200",
                            "UDPRTT").c_str());
      },
      false);
}
BENCHMARK(BM_RtpEchoRoundTrip)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--phone-peer")
    return tovo_test::RunPhonePeer(argc - 2, argv + 2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
