// A STUN binding round trip to the test bed's coturn on loopback: our
// request manager on the runtime's UDP socket against coturn's own client,
// turnutils_stunclient, run once per round trip (its whole run: start-up,
// one binding exchange, exit).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "net/base/asyncudpsocket.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/stunrequest.h"
#include "net/p2p/base/bench/coturnserver.h"

// Times one STUN binding exchange per iteration in the first benchmark and one whole run of an
// external client in the second. Client keeps its socket, thread and request manager on the
// calling thread: requests leave through OnSend, answers enter through OnPacket, and RoundTrip
// turns the message loop until the request sets a shared flag. Both benchmarks use the coturn held
// by Server() and are skipped when it has no port.
extern char** environ;

namespace {

class BindingRequest : public p2p::StunRequest {
 public:
  BindingRequest(const netbase::SocketAddress& server, bool* done) : done_(done) {
    SetMagicCookie();
    set_destination(server);
  }

 protected:
  void Prepare(p2p::StunMessage* msg) override { msg->SetType(p2p::STUN_BINDING_REQUEST); }
  void OnResponse(p2p::StunMessage*) override { *done_ = true; }
  // A timeout ends the wait just as an answer does, so an unanswered request cannot keep RoundTrip
  // looping.
  void OnTimeout() override { *done_ = true; }

 private:
  bool* done_;
};

class Client : public sigs::has_slots<> {
 public:
  Client()
      : thread_(&ss_), socket_(ss_.CreateAsyncSocket(SOCK_DGRAM)), manager_(&thread_) {
    socket_.Bind(netbase::SocketAddress(0x7F000001, 0));
    socket_.SignalReadPacket.connect(this, &Client::OnPacket);
    manager_.SignalSendPacket.connect(this, &Client::OnSend);
  }
  bool RoundTrip(const netbase::SocketAddress& server) {
    bool done = false;
    manager_.Send(new BindingRequest(server, &done));
    done_ = &done;
    while (!done) {
      netbase::Message msg;
      if (thread_.Get(&msg, 0)) {
        thread_.Dispatch(&msg);
      } else {
        // Sleeps until the answer wakes it, or the next retransmission.
        int delay = thread_.GetDelay();
        ss_.Wait(delay == netbase::kForever ? 1000 : delay, true);
      }
    }
    return true;
  }

 private:
  void OnSend(const void* data, size_t size, p2p::StunRequest* request) {
    socket_.SendTo(data, size, request->destination());
  }
  void OnPacket(const char* data, size_t size, const netbase::SocketAddress& from,
                netbase::AsyncPacketSocket*) {
    // Once the flag is set, the wake-up ends the Wait in RoundTrip; otherwise it could sleep on
    // until the next retransmission and add that time to the result.
    if (manager_.CheckResponse(data, size, from) && done_ && *done_) ss_.WakeUp();
  }
  bool* done_ = nullptr;
  // Declared before the thread and the socket that are built from it, so it is constructed first
  // and destroyed after them.
  netbase::PhysicalSocketServer ss_;
  netbase::Thread thread_;
  netbase::AsyncUDPSocket socket_;
  p2p::StunRequestManager manager_;
};

void BM_BindingRoundTrip(benchmark::State& state) {
  if (p2pbench::Server().port == 0) return state.SkipWithError("no coturn");
  netbase::SocketAddress server(p2pbench::Server().host, p2pbench::Server().port);
  Client client;
  for (auto _ : state) client.RoundTrip(server);
}
BENCHMARK(BM_BindingRoundTrip)->UseRealTime();

void BM_ReferenceTurnutilsStunclient(benchmark::State& state) {
  p2pbench::RunTurnutilsStunclient(state);
}
BENCHMARK(BM_ReferenceTurnutilsStunclient)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
