// The video channel over the synthetic video engine, with a voice channel
// stand-in and a stopwatch clock the tests move: the MTU tests it sends and
// takes (within the encoder's bounds, also from a hostile peer), the
// key-frame requests both ways (limited to one per 0.5 s), what a new
// target bitrate does to the codec and the mute state, and oversized
// datagrams.
#include "libmoxxmpp/videochannelimpl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/fakertpmessage.h"
#include "libmoxxmpp/mediachannelwrapper.h"
#include "libmoxxmpp/tests/fakevoicechannel.h"
#include "libmoxxmpp/tests/testenginewrapper.h"
#include "logger/testing/logcapture.h"
#include "net/base/thread.h"
#include "tests/support/syntheticmediaengine.h"

namespace mox {
namespace {

using logger::testing::LogCapture;
using testing::FakeVoiceChannel;
using testing::TestEngineWrapper;
using tovo_test::SyntheticMediaEngine;

struct HandClock : ElapsedTimer::Clock {
  std::chrono::steady_clock::time_point Monotonic() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now.load()));
  }
  std::chrono::system_clock::time_point Utc() override { return std::chrono::system_clock::now(); }
  std::atomic<int64_t> now{100000};
};

class VideoEngineWrapper : public TestEngineWrapper {
 public:
  VideoEngineWrapper(std::shared_ptr<mox::MediaEngine> engine, HandClock* clock)
      : TestEngineWrapper(std::move(engine)), clock_(clock) {}
  // Does not fill the base class's list, so last_channel() finds nothing made here and made takes
  // its place. It is a strong reference and keeps the newest channel alive until the next call or
  // the end of the wrapper.
  p2p::MediaChannel* CreateChannel() override {
    made = std::make_shared<VideoChannelImpl>(this, clock_);
    return new MediaChannelWrapper(made);
  }
  std::shared_ptr<VideoChannelImpl> made;

 private:
  HandClock* clock_;
};

tovo_test::SyntheticPattern Unpaced() {
  tovo_test::SyntheticPattern p;
  p.packets_per_second = 0;
  return p;
}

// A control message of |length| bytes (24 or more): its header and zeros.
std::vector<uint8_t> Control(FakeRTPMessage::Type type, size_t length, uint16_t seq = 0) {
  FakeRTPMessage m;
  // length must be at least 24: the subtraction is unsigned, and a smaller value would wrap to a
  // huge one. For longer messages the declared data length is capped at kMaxDataLength while the
  // buffer below keeps the full length.
  m.Init(type, static_cast<uint16_t>(std::min<size_t>(length - 24, FakeRTPMessage::kMaxDataLength)));
  m.header.SequenceNumber(seq);
  m.ToNetworkOrder();
  std::vector<uint8_t> out(length, 0);
  memcpy(out.data(), m.bytes(), std::min<size_t>(length, FakeRTPMessage::kMaxSize));
  return out;
}

class VideoChannelTest : public ::testing::Test {
 protected:
  // The voice channel is made writable before it is attached, and the engine's last channel and
  // record are read after that, so that they belong to the channel under test.
  VideoChannelTest()
      : engine_(Unpaced(), Unpaced()),
        wrapper_(engine_.GetVideoEngine(), &clock_),
        voice_("video", VoiceChannelFace::kVideo) {
    channel_wrapper_.reset(static_cast<MediaChannelWrapper*>(wrapper_.CreateChannel()));
    channel_ = wrapper_.made;
    voice_.writable_flag.store(true);
    channel_wrapper_->SetInterface(&voice_);
    engine_channel_ = engine_.video().core().last_channel();
    record_ = engine_.video().core().last_record();
  }
  // wrapper_.made still holds the channel after these lines, so it ends with wrapper_, which is
  // destroyed later than voice_. The voice channel therefore has to be detached here.
  ~VideoChannelTest() override {
    channel_wrapper_->SetInterface(nullptr);
    channel_wrapper_.reset();
    channel_.reset();
  }
  void Receive(const std::vector<uint8_t>& bytes) {
    channel_wrapper_->OnPacketReceived(bytes.data(), bytes.size());
  }
  // What left through the voice channel with |length| bytes.
  std::vector<std::string> SentOf(size_t length) {
    // Length alone tells the messages apart: 1424 bytes for an MTU test, 24 for a fast update
    // request, which has no data.
    std::vector<std::string> out;
    for (const std::string& s : voice_.sent()) {
      if (s.size() == length) out.push_back(s);
    }
    return out;
  }
  mox::Codec SendCodec() {
    mox::Codec c;
    engine_channel_->GetSendCodec(&c);
    return c;
  }

