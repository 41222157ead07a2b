// The voice path, each against its reference in the same run:
// - one 20 ms send tick of the outgoing audio processor (noise suppression,
//   gain, Speex encoding, the RTP header, the hand-over to the channel),
//   against speex_preprocess_run (denoise on) and speex_encode_int called
//   directly on the same frames;
// - mouth to ear from engine A's "tovo-wav" capture file to engine B's
//   "tovo-wav" playback file over loopback UDP (a marker every 500 ms of
//   the generated signal), against the same 20 ms frames captured the same
//   way, sent raw over the same UDP path and written to B's playback device
//   as they arrive. Counters: the median and 95th percentile in ms.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <speex/speex.h>
#include <speex/speex_preprocess.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/directsoundcapture.h"
#include "mediacore/echocanceller.h"
#include "mediacore/outgoingsampleprocessor.h"
#include "mediacore/pcmdevice.h"
#include "mediacore/speexcodec.h"
#include "mediacore/wavfile.h"
#include "tests/support/paired_bench.h"
#include "tests/support/voiceend.h"

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 320;

// 50 frames of speech-like sound: a voiced tone gliding under noise.
std::vector<int16_t> Frames() {
  std::vector<int16_t> s(50 * kFrame);
  std::mt19937 random(68);
  std::normal_distribution<double> noise(0.0, 400.0);
  double phase = 0;
  for (size_t n = 0; n < s.size(); ++n) {
    phase += 2 * M_PI * (180.0 + 60.0 * std::sin(n / 4000.0)) / kRate;
    s[n] = static_cast<int16_t>(6000 * std::sin(phase) + 2000 * std::sin(3 * phase) + noise(random));
  }
  return s;
}

struct NullDevice : IOutgoingAudioDevice {
  CMoxVoiceChannel* GetAttachedChannel() override { return channel; }
  CMoxVoiceChannel* channel = nullptr;
};

struct Discard : mox::SendTransport {
  int SendPacket(const void*, int length) override { return length; }
  int SendRtcp(const void*, int) override { return 0; }
};

void BM_SendTickPaired(benchmark::State& state) {
  setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
  setenv("XDG_STATE_HOME", "/nonexistent", 1);
  const std::vector<int16_t> frames = Frames();
  SpeexCodecState codec;
  SpeexCodecStateInit(&codec);
  Discard transport;
  CMoxVoiceChannel channel(nullptr);
  channel.SetSendTransport(&transport);
  channel.SetSend(true);
  NullDevice device;
  device.channel = &channel;
  COutgoingSampleProcessor processor(&device);
  processor.DestroyThreadAndEvents();
  processor.FillPool(COutgoingSampleProcessor::kPoolNodes, COutgoingSampleProcessor::kNodeBytes);
  processor.SetCodecState(&codec);
  processor.SetState(ISampleProcessor::kRunning);
  AudioProcessorQueues* q = processor.queues();
  size_t ours_at = 0;
  auto ours = [&] {
    QueueElement* node = nullptr;
    if (!SampleQueuePop(&q->free_pool, &node, true) || !node) return false;
    QueueElementFill(node, 2 * kFrame, reinterpret_cast<const uint8_t*>(&frames[ours_at]));
    SampleQueuePush(&q->filled, node);
    ours_at = (ours_at + kFrame) % frames.size();
    processor.RunTick();
    return q->filled.count == 0;
  };

  SpeexPreprocessState* pre = speex_preprocess_state_init(kFrame, kRate);
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  void* encoder = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
  int value = 32000;
  speex_encoder_ctl(encoder, SPEEX_SET_BITRATE, &value);
  value = 2;
  speex_encoder_ctl(encoder, SPEEX_SET_COMPLEXITY, &value);
  value = 5;
  speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &value);
  SpeexBits bits;
  speex_bits_init(&bits);
  size_t reference_at = 0;
  int16_t frame[kFrame];
  char out[320];
  auto reference = [&] {
    std::memcpy(frame, &frames[reference_at], sizeof(frame));
    reference_at = (reference_at + kFrame) % frames.size();
    speex_preprocess_run(pre, frame);
    speex_bits_reset(&bits);
    speex_encode_int(encoder, frame, &bits);
    benchmark::DoNotOptimize(speex_bits_write(&bits, out, sizeof(out)));
    return true;
  };
  if (!tovo_test::RunPaired(state, 50, ours, reference)) state.SkipWithError("a tick sent nothing");
  speex_bits_destroy(&bits);
  speex_encoder_destroy(encoder);
  speex_preprocess_state_destroy(pre);
  SpeexCodecStateRelease(&codec);
}
BENCHMARK(BM_SendTickPaired)->UseRealTime();

