/*
 * Drives COutgoingVideoSampleProcessor one pass at a time and checks what reaches the encoder, the
 * channel and the listeners. Make() replaces the processor's clock, sleep and random source with
 * hooks, so its thread parks in PassGate::Sleep between passes and time is a counter in the gate.
 * A test queues frames, releases a pass with PassGate::Step and then reads what the scripted owner
 * and the recorders hold; Step returns once the thread sleeps again, so that pass is complete. The
 * last test uses real short sleeps and an encoder that holds the thread during destruction.
 */
#include "mediacore/outgoingvideoprocessor.h"

#include <gtest/gtest.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/tests/fakevideodevice.h"

namespace {

using mox::logger::testing::LogCapture;

// Lets the processor's thread make one pass at a time: every sleep of the
// thread is recorded, moves the test's clock by its length and then waits
// until the test lets it go (or the thread is stopped).
class PassGate {
 public:
  // The fake millisecond tick, atomic because Sleep and EncodeFrame advance it while the clock
  // hook and the tests read it without lock_.
  std::atomic<uint32_t> now{100000};

  // Runs on the processor's thread. The sleep is recorded before the wait, which is what lets Step
  // take a longer list as the end of a pass. The result false means that the thread was
  // interrupted, not that time has passed.
  bool Sleep(uint32_t ms) {
    boost::unique_lock<boost::mutex> hold(lock_);
    sleeps_.push_back(ms);
    changed_.notify_all();
    try {
      // The Boost wait is an interruption point, so stopping the thread wakes it even when no
      // token is left.
      changed_.wait(hold, [this] { return tokens_ > 0; });
    } catch (const boost::thread_interrupted&) {
      return false;  // The processor is stopping.
    }
    --tokens_;
    // The clock moves only when the sleep is released. After Step the newest sleep is recorded but
    // not yet added, so now still shows the time at which the pass ended.
    now += ms;
    return true;
  }
  // Lets |passes| passes run and waits until the thread sleeps again.
  ::testing::AssertionResult Step(int passes = 1) {
    for (int i = 0; i < passes; ++i) {
      boost::unique_lock<boost::mutex> hold(lock_);
      const size_t before = sleeps_.size();
      // A new thread may not have reached its first sleep yet; without this wait, that first sleep
      // would be mistaken for the end of a pass.
      if (before == 0 && !changed_.wait_for(hold, boost::chrono::seconds(10),
                                            [this] { return !sleeps_.empty(); })) {
        return ::testing::AssertionFailure() << "the thread never slept";
      }
      const size_t started = sleeps_.size();
      ++tokens_;
      changed_.notify_all();
      if (!changed_.wait_for(hold, boost::chrono::seconds(10),
                             [&] { return sleeps_.size() > started; })) {
        return ::testing::AssertionFailure() << "pass " << i << " did not end";
      }
    }
    return ::testing::AssertionSuccess();
  }
  // Forgets the sleeps of an earlier processor (none may run).
  void Reset() {
    boost::unique_lock<boost::mutex> hold(lock_);
    sleeps_.clear();
    tokens_ = 0;
  }
  uint32_t LastSleep() {
    boost::unique_lock<boost::mutex> hold(lock_);
    return sleeps_.empty() ? 0 : sleeps_.back();
  }

