#include "mediacore/directsoundcapture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/audiojitter.h"
#include "mediacore/tests/scriptedpcmdevice.h"
#include "mediacore/tests/voicedevicesupport.h"

namespace {

using voicetest::WaitFor;

// The audio source as the capture thread sees it: the outgoing processor's
// pool and queue (a stand-in until the voice path's processor is built),
// and the incoming processor's, with a jitter ring.
struct Owner : AudioDeviceOwner {
  explicit Owner(int blocks) : outgoing(blocks), incoming(4, &ring) { ring.Initialize(); }
  AudioProcessorQueues* GetOutgoingSampleProcessor() override { return give_outgoing ? &outgoing : nullptr; }
  AudioProcessorQueues* GetIncomingSampleProcessor() override { return &incoming; }

  // The filled blocks in order, each as its samples; they go back to the pool.
  std::vector<std::vector<int16_t>> TakeBlocks() {
    std::vector<std::vector<int16_t>> blocks;
    QueueElement* element = nullptr;
    while (SampleQueuePop(&outgoing.filled, &element, true) && element) {
      const int16_t* s = reinterpret_cast<const int16_t*>(element->data);
      blocks.emplace_back(s, s + element->length / 2);
      while (!SampleQueuePush(&outgoing.free_pool, element)) {
      }
      element = nullptr;
    }
    return blocks;
  }