// ---- mouth to ear

constexpr int kSeconds = 12;
constexpr int kMarkers = 2 * kSeconds - 2;

// Noise with a 60 ms tone burst every 500 ms, the first at 250 ms.
std::vector<int16_t> MarkedSignal() {
  std::vector<int16_t> s((kSeconds + 1) * kRate);
  std::mt19937 random(12345);
  for (int16_t& v : s) v = static_cast<int16_t>(static_cast<int>(random() % 40) - 20);
  for (int k = 0; k < kMarkers; ++k) {
    const int at = k * kRate / 2 + kRate / 4;
    for (int i = 0; i < kRate * 6 / 100; ++i) s[at + i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 1000.0 * i / kRate));
  }
  return s;
}

// The onsets of loud stretches after 200 ms of quiet, in 5 ms windows.
std::vector<int> Onsets(const std::vector<int16_t>& s) {
  std::vector<int> found;
  constexpr int kWindow = kRate / 200;
  int quiet = 0;
  for (size_t at = 0; at + kWindow < s.size(); at += kWindow) {
    double energy = 0;
    for (int i = 0; i < kWindow; ++i) energy += double(s[at + i]) * s[at + i];
    const bool loud = std::sqrt(energy / kWindow) > 1500;
    if (loud && quiet >= 40) found.push_back(static_cast<int>(at));
    quiet = loud ? 0 : quiet + 1;
  }
  return found;
}

std::string Temp(const std::string& name) { return "/tmp/tovo-voicepath-bench-" + std::to_string(getpid()) + "-" + name; }

// Each marker heard against the marker said just before it (within 1.5 s):
// the delays in ms, from the two files' start times in microseconds.
std::vector<double> Delays(const std::vector<int16_t>& said, int64_t saidUs, const std::string& heardFile,
                           int64_t heardUs) {
  WavReader reader;
  std::string error;
  std::vector<int16_t> heard;
  if (reader.Open(heardFile, &error)) {
    int16_t chunk[kFrame];
    long n;
    while ((n = reader.Read(chunk, kFrame)) > 0) heard.insert(heard.end(), chunk, chunk + n);
  }
  const std::vector<int> mouth = Onsets(said), ear = Onsets(heard);
  std::vector<double> delays;
  for (int e : ear) {
    const double ear_ms = heardUs / 1000.0 + e * 1000.0 / kRate;
    double best = -1;
    for (int m : mouth) {
      const double d = ear_ms - (saidUs / 1000.0 + m * 1000.0 / kRate);
      if (d > 0 && d < 1500) best = d;
    }
    if (best > 0) delays.push_back(best);
  }
  return delays;
}

void Report(benchmark::State& state, std::vector<double> delays) {
  if (delays.size() < kMarkers / 2) {
    state.SkipWithError("too few markers heard");
    return;
  }
  std::sort(delays.begin(), delays.end());
  state.counters["median_ms"] = delays[delays.size() / 2];
  state.counters["p95_ms"] = delays[std::min(delays.size() - 1, delays.size() * 95 / 100)];
  state.counters["markers"] = static_cast<double>(delays.size());
}

// The marked capture file and the played file of one benchmark, named to
// the paced WAV devices while it lives.
struct MarkedFiles {
  explicit MarkedFiles(const std::string& prefix)
      : said(MarkedSignal()), mouth(Temp(prefix + "mouth.wav")), ear(Temp(prefix + "ear.wav")) {
    WavWriter writer;
    std::string error;
    writer.Open(mouth, &error);
    writer.Write(said.data(), said.size());
    writer.Close();
    setenv("TOVO_WAV_CAPTURE", mouth.c_str(), 1);
    setenv("TOVO_WAV_PLAYBACK", ear.c_str(), 1);
  }
  ~MarkedFiles() {
    unsetenv("TOVO_WAV_CAPTURE");
    unsetenv("TOVO_WAV_PLAYBACK");
    unlink(mouth.c_str());
    unlink(ear.c_str());
  }
  const std::vector<int16_t> said;
  const std::string mouth, ear;
};

