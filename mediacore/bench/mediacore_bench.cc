// The media threads' hand-over paths, each against its plainest reference
// in the same run (tests/support/paired_bench.h):
// - a QueueElement through a sample queue between two threads, against a
//   std::mutex-guarded deque of pointers;
// - 320 samples written into and read out of the jitter FIFO, against two
//   memcpy;
// - one 20 ms frame through Speex_EncodeFrames and Speex_DecodeFrames,
//   against the same libspeex calls made directly.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "mediacore/jitterfifo.h"
#include "mediacore/samplequeue.h"
#include "mediacore/speexcodec.h"
#include "tests/support/paired_bench.h"

namespace {

// Each benchmark builds two callables for the same job and hands them to RunPaired, which calls
// them in turn and leaves the time per call in the ours_ns and reference_ns counters. The queue
// benchmark also needs a producer: Helper keeps a second thread spinning for posted jobs while the
// calling thread consumes. Each call takes out everything its job put in, so the same elements can
// be pushed again by the next one. The FIFO and Speex benchmarks run on the calling thread alone.
constexpr int kBatch = 256;  // Items handed over per call.

// A second thread that runs one job per call: the producer side.
class Helper {
 public:
  Helper() : thread_([this] { Loop(); }) {}
  ~Helper() {
    quit_ = true;
    thread_.join();
  }
  // There is a single job slot and no queue: the caller keeps |job| alive and posts again only
  // once the previous job has done its work. Two posts before the thread looks would run just the
  // later one.
  template <class Job>
  void Post(Job* job) {
    // A lambda without captures converts to a plain function pointer, which restores the job's
    // type without an allocation.
    job_fn_ = [](void* j) { (*static_cast<Job*>(j))(); };
    job_ = job;
    // The release pairs with the acquire in Loop(): a thread that sees the new epoch also sees the
    // two plain members written above.
    epoch_.fetch_add(1, std::memory_order_release);
  }

 private:
  void Loop() {
    unsigned seen = 0;
    while (!quit_) {
      unsigned now = epoch_.load(std::memory_order_acquire);
      if (now == seen) {
        // Spins instead of sleeping, so a call does not pay for waking a blocked thread.
        std::this_thread::yield();
        continue;
      }
      seen = now;
      job_fn_(job_);
    }
  }
  void (*job_fn_)(void*) = nullptr;
  void* job_ = nullptr;
  std::atomic<unsigned> epoch_{0};
  std::atomic<bool> quit_{false};
  // Last member, so the thread starts only after the fields Loop() reads are initialised.
  std::thread thread_;
};

void BM_SampleQueueHandOverPaired(benchmark::State& state) {
  SampleQueue queue;
  std::vector<QueueElement*> elements;
  for (int i = 0; i < kBatch; ++i) elements.push_back(QueueElementCreate(640, i));
  std::mutex mutex;
  std::deque<QueueElement*> deque;
  Helper helper;
  auto push_ours = [&] {
    for (QueueElement* e : elements) SampleQueuePush(&queue, e);
  };
  auto push_reference = [&] {
    for (QueueElement* e : elements) {
      std::lock_guard<std::mutex> lock(mutex);
      deque.push_back(e);
    }
  };
  auto ours = [&] {
    helper.Post(&push_ours);
    // Only successful pops count, so the call returns with all 256 elements out of the queue.
    for (int got = 0; got < kBatch;) {
      QueueElement* e = nullptr;
      if (SampleQueuePop(&queue, &e, true)) {
        ++got;
      } else {
        std::this_thread::yield();  // As a consumer waiting for its producer does.
      }
    }
    return true;
  };
  auto reference = [&] {
    helper.Post(&push_reference);
    for (int got = 0; got < kBatch;) {
      bool popped = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!deque.empty()) {
          deque.pop_front();
          popped = true;
        }
      }
      if (popped) {
        ++got;
      } else {
        std::this_thread::yield();
      }
    }
    return true;
  };
  if (!tovo_test::RunPaired(state, 8, ours, reference)) state.SkipWithError("stopped");
  // The counters are per call: make them per item.
  state.counters["ours_ns"] = state.counters["ours_ns"] / kBatch;
  state.counters["reference_ns"] = state.counters["reference_ns"] / kBatch;
  // The vector owns the elements; the queue and the deque only pass their pointers around.
  for (QueueElement* e : elements) QueueElementFree(e);
}
BENCHMARK(BM_SampleQueueHandOverPaired)->UseRealTime();

void BM_JitterFifoFramePaired(benchmark::State& state) {
  std::vector<int16_t> ring(8000), plain(8000);
  CJitterFifo fifo(ring.data(), 8000);
  std::vector<int16_t> in(320, 3), out(320);
  auto ours = [&] {
    fifo.write(in.data(), 320);
    // Takes out exactly what was just written, so the fill level does not grow from call to call.
    int n = fifo.read(out.data());
    benchmark::DoNotOptimize(out.data());
    return n == 320;
  };
  size_t at = 0;
  auto reference = [&] {
    std::memcpy(&plain[at], in.data(), 640);
    std::memcpy(out.data(), &plain[at], 640);
    benchmark::DoNotOptimize(out.data());
    // 7680 is 24 frames of 320, so the last copy starts at 7360 and ends at 7680, inside the 8000
    // samples.
    at = (at + 320) % 7680;
    return true;
  };
  if (!tovo_test::RunPaired(state, 1000, ours, reference)) state.SkipWithError("lost samples");
}
BENCHMARK(BM_JitterFifoFramePaired)->UseRealTime();

void BM_SpeexFramePaired(benchmark::State& state) {
  // Speex carries history from frame to frame, so each side needs an encoder and decoder of its
  // own.
  SpeexCodecState codec, direct;
  if (!SpeexCodecStateInit(&codec) || !SpeexCodecStateInit(&direct)) {
    state.SkipWithError("no Speex state");
    return;
  }
  std::vector<int16_t> in(320), out(320);
  // A sawtooth from -2000 in steps of 37: sample 108 is 1996 and sample 109 falls back to -1967.
  for (int i = 0; i < 320; ++i) in[i] = static_cast<int16_t>((i * 37) % 4000 - 2000);
  uint8_t packet[200];
  auto ours = [&] {
    int bytes = Speex_EncodeFrames(&codec, packet, in.data(), sizeof(packet));
    return Speex_DecodeFrames(&codec, out.data(), packet, bytes) == 0;
  };
  auto reference = [&] {
    float samples[320];
    // Without the reset, the bits of earlier frames would stay in the buffer and be written out
    // again.
    speex_bits_reset(&direct.encoder_bits);
    // speex_encode takes floats and may overwrite them, so the copy is made afresh for each frame.
    for (int i = 0; i < 320; ++i) samples[i] = in[i];
    speex_encode(direct.encoder, samples, &direct.encoder_bits);
    int bytes = speex_bits_write(&direct.encoder_bits, reinterpret_cast<char*>(packet), sizeof(packet));
    speex_bits_read_from(&direct.decoder_bits, reinterpret_cast<char*>(packet), bytes);
    return speex_decode_int(direct.decoder, &direct.decoder_bits, out.data()) == 0;
  };
  if (!tovo_test::RunPaired(state, 20, ours, reference)) state.SkipWithError("a frame failed");
  SpeexCodecStateRelease(&codec);
  SpeexCodecStateRelease(&direct);
}
BENCHMARK(BM_SpeexFramePaired)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
