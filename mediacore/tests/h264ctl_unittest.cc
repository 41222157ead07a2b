/*
 * Drives h264Ctl with test pictures through its encoder, its decoder and both in a row, checking
 * return codes, packet bytes and log lines. Sender codes a running series of pictures and returns
 * each as one stream; Link adds a receiver that has already taken the first of them. The decoder
 * tests rest on one rule: the first picture of a stream in a new size answers -882 and only later
 * ones answer 0. The last test runs the same controller inside a video subsystem with a window and
 * a running graph.
 */
#include "mediacore/h264ctl.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/tests/codectestutil.h"
#include "logger/testing/logcapture.h"
#include "mediacore/modulepath.h"
#include "mediacore/tests/h264testing.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/moxvideoengine.h"
#include "mediacore/tests/videowindowtesting.h"
#include "mediacore/videocapture.h"
#include "mediacore/videoformat.h"
#include "mediacore/win32engines.h"
#include "mediacore/windowsvideosubsystem.h"

namespace {

using mox::logger::testing::LogCapture;

const char kNoParamFile[] = "/nonexistent/h264ctl-test/h264.txt";
// The file that ships beside Mediacore.
const char kShipped[] = "";

mox::Codec VideoCodec(int width, int height) {
  mox::Codec codec;
  codec.id = 96;
  codec.name = "H264";
  codec.clockrate = 90000;
  codec.set_width(width);
  codec.set_height(height);
  return codec;
}

using h264testing::Reassemble;
using h264testing::Yuy2Picture;

size_t I420Bytes(int width, int height) { return static_cast<size_t>(width) * height * 3 / 2; }

// Codes eight pictures with one controller per case, so both the key frame and the predicted
// pictures that follow it are checked.
TEST(H264CtlTest, PacketsCarryTheSliceMarksAndFitTheMtu) {
  struct Case {
    const char* name;
    int width, height;
    unsigned mtu;      // Given to h264_EncodeFrames.
    unsigned fits;     // Every packet's length is at most this.
    bool many_slices;  // The key frame needs three slices or more.
  };
  const Case kCases[] = {
      {"640x480 at an MTU of 800", 640, 480, 800, 800, true},
      {"640x480 at an MTU of 1400", 640, 480, 1400, 1400, true},
      {"an MTU of 0 keeps the encoder's 1340", 640, 480, 0, 1340, true},
      {"a small picture is one slice", 64, 48, 1400, 1400, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    h264Ctl ctl(nullptr, VideoCodec(c.width, c.height), mox::Codec(), kShipped);
    ASSERT_TRUE(ctl.encoder_ready());
    for (int t = 0; t < 8; ++t) {
      SCOPED_TRACE(t);
      const std::vector<uint8_t> picture = Yuy2Picture(c.width, c.height, t);
      H264PacketList packets;
      bool key = false;
      ASSERT_EQ(0, ctl.h264_EncodeFrames(c.mtu, &packets, picture.data(), picture.size(), false,
                                         512000, &key));
      ASSERT_FALSE(packets.empty());
      if (t == 0) {
        EXPECT_TRUE(key) << "the first picture is a key frame";
        // The low five bits hold the NAL type, 7 for an SPS; the mask takes off the two marks
        // checked below.
        EXPECT_EQ(7, packets[0].bytes[13] & 0x1F) << "a key frame opens with its SPS";
        if (c.many_slices) {
          EXPECT_GE(packets.size(), 3u);
        }
      }
      if (!c.many_slices && t > 0) {
        ASSERT_EQ(1u, packets.size()) << "a predicted picture of 64 x 48 is one slice";
      }
      for (size_t i = 0; i < packets.size(); ++i) {
        const H264Packet& p = packets[i];
        SCOPED_TRACE(i);
        // Also guards the subtraction below, which would otherwise hand FirstNalType an empty or
        // negative length.
        ASSERT_GT(p.length, kH264PacketHeaderBytes);
        EXPECT_LE(static_cast<unsigned>(p.length), c.fits) << "the RTP packet fits the MTU";
        for (int b = 0; b < kH264RtpRoomBytes; ++b) EXPECT_EQ(0, p.bytes[b]) << "RTP room byte " << b;
        // 0x1C is type 28, the FU-A indicator of H.264 over RTP; the byte after it is laid out
        // like the FU header.
        EXPECT_EQ(0x1C, p.bytes[12]);
        const int type = codectest::FirstNalType(p.bytes.get() + kH264PacketHeaderBytes,
                                                 p.length - kH264PacketHeaderBytes);
        // The start and end marks frame the whole picture, not each NAL. The first packet of a key
        // frame in several packets has 7 | 0x80 = 0x87, while a picture in a single packet carries
        // both marks, so type 1 gives 0xC1.
        uint8_t expected = static_cast<uint8_t>(type);
        if (i == 0) expected |= 0x80;
        if (i + 1 == packets.size()) expected |= 0x40;
        EXPECT_EQ(expected, p.bytes[13]);
      }
    }
  }
}

TEST(H264CtlTest, TheMtuIsLoggedWhenItChangesAndAloneIsNoError) {
  h264Ctl ctl(nullptr, VideoCodec(320, 240), mox::Codec(), kShipped);
  const std::vector<uint8_t> picture = Yuy2Picture(320, 240, 0);
  H264PacketList packets;
  bool key = false;
  // Coded before the capture opens, so what the first picture logs is not counted. The steps below
  // keep the bitrate at 256000, which leaves the MTU as the one setting that changes.
  ASSERT_EQ(0, ctl.h264_EncodeFrames(0, &packets, picture.data(), picture.size(), false, 256000,
                                     &key));
  LogCapture log;
  struct Step {
    const char* name;
    unsigned mtu;
    // Counted over the whole log so far, since one capture spans all the steps.
    int mtu_lines;  // "H.264 ENC -> MTU: " lines after the step.
  };
  const Step kSteps[] = {
      {"0 leaves the MTU", 0, 0},
      {"a new MTU", 800, 1},
      {"the same MTU again", 800, 1},
      {"another MTU", 1200, 2},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(0, ctl.h264_EncodeFrames(s.mtu, &packets, picture.data(), picture.size(), false,
                                       256000, &key));
    EXPECT_EQ(s.mtu_lines, log.Count("H.264 ENC -> MTU: ", 2));
  }
  EXPECT_EQ(1, log.Count("H.264 ENC -> MTU: 800", 2));
  EXPECT_EQ(0, log.Count("SetParams() returned error", 4)) << "an MTU alone is no error";
  // One line for each of the two changes, to 800 and to 1200. The second argument of Count matters
  // here: with 4 the same text is not found.
  EXPECT_EQ(2, log.Count("SetParams() returned error: -879", 1));
}

TEST(H264CtlTest, TheBitrateGivesTheRefreshLevelInTheLog) {
  struct Case {
    uint32_t bitrate;
    int level;
  };
  // The values sit on both sides of each boundary: level 10 below 80000, 7 below 160000, 4 below
  // 256000 and 1 from there on.
  const Case kCases[] = {{79999, 10}, {80000, 7}, {159999, 7}, {160000, 4}, {255999, 4}, {256000, 1}};
  const std::vector<uint8_t> picture = Yuy2Picture(320, 240, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bitrate);
    // A new controller for each case, because a bitrate equal to the last one is not set or logged
    // again.
    h264Ctl ctl(nullptr, VideoCodec(320, 240), mox::Codec(), kShipped);
    LogCapture log;
    H264PacketList packets;
    bool key = false;
    ASSERT_EQ(0, ctl.h264_EncodeFrames(0, &packets, picture.data(), picture.size(), false,
                                       c.bitrate, &key));
    // Only the bitrate and the level after IFR vary from case to case; the 768000 and the level in
    // force stay the same in every line.
    const std::string line = "H.264 ENC -> BR: " + std::to_string(c.bitrate) +
                             " params.info.bitrate: 768000 IFR: " + std::to_string(c.level) +
                             " (in force: 1)";
    EXPECT_TRUE(log.HasLine(line)) << line;
    EXPECT_EQ(0, log.Count("SetParams() returned error")) << "the rate is taken";
    ASSERT_EQ(0, ctl.h264_EncodeFrames(0, &packets, picture.data(), picture.size(), false,
                                       c.bitrate, &key));
    EXPECT_EQ(1, log.Count("H.264 ENC -> BR: ")) << "the same bitrate is not set again";
  }
}

TEST(H264CtlTest, AnEncoderThatFailedAnswers998AndLogsOnce) {
  struct Case {
    const char* name;
    mox::Codec codec;
  };
  mox::Codec no_height = VideoCodec(320, 240);
  no_height.set_height(0);
  const Case kCases[] = {
      {"no width or height", mox::Codec()},
      {"no height", no_height},
      {"a width of text", [] {
         mox::Codec c = VideoCodec(320, 240);
         // The size travels as text in the codec's params, so a width that is no number can reach
         // the controller.
         c.params["width"] = "wide";
         return c;
       }()},
  };
  const std::vector<uint8_t> picture = Yuy2Picture(320, 240, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Opened before the controller is made, so an error logged during construction is counted as
    // well.
    LogCapture log;
    h264Ctl ctl(nullptr, c.codec, mox::Codec(), kShipped);
    EXPECT_FALSE(ctl.encoder_ready());
    // Repeated calls show that the failure lasts and that its log line does not come once per
    // picture.
    for (int i = 0; i < 5; ++i) {
      H264PacketList packets;
      bool key = true;
      EXPECT_EQ(-998, ctl.h264_EncodeFrames(1400, &packets, picture.data(), picture.size(), false,
                                            256000, &key));
      EXPECT_TRUE(packets.empty());
    }
    EXPECT_EQ(1, log.Count("H.264 encoder Init() returned error: ", 4));
    EXPECT_EQ(0, log.Count("COMPRESSOR FAILED"));
    EXPECT_EQ(0, log.Count("GetInfo() returned error"));
  }
}

TEST(H264CtlTest, TheParameterFileIsReadBesideMediacoreOrItsAbsenceLogged) {
  EXPECT_FALSE(MediacoreModuleDirectory().empty());
  {
    LogCapture log;
    // A missing file is not fatal: the path is logged and the encoder still starts.
    h264Ctl ctl(nullptr, VideoCodec(320, 240), mox::Codec(), kNoParamFile);
    EXPECT_TRUE(log.HasLine(std::string("Cannot load file:\n '") + kNoParamFile +
                            "'\n h.264 param file!"));
    EXPECT_EQ(1, log.Count("Cannot load file:", 4));
    EXPECT_TRUE(ctl.encoder_ready()) << "the record's defaults serve";
  }
  // Without a path: the file beside the code that holds Mediacore (the
  // test program, built beside the library).
  LogCapture log;
  h264Ctl ctl(nullptr, VideoCodec(640, 480), mox::Codec());
  EXPECT_EQ(0, log.Count("Cannot load file:"));
  ASSERT_TRUE(ctl.encoder_ready());
  const std::vector<uint8_t> picture = Yuy2Picture(640, 480, 0);
  H264PacketList packets;
  bool key = false;
  // The bitrate passed equals the one from the file, so there is nothing to set and the check for
  // no "BR" line below can hold. Another value would log one.
  ASSERT_EQ(0, ctl.h264_EncodeFrames(1400, &packets, picture.data(), picture.size(), false, 768000,
                                     &key));
  EXPECT_GE(packets.size(), 3u) << "the file lets a picture have many slices";
  EXPECT_EQ(0, log.Count("H.264 ENC -> BR: ")) << "the file's bitrate is 768000";
}

// Counts codec changes and keeps the channel they were reported for. With throw_text set,
// CodecChanged throws after counting, which lets a test see how the caller deals with an
// exception.
class RecordingNotifications : public mox::VideoChannelNotifications {
 public:
  void RenderingIFrame(int) override {}
  void CapturedIFrame() override {}
  void CaptureFPS(int) override {}
  void RenderFPS(int, int) override {}
  void CodecChanged(int channel) override {
    ++codec_changes;
    last_channel = channel;
    if (throw_text) throw std::runtime_error(throw_text);
  }
  void GenerateFastUpdateRequest() override {}
  int codec_changes = 0;
  int last_channel = -1;
  const char* throw_text = nullptr;
};

// A sender's controller and the picture it codes.
struct Sender {
  Sender(int w, int h) : width(w), height(h), ctl(nullptr, VideoCodec(w, h), mox::Codec(), kShipped) {}
  // Codes the next picture of the series and returns its packets joined into one stream. The first
  // call yields a key frame; later ones are predicted unless force_key is set, so a receiver has
  // to be given them in order and from the start.
  std::vector<uint8_t> Next(bool force_key = false, bool* key = nullptr) {
    picture = Yuy2Picture(width, height, t++);
    H264PacketList packets;
    bool is_key = false;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(0, ctl.h264_EncodeFrames(1400, &packets, picture.data(), picture.size(), force_key,
                                       512000, &is_key));
    if (key) *key = is_key;
    return Reassemble(packets);
  }
  // The luma of the last picture coded.
  std::vector<uint8_t> Luma() const {
    std::vector<uint8_t> y(static_cast<size_t>(width) * height);
    // YUY2 stores Y U Y V, so luma sits at the even bytes: pixel 3 is at byte 6.
    for (size_t i = 0; i < y.size(); ++i) y[i] = picture[i * 2];
    return y;
  }
  int width, height, t = 0;
  h264Ctl ctl;
  std::vector<uint8_t> picture;
};

// One receiver takes all the streams of a case in turn. Even 640x480, which the output already
// has, is reported once before pictures are delivered.
TEST(H264CtlTest, TheFirstPictureAndEachNewSizeAreReportedThenShown) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> sizes;  // Streams the far end sends, in turn.
  };
  const Case kCases[] = {
      {"640x480, the output's own size", {{640, 480}}},
      {"320x240", {{320, 240}}},
      {"320x240 then 640x480", {{320, 240}, {640, 480}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    h264Ctl receiver(nullptr, mox::Codec(), mox::Codec(), kShipped);
    ASSERT_TRUE(receiver.decoder_ready());
    for (const auto& size : c.sizes) {
      SCOPED_TRACE(size.first);
      // A new sender per size, so each stream opens with a key frame that carries its own SPS.
      Sender sender(size.first, size.second);
      std::vector<uint8_t> out(I420Bytes(size.first, size.second));
      LogCapture log;
      bool key = false;
      std::vector<uint8_t> coded = sender.Next();
      EXPECT_EQ(-882, receiver.h264_DecodeFrames(coded.size(), out.data(), coded.data(), out.size(),
                                                 &key));
      EXPECT_EQ(1, log.Count("Notify DirectShow that the image size changed, Decoded W: " +
                                 std::to_string(size.first),
                             2));
      EXPECT_EQ(size.first, receiver.output_width());
      EXPECT_EQ(size.second, receiver.output_height());
      EXPECT_EQ(std::to_string(size.first), receiver.decoder_codec().params.at("width"));
      EXPECT_EQ(std::to_string(size.second), receiver.decoder_codec().params.at("height"));
      for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        coded = sender.Next();
        // Cleared before each decode, so a picture left over from the previous round cannot pass
        // the comparison.
        std::fill(out.begin(), out.end(), 0);
        ASSERT_EQ(0, receiver.h264_DecodeFrames(coded.size(), out.data(), coded.data(), out.size(),
                                                &key));
        // The coding is lossy, so the luma is compared by its signal-to-noise ratio and not byte
        // for byte.
        EXPECT_GT(codectest::LumaPsnr(sender.Luma().data(), out.data(), size.first, size.second), 30)
            << "the picture sent arrives";
      }
      EXPECT_EQ(1, log.Count("Notify DirectShow")) << "reported once per size";
    }
  }
}