 private:
  boost::mutex lock_;
  boost::condition_variable changed_;
  std::vector<uint32_t> sleeps_;
  int tokens_ = 0;
};

// The full-duplex device as far as the processor sees it: its channel.
class ChannelDevice : public fakevideo::FakeDevice {
 public:
  CMoxVideoChannel* GetAttachedChannel() override { return channel; }
  CMoxVideoChannel* channel = nullptr;
};

struct EncodeCall {
  uint8_t tag;  // The frame's first byte.
  uint32_t length;
  unsigned mtu;
  bool key_request;
  uint32_t bitrate;
};

// The video subsystem of the test: a scripted encoder.
class ScriptedOwner : public IVideoEncoderOwner {
 public:
  explicit ScriptedOwner(PassGate* gate) : gate_(gate) {}
  IFullDuplexVideoDevice* GetFullDuplexDevice() override { return with_device ? &device : nullptr; }
  // Records the request, moves the fake clock by encode_ms and builds the packets, so slow
  // encoding costs no real time. The record comes before the failure exit, so a failed frame
  // appears in calls too.
  int EncodeFrame(H264PacketList* packets, const uint8_t* frame, size_t length, unsigned mtu,
                  bool keyFrame, uint32_t bitrate, bool* isKeyFrame) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      calls.push_back({frame[0], static_cast<uint32_t>(length), mtu, keyFrame, bitrate});
    }
    gate_->now += encode_ms;
    if (fail) return -1;
    *isKeyFrame = keyFrame;
    for (int i = 0; i < slices; ++i) {
      H264Packet p;
      p.length = kH264PacketHeaderBytes + 10;
      p.bytes.reset(new uint8_t[p.length]());
      const int type = keyFrame ? (i == 0 ? 7 : 5) : 1;
      p.bytes[12] = kH264PayloadMark;
      // 0x80 marks the first slice and 0x40 the last. A key frame of three slices gets 0x87, 0x05
      // and 0x45; the single slice of another frame gets 0x80 | 0x40 | 1 = 0xC1.
      p.bytes[13] = static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i == slices - 1 ? 0x40 : 0) | type);
      p.bytes[14] = static_cast<uint8_t>(i);
      packets->push_back(std::move(p));
    }
    return 0;
  }
  std::vector<EncodeCall> Calls() {
    std::lock_guard<std::mutex> hold(lock);
    return calls;
  }

  ChannelDevice device;
  bool with_device = true;
  std::atomic<int> slices{1};
  std::atomic<uint32_t> encode_ms{0};
  std::atomic<bool> fail{false};
  std::mutex lock;  // Guards calls.
  std::vector<EncodeCall> calls;

 private:
  PassGate* gate_;
};

// What leaves through the channel.
class RecordingTransport : public mox::SendTransport {
 public:
  int SendPacket(const void* data, int length) override {
    std::lock_guard<std::mutex> hold(lock);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    packets.emplace_back(p, p + length);
    return length;
  }
  int SendRtcp(const void*, int length) override { return length; }
  std::vector<std::vector<uint8_t>> Packets() {
    std::lock_guard<std::mutex> hold(lock);
    return packets;
  }
  std::mutex lock;
  std::vector<std::vector<uint8_t>> packets;
};

// Counts key frames and keeps the reported rates. With throw_text set, it throws out of
// CapturedIFrame after counting, so a test can see how the processor's thread deals with an
// exception from a listener.
class RecordingListener : public mox::VideoChannelNotifications {
 public:
  void CapturedIFrame() override {
    ++key_frames;
    if (throw_text) throw std::runtime_error(throw_text);
  }
  void CaptureFPS(int fps) override {
    std::lock_guard<std::mutex> hold(lock);
    rates.push_back(fps);
  }
  void RenderingIFrame(int) override {}
  void RenderFPS(int, int) override {}
  void CodecChanged(int) override {}
  void GenerateFastUpdateRequest() override {}
  std::vector<int> Rates() {
    std::lock_guard<std::mutex> hold(lock);
    return rates;
  }
  std::atomic<int> key_frames{0};
  const char* throw_text = nullptr;
  std::mutex lock;
  std::vector<int> rates;
};

class RecordingErrors : public mox::MediaChannelErrorNotifications {
 public:
  void SendError(mox::MediaChannel* channel, mox::MediaChannelErrors error,
                 mox::MediaChannelErrorSeverity severity) override {
    last_channel = channel;
    last_error = error;
    last_severity = severity;
    ++count;
  }
  mox::MediaChannel* last_channel = nullptr;
  int last_error = -1, last_severity = -1;
  int count = 0;
};

// Reads a big-endian word, the byte order of RTP header fields: bytes 00 01 86 A0 give 100000. The
// packet must reach at least to at + 3.
uint32_t Word32(const std::vector<uint8_t>& p, size_t at) {
  return static_cast<uint32_t>(p[at]) << 24 | static_cast<uint32_t>(p[at + 1]) << 16 |
         static_cast<uint32_t>(p[at + 2]) << 8 | p[at + 3];
}

