// The echo-cancelled capture on the paced devices: the recorded echo of the
// echo tests through "tovo-wav", the system modes and the one flush per
// stop, the short frames, and the thread's start and stop.
#include "mediacore/vistaaeccapture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/directsoundplayback.h"
#include "mediacore/echocanceller.h"
#include "mediacore/pacedfiledevice.h"
#include "mediacore/tests/echoscene.h"
#include "mediacore/tests/farendring.h"
#include "mediacore/tests/scriptedpcmdevice.h"
#include "mediacore/tests/tovowavecho.h"
#include "mediacore/tests/voicedevicesupport.h"

namespace {

constexpr char kFlushed[] = "VISTA_AEC_CAPTURE flushed";
constexpr char kModeZero[] = "VISTA_AEC_CAPTURE system mode 0 (echo cancellation)";
constexpr char kModeFive[] = "VISTA_AEC_CAPTURE system mode 5 (noise suppression)";

// A device object's processor as the capture sees it: its queues and a
// state the test sets.
class End : public AecCaptureEnd {
 public:
  explicit End(int blocks, CAudioJitter* ring = nullptr) : queues(blocks, ring) {}
  AudioProcessorQueues* AecQueues(bool* running) override {
    *running = running_.load();
    return &queues;
  }
  void SetRunning(bool running) { running_ = running; }

  AudioProcessorQueues queues;

