// The voice path's processing, each against SpeexDSP in the same run:
// - the audio jitter ring per 20 ms frame (packets in, tick, playback read)
//   under an arrival trace, against SpeexDSP's jitter buffer (put, get,
//   tick) under the same trace; and the playout delay each reaches there;
// - SuppressNoise plus ApplyGain per 20 ms block, against
//   speex_preprocess_run with denoise on, over the same blocks.
// The trace is 3000 frames sent every 20 ms through a link of 40 ms +- 30 ms
// (uniform) with 5 % loss, drawn from a fixed seed so every run sees the
// same arrivals.
#include <benchmark/benchmark.h>
#include <speex/speex_jitter.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mediacore/audiojitter.h"
#include "mediacore/audiopostprocessor.h"
#include "mediacore/noisesuppressor.h"
#include "tests/support/paired_bench.h"

namespace {

// Replays one list of packet arrivals through two jitter buffers on a simulated clock that moves
// in 20 ms steps, so nothing waits in real time. Each payload begins with its frame index; whoever
// takes the frame out looks up its arrival time by that index and adds the difference to a delay
// sum. The same replay functions serve the timed pair and the two benchmarks that report mean
// delay and frames played. The noise benchmark is separate and cycles through synthetic blocks.
constexpr int kFrames = 3000;
constexpr int kPayload = 38;

// A frame that got through: its place in sending order and its arrival time on the simulated
// clock.
struct Arrival {
  int index;
  uint32_t ms;
};

// Built on the first call and then shared. Frame i arrives between 1010 + 20i and 1070 + 20i ms,
// so frame 1 (1030 to 1090) can overtake frame 0 (1010 to 1070).
const std::vector<Arrival>& Trace() {
  static const std::vector<Arrival> trace = [] {
    std::mt19937 random(1754);
    std::uniform_real_distribution<double> jitter(-30.0, 30.0);
    std::uniform_real_distribution<double> loss(0.0, 1.0);
    std::vector<Arrival> t;
    for (int i = 0; i < kFrames; ++i) {
      const double at = 1000.0 + 20.0 * i + 40.0 + jitter(random);
      if (loss(random) >= 0.05) t.push_back({i, static_cast<uint32_t>(at)});
    }
    // The replay loops stop at the first arrival later than the clock, so the list must be in time
    // order. Stability keeps sending order among frames that share a millisecond.
    std::stable_sort(t.begin(), t.end(), [](const Arrival& a, const Arrival& b) { return a.ms < b.ms; });
    return t;
  }();
  return trace;
}

// Arrival times by frame index. A lost frame keeps 0, which does no harm because its index is
// never put into a packet.
std::vector<uint32_t> ArrivalOf() {
  std::vector<uint32_t> of(kFrames, 0);
  for (const Arrival& a : Trace()) of[a.index] = a.ms;
  return of;
}

// A frame's payload: its index, then filler.
void Payload(int index, uint8_t* out) {
  // The filler goes first; written second, it would wipe out the index.
  std::memset(out, 0x5A, kPayload);
  std::memcpy(out, &index, sizeof(index));
}

// Takes the index out of the payload and sums the playout delay.
class DelayDecoder : public CAudioJitter::Decoder {
 public:
  // Both pointers are borrowed and must outlive the decoder. The clock is read through its pointer
  // at each Decode, so a frame is measured at the tick that plays it.
  DelayDecoder(const uint32_t* now, const std::vector<uint32_t>* arrival) : now_(now), arrival_(arrival) {}
  void Decode(const uint8_t* payload, int length, int16_t* frame) override {
    int index;
    std::memcpy(&index, payload, sizeof(index));
    std::memcpy(frame, payload, std::min<size_t>(length, CAudioJitter::kFrameSamples * 2));
    // Packets enter the ring only once their time has come, so the unsigned difference does not
    // wrap: arrival at 1043 and play at 1090 add 47.
    total += *now_ - (*arrival_)[index];
    ++played;
  }
  double total = 0;
  long played = 0;