class OutgoingVideoProcessorTest : public ::testing::Test {
 protected:
  OutgoingVideoProcessorTest() : owner_(&gate_), channel_(nullptr) {
    fakevideo::current() = &record_;
    channel_.SetSendTransport(&transport_);
    channel_.SetSend(true);
    channel_.RegisterForVideoChannelNotifications(&listener_);
    channel_.RegisterForChannelErrorNotifications(&errors_);
    owner_.device.channel = &channel_;
  }
  // The processor goes first, because its thread uses the gate, the owner and the channel; only
  // then is the shared fake record taken away.
  ~OutgoingVideoProcessorTest() override {
    processor_.reset();
    fakevideo::current() = nullptr;
  }
  void Make(uint32_t firstSequence = 1000) {
    COutgoingVideoSampleProcessor::Hooks hooks;
    hooks.clock = [this] { return gate_.now.load(); };
    hooks.sleep = [this](uint32_t ms) { return gate_.Sleep(ms); };
    hooks.random = [firstSequence](uint32_t* word) {
      *word = firstSequence;
      return true;
    };
    // Ends the earlier thread before the gate is cleared; Reset would otherwise remove sleeps and
    // tokens that a running thread still counts on.
    processor_.reset();
    gate_.Reset();
    processor_.reset(new COutgoingVideoSampleProcessor(&owner_, hooks));
    processor_->FillPool();
  }
  // Queues a 320 x 240 YUY2 frame whose first byte is |tag|.
  bool Queue(uint8_t tag) {
    // YUY2 takes two bytes per pixel, so the frame has 320 x 240 x 2 = 153600 bytes. The result is
    // Deliver's own, false when the processor takes no frame.
    std::vector<uint8_t> frame(kOutgoingVideoFrameBytes, 0x80);
    frame[0] = tag;
    return processor_->Deliver(frame.data(), static_cast<uint32_t>(frame.size()));
  }
  static uint32_t Count(SampleQueue* queue) {
    std::lock_guard<std::timed_mutex> hold(queue->lock);
    return queue->count;
  }

  fakevideo::Record record_;
  PassGate gate_;
  ScriptedOwner owner_;
  RecordingTransport transport_;
  RecordingListener listener_;
  RecordingErrors errors_;
  CMoxVideoChannel channel_;
  std::unique_ptr<COutgoingVideoSampleProcessor> processor_;
};

TEST_F(OutgoingVideoProcessorTest, OnlyTheNewestOfTheWaitingFramesIsEncoded) {
  Make();
  processor_->SetState(2);
  for (uint8_t tag = 1; tag <= 4; ++tag) ASSERT_TRUE(Queue(tag));
  EXPECT_EQ(4u, Count(processor_->FrameQueue()));
  ASSERT_TRUE(gate_.Step());
  const std::vector<EncodeCall> calls = owner_.Calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(4, calls[0].tag) << "the newest frame";
  EXPECT_EQ(kOutgoingVideoFrameBytes, calls[0].length);
  EXPECT_EQ(0u, Count(processor_->FrameQueue()));
  EXPECT_EQ(10u, Count(processor_->FreePool())) << "all ten elements are back in the pool";
  EXPECT_EQ(3u, processor_->frames_dropped());
  EXPECT_EQ(1u, processor_->frames_sent());
}