 private:
  std::atomic<bool> running_{true};
};

int Count(const mox::logger::testing::LogCapture& log, const std::string& text) {
  const std::vector<std::string> texts = log.texts();
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// Takes every frame queued to |outgoing| (back to its pool), appending it to
// |frames| when given.
size_t TakeFrames(AudioProcessorQueues* outgoing, std::vector<int16_t>* frames) {
  size_t taken = 0;
  QueueElement* element = nullptr;
  while (SampleQueuePop(&outgoing->filled, &element, true) && element) {
    const int16_t* block = reinterpret_cast<const int16_t*>(element->data);
    if (frames) frames->insert(frames->end(), block, block + element->length / 2);
    while (!SampleQueuePush(&outgoing->free_pool, element)) {
    }
    element = nullptr;
    ++taken;
  }
  return taken;
}

// The far end played through a playback that feeds the canceller while
// "tovo-wav" captures a file holding its echo (the echo tests' recordings):
// the frames handed to the outgoing processor, against SpeexDSP run
// directly on the capture file and the played file, and against the
// full-duplex capture's measured 48.3 dB on the same recordings.
TEST(VistaAECCaptureTest, CancelsTheRecordedEchoInTovoWavsCapture) {
  constexpr double kFullDuplexErle = 48.3;
  voicetest::TovoWavEchoRun run;
  const voicetest::TempFolder& folder = run.folder();
  std::string error;
  std::unique_ptr<PacedFileDevice> mic, speaker;
  run.OpenDevices([&] {
    mic = PacedFileDevice::Open(kPacedWavDevice, AudioDirection::kCapture, PcmConfig(), &error);
    speaker = PacedFileDevice::Open(kPacedWavDevice, AudioDirection::kPlayback,
                                    CDirectSoundPlayback::DeviceConfig(), &error);
  });
  ASSERT_TRUE(mic && speaker) << error;
  PacedFileDevice* mic_device = mic.get();

  EchoCanceller canceller;
  std::mutex ends_lock;
  End source(64);
  End sink(4);
  voicetest::FarEndRing owner(&run.far());
  CDirectSoundPlayback playback(&owner, folder.File("none.ini"), folder.File("recordings"));
  ASSERT_EQ(S_OK, playback.AdoptPlaybackDevice(speaker.get(), &canceller));
  CVistaAECCapture aec(&source, &sink, &canceller, &ends_lock);
  mic->Freeze(true);
  speaker->Freeze(true);
  aec.AdoptCaptureDevice(std::move(mic));
  ASSERT_EQ(S_OK, aec.Setup(kPacedWavDevice, kPacedWavDevice));
  ASSERT_EQ(S_OK, playback.Start());
  owner.StartFeeding();
  speaker->Freeze(false);
  mic_device->Freeze(false);

  std::string why;
  ASSERT_TRUE(run.TakeCleaned(&source.queues, &why)) << why;
  EXPECT_EQ(S_OK, playback.Stop());
  aec.DestroyThreadAndEvents();
  owner.Stop();
  EXPECT_EQ(0u, aec.frames_without_node());
  EXPECT_EQ(0u, aec.short_frames());
  EXPECT_EQ(0u, aec.overruns());
  EXPECT_EQ(CVistaAECCapture::kModeEchoCancellation, aec.system_mode());

  speaker.reset();  // Closes the played file.
  // What the speaker sounded: the lead, then the far end without a gap.
  size_t first_diff = 0, common = 0;
  ASSERT_TRUE(run.ReadPlayed(&first_diff, &common)) << "the played file is short";
  EXPECT_EQ(common, first_diff) << "the played file departs from the far end at sample " << first_diff;
  const voicetest::TovoWavEchoRun::Figures figures = run.Measure();
  const double erle = figures.erle, reference_erle = figures.reference_erle, loss = figures.loss;
  std::printf("echo-cancelled capture through tovo-wav: ERLE %.1f dB (SpeexDSP directly %.1f dB, the "
              "full-duplex capture %.1f dB); near-end speech loses %.2f dB\n",
              erle, reference_erle, kFullDuplexErle, loss);
  EXPECT_GE(erle, kFullDuplexErle - 1.0);
  EXPECT_GE(erle, reference_erle - 1.0);
  EXPECT_LE(loss, 3.0);
}

// Either processor leaving state 2 sends the canceller to noise
// suppression and flushes it once, however many periods pass, and the
// incoming processor's pending packets go back to its pool. With the
// incoming processor stopped the microphone still goes out, uncancelled;
// with the outgoing one stopped nothing does. Both running again: mode 0
// returns once, with the next frame.
TEST(VistaAECCaptureTest, AStopFlushesOnceAndTheRestartReturnsToModeZeroOnce) {
  struct Case {
    const char* name;
    bool stop_outgoing;
    bool frames_while_stopped;
  };
  const Case kCases[] = {
      {"the incoming processor stops", false, true},
      {"the outgoing processor stops", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    mox::logger::testing::LogCapture log;
    EchoCanceller canceller;
    std::mutex ends_lock;
    End source(64);
    End sink(4);
    CVistaAECCapture aec(&source, &sink, &canceller, &ends_lock);
    ASSERT_EQ(S_OK, aec.Setup(kPacedNullDevice, kPacedNullDevice));
    ASSERT_TRUE(voicetest::WaitFor([&] { return aec.frames_delivered() >= 3; }, 5000));
    EXPECT_EQ(1, Count(log, kModeZero));
    EXPECT_EQ(CVistaAECCapture::kModeEchoCancellation, aec.system_mode());
    EXPECT_EQ(EchoCanceller::Mode::kEchoCancellation, canceller.mode());
    EXPECT_EQ(0, Count(log, kFlushed)) << "no flush while frames flow";

    // A received packet waiting in the incoming queue.
    QueueElement* pending = nullptr;
    ASSERT_TRUE(SampleQueuePop(&sink.queues.free_pool, &pending, true) && pending);
    ASSERT_TRUE(SampleQueuePush(&sink.queues.filled, pending));
    (c.stop_outgoing ? source : sink).SetRunning(false);
    ASSERT_TRUE(voicetest::WaitFor([&] { return aec.flushes() >= 1; }, 5000));
    TakeFrames(&source.queues, nullptr);
    const uint64_t delivered = aec.frames_delivered();
    const uint64_t cancelled = canceller.blocks_cancelled();
    const uint32_t passes = static_cast<uint32_t>(aec.frames_idle() + delivered);
    ASSERT_TRUE(voicetest::WaitFor([&] { return aec.frames_idle() + aec.frames_delivered() >= passes + 10; }, 5000));
    EXPECT_EQ(c.frames_while_stopped, aec.frames_delivered() > delivered) << "the microphone goes out";
    EXPECT_EQ(c.frames_while_stopped, TakeFrames(&source.queues, nullptr) > 0);
    EXPECT_EQ(cancelled, canceller.blocks_cancelled()) << "nothing cancelled";
    EXPECT_EQ(1u, aec.flushes());
    EXPECT_EQ(1, Count(log, kFlushed));
    EXPECT_EQ(2, Count(log, kModeFive)) << "the set-up's and the stop's";
    EXPECT_EQ(CVistaAECCapture::kModeNoiseSuppression, aec.system_mode());
    EXPECT_EQ(EchoCanceller::Mode::kNoiseSuppression, canceller.mode());
    EXPECT_EQ(0u, sink.queues.filled.count) << "the pending packet went back";
    EXPECT_EQ(4u, sink.queues.free_pool.count);

    (c.stop_outgoing ? source : sink).SetRunning(true);
    const uint64_t restarted = aec.frames_delivered();
    ASSERT_TRUE(voicetest::WaitFor([&] { return aec.frames_delivered() >= restarted + 3; }, 5000));
    EXPECT_EQ(2, Count(log, kModeZero));
    EXPECT_EQ(1u, aec.flushes());
    EXPECT_GT(canceller.blocks_cancelled(), cancelled);
  }
}

// Set-up without both ends starts no thread; a device that does not open
// fails the set-up.
TEST(VistaAECCaptureTest, SetupFailsWithoutBothEndsOrADevice) {
  struct Case {
    const char* name;
    bool source;
    bool sink;
    const char* device;
  };
  const Case kCases[] = {
      {"no source", false, true, kPacedNullDevice},
      {"no sink", true, false, kPacedNullDevice},
      {"no such device", true, true, "no-such-pcm"},
  };
  for (const Case& c : kCases) {
    EchoCanceller canceller;
    std::mutex ends_lock;
    End source(4);
    End sink(4);
    CVistaAECCapture aec(c.source ? &source : nullptr, c.sink ? &sink : nullptr, &canceller, &ends_lock);
    EXPECT_EQ(E_FAIL, aec.Setup(c.device, kPacedNullDevice)) << c.name;
    EXPECT_FALSE(aec.running()) << c.name;
    EXPECT_EQ(0u, aec.thread_id()) << c.name;
  }
}

// A device that hands over less than it reported: the frame is dropped
// and counted, never queued.
class ShortReadDevice : public ScriptedPcmDevice {
 public:
  ShortReadDevice() : ScriptedPcmDevice(AudioDirection::kCapture) {}
  long Read(int16_t* samples, unsigned frames) override { return ScriptedPcmDevice::Read(samples, frames / 2); }
};

TEST(VistaAECCaptureTest, AShortFrameIsDroppedAndCounted) {
  EchoCanceller canceller;
  std::mutex ends_lock;
  End source(8);
  End sink(4);
  auto device = std::make_unique<ShortReadDevice>();
  ShortReadDevice* scripted = device.get();
  CVistaAECCapture aec(&source, &sink, &canceller, &ends_lock);
  aec.AdoptCaptureDevice(std::move(device));
  ASSERT_EQ(S_OK, aec.Setup("scripted", kPacedNullDevice));
  scripted->Give(CVistaAECCapture::kFrameSamples);
  ASSERT_TRUE(voicetest::WaitFor([&] { return aec.short_frames() >= 1; }, 5000));
  EXPECT_EQ(1u, aec.short_frames());
  EXPECT_EQ(0u, aec.frames_delivered());
  EXPECT_EQ(0u, source.queues.filled.count);
}

// Destroyed while frames flow, the thread ends well within its time-out,
// with no time-out line; the passes then meet no end.
TEST(VistaAECCaptureTest, DestroyedWhileFramesFlowTheThreadEndsWithinItsTimeout) {
  for (int round = 0; round < 3; ++round) {
    mox::logger::testing::LogCapture log;
    EchoCanceller canceller;
    std::mutex ends_lock;
    End source(64);
    End sink(4);
    auto aec = std::make_unique<CVistaAECCapture>(&source, &sink, &canceller, &ends_lock);
    ASSERT_EQ(S_OK, aec->Setup(kPacedNullDevice, kPacedNullDevice));
    ASSERT_TRUE(voicetest::WaitFor([&] { return aec->frames_delivered() >= 2; }, 5000));
    const uint32_t id = aec->thread_id();
    const auto started = std::chrono::steady_clock::now();
    aec.reset();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::milliseconds(CVistaAECCapture::kStopWaitMs)) << round;
    EXPECT_EQ(0, Count(log, " VISTA_AEC_CAPTURE Thread: " + std::to_string(id) + " timed out!"));
    EXPECT_EQ(1, Count(log, "  VISTA_AEC_CAPTURE thread[" + std::to_string(id) + "] is exiting"));
    EXPECT_EQ(1, Count(log, "Creating Thread VISTA AEC ID: " + std::to_string(id)));
  }
}

}  // namespace