// A sender's controller and a receiver's, 320 x 240, after the receiver has
// reported the size.
struct Link {
  // Uses up the sender's key frame on the size report, so a test that holds a Link starts with
  // predicted pictures and a decoder that answers 0.
  Link() : receiver(nullptr, mox::Codec(), mox::Codec(), kShipped), out(I420Bytes(320, 240)) {
    std::vector<uint8_t> coded = sender.Next();
    EXPECT_EQ(-882, Decode(coded));
  }
  int Decode(const std::vector<uint8_t>& coded, bool* key = nullptr) {
    bool is_key = false;
    const int result =
        receiver.h264_DecodeFrames(coded.size(), out.data(), coded.data(), out.size(), &is_key);
    if (key) *key = is_key;
    return result;
  }
  h264Ctl receiver;
  Sender sender{320, 240};
  std::vector<uint8_t> out;
};

TEST(H264CtlTest, ANewCallReportsTheSizeAgain) {
  Link link;
  link.receiver.ResetDecoder();
  // The reset puts the output back to its initial width, so 320 counts as a new size again.
  EXPECT_EQ(640, link.receiver.output_width());
  // A second sender is needed because the link's own would go on with predicted pictures, which a
  // decoder that has just been reset cannot start from.
  Sender second(320, 240);
  EXPECT_EQ(-882, link.Decode(second.Next()));
  EXPECT_EQ(0, link.Decode(second.Next()));
}