 private:
  const uint32_t* now_;
  const std::vector<uint32_t>* arrival_;
};

// Plays the trace through the ring; returns the mean playout delay (ms).
double RunRing(CAudioJitter* ring, uint32_t* now, DelayDecoder* decoder) {
  ring->Initialize();
  const std::vector<Arrival>& trace = Trace();
  // The rest of the RTP header stays zero; only the sequence number changes from packet to packet.
  uint8_t packet[12 + kPayload] = {0x80, 99};
  int16_t out[CAudioJitter::kFrameSamples];
  size_t next = 0;
  // The replay ends with the tick that hands in the last arrival, so frames still buffered then
  // are not counted. With a first arrival at 1015, the next tick is 1035 and takes in arrivals
  // from 1016 to 1035.
  for (*now = trace[0].ms; next < trace.size(); *now += 20) {
    for (; next < trace.size() && trace[next].ms <= *now; ++next) {
      const uint16_t seq = static_cast<uint16_t>(trace[next].index);
      packet[2] = static_cast<uint8_t>(seq >> 8);
      packet[3] = static_cast<uint8_t>(seq);
      Payload(trace[next].index, packet + 12);
      ring->AddPacket(packet, kPayload, trace[next].ms);
    }
    ring->GetJBAudioForTheSampleFifo(*decoder);
    ring->ReadPlaybackFrame(out);
  }
  return decoder->played ? decoder->total / decoder->played : 0;
}

// Keeps the clock and admission rule of RunRing, so the two mean delays can be compared. Ticks
// that yield no packet add nothing to the sum, and |playedOut| may be null.
double RunSpeexDsp(JitterBuffer* jb, const std::vector<uint32_t>& arrival, long* playedOut = nullptr) {
  jitter_buffer_reset(jb);
  const std::vector<Arrival>& trace = Trace();
  char data[kPayload];
  char got[kPayload + 64];
  double total = 0;
  long played = 0;
  size_t next = 0;
  for (uint32_t now = trace[0].ms; next < trace.size(); now += 20) {
    for (; next < trace.size() && trace[next].ms <= now; ++next) {
      Payload(trace[next].index, reinterpret_cast<uint8_t*>(data));
      // Timestamps count samples, 320 to a frame: frame 5 starts at 1600 and spans 320.
      JitterBufferPacket p = {data, kPayload, static_cast<spx_uint32_t>(trace[next].index * 320), 320,
                              static_cast<spx_uint16_t>(trace[next].index), 0};
      jitter_buffer_put(jb, &p);
    }
    // The length goes in as the buffer's capacity and comes back as the packet's size, so the
    // record is made anew for each get.
    JitterBufferPacket out = {got, sizeof(got), 0, 0, 0, 0};
    if (jitter_buffer_get(jb, &out, 320, nullptr) == JITTER_BUFFER_OK) {
      int index;
      std::memcpy(&index, got, sizeof(index));
      total += now - arrival[index];
      ++played;
    }
    jitter_buffer_tick(jb);
  }
  if (playedOut) *playedOut = played;
  return played ? total / played : 0;
}

void BM_AudioJitterFramePaired(benchmark::State& state) {
  const std::vector<uint32_t> arrival = ArrivalOf();
  uint32_t now = 0;
  // The ring, the decoder and the replay loop all use this one variable as their clock; RunRing
  // alone advances it.
  CAudioJitter ring([&now] { return now; });
  JitterBuffer* jb = jitter_buffer_init(320);
  auto ours = [&] {
    DelayDecoder decoder(&now, &arrival);
    benchmark::DoNotOptimize(RunRing(&ring, &now, &decoder));
    return true;
  };
  auto reference = [&] {
    benchmark::DoNotOptimize(RunSpeexDsp(jb, arrival));
    return true;
  };
  tovo_test::RunPaired(state, 1, ours, reference);
  // One call replays the whole trace, so the counters are divided by its 20 ms ticks: arrivals
  // from 1015 to 61015 give 60000 / 20 + 1 = 3001.
  const double frames = (Trace().back().ms - Trace().front().ms) / 20.0 + 1;
  state.counters["ours_ns"] = state.counters["ours_ns"] / frames;
  state.counters["reference_ns"] = state.counters["reference_ns"] / frames;
  jitter_buffer_destroy(jb);
}
BENCHMARK(BM_AudioJitterFramePaired)->UseRealTime();

void BM_AudioJitterDelay(benchmark::State& state) {
  const std::vector<uint32_t> arrival = ArrivalOf();
  uint32_t now = 0;
  CAudioJitter ring([&now] { return now; });
  double delay = 0;
  long played = 0;
  for (auto _ : state) {
    DelayDecoder decoder(&now, &arrival);
    delay = RunRing(&ring, &now, &decoder);
    played = decoder.played;
  }
  state.counters["delay_ms"] = delay;
  // Frames of the trace played, not concealed: what the delay buys.
  state.counters["played"] = played;
}
BENCHMARK(BM_AudioJitterDelay)->Iterations(3);

void BM_SpeexDspJitterDelay(benchmark::State& state) {
  const std::vector<uint32_t> arrival = ArrivalOf();
  JitterBuffer* jb = jitter_buffer_init(320);
  double delay = 0;
  long played = 0;
  for (auto _ : state) delay = RunSpeexDsp(jb, arrival, &played);
  state.counters["delay_ms"] = delay;
  state.counters["played"] = played;
  jitter_buffer_destroy(jb);
}
BENCHMARK(BM_SpeexDspJitterDelay)->Iterations(3);

// 200 blocks of speech-like tone in noise, then 50 of noise alone.
std::vector<std::vector<int16_t>> Blocks() {
  std::mt19937 random(105);
  std::uniform_int_distribution<int> noise(-150, 150);
  std::vector<std::vector<int16_t>> blocks(250, std::vector<int16_t>(320));
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (int i = 0; i < 320; ++i) {
      // Time runs on across blocks, with block 1 starting at 0.02 s, so the tone has no phase jump
      // at block edges. Its peak of 6000 plus 150 of noise stays well inside 16 bits.
      const double t = (b * 320.0 + i) / 16000.0;
      const double tone = b < 200 ? 6000 * std::sin(2 * M_PI * 440.0 * t) * (0.5 + 0.5 * std::sin(t * 3)) : 0;
      blocks[b][i] = static_cast<int16_t>(tone + noise(random));
    }
  }
  return blocks;
}

