// Time from the TCP connection to the established session (STARTTLS, SASL
// PLAIN, bind, session) against the test bed's Prosody named by
// TOVO_PROSODY_ENV, and, as the reference in the same run, the same span for
// slixmpp (tests/testbed/slixmpp_login_time.py, Debian's python3-slixmpp)
// against the same server. Report the first as a ratio of the second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "net/base/cryptstring.h"
#include "net/base/openssltls.h"
#include "net/base/socketaddress.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "net/examples/login/xmpppump.h"
#include "net/examples/login/xmppsocket.h"
#include "tests/support/testbed_env.h"

namespace {

// Notes the moment the TCP connection completes and the session opens.
class Timer : public XmppPumpNotify, public sigs::has_slots<> {
 public:
  void OnStateChange(jabber::XmppEngine::State state) override {
    if (state == jabber::XmppEngine::STATE_OPENING) connected = std::chrono::steady_clock::now();
    if (state == jabber::XmppEngine::STATE_OPEN) opened = std::chrono::steady_clock::now();
    if (state == jabber::XmppEngine::STATE_OPEN || state == jabber::XmppEngine::STATE_CLOSED)
      done = true;
  }
  bool done = false;
  std::chrono::steady_clock::time_point connected, opened;
};

void BM_ConnectToSession(benchmark::State& state) {
  auto bed = tovo_test::ReadTestBedEnv("TOVO_PROSODY_ENV");
  if (bed.empty()) {
    state.SkipWithError("TOVO_PROSODY_ENV names no test bed");
    return;
  }
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(bed["PROSODY_CA_FILE"]);
  netbase::Thread* thread = netbase::Thread::Current();
  for (auto _ : state) {
    Timer timer;
    XmppPump pump(&timer);
    jabber::XmppClientSettings settings;
    settings.set_user("alice");
    settings.set_host(bed["PROSODY_DOMAIN"]);
    settings.set_resource("bench");  // The benchmark runs alone.
    netbase::InsecureCryptStringImpl secret(bed["ALICE_PASSWORD"]);
    settings.set_pass(netbase::CryptString(secret));
    settings.set_server(netbase::SocketAddress("127.0.0.1", std::stoi(bed["PROSODY_PORT"])));
    pump.DoLogin(settings, new XmppSocket(true), nullptr);
    while (!timer.done) thread->ProcessMessages(5);
    if (timer.opened.time_since_epoch().count() == 0) {
      state.SkipWithError("login failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(timer.opened - timer.connected).count());
    pump.DoDisconnect();
    thread->ProcessMessages(0);
  }
}
BENCHMARK(BM_ConnectToSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// One slixmpp login per iteration; only the span the script measures counts,
// not the interpreter's start.
void BM_SlixmppConnectToSession(benchmark::State& state) {
  const char* env = std::getenv("TOVO_PROSODY_ENV");
  if (!env) {
    state.SkipWithError("TOVO_PROSODY_ENV names no test bed");
    return;
  }
  std::string command = std::string("/usr/bin/python3 " TOVO_SLIXMPP_SCRIPT " ") + env + " 1 2>&1";
  for (auto _ : state) {
    FILE* out = popen(command.c_str(), "r");
    if (!out) {
      state.SkipWithError("cannot run the slixmpp script");
      return;
    }
    std::string text;
    char buf[512];
    while (fgets(buf, sizeof(buf), out)) text += buf;
    int status = pclose(out);
    double mean_ms = 0;
    size_t at = text.find("mean ");
    if (status != 0 || at == std::string::npos ||
        std::sscanf(text.c_str() + at, "mean %lf ms", &mean_ms) != 1) {
      state.SkipWithError(("slixmpp login failed: " + text).c_str());
      return;
    }
    state.SetIterationTime(mean_ms / 1000.0);
  }
}
BENCHMARK(BM_SlixmppConnectToSession)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