  netbase::AutoThread thread_;
  HandClock clock_;
  SyntheticMediaEngine engine_;
  VideoEngineWrapper wrapper_;
  FakeVoiceChannel voice_;
  std::unique_ptr<MediaChannelWrapper> channel_wrapper_;
  std::shared_ptr<VideoChannelImpl> channel_;
  tovo_test::SyntheticChannel* engine_channel_ = nullptr;
  std::shared_ptr<tovo_test::SyntheticChannelRecord> record_;
};

TEST_F(VideoChannelTest, ARouteChangeSendsA1424ByteTestAndSetsTheFirstPayload) {
  voice_.SignalRouteChange(nullptr, netbase::SocketAddress("10.0.0.2", 5000));
  ASSERT_EQ(1u, SentOf(1424).size());
  const std::string test = SentOf(1424)[0];
  EXPECT_TRUE(FakeRTPMessage::isValidPacket(test.data(), test.size()));
  // No test has been received yet, so the payload is the starting 800 and not one derived from the
  // 1424 bytes just sent.
  EXPECT_EQ(800u, channel_->encoder_payload());
}

TEST_F(VideoChannelTest, ARouteChangeBeforeWritableWaitsForIt) {
  voice_.writable_flag.store(false);
  voice_.SignalRouteChange(nullptr, netbase::SocketAddress("10.0.0.2", 5000));
  EXPECT_TRUE(SentOf(1424).empty());
  voice_.writable_flag.store(true);
  voice_.SignalWritableState(&voice_, true);
  EXPECT_EQ(1u, SentOf(1424).size());
}

// The payload is the received length less 12, held between 700 and 1412: 1000 gives 988, 600 would
// give 588 and becomes 700, 60000 would give 59988 and becomes 1412. mtu() keeps the raw length,
// and a switch is judged by it: 24 bytes after 600 log a new switch although the payload stays
// 700.
TEST_F(VideoChannelTest, AReceivedMtuTestSetsThePayloadWithinItsBounds) {
  struct Case {
    const char* name;
    size_t length;
    uint32_t payload;
    int switched_lines;  // "MTU size seems to have switched" lines.
  };
  // Each row follows the one before it.
  const Case kCases[] = {
      {"1424 bytes: 1412", 1424, 1412, 1},
      {"the same test again changes nothing", 1424, 1412, 0},
      {"600 bytes: 700, not 588", 600, 700, 1},
      {"24 bytes, no data: 700", 24, 700, 1},
      {"a hostile 60000-byte test: 1412, not 59988", 60000, 1412, 1},
      {"1000 bytes: 988", 1000, 988, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    Receive(Control(FakeRTPMessage::MTU_TEST, c.length));
    EXPECT_EQ(c.payload, channel_->encoder_payload());
    EXPECT_EQ(c.length, channel_->mtu());
    EXPECT_EQ(1, capture.Count("Received MTU test message", 2));
    EXPECT_EQ(c.switched_lines, capture.Count("MTU size seems to have switched to ", 2));
  }
  LogCapture capture;
  Receive(Control(FakeRTPMessage::MTU_TEST, 1424));
  EXPECT_EQ(1, capture.Count("MTU size seems to have switched to 1412 bytes (1424 bytes requested)", 2));
  EXPECT_EQ(0u, record_->media_packets() + record_->broken());  // None reached the engine.
}

// The limit runs from the last key frame made, not from the last request: 800 ms is refused
// because it comes 300 after the one at 500, and 1200 passes with 700. A gap of exactly 500 is
// enough. The first request needs no wait after construction.
TEST_F(VideoChannelTest, ReceivedFastUpdateRequestsMakeAtMostOneKeyFramePerHalfSecond) {
  struct Case {
    const char* name;
    int64_t at_ms;  // After the first request.
    bool key_frame;
  };
  const Case kCases[] = {
      {"the first", 0, true},          {"100 ms later", 100, false},
      {"499 ms after the first", 499, false}, {"500 ms after the first", 500, true},
      {"300 ms later", 800, false},    {"1200 ms: 700 after the last", 1200, true},
  };
  const int64_t start = clock_.now.load();
  int frames = 0, received = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    clock_.now.store(start + c.at_ms);
    Receive(Control(FakeRTPMessage::FAST_UPDATE_REQUEST, 24));
    frames += c.key_frame ? 1 : 0;
    EXPECT_EQ(frames, record_->Count("GenerateIFrame"));
    EXPECT_EQ(static_cast<uint32_t>(++received), channel_->furs_received());
  }
}