TEST(H264CtlTest, AForcedKeyFrameArrivesAsAnIdr) {
  Link link;
  bool key = false;
  // Shows first that ordinary pictures are no key frames at either end, so the flag seen later
  // comes from the forced one.
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> coded = link.sender.Next(false, &key);
    EXPECT_FALSE(key);
    ASSERT_EQ(0, link.Decode(coded, &key));
    EXPECT_FALSE(key);
  }
  LogCapture log;
  bool sent_key = false;
  const std::vector<uint8_t> coded = link.sender.Next(true, &sent_key);
  EXPECT_TRUE(sent_key);
  EXPECT_EQ(7, codectest::FirstNalType(coded.data(), coded.size()));
  ASSERT_EQ(0, link.Decode(coded, &key));
  EXPECT_TRUE(key) << "the very picture forced arrives as a key frame";
  EXPECT_TRUE(log.HasLine("h264_DecodeFrames - Decoded an IFrame."));
}

// What a hostile peer or a careless caller can hand the decoder.
TEST(H264CtlTest, BadInputGetsAnErrorAndWritesNothingOutsideTheBuffer) {
  h264Ctl receiver(nullptr, mox::Codec(), mox::Codec(), kShipped);
  Sender sender(320, 240);
  const size_t picture = I420Bytes(320, 240);
  // The 64 bytes past the picture are a guard zone: the decoder is told of 115200 bytes only, and
  // a write beyond them would change the 0xA5 pattern.
  std::vector<uint8_t> out(picture + 64, 0xA5);
  bool key = false;
  std::vector<uint8_t> coded = sender.Next();
  ASSERT_EQ(-882, receiver.h264_DecodeFrames(coded.size(), out.data(), coded.data(), picture, &key));
  const std::vector<uint8_t> next = sender.Next();

  // Starts with a valid picture and is padded with zeros, so the length alone is the reason to
  // refuse it.
  std::vector<uint8_t> huge(UMC::kMaxCodedPictureBytes + 1, 0);
  std::copy(next.begin(), next.end(), huge.begin());
  const std::vector<uint8_t> garbage = codectest::NoisePicture(40, 40, 7);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* coded;
    size_t destination;  // Bytes the caller says it has.
    // A 0 here does not stand for success; it marks the case where any answer but -1 is accepted.
    int result;
  };
  const Case kCases[] = {
      {"above 128 x 1750 bytes", &huge, picture, -897},
      {"a destination one byte short", &next, picture - 1, -896},
      {"no destination", &next, 0, -896},
      {"bytes that are no H.264", &garbage, picture, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::fill(out.begin(), out.end(), 0xA5);
    LogCapture log;
    const int result = receiver.h264_DecodeFrames(c.coded->size(), c.destination ? out.data() : nullptr,
                                                  c.coded->data(), c.destination, &key);
    if (c.result != 0) {
      EXPECT_EQ(c.result, result);
      // A refused call must leave the whole buffer untouched, not just the guard zone.
      for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]) << "byte " << i;
    } else {
      EXPECT_NE(-1, result) << "no exception";
      // Noise may or may not decode to something, so only the bytes past the picture have to be
      // unchanged.
      for (size_t i = picture; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]) << "byte " << i;
    }
    EXPECT_FALSE(key);
    if (&huge == c.coded) {
      EXPECT_EQ(1, log.Count("refused", 4));
    }
  }
  EXPECT_EQ(UMC::UMC_ERR_NOT_ENOUGH_DATA, receiver.h264_DecodeFrames(0, out.data(), nullptr, picture, &key));
}