  std::atomic<bool> give_outgoing{true};
  CAudioJitter ring;
  AudioProcessorQueues outgoing;
  AudioProcessorQueues incoming;
};

uint32_t QueueCount(SampleQueue* queue) {
  std::lock_guard<std::timed_mutex> guard(queue->lock);
  return queue->count;
}

TEST(DirectSoundCaptureTest, CutsWholeBlocksAndLeavesTheRestForTheNextPass) {
  struct Step {
    const char* name;
    long give;              // Frames the device gains.
    uint64_t queued_total;  // Blocks queued after the pass.
  };
  const Step kSteps[] = {
      {"638 bytes wait", 319, 0},
      {"two more bytes make the first block", 1, 1},
      {"2000 bytes give three blocks", 1000, 4},
      {"the 80 bytes left wait", 0, 4},
      {"560 more bytes complete the next block", 280, 5},
  };
  Owner owner(16);
  ScriptedPcmDevice device(AudioDirection::kCapture);
  CDirectSoundCapture capture(&owner);
  ASSERT_EQ(S_OK, capture.AttachCaptureBuffer(&device, nullptr));
  ASSERT_EQ(S_OK, capture.Start());
  for (const Step& s : kSteps) {
    const long passes = device.passes();
    device.Give(s.give);
    ASSERT_TRUE(WaitFor([&] { return device.passes() > passes; })) << s.name;
    // A second wake-up's pass begins only when the first has ended.
    device.Give(0);
    ASSERT_TRUE(WaitFor([&] { return device.passes() > passes + 1; })) << s.name;
    EXPECT_EQ(s.queued_total, capture.blocks_queued()) << s.name;
  }
  EXPECT_EQ(S_OK, capture.Stop());
  // Stop drained the queue: the blocks went back to the pool.
  EXPECT_EQ(16u, QueueCount(&owner.outgoing.free_pool));
}

TEST(DirectSoundCaptureTest, BlocksAreTheCapturedStreamCutIn640Bytes) {
  Owner owner(16);
  ScriptedPcmDevice device(AudioDirection::kCapture);
  CDirectSoundCapture capture(&owner);
  ASSERT_EQ(S_OK, capture.AttachCaptureBuffer(&device, nullptr));
  ASSERT_EQ(S_OK, capture.Start());
  device.Give(1000);
  ASSERT_TRUE(WaitFor([&] { return capture.blocks_queued() == 3; }));
  device.Give(300);
  ASSERT_TRUE(WaitFor([&] { return capture.blocks_queued() == 4; }));
  const std::vector<std::vector<int16_t>> blocks = owner.TakeBlocks();
  ASSERT_EQ(4u, blocks.size());
  for (size_t b = 0; b < blocks.size(); ++b) {
    ASSERT_EQ(320u, blocks[b].size());
    for (int i = 0; i < 320; ++i) ASSERT_EQ(static_cast<int16_t>(b * 320 + i), blocks[b][i]) << b;
  }
  EXPECT_EQ(S_OK, capture.Stop());
}

TEST(DirectSoundCaptureTest, WithoutAProcessorOrAFreeBlockThePositionMovesOn) {
  struct Case {
    const char* name;
    int pool;
    bool processor;
    uint64_t dropped;
  };
  const Case kCases[] = {
      {"no outgoing processor", 4, false, 0},
      {"an empty free pool", 0, true, 3},
  };
  for (const Case& c : kCases) {
    Owner owner(c.pool);
    owner.give_outgoing = c.processor;
    ScriptedPcmDevice device(AudioDirection::kCapture);
    CDirectSoundCapture capture(&owner);
    ASSERT_EQ(S_OK, capture.AttachCaptureBuffer(&device, nullptr));
    ASSERT_EQ(S_OK, capture.Start());
    device.Give(960);
    ASSERT_TRUE(WaitFor([&] { return device.frames_read() == 960; })) << c.name;
    EXPECT_EQ(0u, capture.blocks_queued()) << c.name;
    EXPECT_EQ(c.dropped, capture.blocks_dropped()) << c.name;
    EXPECT_EQ(S_OK, capture.Stop());
  }
}

TEST(DirectSoundCaptureTest, AFailedStartLeavesNothingRunningAndIsReported) {
  Owner owner(4);
  ScriptedPcmDevice device(AudioDirection::kCapture);
  ScriptedPcmDevice other(AudioDirection::kCapture);
  CDirectSoundCapture capture(&owner);
  EXPECT_EQ(E_FAIL, capture.Start());  // No device yet.
  ASSERT_EQ(S_OK, capture.AttachCaptureBuffer(&device, nullptr));
  EXPECT_EQ(E_FAIL, capture.AttachCaptureBuffer(&other, nullptr));
  EXPECT_EQ(E_FAIL, capture.CreateCaptureDevice("tovo-null"));
  device.FailStart(-EIO);
  mox::logger::testing::LogCapture log;
  EXPECT_EQ(E_FAIL, capture.Start());
  EXPECT_FALSE(capture.running());
  EXPECT_EQ(0u, capture.wakeups());
  bool reported = false;
  for (const std::string& text : log.texts()) {
    reported = reported || text.find("The capture device \"scripted\" did not start: error -5") == 0;
  }
  EXPECT_TRUE(reported);
  CDirectSoundCapture unopened(&owner);
  EXPECT_EQ(E_FAIL, unopened.CreateCaptureDevice("no-such-pcm"));
}

TEST(DirectSoundCaptureTest, TheThreadNamesItselfAndLogsItsStop) {
  Owner owner(4);
  ScriptedPcmDevice device(AudioDirection::kCapture);
  CDirectSoundCapture capture(&owner);
  ASSERT_EQ(S_OK, capture.AttachCaptureBuffer(&device, nullptr));
  mox::logger::testing::LogCapture log;
  ASSERT_EQ(S_OK, capture.Start());
  ASSERT_TRUE(WaitFor([&] { return capture.thread_id() != 0; }));
  const uint32_t id = capture.thread_id();
  std::string name;
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::getline(comm, name);
    return name == "SoundCapture Th";
  })) << name;
  // A queued incoming block and the ring are drained by Stop.
  QueueElement* element = nullptr;
  ASSERT_TRUE(SampleQueuePop(&owner.incoming.free_pool, &element, true));
  ASSERT_TRUE(SampleQueuePush(&owner.incoming.filled, element));
  EXPECT_EQ(S_OK, capture.Stop());
  EXPECT_EQ(0u, QueueCount(&owner.incoming.filled));
  EXPECT_EQ(4u, QueueCount(&owner.incoming.free_pool));
  const std::vector<std::string> texts = log.texts();
  const std::string killed = "  DIRECTSOUNDCAPTURE thread[" + std::to_string(id) + "] recvd KILL EVENT";
  const std::string exiting = "  DIRECTSOUNDCAPTURE thread[" + std::to_string(id) + "] is exiting";
  EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), killed));
  EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), exiting));
}