// Requests come at 0, 10 and so on to 990 ms, so key frames fall at 0 and 500 and the other 98 are
// ignored. Ignored requests must not extend the wait, or a steady sender would get one key frame
// and no more.
TEST_F(VideoChannelTest, AHostileSenderOf100RequestsASecondGetsTwoKeyFrames) {
  const int64_t start = clock_.now.load() + 10000;
  for (int i = 0; i < 100; ++i) {
    clock_.now.store(start + i * 10);
    Receive(Control(FakeRTPMessage::FAST_UPDATE_REQUEST, 24));
  }
  EXPECT_EQ(2, record_->Count("GenerateIFrame"));
  EXPECT_EQ(100u, channel_->furs_received());
  EXPECT_EQ(98u, channel_->furs_ignored());
}

// Here the limit also runs from construction, unlike for received requests: 300 ms is too early
// and 600 goes out. 900 is 300 after that and is held back; 1200 is 600 after it and passes. A
// request held back uses no sequence number, so the two sent carry 0 and 1.
TEST_F(VideoChannelTest, DecoderRequestsAreSentAtMostOncePerHalfSecond) {
  const int64_t built = clock_.now.load();
  struct Case {
    const char* name;
    int64_t at_ms;  // After construction.
    int sequence;   // Of the request sent; -1 for none.
  };
  const Case kCases[] = {
      {"within 0.5 s of construction", 300, -1},
      {"0.6 s: the first, sequence 0", 600, 0},
      {"0.3 s later: none", 900, -1},
      {"0.6 s after the first: sequence 1", 1200, 1},
  };
  size_t sent = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    clock_.now.store(built + c.at_ms);
    channel_->GenerateFastUpdateRequest();
    const std::vector<std::string> requests = SentOf(24);
    if (c.sequence < 0) {
      EXPECT_EQ(sent, requests.size());
      continue;
    }
    ASSERT_EQ(++sent, requests.size());
    const std::string& r = requests.back();
    EXPECT_EQ(FakeRTPMessage::FAST_UPDATE_REQUEST,
              FakeRTPMessage(r.data(), r.size()).messageType());
    // Bytes 2 and 3 hold the sequence number, high byte first. The casts keep a byte of 0x80 or
    // more from turning negative where char is signed.
    EXPECT_EQ(c.sequence, static_cast<uint8_t>(r[2]) << 8 | static_cast<uint8_t>(r[3]));
  }
  EXPECT_EQ(2u, channel_->furs_sent());
}

