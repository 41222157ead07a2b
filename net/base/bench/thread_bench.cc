// Cross-thread messaging costs: a Post that crosses to another runtime thread
// and back, a synchronous Send round trip, and the floor they are measured
// against, a ping-pong of two threads over a pair of eventfds.
#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "net/base/thread.h"

namespace {

using netbase::Message;
using netbase::MessageHandler;
using netbase::Thread;

// Two hops over eventfds: the reference for every round trip below.
void BM_EventfdPingPong(benchmark::State& state) {
  int ping = eventfd(0, 0);
  int pong = eventfd(0, 0);
  std::thread echo([&] {
    uint64_t v;
    while (read(ping, &v, sizeof(v)) == sizeof(v)) {
      if (v > 1) break;  // The stop value.
      uint64_t one = 1;
      if (write(pong, &one, sizeof(one)) != sizeof(one)) break;
    }
  });
  for (auto _ : state) {
    uint64_t one = 1, v;
    if (write(ping, &one, sizeof(one)) != sizeof(one)) break;
    if (read(pong, &v, sizeof(v)) != sizeof(v)) break;
  }
  uint64_t stop = 2;
  if (write(ping, &stop, sizeof(stop)) != sizeof(stop)) state.SkipWithError("stop failed");
  echo.join();
  close(ping);
  close(pong);
}
BENCHMARK(BM_EventfdPingPong)->UseRealTime();

// Answers each message by posting one back to the thread that sent it.
class Echo : public MessageHandler {
 public:
  Echo(Thread* home, MessageHandler* back) : home_(home), back_(back) {}
  void OnMessage(Message*) override { home_->Post(back_); }

 private:
  Thread* home_;
  MessageHandler* back_;
};

class Sink : public MessageHandler {
 public:
  void OnMessage(Message*) override {}
};

// Two hops of Post → dispatch: to the worker, and its answer back.
void BM_PostRoundTrip(benchmark::State& state) {
  Thread* home = Thread::Current();
  Thread worker(nullptr, "Bench worker");
  worker.Start();
  Sink sink;
  Echo echo(home, &sink);
  for (auto _ : state) {
    worker.Post(&echo);
    Message msg;
    home->Get(&msg);
    home->Dispatch(&msg);
  }
  worker.Stop();
}
BENCHMARK(BM_PostRoundTrip)->UseRealTime();

// One synchronous Send to the worker: the caller waits for the handler.
void BM_SendRoundTrip(benchmark::State& state) {
  Thread worker(nullptr, "Bench worker");
  worker.Start();
  Sink sink;
  for (auto _ : state) worker.Send(&sink);
  worker.Stop();
}
BENCHMARK(BM_SendRoundTrip)->UseRealTime();

}  // namespace
