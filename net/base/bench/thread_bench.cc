// Cross-thread messaging costs: a Post that crosses to another runtime thread
// and back, a synchronous Send round trip, and the floor they are measured
// against, a ping-pong of two threads over a pair of eventfds; and the Post
// round trip against the ping-pong with all four threads pinned to one CPU,
// in alternating blocks of one run (tests/support/paired_bench.h).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "net/base/thread.h"
#include "tests/support/paired_bench.h"

namespace {

using netbase::Message;
using netbase::MessageHandler;
using netbase::Thread;

// Pins the calling thread to |cpu|.
bool PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

// Two eventfds and a thread that answers each ping with a pong; pinned to
// |cpu| unless it is negative.
class EventfdEcho {
 public:
  explicit EventfdEcho(int cpu) : ping_(eventfd(0, 0)), pong_(eventfd(0, 0)) {
    thread_ = std::thread([this, cpu] {
      if (cpu >= 0) PinTo(cpu);
      uint64_t v;
      while (read(ping_, &v, sizeof(v)) == sizeof(v)) {
        if (v > 1) break;  // The stop value.
        uint64_t one = 1;
        if (write(pong_, &one, sizeof(one)) != sizeof(one)) break;
      }
    });
  }
  ~EventfdEcho() {
    uint64_t stop = 2;
    if (write(ping_, &stop, sizeof(stop)) == sizeof(stop)) thread_.join();
    else thread_.detach();
    close(ping_);
    close(pong_);
  }
  bool RoundTrip() {
    uint64_t one = 1, v;
    return write(ping_, &one, sizeof(one)) == sizeof(one) && read(pong_, &v, sizeof(v)) == sizeof(v);
  }

 private:
  int ping_;
  int pong_;
  std::thread thread_;
};

// Two hops over eventfds: the reference for every round trip below.
void BM_EventfdPingPong(benchmark::State& state) {
  EventfdEcho echo(-1);
  for (auto _ : state) {
    if (!echo.RoundTrip()) {
      state.SkipWithError("the ping-pong failed");
      break;
    }
  }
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

class Pin : public MessageHandler {
 public:
  explicit Pin(int cpu) : cpu_(cpu) {}
  void OnMessage(Message*) override { ok = PinTo(cpu_); }
  bool ok = false;

 private:
  int cpu_;
};

void BM_PostRoundTripPinnedPaired(benchmark::State& state) {
  cpu_set_t saved;
  pthread_getaffinity_np(pthread_self(), sizeof(saved), &saved);
  const int cpu = sched_getcpu();
  if (cpu < 0 || !PinTo(cpu)) {
    state.SkipWithError("cannot pin threads to a CPU");
    return;
  }
  {
    Thread* home = Thread::Current();
    Thread worker(nullptr, "Bench worker");
    worker.Start();
    Pin pin(cpu);
    worker.Send(&pin);
    EventfdEcho eventfd_echo(cpu);
    Sink sink;
    Echo echo(home, &sink);
    if (!pin.ok) {
      state.SkipWithError("cannot pin the worker to a CPU");
    } else {
      tovo_test::RunPaired(
          state, 64,
          [&] {
            worker.Post(&echo);
            Message msg;
            if (!home->Get(&msg)) return false;
            home->Dispatch(&msg);
            return true;
          },
          [&] { return eventfd_echo.RoundTrip(); });
    }
    worker.Stop();
  }
  pthread_setaffinity_np(pthread_self(), sizeof(saved), &saved);
}
BENCHMARK(BM_PostRoundTripPinnedPaired)->UseRealTime();

}  // namespace
