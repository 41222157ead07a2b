// wrk against HttpListenServer and against nginx serving the same small
// document, one kept-alive connection per wrk connection. Reported as
// requests per second; the ratio of the two is the figure of merit.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "net/base/httpserver.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/stream.h"
#include "net/base/thread.h"
#include "tests/support/testbed_env.h"

namespace {

double RunWrk(const std::string& url) {
  std::string command = "wrk -t1 -c8 -d2s " + url + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return 0;
  char line[512];
  double rps = 0;
  while (fgets(line, sizeof(line), p)) {
    if (sscanf(line, "Requests/sec: %lf", &rps) == 1) break;
  }
  pclose(p);
  return rps;
}

class Responder : public sigs::has_slots<> {
 public:
  void OnRequest(netbase::HttpServer* server, netbase::HttpTransaction* t) {
    t->response()->set_success("text/plain", new netbase::MemoryStream("hello\n"));
    server->Respond(t);
  }
  void OnClosed(netbase::HttpServer*, int, netbase::StreamInterface* stream) {
    netbase::Thread::Current()->Dispose(stream);
  }
};

void BM_WrkHttpListenServer(benchmark::State& state) {
  netbase::PhysicalSocketServer ss;
  netbase::Thread thread(&ss, "bench-http");
  netbase::AsyncSocket* listener = nullptr;
  netbase::HttpListenServer* server = nullptr;
  Responder responder;
  std::atomic<int> port{0};
  thread.Start();
  struct Setup : netbase::MessageHandler {
    std::function<void()> fn;
    void OnMessage(netbase::Message*) override { fn(); }
  } setup, teardown;
  setup.fn = [&] {
    listener = ss.CreateAsyncSocket(SOCK_STREAM);
    server = new netbase::HttpListenServer(listener);
    server->set_max_connections(64);
    server->SignalHttpRequest.connect(&responder, &Responder::OnRequest);
    server->SignalConnectionClosed.connect(&responder, &Responder::OnClosed);
    server->Listen(netbase::SocketAddress("127.0.0.1", 0));
    netbase::SocketAddress address;
    server->GetAddress(address);
    port = address.port();
  };
  teardown.fn = [&] {
    delete server;
    delete listener;
  };
  thread.Send(&setup);
  double rps = 0;
  for (auto _ : state) rps = RunWrk("http://127.0.0.1:" + std::to_string(port.load()) + "/small.txt");
  thread.Send(&teardown);
  thread.Stop();
  state.counters["requests_per_s"] = rps;
}
BENCHMARK(BM_WrkHttpListenServer)->Iterations(1)->Unit(benchmark::kMillisecond);

// Against the test bed's nginx that TOVO_HTTP_ENV names (scripts/bench.sh
// starts one and stops it again).
void BM_WrkNginx(benchmark::State& state) {
  auto bed = tovo_test::ReadTestBedEnv("TOVO_HTTP_ENV");
  if (bed.empty()) {
    state.SkipWithError("TOVO_HTTP_ENV names no test bed");
    return;
  }
  double rps = 0;
  for (auto _ : state) rps = RunWrk("http://" + bed["NGINX_HOST"] + ":" + bed["NGINX_PORT"] + "/small.txt");
  state.counters["requests_per_s"] = rps;
}
BENCHMARK(BM_WrkNginx)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