class H264CtlDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before the first widget is made.
    video_testing::EnsureApplication();
    window_.reset(new QWidget());
    window_->resize(320, 240);
    window_->show();
  }
  std::unique_ptr<QWidget> window_;
};

TEST_F(H264CtlDeviceTest, ASizeChangeResizesTheGraphAndTellsTheChannel) {
  CMoxVideoEngine engine(nullptr);
  std::unique_ptr<mox::MediaChannel> channel(engine.CreateChannel());
  RecordingNotifications notifications;
  static_cast<CMoxVideoChannel*>(channel.get())->RegisterForVideoChannelNotifications(&notifications);

  CWindowsVideoSubsystem subsystem(&engine, 0, VideoCodec(320, 240), mox::Codec());
  // Has to be in place before Initialize, which opens the camera by name.
  subsystem.set_device_opener(
      [](const std::string& name) { return CreateTestPatternCamera(name, 30); });
  CWindowsVideoSourceAndSink& device = *subsystem.GetVideoSourceAndSink();
  ASSERT_EQ(S_OK, device.Initialize(kTestPatternCamera, VideoCodec(320, 240)));
  ASSERT_EQ(S_OK, device.proxy()->SetVideoWindow("", window_.get(), false));
  ASSERT_EQ(S_OK, device.Run());

  Sender sender(320, 240);
  std::vector<uint8_t> out(I420Bytes(320, 240));
  bool key = false;
  std::vector<uint8_t> coded = sender.Next();
  LogCapture log;
  // The size report goes further here than in the tests above: the push pin takes the new size,
  // the graph is running afterwards and the channel hears of it once.
  EXPECT_EQ(-882, subsystem.DecodeFrame(out.data(), coded.data(), coded.size(), out.size(), &key));
  EXPECT_TRUE(log.HasLine("Changing VideoRender size to w: 320 h: 240"));
  EXPECT_EQ(320, device.proxy()->push_pin()->width());
  EXPECT_EQ(240, device.proxy()->push_pin()->height());
  // The pin's samples are YUY2 at two bytes a pixel, 153600 in all, while the decoded I420 picture
  // takes 115200.
  EXPECT_EQ(320u * 240 * 2, device.push_sample_size());
  EXPECT_EQ(GraphState::kRunning, device.proxy()->state()) << "the graph runs again";
  EXPECT_EQ(1, notifications.codec_changes);
  EXPECT_EQ(channel->GetChannelId(), notifications.last_channel);

  // The channel's exception stays in the controller.
  EXPECT_EQ(S_OK, subsystem.StopVideoSink()) << "the decoder starts over";
  notifications.throw_text = "no codec";
  Sender again(320, 240);
  coded = again.Next();
  // The exception is logged and changes neither this answer nor the decoding of the next picture.
  EXPECT_EQ(-882, subsystem.DecodeFrame(out.data(), coded.data(), coded.size(), out.size(), &key));
  EXPECT_TRUE(log.HasLine("h264Ctl::h264_DecodeFrames threw exception: no codec"));
  coded = again.Next();
  EXPECT_EQ(0, subsystem.DecodeFrame(out.data(), coded.data(), coded.size(), out.size(), &key));

  // The encode entry makes nothing new: the same controller codes.
  const std::vector<uint8_t> picture = Yuy2Picture(320, 240, 0);
  H264PacketList packets;
  EXPECT_EQ(0, subsystem.EncodeFrame(&packets, picture.data(), picture.size(), 1400, false, 256000,
                                     &key));
  EXPECT_FALSE(packets.empty());
  // The notifications object is declared after the channel and so destroyed before it;
  // unregistering keeps the channel from holding a dangling pointer.
  static_cast<CMoxVideoChannel*>(channel.get())->UnregisterFromVideoChannelNotifications();
  device.Stop();
}

}  // namespace