void BM_SuppressNoiseAndGainPaired(benchmark::State& state) {
  const std::vector<std::vector<int16_t>> blocks = Blocks();
  FFTConfiguration fft;
  CFFTCalculation ns;
  CAudioPostProcessor post("/nonexistent/settings.ini", "/nonexistent/folder");
  SpeexPreprocessState* pre = speex_preprocess_state_init(320, 16000);
  int denoise = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
  size_t ours_at = 0, ref_at = 0;
  std::vector<int16_t> work(320);
  auto ours = [&] {
    const std::vector<int16_t>& current = blocks[ours_at % blocks.size()];
    // Adding the size before subtracting keeps the unsigned index from wrapping: at 0 the previous
    // block is 249, the last one.
    const std::vector<int16_t>& previous = blocks[(ours_at + blocks.size() - 1) % blocks.size()];
    ++ours_at;
    std::unique_ptr<int16_t[]> out = ns.SuppressNoise(current.data(), previous.data(), fft);
    post.ApplyGain(out.get(), 0.7079, 0.1, 0.5, 1.25);
    benchmark::DoNotOptimize(out[0]);
    return true;
  };
  auto reference = [&] {
    // The preprocessor overwrites its input, so it gets a copy and the shared blocks stay
    // unchanged for both sides.
    work = blocks[ref_at++ % blocks.size()];
    speex_preprocess_run(pre, work.data());
    benchmark::DoNotOptimize(work[0]);
    return true;
  };
  tovo_test::RunPaired(state, 50, ours, reference);
  speex_preprocess_state_destroy(pre);
}
BENCHMARK(BM_SuppressNoiseAndGainPaired)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
