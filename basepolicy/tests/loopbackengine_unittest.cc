// The loopback engines: the codec table both offer, how a codec is found
// and weighed, the inert device and window answers, and the channel that
// sends back what it receives.
#include "basepolicy/loopbackengine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

mox::Codec Sought(int id, const char* name, int clockrate, int channels) {
  mox::Codec c;
  c.id = id;
  c.name = name;
  c.clockrate = clockrate;
  c.channels = channels;
  return c;
}

// Keeps what it was handed.
class KeptTransport : public mox::SendTransport {
 public:
  int SendPacket(const void* data, int length) override {
    sent.emplace_back(static_cast<const char*>(data), length);
    return length;
  }
  int SendRtcp(const void*, int length) override { return length; }
  std::vector<std::string> sent;
};

TEST(LoopbackEngineTest, BothEnginesStartWithOrWithoutParameters) {
  mox::LoopbackEngine engine;
  EXPECT_TRUE(engine.HasAudioEngine());
  EXPECT_TRUE(engine.HasVideoEngine());
  EXPECT_TRUE(engine.GetAudioEngine()->GetCodecs().empty());  // Until Init.
  EXPECT_TRUE(engine.Init(nullptr));
  mox::MultimediaEngineInitParams block;
  EXPECT_TRUE(engine.Init(&block));
  engine.Terminate();
  EXPECT_TRUE(engine.GetAudioEngine() != nullptr);
  // A second Init builds the list again rather than offering it twice.
  EXPECT_EQ(10u, engine.GetVideoEngine()->GetCodecs().size());
}

TEST(LoopbackEngineTest, EitherEngineListsTheTenCodecsInOrder) {
  struct Row {
    int id;
    const char* name;
    int clockrate, bitrate, preference;
  };
  const Row kTable[] = {
      {99, "speex", 16000, 22000, 6},   {99, "speex", 8000, 11000, 4},
      {0, "PCMU", 8000, 64000, 2},      {8, "PCMA", 8000, 64000, 2},
      {13, "CN", 8000, 0, -1},          {-1, "red", 8000, 0, -1},
      {11, "L16", 16000, 256000, 5},    {11, "L16", 8000, 128000, 5},
      {106, "telephone-event", 8000, 0, -1}, {96, "H.264", 90000, 0, 6},
  };
  mox::LoopbackEngine engine;
  ASSERT_TRUE(engine.Init(nullptr));
  const std::shared_ptr<mox::MediaEngine> engines[] = {engine.GetAudioEngine(),
                                                       engine.GetVideoEngine()};
  for (const auto& e : engines) {
    const std::vector<mox::Codec> codecs = e->GetCodecs();
    ASSERT_EQ(10u, codecs.size());
    for (size_t i = 0; i < codecs.size(); ++i) {
      SCOPED_TRACE(kTable[i].name + std::string(" ") + std::to_string(kTable[i].clockrate));
      EXPECT_EQ(kTable[i].id, codecs[i].id);
      EXPECT_EQ(kTable[i].name, codecs[i].name);
      EXPECT_EQ(kTable[i].clockrate, codecs[i].clockrate);
      EXPECT_EQ(kTable[i].bitrate, codecs[i].bitrate);
      EXPECT_EQ(kTable[i].preference, codecs[i].preference);
      EXPECT_EQ(1, codecs[i].channels);
    }
  }
}

TEST(LoopbackEngineTest, CodecsAreFoundByNameFrom96AndByIdBelow) {
  struct Case {
    const char* name;
    mox::Codec sought;
    bool found;
    int preference;
  };
  const Case kCases[] = {
      {"PCMU by its id", Sought(0, "", 8000, 1), true, 2},
      {"H.264 with two channels", Sought(96, "H.264", 90000, 2), false, -1},
      {"H.264 itself", Sought(96, "H.264", 90000, 1), true, 6},
      {"id 120 named speex at 16000: the first entry", Sought(120, "speex", 16000, 1), true, 6},
      {"the name in capitals", Sought(120, "SPEEX", 16000, 1), false, -1},
      {"id 99 is sought by its name: speex at 8000", Sought(99, "speex", 8000, 1), true, 4},
      {"id 99 under another name", Sought(99, "opus", 16000, 1), false, -1},
      {"L16 at 8000 by id", Sought(11, "whatever", 8000, 1), true, 5},
      {"a clock rate not listed", Sought(0, "PCMU", 16000, 1), false, -1},
      {"red's id -1", Sought(-1, "", 8000, 1), true, -1},
  };
  mox::LoopbackEngine engine;
  ASSERT_TRUE(engine.Init(nullptr));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::shared_ptr<mox::MediaEngine>& e :
         {std::shared_ptr<mox::MediaEngine>(engine.GetAudioEngine()),
          std::shared_ptr<mox::MediaEngine>(engine.GetVideoEngine())}) {
      EXPECT_EQ(c.found, e->FindCodec(c.sought));
      EXPECT_EQ(c.preference, e->GetCodecPreference(c.sought));
    }
  }
}

