// The voice devices, each against its reference in the same run:
// - the capture and playback threads on "tovo-wav" for 60 s (set
//   TOVO_VOICE_DEVICE_BENCH_SECONDS for another length), against a bare
//   blocking read loop and write loop on the same devices: wake-ups per
//   second of both threads, and the process's CPU time per second;
// - EchoCanceller per 20 ms frame (far end filed, block cancelled), against
//   speex_echo_cancellation plus speex_preprocess_run called directly on
//   the same frames.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "mediacore/audiojitter.h"
#include "mediacore/directsoundcapture.h"
#include "mediacore/directsoundplayback.h"
#include "mediacore/echocanceller.h"
#include "mediacore/pacedfiledevice.h"
#include "mediacore/wavfile.h"
#include "tests/support/paired_bench.h"

namespace {

int Seconds() {
  const char* set = getenv("TOVO_VOICE_DEVICE_BENCH_SECONDS");
  const int seconds = set ? atoi(set) : 0;
  return seconds > 0 ? seconds : 60;
}

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A capture file of noise for the whole run, in the temporary folder.
std::string CaptureFile(int seconds) {
  const std::string path = "/tmp/tovo-voicedevice-bench-" + std::to_string(getpid()) + ".wav";
  std::vector<int16_t> samples((seconds + 2) * 16000);
  std::mt19937 random(3);
  for (int16_t& s : samples) s = static_cast<int16_t>(random() % 2000 - 1000);
  WavWriter writer;
  std::string error;
  writer.Open(path, &error);
  writer.Write(samples.data(), samples.size());
  writer.Close();
  return path;
}

// The engine's audio device: no outgoing processor (blocks are read and
// dropped, as the reference drops them), an incoming one with an empty ring.
struct Owner : AudioDeviceOwner {
  Owner() : incoming(4, &ring) { ring.Initialize(); }
  AudioProcessorQueues* GetIncomingSampleProcessor() override { return &incoming; }
  CAudioJitter ring;
  AudioProcessorQueues incoming;
};

void Report(benchmark::State& state, double wakeups, double cpu, int seconds) {
  state.counters["wakeups_per_s"] = wakeups / seconds;
  state.counters["cpu_ms_per_s"] = 1000.0 * cpu / seconds;
}

void BM_VoiceDeviceThreads(benchmark::State& state) {
  const int seconds = Seconds();
  const std::string file = CaptureFile(seconds);
  for (auto _ : state) {
    setenv("TOVO_WAV_CAPTURE", file.c_str(), 1);
    Owner owner;
    CDirectSoundCapture capture(&owner);
    CDirectSoundPlayback playback(&owner, "/nonexistent/settings.ini", "/nonexistent/folder");
    if (capture.CreateCaptureDevice(kPacedWavDevice) != S_OK ||
        playback.CreatePlaybackDevice(kPacedWavDevice) != S_OK) {
      state.SkipWithError("tovo-wav did not open");
      break;
    }
    const double cpu0 = ProcessCpuSeconds();
    capture.Start();
    playback.Start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wakeups = static_cast<double>(capture.wakeups() + playback.wakeups());
    playback.Stop();
    capture.Stop();
    Report(state, wakeups, ProcessCpuSeconds() - cpu0, seconds);
  }
  unsetenv("TOVO_WAV_CAPTURE");
  unlink(file.c_str());
}
BENCHMARK(BM_VoiceDeviceThreads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: one thread blocks on the capture device and reads each
// period, one blocks on the playback device and writes a period of silence
// whenever one has room.
void BM_BlockingDeviceLoop(benchmark::State& state) {
  const int seconds = Seconds();
  const std::string file = CaptureFile(seconds);
  for (auto _ : state) {
    setenv("TOVO_WAV_CAPTURE", file.c_str(), 1);
    std::string error;
    std::unique_ptr<PcmDevice> in =
        OpenPcmDevice(kPacedWavDevice, AudioDirection::kCapture, CDirectSoundCapture::DeviceConfig(), &error);
    std::unique_ptr<PcmDevice> out =
        OpenPcmDevice(kPacedWavDevice, AudioDirection::kPlayback, CDirectSoundPlayback::DeviceConfig(), &error);
    if (!in || !out) {
      state.SkipWithError("tovo-wav did not open");
      break;
    }
    std::atomic<bool> run{true};
    std::atomic<long> wakeups{0};
    auto loop = [&](PcmDevice* device, bool capture) {
      int16_t period[320] = {};
      device->Prepare();
      if (!capture) device->Write(period, 320);
      device->Start();
      pollfd fds[4];
      const int n = device->PollDescriptors(fds, 4);
      while (run) {
        if (poll(fds, n, 100) <= 0) continue;
        ++wakeups;
        device->Service(fds, n);
        const long avail = device->Avail();
        if (avail < 0) {
          device->Prepare();
          if (!capture) device->Write(period, 320);
          device->Start();
          continue;
        }
        if (capture) {
          for (long left = avail; left >= 320; left -= 320) device->Read(period, 320);
        } else if (static_cast<long>(device->buffer_frames()) - avail < 3 * 320) {
          device->Write(period, 320);
        }
      }
      device->Drop();
    };
    const double cpu0 = ProcessCpuSeconds();
    std::thread reader(loop, in.get(), true);
    std::thread writer(loop, out.get(), false);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double counted = static_cast<double>(wakeups.load());
    run = false;
    reader.join();
    writer.join();
    Report(state, counted, ProcessCpuSeconds() - cpu0, seconds);
  }
  unsetenv("TOVO_WAV_CAPTURE");
  unlink(file.c_str());
}
BENCHMARK(BM_BlockingDeviceLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EchoCancellerFramePaired(benchmark::State& state) {
  constexpr int kFrame = EchoCanceller::kFrame;
  constexpr int kFrames = 500;
  std::mt19937 random(11);
  std::normal_distribution<double> gauss(0.0, 2000.0);
  std::vector<int16_t> far(kFrames * kFrame), near(kFrames * kFrame);
  for (size_t i = 0; i < far.size(); ++i) far[i] = static_cast<int16_t>(gauss(random));
  for (size_t i = 0; i < near.size(); ++i) {
    const double echo = i >= 1600 ? 0.3 * far[i - 1600] : 0.0;
    near[i] = static_cast<int16_t>(echo + gauss(random) / 100);
  }
  EchoCanceller ours;
  SpeexEchoState* echo = speex_echo_state_init(kFrame, EchoCanceller::kTail);
  SpeexPreprocessState* pre = speex_preprocess_state_init(kFrame, 16000);
  int rate = 16000, on = 1, off = 0;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  std::vector<int16_t> out(kFrame);
  int ours_k = 0, reference_k = 0;
  tovo_test::RunPaired(
      state, 50,
      [&] {
        const int k = ours_k++ % kFrames;
        const int64_t us = 1000000000LL + static_cast<int64_t>(ours_k) * 20000;
        ours.FarEnd(&far[k * kFrame], 3 * kFrame, us);
        ours.Process(&near[k * kFrame], out.data(), 0, us + 20000);
        benchmark::DoNotOptimize(out.data());
        return true;
      },
      [&] {
        const int k = reference_k++ % kFrames;
        const int f = (k + kFrames - 2) % kFrames;
        speex_echo_cancellation(echo, &near[k * kFrame], &far[f * kFrame], out.data());
        speex_preprocess_run(pre, out.data());
        benchmark::DoNotOptimize(out.data());
        return true;
      });
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
}
BENCHMARK(BM_EchoCancellerFramePaired)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