void BM_MouthToEarVoicePath(benchmark::State& state) {
  setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
  setenv("XDG_STATE_HOME", "/nonexistent", 1);
  MarkedFiles files("");
  std::vector<double> delays;
  for (auto _ : state) {
    int64_t saidUs = 0, heardUs = 0;
    {
      tovo_test::VoiceEnd a("tovo-wav", "tovo-null");
      tovo_test::VoiceEnd b("tovo-null", "tovo-wav");
      a.SendTo(b.port());
      heardUs = EchoCanceller::NowUs();
      b.channel()->SetPlayout(true);
      // A's capture file has been read since A's capture device opened, a
      // quarter second before the send starts (B's playout takes that long
      // to start): its first sample was said then, not now.
      saidUs = a.capture_opened_us();
      a.channel()->SetSend(true);
      while (b.received() < static_cast<size_t>(kSeconds * 50)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      a.channel()->SetSend(false);
      b.channel()->SetPlayout(false);
    }
    delays = Delays(files.said, saidUs, files.ear, heardUs);
  }
  Report(state, delays);
}
BENCHMARK(BM_MouthToEarVoicePath)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

struct RawOwner : AudioDeviceOwner {
  RawOwner() : outgoing(32) {}
  AudioProcessorQueues* GetOutgoingSampleProcessor() override { return &outgoing; }
  AudioProcessorQueues outgoing;
};

void BM_MouthToEarRawUdp(benchmark::State& state) {
  MarkedFiles files("raw");
  std::vector<double> delays;
  for (auto _ : state) {
    uint16_t port = 0;
    const int in = tovo_test::BindLoopbackUdp(&port);
    std::string error;
    std::unique_ptr<PcmDevice> speaker =
        OpenPcmDevice(kPacedWavDevice, AudioDirection::kPlayback, PcmConfig(), &error);
    if (!speaker) {
      state.SkipWithError(error.c_str());
      return;
    }
    speaker->Prepare();
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    int64_t heardUs = 0;
    // B: every frame to the speaker as it arrives; the device starts with
    // the first and is prepared again behind an underrun.
    std::thread receiver([&] {
      bool started = false;
      uint8_t packet[2048];
      while (!stop) {
        pollfd fds[4] = {{in, POLLIN, 0}};
        const int n = 1 + std::max(0, speaker->PollDescriptors(fds + 1, 3));
        if (poll(fds, n, 50) <= 0) continue;
        if (n > 1) speaker->Service(fds + 1, n - 1);
        if (!(fds[0].revents & POLLIN)) continue;
        const ssize_t got = recv(in, packet, sizeof(packet), 0);
        if (got != 12 + 2 * kFrame) continue;
        const int16_t* samples = reinterpret_cast<const int16_t*>(packet + 12);
        if (speaker->Write(samples, kFrame) == -EPIPE) {
          speaker->Prepare();
          speaker->Write(samples, kFrame);
          speaker->Start();
        }
        if (!started) {
          heardUs = EchoCanceller::NowUs();
          speaker->Start();
          started = true;
        }
        ++frames;
      }
    });
    // A: each captured block, raw behind a 12-byte header.
    RawOwner owner;
    CDirectSoundCapture capture(&owner);
    capture.CreateCaptureDevice(kPacedWavDevice);
    tovo_test::UdpTransport out;
    out.SetTarget(port);
    const int64_t saidUs = EchoCanceller::NowUs();
    capture.Start();
    uint8_t packet[12 + 2 * kFrame] = {0x80, 99};
    uint16_t seq = 0;
    while (frames < kSeconds * 50) {
      pollfd wake = {owner.outgoing.data_event, POLLIN, 0};
      if (poll(&wake, 1, 100) <= 0) continue;
      uint64_t count;
      if (read(wake.fd, &count, sizeof(count)) != sizeof(count)) continue;
      QueueElement* element = nullptr;
      while (SampleQueuePop(&owner.outgoing.filled, &element, true) && element) {
        std::memcpy(packet + 12, element->data, 2 * kFrame);
        SampleQueuePush(&owner.outgoing.free_pool, element);
        element = nullptr;
        packet[2] = static_cast<uint8_t>(seq >> 8);
        packet[3] = static_cast<uint8_t>(seq++);
        out.SendPacket(packet, sizeof(packet));
      }
    }
    capture.Stop();
    stop = true;
    receiver.join();
    speaker.reset();
    close(in);
    delays = Delays(files.said, saidUs, files.ear, heardUs);
  }
  Report(state, delays);
}
BENCHMARK(BM_MouthToEarRawUdp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