TEST(LoopbackEngineTest, DevicesWindowsAndLevelsAreInert) {
  mox::LoopbackEngine engine;
  ASSERT_TRUE(engine.Init(nullptr));
  mox::AudioEnginePtr audio = engine.GetAudioEngine();
  mox::VideoEnginePtr video = engine.GetVideoEngine();
  EXPECT_EQ(mox::kCapDevCannotStart, audio->SetCaptureDevice("Headset"));
  EXPECT_EQ(mox::kCapDevCannotStart, video->SetCaptureDevice(""));
  EXPECT_TRUE(video->GetAvailableCaptureDevices().empty());
  EXPECT_TRUE(audio->GetAvailableRenderDevices().empty());
  EXPECT_EQ(-1, audio->StartAudioCapture());
  EXPECT_EQ(-1, audio->StartAudioPlayback());
  EXPECT_FALSE(audio->HasAEC());
  EXPECT_EQ(0.0f, audio->GetSpeakerLevel());
  EXPECT_TRUE(audio->IsSendEnabled());
  EXPECT_EQ(nullptr, video->GetChannel(0));
  EXPECT_EQ(0, video->SetLocalWindowPosition(0, 0, 1, 1));
  EXPECT_EQ(0, video->GrabRemoteVideoImage("/tmp", "still"));
  EXPECT_FALSE(video->SetLocalWindowBitmapOverlay(nullptr, nullptr, 0, 0, 0, 0, 1.0f));
  EXPECT_FALSE(video->SetRemoteWindowBitmapOverlay(nullptr, nullptr, 0, 0, 0, 0, 1.0f));
}

TEST(LoopbackEngineTest, AChannelSendsBackWhatItReceivesWhilePlayingAndSending) {
  struct Case {
    const char* name;
    bool transport, playout, send;
    size_t echoed;
  };
  const Case kCases[] = {
      {"playout on, send off: dropped", true, true, false, 0},
      {"send on, playout off: dropped", true, false, true, 0},
      {"both on: sent back once", true, true, true, 1},
      {"both on without a transport: dropped", false, true, true, 0},
  };
  mox::LoopbackEngine engine;
  ASSERT_TRUE(engine.Init(nullptr));
  const std::string datagram("\x80\x60\x03\xe8 some media \x00\xff", 18);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::shared_ptr<mox::MediaEngine>& e :
         {std::shared_ptr<mox::MediaEngine>(engine.GetAudioEngine()),
          std::shared_ptr<mox::MediaEngine>(engine.GetVideoEngine())}) {
      std::unique_ptr<mox::MediaChannel> channel(e->CreateChannel());
      ASSERT_NE(nullptr, channel);
      EXPECT_TRUE(channel->IsLoopback());
      EXPECT_EQ(nullptr, dynamic_cast<mox::VideoChannel*>(channel.get()));
      EXPECT_EQ(nullptr, dynamic_cast<mox::AudioChannel*>(channel.get()));
      KeptTransport transport;
      if (c.transport) channel->SetSendTransport(&transport);
      channel->SetPlayout(c.playout);
      channel->SetSend(c.send);
      channel->ReceivePacket(datagram.data(), static_cast<unsigned>(datagram.size()));
      ASSERT_EQ(c.echoed, transport.sent.size());
      if (c.echoed) {
        EXPECT_EQ(datagram, transport.sent[0]);
      }
      channel->SetSendTransport(nullptr);
    }
  }
}

TEST(LoopbackEngineTest, AChannelAnswersWithoutStateOrStatistics) {
  mox::LoopbackEngine engine;
  std::unique_ptr<mox::MediaChannel> channel(engine.GetVideoEngine()->CreateChannel());
  mox::Codec codec = Sought(96, "H.264", 90000, 1);
  EXPECT_TRUE(channel->SetSendCodec(codec));
  mox::Codec out;
  channel->GetSendCodec(&out);
  EXPECT_EQ(-1, out.id);  // Nothing written.
  EXPECT_EQ(0, channel->GetChannelId());
  EXPECT_EQ(0u, channel->GetSendingRTPSSRC(true));
  EXPECT_EQ(0u, channel->GetRTPStats().received);
}

}  // namespace