// The threshold is strict: 63999 mutes, 64000 does not. The voice channel is told of changes of
// state only, so 384000 after 64000 adds no indication. The codec takes the new bitrate in either
// state.
TEST_F(VideoChannelTest, ANewBitrateMutesBelow64000AndUnmutesAtIt) {
  struct Case {
    const char* name;
    unsigned long bitrate;
    std::vector<bool> indications;  // All so far.
    bool muted;
  };
  // Each row follows the one before it.
  const Case kCases[] = {
      {"64000 alone does not mute", 64000, {}, false},
      {"63999 mutes", 63999, {true}, true},
      {"64000 afterwards unmutes", 64000, {true, false}, false},
      {"384000 changes nothing more", 384000, {true, false}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    channel_->OnNewBitrate(c.bitrate);
    EXPECT_EQ(c.indications, voice_.mute_indications());
    EXPECT_EQ(c.muted, channel_->muted_by_bitrate());
    EXPECT_EQ(static_cast<int32_t>(c.bitrate), SendCodec().bitrate);
  }
}

TEST_F(VideoChannelTest, TheBitrateMuteLeavesTheBitrateManagerSending) {
  struct Case {
    const char* name;
    unsigned long bitrate;
    bool manager_sending;  // After the voice channel closes sending.
  };
  const Case kCases[] = {
      {"muted for a bitrate of 60000: its steps go on", 60000, true},
      {"closed at 384000: the manager stops too", 384000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    channel_->SetSend(true);
    channel_->OnNewBitrate(c.bitrate);
    // As the voice channel does once muted (or closed for any reason).
    channel_->SetSend(false);
    // Both rows end with SetSend(false), and the mute state decides what that means. Under a
    // bitrate mute the manager goes on, since its steps are what can raise the bitrate again and
    // lift the mute.
    BitrateManagerBase* manager = channel_->bitrate_manager_for_test();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(c.manager_sending, manager->sending());
    // Lifts the mute, so that the next row starts from an unmuted channel.
    channel_->OnNewBitrate(384000);
  }
}

TEST_F(VideoChannelTest, ANewBitrateKeepsTheSendCodecAndItsResolution) {
  struct Case {
    const char* name;
    bool set_vga;
    int id;
    int width, height;
  };
  // The row without a codec must come first: OnNewBitrate leaves a send codec in the engine's
  // channel, and the rows share that channel.
  const Case kCases[] = {
      {"no send codec yet: the engine's first", false, 96, 0, 0},
      {"640 x 480 set: kept", true, 95, 640, 480},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.set_vga) {
      mox::Codec vga = engine_.video().core().codecs()[1];
      // A parameter that the new bitrate is expected to remove, while the id and the resolution
      // stay.
      vga.params["minQuant"] = "4";
      engine_channel_->SetSendCodec(vga);
    }
    channel_->OnNewBitrate(200000);
    const mox::Codec now = SendCodec();
    EXPECT_EQ(c.id, now.id);
    EXPECT_EQ(c.width, now.width());
    EXPECT_EQ(c.height, now.height());
    EXPECT_EQ(200000, now.bitrate);
    EXPECT_EQ(0u, now.params.count("minQuant"));
  }
}

TEST_F(VideoChannelTest, DatagramsLongerThanTheLastTestAreCountedAndSent) {
  Receive(Control(FakeRTPMessage::MTU_TEST, 1424));
  channel_->SetSend(true);
  struct Case {
    const char* name;
    size_t length;
    uint64_t oversized;
  };
  // The limit is the raw length of the last test, 1424, and not the payload of 1412; a datagram
  // must exceed it to count. SendPacket still returns the full length for 1425, so counting does
  // not stop the sending.
  const Case kCases[] = {{"1424 bytes", 1424, 0}, {"1425 bytes over 1424", 1425, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> media(c.length, 0);
    media[0] = 0x80;
    EXPECT_EQ(static_cast<int>(c.length), channel_->SendPacket(media.data(), static_cast<int>(c.length)));
    MediaChannelStats stats;
    channel_->GetStatistics(&stats);
    EXPECT_EQ(c.oversized, stats.m_oversizedPackets);
  }
}

TEST_F(VideoChannelTest, TheStatisticsNameTheResolutions) {
  struct Case {
    const char* name;
    int width, height;
    const char* encode;
  };
  // 640 x 480 and 320 x 240 have short names; the other sizes here are written as width and
  // height, 0x0 included.
  const Case kCases[] = {
      {"640 x 480", 640, 480, "HQ"},
      {"320 x 240", 320, 240, "SD"},
      {"352 x 288", 352, 288, "352x288"},
      {"none set", 0, 0, "0x0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    mox::Codec codec = engine_.video().core().codecs()[0];
    codec.set_width(c.width);
    codec.set_height(c.height);
    engine_channel_->SetSendCodec(codec);
    MediaChannelStatsEx stats;
    channel_->GetVideoStatistics(&stats);
    EXPECT_EQ(c.encode, stats.m_values["Video Encode"]);
    EXPECT_EQ("0x0", stats.m_values["Video Decode"]);
  }
}

TEST_F(VideoChannelTest, ClosingLogsTheVideoCounters) {
  Receive(Control(FakeRTPMessage::FAST_UPDATE_REQUEST, 24));
  Receive(Control(FakeRTPMessage::MTU_TEST, 1424));
  LogCapture capture;
  channel_->CloseChannel();
  const std::vector<std::string> lines = capture.Find("VideoConnectionStats={ ", 2);
  ASSERT_EQ(1u, lines.size());
  // The logged m_mtu is the payload, 1424 less 12, and not the length of the test.
  EXPECT_NE(std::string::npos, lines[0].find("m_mtu=1412, ")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("m_FURsReceived=1, ")) << lines[0];
  EXPECT_EQ(lines[0].size() - 5, lines[0].rfind("NULL}")) << lines[0];
}

// The channel class is a video one but its engine is for audio: the MTU test is counted as
// discarded and the payload stays 0, so nothing of the message is applied.
TEST_F(VideoChannelTest, AControlMessageOnAnAudioEngineChannelIsDiscarded) {
  TestEngineWrapper audio_wrapper(engine_.GetAudioEngine());
  auto channel = std::make_shared<VideoChannelImpl>(&audio_wrapper, &clock_);
  MediaChannelWrapper wrapper(channel);
  FakeVoiceChannel voice("video", VoiceChannelFace::kVideo);
  wrapper.SetInterface(&voice);
  LogCapture capture;
  const std::vector<uint8_t> test = Control(FakeRTPMessage::MTU_TEST, 1424);
  wrapper.OnPacketReceived(test.data(), test.size());
  EXPECT_EQ(1u, channel->packets_discarded());
  EXPECT_EQ(0u, channel->encoder_payload());
  EXPECT_EQ(1, capture.Count(
                   "Received FakeRTPMessage, but channel is not a VideoChannel. Discarding packet.",
                   3));
  // voice is declared after wrapper and is destroyed before it, so it has to be detached here.
  wrapper.SetInterface(nullptr);
}

TEST_F(VideoChannelTest, TheControlOperationsReachTheVideoEngineChannel) {
  VideoChannelControl* control = channel_.get();
  struct Case {
    const char* name;
    int width, height;  // Given to SetSendResolution.
    const char* width_param;
    const char* height_param;  // nullptr: no such parameter.
  };
  // The rows build on each other: the height of 480 set by the first is what the second removes,
  // and the width of 320 is what the third removes.
  const Case kCases[] = {
      {"640 x 480", 640, 480, "640", "480"},
      {"a height of 0 removes its parameter", 320, 0, "320", nullptr},
      {"both 0 remove both", 0, 0, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(control->SetSendResolution(c.width, c.height));
    const mox::Codec codec = SendCodec();
    for (auto [key, want] : {std::make_pair("width", c.width_param),
                             std::make_pair("height", c.height_param)}) {
      auto it = codec.params.find(key);
      if (want) {
        ASSERT_NE(codec.params.end(), it) << key;
        EXPECT_EQ(want, it->second) << key;
      } else {
        EXPECT_EQ(codec.params.end(), it) << key;
      }
    }
    // Starts at -1 so that a 0 read back was really written; a removed parameter reads as 0.
    int width = -1, height = -1;
    control->GetSendResolution(&width, &height);
    EXPECT_EQ(c.width, width);
    EXPECT_EQ(c.height, height);
  }
  control->SetCameraZoom(2.5f);
  EXPECT_EQ(2.5f, control->GetCameraZoom());
  control->SetAllowVideoErrors(true);
  EXPECT_EQ(1, record_->Count("SetAllowVideoErrors true"));
  int width = -1, height = -1;
  control->GetDecoderResolution(&width, &height);
  EXPECT_EQ(0, width);
  EXPECT_EQ(0, height);
  EXPECT_EQ(0, control->ReservedQuery());
  EXPECT_FALSE(control->ReservedQuery(1));
}

// No voice channel is attached and the engine is an audio one. The getters still write 0 to their
// outputs, the resolution setter reports false, and a zoom of 3.0 is not kept.
TEST_F(VideoChannelTest, TheControlOperationsWithoutAVideoEngineChannel) {
  TestEngineWrapper audio_wrapper(engine_.GetAudioEngine());
  auto channel = std::make_shared<VideoChannelImpl>(&audio_wrapper, &clock_);
  VideoChannelControl* control = channel.get();
  int width = -1, height = -1;
  control->GetSendResolution(&width, &height);
  EXPECT_EQ(0, width);
  EXPECT_EQ(0, height);
  EXPECT_FALSE(control->SetSendResolution(640, 480));
  control->SetCameraZoom(3.0f);
  EXPECT_EQ(0.0f, control->GetCameraZoom());
  width = height = -1;
  control->GetDecoderResolution(&width, &height);
  EXPECT_EQ(0, width);
  EXPECT_EQ(0, height);
}

// 12 bytes is the fixed RTP header. The length check applies when the media type is video, or when
// the type is unknown and the content name is video; on audio an 11-byte packet goes on to the
// engine.
TEST_F(VideoChannelTest, MediaShorterThanAnRtpHeaderIsDroppedOnAVideoChannel) {
  struct Case {
    const char* name;
    const char* content;
    int media_type;
    size_t length;
    bool dropped;
  };
  const Case kCases[] = {
      {"11 bytes on video", "video", VoiceChannelFace::kVideo, 11, true},
      {"1 byte on video", "video", VoiceChannelFace::kVideo, 1, true},
      {"12 bytes on video go on", "video", VoiceChannelFace::kVideo, 12, false},
      {"11 bytes, type unknown, content video", "video", VoiceChannelFace::kUnknown, 11, true},
      {"11 bytes, type unknown, content audio", "audio", VoiceChannelFace::kUnknown, 11, false},
      {"11 bytes on an audio voice channel", "audio", VoiceChannelFace::kAudio, 11, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new channel for each row starts its drop counters at 0 and lets the voice channel's type
    // differ from row to row.
    VideoEngineWrapper wrapper(engine_.GetVideoEngine(), &clock_);
    std::unique_ptr<MediaChannelWrapper> outer(
        static_cast<MediaChannelWrapper*>(wrapper.CreateChannel()));
    FakeVoiceChannel voice(c.content, c.media_type);
    outer->SetInterface(&voice);
    // Read after CreateChannel and SetInterface, so that it is this row's record and not the
    // fixture's record_.
    std::shared_ptr<tovo_test::SyntheticChannelRecord> record = engine_.video().core().last_record();
    LogCapture capture;
    std::vector<uint8_t> media(c.length, 0);
    media[0] = 0x80;
    outer->OnPacketReceived(media.data(), media.size());
    MediaChannelStats stats;
    wrapper.made->GetStatistics(&stats);
    EXPECT_EQ(c.dropped ? 1u : 0u, stats.m_networkPacketsDropped);
    EXPECT_EQ(c.dropped ? c.length : 0u, stats.m_networkBytesDropped);
    EXPECT_EQ(c.dropped ? 1 : 0, capture.Count("Packet is smaller than RTP header. Dropping.", 4));
    // A packet that reaches the engine counts as media or as broken; the sum tells arrival from a
    // drop without deciding which of the two it is.
    EXPECT_EQ(c.dropped ? 0u : 1u, record->media_packets() + record->broken());
    outer->SetInterface(nullptr);
  }
}

}  // namespace
}  // namespace mox
