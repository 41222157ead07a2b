// The echo-cancelled capture, each against its reference in the same run:
// - CPU time per captured frame of the capture thread's whole pass (wake-up,
//   read, canceller and preprocessor, hand-over to the outgoing queue),
//   against the same canceller and preprocessor called directly on the same
//   frames;
// - wake-ups per second of the idle capture thread (no processor running)
//   on "tovo-null" for 10 s (TOVO_AEC_BENCH_SECONDS for another length),
//   against a bare blocking read loop on the same device.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "mediacore/echocanceller.h"
#include "mediacore/pcmdevice.h"
#include "mediacore/samplequeue.h"
#include "mediacore/tests/scriptedpcmdevice.h"
#include "mediacore/vistaaeccapture.h"

namespace {

// Drives a CVistaAECCapture between two End objects and measures it from outside. The CPU
// benchmark feeds a scripted device 50 frames at a time, waits until the delivered count has risen
// by 50, hands the queue elements back, and takes turns with direct canceller calls. The two idle
// benchmarks sleep for a set number of seconds and divide a wake-up count by that length; one
// count comes from the capture object, the other from a poll loop written here.
constexpr unsigned kFrame = CVistaAECCapture::kFrameSamples;

int Seconds() {
  const char* set = getenv("TOVO_AEC_BENCH_SECONDS");
  // atoi gives 0 for text that is no number, so an unset variable, "abc", "0" and "-5" all end in
  // the default of 10.
  const int seconds = set ? atoi(set) : 0;
  return seconds > 0 ? seconds : 10;
}

double ProcessCpuNs() {
  timespec ts;
  // The process clock adds up all threads, so work on the capture's own thread is charged while
  // time blocked in poll is not.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

class End : public AecCaptureEnd {
 public:
  End(int blocks, bool running) : queues(blocks), running_(running) {}
  // The queues are returned even when the flag is false, so a caller has to look at |running| as
  // well.
  AudioProcessorQueues* AecQueues(bool* running) override {
    *running = running_;
    return &queues;
  }
  AudioProcessorQueues queues;

 private:
  const bool running_;
};

// Far-end noise, filed as the playback would file it.
std::vector<int16_t> Noise(unsigned samples, int seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, 2000.0);
  std::vector<int16_t> s(samples);
  // The int16_t limit lies over 16 standard deviations out (32767 / 2000), so the cast does not
  // overflow in practice.
  for (int16_t& v : s) v = static_cast<int16_t>(gauss(random));
  return s;
}

void BM_AecCaptureFrameCpu(benchmark::State& state) {
  constexpr int kBlock = 50;
  const std::vector<int16_t> far = Noise(kFrame, 5), near = Noise(kFrame, 6);
  EchoCanceller ours_canceller, reference_canceller;
  std::mutex ends_lock;
  End source(2 * kBlock, true), sink(4, true);
  auto device = std::make_unique<ScriptedPcmDevice>(AudioDirection::kCapture);
  // Taken before the move below, because Give() is still called on the device after the capture
  // owns it.
  ScriptedPcmDevice* scripted = device.get();
  // Declared after the ends, the lock and the canceller, so it is destroyed before the objects
  // whose addresses it was given.
  CVistaAECCapture aec(&source, &sink, &ours_canceller, &ends_lock);
  aec.AdoptCaptureDevice(std::move(device));
  if (aec.Setup("scripted", "scripted") != S_OK) {
    state.SkipWithError("the capture did not start");
    return;
  }
  reference_canceller.SetMode(EchoCanceller::Mode::kEchoCancellation);
  std::vector<int16_t> out(kFrame);
  double ours_ns = 0, reference_ns = 0;
  int64_t frames = 0;
  bool ours_first = false;
  auto run_ours = [&] {
    const double t0 = ProcessCpuNs();
    for (int i = 0; i < kBlock; ++i) ours_canceller.FarEnd(far.data(), 3 * kFrame, EchoCanceller::NowUs());
    // Read before Give(): with 100 frames delivered the target is 150. Read afterwards, with 3
    // frames already through, it would be 153, which the 50 frames given could not reach.
    const uint64_t target = aec.frames_delivered() + kBlock;
    scripted->Give(static_cast<long>(kBlock) * kFrame);
    pollfd wake = {source.queues.data_event, POLLIN, 0};
    // The counter decides, not the number of events, since one wake-up may stand for several
    // frames. Two seconds without an event fail the pass.
    while (aec.frames_delivered() < target) {
      if (poll(&wake, 1, 2000) != 1) return false;
      uint64_t count;
      if (read(wake.fd, &count, sizeof(count)) < 0) return false;
    }
    QueueElement* element = nullptr;
    while (SampleQueuePop(&source.queues.filled, &element, true) && element) {
      // Retried until it succeeds, as a dropped element would shrink the free pool for the passes
      // that follow.
      while (!SampleQueuePush(&source.queues.free_pool, element)) {
      }
      element = nullptr;
    }
    ours_ns += ProcessCpuNs() - t0;
    return true;
  };
  auto run_reference = [&] {
    const double t0 = ProcessCpuNs();
    for (int i = 0; i < kBlock; ++i) {
      const int64_t now = EchoCanceller::NowUs();
      reference_canceller.FarEnd(far.data(), 3 * kFrame, now);
      reference_canceller.Process(near.data(), out.data(), 0, now);
      benchmark::DoNotOptimize(out.data());
    }
    reference_ns += ProcessCpuNs() - t0;
    return true;
  };
  for (auto _ : state) {
    // Swapping the order each iteration keeps either side from always inheriting the caches and
    // clock speed the other left behind.
    const bool ok = ours_first ? run_ours() && run_reference() : run_reference() && run_ours();
    if (!ok) {
      state.SkipWithError("the capture thread stopped delivering");
      return;
    }
    ours_first = !ours_first;
    frames += kBlock;
  }
  if (frames == 0) return;
  // Each side ran |frames| frames: 50 ms of CPU over 500 frames gives 100000 ns.
  state.counters["ours_ns"] = ours_ns / static_cast<double>(frames);
  state.counters["reference_ns"] = reference_ns / static_cast<double>(frames);
}
BENCHMARK(BM_AecCaptureFrameCpu)->UseRealTime();

// The capture thread on "tovo-null" with no processor running: it reads
// each period and drops it.
void BM_AecCaptureIdleWakeups(benchmark::State& state) {
  const int seconds = Seconds();
  for (auto _ : state) {
    EchoCanceller canceller;
    std::mutex ends_lock;
    End source(4, false), sink(4, false);
    CVistaAECCapture aec(&source, &sink, &canceller, &ends_lock);
    if (aec.Setup(kPacedNullDevice, kPacedNullDevice) != S_OK) {
      state.SkipWithError("tovo-null did not open");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    // Taken after Setup, so wake-ups during start-up stay out of the rate.
    const unsigned long before = aec.wakeups();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    state.counters["wakeups_per_s"] = static_cast<double>(aec.wakeups() - before) / seconds;
  }
}
BENCHMARK(BM_AecCaptureIdleWakeups)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: one thread blocks on the same device and reads each period.
void BM_BlockingCaptureLoop(benchmark::State& state) {
  const int seconds = Seconds();
  for (auto _ : state) {
    std::string error;
    std::unique_ptr<PcmDevice> in = OpenPcmDevice(kPacedNullDevice, AudioDirection::kCapture, PcmConfig(), &error);
    if (!in) {
      state.SkipWithError("tovo-null did not open");
      break;
    }
    std::atomic<bool> run{true};
    std::atomic<long> wakeups{0};
    std::thread reader([&] {
      int16_t period[kFrame];
      in->Prepare();
      in->Start();
      pollfd fds[4];
      const int n = in->PollDescriptors(fds, 4);
      while (run) {
        // The timeout bounds how long join() waits once |run| is cleared, and a timeout is not
        // counted as a wake-up.
        if (poll(fds, n, 100) <= 0) continue;
        ++wakeups;
        in->Service(fds, n);
        // Reads whole periods only: with two and a half available it reads twice and leaves the
        // half. The cast keeps the comparison signed, so a negative Avail() reads nothing.
        for (long left = in->Avail(); left >= static_cast<long>(kFrame); left -= kFrame) in->Read(period, kFrame);
      }
      in->Drop();
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    state.counters["wakeups_per_s"] = static_cast<double>(wakeups.load()) / seconds;
    run = false;
    // The thread uses locals of this iteration by reference, so it must end before they do.
    reader.join();
  }
}
BENCHMARK(BM_BlockingCaptureLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
