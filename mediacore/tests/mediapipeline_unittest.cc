// The voice path's building blocks on real threads: a generated 16 kHz WAV
// file is read by a capture thread in 20 ms frames, queued, Speex-encoded
// and decoded by a processor thread into the jitter FIFO, and drained by a
// playback thread. What comes out is compared with what went in; the
// threads allocate nothing once started, stop within one tick and show their
// names to ps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/jitterfifo.h"
#include "mediacore/tests/countingallocator.h"
#include "mediacore/platformthreadmanager.h"
#include "mediacore/samplequeue.h"
#include "mediacore/speexcodec.h"
#include "mediacore/threadname.h"

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 320;
constexpr int kFrames = 100;  // Two seconds.
constexpr int kPool = 16;

// A voiced sound: harmonics of a gliding pitch under a syllable envelope.
std::vector<int16_t> VoiceLike(int samples) {
  std::vector<int16_t> v(samples);
  double phase = 0;
  for (int i = 0; i < samples; ++i) {
    double t = static_cast<double>(i) / kRate;
    double pitch = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * pitch / kRate;
    double s = 0;
    for (int h = 1; h <= 8; ++h) s += std::sin(h * phase) / h;
    double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 3 * t);
    v[i] = static_cast<int16_t>(5000 * envelope * s);
  }
  return v;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t x) { f.write(reinterpret_cast<const char*>(&x), 4); };
  auto u16 = [&](uint16_t x) { f.write(reinterpret_cast<const char*>(&x), 2); };
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  f.write("RIFF", 4);
  u32(36 + data_bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(data_bytes);
  f.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
}

// The samples of a 16 kHz mono 16-bit PCM WAV file; empty for anything else.
std::vector<int16_t> ReadWav(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t x;
    std::memcpy(&x, &bytes[at], 4);
    return x;
  };
  auto u16 = [&](size_t at) {
    uint16_t x;
    std::memcpy(&x, &bytes[at], 2);
    return x;
  };
  if (bytes.size() < 44 || std::memcmp(&bytes[0], "RIFF", 4) != 0 ||
      std::memcmp(&bytes[8], "WAVEfmt ", 8) != 0 || u16(20) != 1 || u16(22) != 1 ||
      u32(24) != kRate || u16(34) != 16 || std::memcmp(&bytes[36], "data", 4) != 0 ||
      u32(40) > bytes.size() - 44) {
    return {};
  }
  std::vector<int16_t> samples(u32(40) / 2);
  std::memcpy(samples.data(), &bytes[44], samples.size() * 2);
  return samples;
}

// The three threads and everything they share, all made before they start.
struct Pipeline {
  std::vector<int16_t> input;
  std::atomic<size_t> frames_captured{0};
  std::atomic<int> dropped{0};
  SampleQueue free_pool, ready;
  SpeexCodecState codec;
  std::vector<int16_t> ring = std::vector<int16_t>(8000);
  CJitterFifo fifo{ring.data(), 8000};
  std::vector<int16_t> output;
  std::atomic<size_t> output_length{0};
  std::atomic<int> started{0};
  PlatformThreadManager capture, processor, playback;

  static void BeginCounting(const char* name) {
    SetCurrentThreadName(name, CurrentSystemThreadId());
    CountAllocationsOnThisThread(true);
  }

  static int Capture(void* user) {
    Pipeline* p = static_cast<Pipeline*>(user);
    BeginCounting("SoundCapture ThreadProc");
    ++p->started;
    while (p->capture.running()) {
      if (!PlatformThreadManager::Sleep(20)) continue;
      size_t frame = p->frames_captured.load();
      if (frame * kFrame >= p->input.size()) continue;
      QueueElement* element = nullptr;
      if (!SampleQueuePop(&p->free_pool, &element, true)) {
        ++p->dropped;
        continue;
      }
      QueueElementFill(element, kFrame * 2,
                       reinterpret_cast<const uint8_t*>(&p->input[frame * kFrame]));
      while (!SampleQueuePush(&p->ready, element)) {
      }
      p->frames_captured.store(frame + 1);
    }
    CountAllocationsOnThisThread(false);
    return 0;
  }

  static int Process(void* user) {
    Pipeline* p = static_cast<Pipeline*>(user);
    BeginCounting("Outgoing Audio Processor");
    ++p->started;
    uint8_t packet[200];
    int16_t decoded[kFrame];
    while (p->processor.running()) {
      if (!PlatformThreadManager::Sleep(10)) continue;
      QueueElement* element = nullptr;
      while (SampleQueuePop(&p->ready, &element, true)) {
        int bytes = Speex_EncodeFrames(&p->codec, packet,
                                       reinterpret_cast<const int16_t*>(element->data), sizeof(packet));
        if (Speex_DecodeFrames(&p->codec, decoded, packet, bytes) != 0) ++p->dropped;
        if (p->fifo.write(decoded, kFrame) != kFrame) ++p->dropped;
        while (!SampleQueuePush(&p->free_pool, element)) {
        }
      }
    }
    CountAllocationsOnThisThread(false);
    return 0;
  }