// Sends one frame per case and checks each packet's header. Starting at 65534, five slices carry
// 65534, 65535, 0, 1 and 2 on the wire, while sequence() ends at 65539.
TEST_F(OutgoingVideoProcessorTest, EverySliceIsOneRtpPacketOfTheFrame) {
  struct Case {
    const char* name;
    uint32_t first;  // The generator's word.
    int slices;
  };
  const Case kCases[] = {
      {"five slices", 1000, 5},
      {"one slice carries both marks", 77, 1},
      {"the number wraps on the wire", 65534, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    transport_.packets.clear();
    owner_.slices = c.slices;
    Make(c.first);
    processor_->SetState(2);
    ASSERT_TRUE(Queue(9));
    ASSERT_TRUE(gate_.Step());
    const std::vector<std::vector<uint8_t>> packets = transport_.Packets();
    ASSERT_EQ(static_cast<size_t>(c.slices), packets.size());
    const uint32_t ssrc = static_cast<uint32_t>(channel_.GetSendingRTPSSRC(false));
    for (size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<uint8_t>& p = packets[i];
      const bool last = i + 1 == packets.size();
      EXPECT_EQ(0x80, p[0]);
      EXPECT_EQ(last ? 0x80 | 96 : 96, p[1]) << "the marker on the last slice only";
      EXPECT_EQ(static_cast<uint16_t>(c.first + i), (p[2] << 8) | p[3]);
      EXPECT_EQ(Word32(packets[0], 4), Word32(p, 4)) << "one timestamp per frame";
      EXPECT_EQ(ssrc, Word32(p, 8));
      EXPECT_EQ(0x1C, p[12]);
      EXPECT_EQ((i == 0 ? 0x80 : 0) | (last ? 0x40 : 0), p[13] & 0xC0);
      EXPECT_EQ(i, p[14]) << "the slices in order";
    }
    // The clock can still be compared after the pass, because encode_ms is 0 and the sleep that
    // follows is not yet added to now. A tick of 100000 would give 9000000.
    EXPECT_EQ(gate_.now.load() * 90u, Word32(packets[0], 4)) << "90 kHz of the millisecond tick";
    EXPECT_EQ(c.first + c.slices, processor_->sequence()) << "the counter goes on past 16 bits";
    // The next turn clears transport_.packets without its lock, so no thread may be left that
    // could still send.
    processor_.reset();
  }
}

TEST_F(OutgoingVideoProcessorTest, TheThreadIsNamedAndSaysItsId) {
  LogCapture log;
  Make();
  // The thread has started for certain once a pass has ended, so its id can be read from here on.
  ASSERT_TRUE(gate_.Step());
  const std::string id = std::to_string(processor_->thread_id());
  EXPECT_NE("0", id);
  EXPECT_TRUE(log.HasLine("Creating Thread Video OUTGOINGVIDEOSAMPLEPROCESSOR ID: " + id));
  // Linux shows a thread's name here only while the thread lives, so this comes before the reset.
  // The kernel keeps 15 characters of a name, hence the check of a 14-character beginning.
  std::ifstream comm("/proc/self/task/" + id + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(0u, name.find("Outgoing Video")) << name;
  processor_.reset();
  EXPECT_TRUE(log.HasLine("  OUTGOINGVIDEOSAMPLEPROCESSOR thread[" + id + "] is exiting"));
}

TEST_F(OutgoingVideoProcessorTest, TheSequenceStartsAtTheSystemGenerator) {
  // Two processors made with the system's generator start elsewhere (the
  // chance that they meet is one in 2^32).
  COutgoingVideoSampleProcessor a(nullptr), b(nullptr);
  EXPECT_NE(a.sequence(), b.sequence());
  Make(123456);
  EXPECT_EQ(123456u, processor_->sequence());
}

// A pass sleeps for what its encoding leaves of 66 ms: 66 - 20 = 46 and 66 - 60 = 6. Encoding for
// 70 ms leaves nothing, and the thread then sleeps 5 ms, as it does when no frame waits.
TEST_F(OutgoingVideoProcessorTest, TheNextFrameStartsSixtySixMillisecondsAfterTheLast) {
  struct Case {
    const char* name;
    uint32_t encode_ms;  // Encoding and sending of the frame.
    bool frame;          // A frame waits.
    uint32_t wait;       // The next pass's sleep.
  };
  const Case kCases[] = {
      {"70 ms of encoding", 70, true, 5},
      {"20 ms of encoding", 20, true, 46},
      {"60 ms is not yet too long", 60, true, 6},
      {"an empty queue is polled", 0, false, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Make();
    processor_->SetState(2);
    owner_.encode_ms = c.encode_ms;
    if (c.frame) {
      ASSERT_TRUE(Queue(1));
    }
    ASSERT_TRUE(gate_.Step());
    EXPECT_EQ(c.wait, gate_.LastSleep());
    processor_.reset();
  }
}

// Values are held within 700 to 1426, both ends included. SetMTU returns 0 even when it changes
// the value, so a caller learns the stored one only by reading it back. Each new value applies to
// the next encoded frame.
TEST_F(OutgoingVideoProcessorTest, TheMtuIsClampedAndGivenToTheEncoder) {
  struct Case {
    const char* name;
    unsigned set, stored;
  };
  const Case kCases[] = {
      {"500 is below the least", 500, 700},
      {"1000 is kept", 1000, 1000},
      {"1500 is above the most", 1500, 1426},
      {"700 is kept", 700, 700},
      {"1426 is kept", 1426, 1426},
  };
  Make();
  unsigned mtu = 0;
  ASSERT_EQ(0, processor_->GetMTU(&mtu));
  EXPECT_EQ(1350u, mtu) << "at construction";
  processor_->SetState(2);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, processor_->SetMTU(c.set));
    ASSERT_EQ(0, processor_->GetMTU(&mtu));
    EXPECT_EQ(c.stored, mtu);
    ASSERT_TRUE(Queue(1));
    ASSERT_TRUE(gate_.Step());
    EXPECT_EQ(c.stored, owner_.Calls().back().mtu);
  }
  LogCapture log;
  EXPECT_EQ(0, processor_->GetMTU(nullptr));
  EXPECT_TRUE(log.HasLine("ASSERTION FAILED!: (size)"));
}

// No pass is released between SetState(0) and the counts, so that call itself returns the three
// frames, not the thread. The later step shows that nothing was left to encode.
TEST_F(OutgoingVideoProcessorTest, StateZeroReturnsTheWaitingFramesAndStopsTheProducer) {
  Make();
  EXPECT_FALSE(Queue(1)) << "nothing is taken before state 2";
  processor_->SetState(2);
  for (uint8_t tag = 1; tag <= 3; ++tag) ASSERT_TRUE(Queue(tag));
  processor_->SetState(0);
  EXPECT_EQ(0u, Count(processor_->FrameQueue()));
  EXPECT_EQ(10u, Count(processor_->FreePool()));
  EXPECT_FALSE(Queue(4));
  ASSERT_TRUE(gate_.Step());
  EXPECT_TRUE(owner_.Calls().empty());
}

TEST_F(OutgoingVideoProcessorTest, KeyFramesAreTheFirstAndOnePerRequest) {
  Make();
  processor_->SetState(2);
  const bool kExpected[] = {true, false, false, true, false};
  for (size_t i = 0; i < 5; ++i) {
    // The request is used up by the frame it meets: frame 3 is a key frame and frame 4 is not.
    if (i == 3) processor_->ForceKeyFrame();
    ASSERT_TRUE(Queue(static_cast<uint8_t>(i)));
    ASSERT_TRUE(gate_.Step());
  }
  const std::vector<EncodeCall> calls = owner_.Calls();
  ASSERT_EQ(5u, calls.size());
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(kExpected[i], calls[i].key_request) << "frame " << i;
  EXPECT_EQ(2, listener_.key_frames.load()) << "CapturedIFrame follows the key frames only";
  EXPECT_EQ(192000u, calls[0].bitrate) << "the channel's send bitrate";
}

// Two frames in 66 ms are 30.3 a second, reported as 30. Only the newer of the two is encoded in a
// pass, so the rate counts delivered frames; encoded ones would give 15.
TEST_F(OutgoingVideoProcessorTest, TheCaptureRateIsMeasuredAndReportedEveryTwoSeconds) {
  Make();
  processor_->SetState(2);
  // The camera's 30 frames a second: two frames arrive per 66 ms pass.
  for (int pass = 0; pass < 70; ++pass) {
    ASSERT_TRUE(Queue(1));
    ASSERT_TRUE(Queue(2));
    ASSERT_TRUE(gate_.Step());
  }
  const std::vector<int> rates = listener_.Rates();
  // 70 passes of 66 ms are 4.6 s: two reports.
  ASSERT_EQ(2u, rates.size());
  for (int rate : rates) EXPECT_EQ(30, rate);
}

// Deliver accepts any of these lengths, and the frame is judged later on the thread. The element
// has to return to the pool in every case, or ten such frames would leave it empty.
TEST_F(OutgoingVideoProcessorTest, FramesThatCannotBeSentGoBackToThePool) {
  struct Case {
    const char* name;
    uint32_t length;  // Bytes stored in the element.
    bool device;      // The owner has a device.
    bool fail;        // The encoder fails.
    const char* line;
    int errors;       // SendError calls.
  };
  const Case kCases[] = {
      {"a frame that is not 320 x 240 YUY2", 1000, true, false,
       "Outgoing video frame of 1000 bytes dropped: not one 320 x 240 YUY2 frame", 0},
      {"an empty frame", 0, true, false, nullptr, 0},
      {"no device", kOutgoingVideoFrameBytes, false, false, nullptr, 0},
      {"the encoder fails", kOutgoingVideoFrameBytes, true, true, nullptr, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    errors_.count = 0;
    owner_.with_device = c.device;
    owner_.fail = c.fail;
    owner_.calls.clear();
    transport_.packets.clear();
    Make();
    processor_->SetState(2);
    // One byte more than the length keeps data() pointing at real storage when the length is 0.
    std::vector<uint8_t> bytes(c.length + 1, 1);
    ASSERT_TRUE(processor_->Deliver(bytes.data(), c.length));
    LogCapture log;
    ASSERT_TRUE(gate_.Step());
    EXPECT_TRUE(transport_.Packets().empty());
    EXPECT_EQ(10u, Count(processor_->FreePool()));
    EXPECT_EQ(0u, processor_->frames_sent());
    if (c.line) {
      EXPECT_EQ(1, log.Count(c.line, 4));
    }
    EXPECT_EQ(c.errors, errors_.count);
    if (c.errors) {
      EXPECT_EQ(&channel_, errors_.last_channel);
      EXPECT_EQ(mox::kMediaChannelEncodeFailed, errors_.last_error);
      EXPECT_EQ(mox::kMediaChannelErrorSevere, errors_.last_severity);
      // The frame count is unchanged: the next frame is still a key frame.
      owner_.fail = false;
      ASSERT_TRUE(Queue(5));
      ASSERT_TRUE(gate_.Step());
      EXPECT_TRUE(owner_.Calls().back().key_request);
    }
    processor_.reset();
  }
}

// The exception comes from CapturedIFrame on the first frame, which is a key frame. frames_sent()
// still reaches 2, so the throw neither ends the thread nor takes the first frame out of the
// count.
TEST_F(OutgoingVideoProcessorTest, AListenerThatThrowsIsLoggedAndTheThreadGoesOn) {
  Make();
  processor_->SetState(2);
  listener_.throw_text = "listener gone";
  LogCapture log;
  ASSERT_TRUE(Queue(1));
  ASSERT_TRUE(gate_.Step());
  EXPECT_TRUE(log.HasLine("threw exception: listener gone"));
  ASSERT_TRUE(Queue(2));
  ASSERT_TRUE(gate_.Step());
  EXPECT_EQ(2u, processor_->frames_sent());
}

// An encoder that holds the thread until the test lets it go.
class HeldOwner : public IVideoEncoderOwner {
 public:
  IFullDuplexVideoDevice* GetFullDuplexDevice() override { return &device; }
  int EncodeFrame(H264PacketList*, const uint8_t*, size_t, unsigned, bool, uint32_t,
                  bool*) override {
    std::unique_lock<std::mutex> hold(lock);
    entered = true;
    changed.notify_all();
    // This wait uses std::condition_variable, which Boost's thread interruption does not wake, so
    // the thread stays here until released is set.
    changed.wait(hold, [this] { return released; });
    left = true;
    return -1;
  }
  ChannelDevice device;
  std::mutex lock;  // Guards the three flags.
  std::condition_variable changed;
  bool entered = false, released = false, left = false;
};

TEST_F(OutgoingVideoProcessorTest, DestructionWaitsForAThreadThatOutlivesTheTimedStop) {
  HeldOwner owner;
  owner.device.channel = &channel_;
  COutgoingVideoSampleProcessor::Hooks hooks;
  // The gate would block a thread that nobody steps, so this processor really sleeps, 1 ms at a
  // time.
  hooks.sleep = [](uint32_t) { return PlatformThreadManager::Sleep(1); };
  std::unique_ptr<COutgoingVideoSampleProcessor> processor(
      new COutgoingVideoSampleProcessor(&owner, hooks));
  processor->FillPool();
  processor->SetState(2);
  std::vector<uint8_t> frame(kOutgoingVideoFrameBytes, 0);
  ASSERT_TRUE(processor->Deliver(frame.data(), kOutgoingVideoFrameBytes));
  {
    std::unique_lock<std::mutex> hold(owner.lock);
    // Destruction must begin with the thread inside the encoder; an idle thread could stop in
    // time, and then no time-out would be logged.
    ASSERT_TRUE(owner.changed.wait_for(hold, std::chrono::seconds(10), [&] { return owner.entered; }));
  }
  LogCapture log;
  // The encoder is let go once the timed stop has given up on the thread.
  std::thread releaser([&] {
    // The deadline frees the encoder even if the message never comes, so a missing time-out shows
    // as a failed expectation and not as a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!log.Has("timed out!") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    std::lock_guard<std::mutex> hold(owner.lock);
    owner.released = true;
    owner.changed.notify_all();
  });
  processor.reset();
  {
    // Checked directly after the reset, because a little later the thread could have left by
    // itself and the check would prove nothing.
    std::lock_guard<std::mutex> hold(owner.lock);
    EXPECT_TRUE(owner.left) << "the thread ended before the processor went";
  }
  releaser.join();
  EXPECT_TRUE(log.Has("OUTGOINGVIDEOSAMPLEPROCESSOR Thread: ", 4)) << "the time-out is logged";
  EXPECT_TRUE(log.Has("is exiting", 1));
}

}  // namespace
