// Time from the TCP connection to the established session (STARTTLS, SASL
// PLAIN, bind, session) against the test bed's Prosody named by
// TOVO_PROSODY_ENV. tests/testbed/slixmpp_login_time.py measures the same
// span for slixmpp against the same server; the ratio goes in the notes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "net/base/cryptstring.h"
#include "net/base/openssltls.h"
#include "net/base/socketaddress.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "net/examples/login/xmpppump.h"
#include "net/examples/login/xmppsocket.h"

namespace {

std::map<std::string, std::string> ReadTestBed() {
  std::map<std::string, std::string> values;
  const char* path = std::getenv("TOVO_PROSODY_ENV");
  if (!path) return values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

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
  auto bed = ReadTestBed();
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

}  // namespace

BENCHMARK_MAIN();