// Through "tovo-wav": a generated file comes out as byte-identical blocks,
// 50 a second on the device's clock.
TEST(DirectSoundCaptureTest, PacedWavFileArrivesAsIdenticalBlocksAtFiftyPerSecondOver60s) {
  constexpr int kSeconds = 60;
  voicetest::TempFolder folder;
  std::vector<int16_t> file((kSeconds + 2) * 16000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<int16_t>(i * 2654435761u >> 16);
  voicetest::WriteWav(folder.File("capture.wav"), file);
  setenv("TOVO_WAV_CAPTURE", folder.File("capture.wav").c_str(), 1);
  Owner owner(64);
  CDirectSoundCapture capture(&owner);
  ASSERT_EQ(S_OK, capture.CreateCaptureDevice("tovo-wav"));
  unsetenv("TOVO_WAV_CAPTURE");
  ASSERT_EQ(S_OK, capture.Start());
  size_t blocks = 0;
  bool identical = true;
  std::chrono::steady_clock::time_point first;
  std::chrono::steady_clock::time_point end;
  pollfd wake = {owner.outgoing.data_event, POLLIN, 0};
  while (true) {
    ASSERT_EQ(1, poll(&wake, 1, 1000)) << "no block for a second after " << blocks;
    uint64_t count;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(count)), read(wake.fd, &count, sizeof(count)));
    const auto now = std::chrono::steady_clock::now();
    for (const std::vector<int16_t>& block : owner.TakeBlocks()) {
      if (blocks == 0) {
        first = now;
        end = first + std::chrono::seconds(kSeconds);
      }
      if (now >= end) break;
      identical = identical && block == std::vector<int16_t>(file.begin() + blocks * 320,
                                                              file.begin() + (blocks + 1) * 320);
      ++blocks;
    }
    if (blocks > 0 && now >= end) break;
  }
  EXPECT_EQ(S_OK, capture.Stop());
  EXPECT_TRUE(identical);
  std::printf("%zu blocks in %d s (%.2f per second); none dropped: %s\n", blocks, kSeconds,
              static_cast<double>(blocks) / kSeconds, capture.blocks_dropped() == 0 ? "yes" : "no");
  EXPECT_NEAR(50.0 * kSeconds, static_cast<double>(blocks), 0.01 * 50 * kSeconds);
  EXPECT_EQ(0u, capture.blocks_dropped());
  EXPECT_EQ(0u, capture.overruns());
}

TEST(DirectSoundCaptureTest, ASuspendedDeviceCapturesAgainOnceResumed) {
  Owner owner(8);
  ScriptedPcmDevice device(AudioDirection::kCapture);
  CDirectSoundCapture capture(&owner);
  ASSERT_EQ(S_OK, capture.AttachCaptureBuffer(&device, nullptr));
  ASSERT_EQ(S_OK, capture.Start());
  device.Suspend(3);
  device.Give(320);
  // A suspended card keeps its descriptors ready; here each look is a wake-up.
  ASSERT_TRUE(WaitFor([&] {
    device.Give(0);
    return device.resumes() >= 3;
  }));
  // Resumed, it is prepared and started again, and the block comes.
  ASSERT_TRUE(WaitFor([&] {
    device.Give(0);
    return capture.blocks_queued() == 1;
  }));
  EXPECT_EQ(3, device.resumes());
  EXPECT_EQ(S_OK, capture.Stop());
}

}  // namespace