  static int Play(void* user) {
    Pipeline* p = static_cast<Pipeline*>(user);
    BeginCounting("Playback ProcessorThreadProc");
    ++p->started;
    while (p->playback.running()) {
      if (!PlatformThreadManager::Sleep(20)) continue;
      // One frame a tick, and more when a late tick left more waiting, so a
      // loaded machine does not fill the ring.
      for (int n = kFrame; n == kFrame;) {
        size_t at = p->output_length.load();
        if (at + kFrame > p->output.size()) break;
        n = p->fifo.read(&p->output[at]);
        p->output_length.store(at + n);
      }
    }
    CountAllocationsOnThisThread(false);
    return 0;
  }
};

std::string ThreadNamesOfThisProcess() {
  std::string command = "ps -L -o comm= -p " + std::to_string(getpid());
  std::string names;
  FILE* ps = popen(command.c_str(), "r");
  if (!ps) return names;
  char line[128];
  while (fgets(line, sizeof(line), ps)) names += line;
  pclose(ps);
  return names;
}

// The lag (0..1000 samples) at which |out| best matches |in|.
int BestLag(const std::vector<int16_t>& in, const std::vector<int16_t>& out, double* correlation) {
  int best = 0;
  double best_r = -2;
  const size_t n = in.size() - 1000;
  for (int lag = 0; lag <= 1000; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < n; i += 2) {
      double x = in[i], y = out[i + lag];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    double r = xy / std::sqrt(xx * yy + 1e-9);
    if (r > best_r) {
      best_r = r;
      best = lag;
    }
  }
  *correlation = best_r;
  return best;
}

// Mean SNR of 20 ms segments (each held to -10..35 dB), skipping the first
// and last ten frames where the codec starts and the lag leaves no match.
double SegmentalSnr(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int lag) {
  double sum = 0;
  int segments = 0;
  for (int f = 10; f < kFrames - 10; ++f) {
    double signal = 0, noise = 0;
    for (int i = f * kFrame; i < (f + 1) * kFrame; ++i) {
      double x = in[i], e = x - out[i + lag];
      signal += x * x;
      noise += e * e;
    }
    double snr = 10 * std::log10((signal + 1) / (noise + 1));
    sum += std::max(-10.0, std::min(35.0, snr));
    ++segments;
  }
  return sum / segments;
}

// The floors the decoded voice must keep. Speex wide band at quality 5 and
// complexity 2 gives this signal a correlation of 0.794 and a segmental SNR
// of 3.8 dB at a lag of 220 samples, the same on every run (the codec codes
// what is heard, not the waveform); the dropped-frame count and the exact
// output length catch a lost or repeated frame on their own.
constexpr double kMinCorrelation = 0.75;
constexpr double kMinSegmentalSnrDb = 3.0;

TEST(MediaPipelineTest, AWavFileTravelsCaptureQueueCodecFifoAndPlaybackThreads) {
  const std::string path = "mediapipeline_input.wav";
  WriteWav(path, VoiceLike(kFrames * kFrame));
  auto pipeline = std::make_unique<Pipeline>();
  Pipeline& p = *pipeline;
  p.input = ReadWav(path);
  ASSERT_EQ(static_cast<size_t>(kFrames * kFrame), p.input.size());
  ASSERT_TRUE(SpeexCodecStateInit(&p.codec));
  for (int i = 0; i < kPool; ++i) ASSERT_TRUE(SampleQueuePush(&p.free_pool, QueueElementCreate(kFrame * 2, i)));
  p.output.assign(p.input.size() + 8000, 0);

  ASSERT_TRUE(p.playback.Start(&Pipeline::Play, &p));
  ASSERT_TRUE(p.processor.Start(&Pipeline::Process, &p));
  ASSERT_TRUE(p.capture.Start(&Pipeline::Capture, &p));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (p.started < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const std::string names = ThreadNamesOfThisProcess();
  EXPECT_NE(std::string::npos, names.find("SoundCapture Th")) << names;
  EXPECT_NE(std::string::npos, names.find("Outgoing Audio ")) << names;
  EXPECT_NE(std::string::npos, names.find("Playback Proces")) << names;

  while (p.output_length < p.input.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(p.input.size(), p.output_length.load());
  // Each thread is asleep in its tick: the stop wakes it at once.
  EXPECT_TRUE(p.capture.StopWithTimeout(20));
  EXPECT_TRUE(p.processor.StopWithTimeout(20));
  EXPECT_TRUE(p.playback.StopWithTimeout(20));
  EXPECT_EQ(0, CountedAllocations()) << "allocations on the media threads after start";
  EXPECT_EQ(0, p.dropped.load());
  EXPECT_EQ(static_cast<uint32_t>(kPool), p.free_pool.count) << "every element came back";

  double correlation = 0;
  int lag = BestLag(p.input, p.output, &correlation);
  double snr = SegmentalSnr(p.input, p.output, lag);
  RecordProperty("lag", lag);
  RecordProperty("correlation", std::to_string(correlation));
  RecordProperty("segmental_snr_db", std::to_string(snr));
  std::printf("lag %d samples, correlation %.3f, segmental SNR %.1f dB\n", lag, correlation, snr);
  EXPECT_GT(correlation, kMinCorrelation);
  EXPECT_GT(snr, kMinSegmentalSnrDb);
  SpeexCodecStateRelease(&p.codec);
}

}  // namespace
