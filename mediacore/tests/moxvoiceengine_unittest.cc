#include "mediacore/moxvoiceengine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "mediacore/moxvoicechannel.h"
#include "mediacore/speexcodec.h"
#include "mediacore/testing/fakemixer.h"
#include "mediacore/tests/voicepathsupport.h"
#include "mediacore/windowsaudiosubsystem.h"

namespace {

// An engine started on the paced null devices, with the program's folders
// private to the test and its levels on a fake card.
class VoiceEngineTest : public ::testing::Test {
 protected:
  VoiceEngineTest() : program_(folder_) {}
  void SetUp() override {
    card_->AddVolume("Capture", AudioDirection::kCapture, 2, {}, 1.0f);
    card_->AddVolume("Master", AudioDirection::kPlayback, 2, {}, 1.0f);
    AudioEndpointSystem system;
    system.list_hints = [](std::vector<AudioDeviceHint>*) { return true; };
    system.open_mixer = [this](const std::string&, std::string*) { return card_; };
    engine_.SetAudioEndpointSystem(system);
    ASSERT_TRUE(engine_.Init(nullptr));
    engine_.SetCaptureDevice("tovo-null");
    engine_.SetRenderDevice("tovo-null");
  }
  CWindowsAudioSubsystem* Subsystem() { return engine_.WindowsAudioSubsystem(); }

  std::shared_ptr<mediacore_testing::FakeMixer> card_ = std::make_shared<mediacore_testing::FakeMixer>();
  voicetest::TempFolder folder_;
  voicetest::PrivateProgramFolders program_;
  CMoxVoiceEngine engine_{nullptr};
};

std::vector<uint8_t> SpeexPacket(SpeexCodecState* codec, uint16_t seq, unsigned extra = 0) {
  int16_t frame[320];
  for (int i = 0; i < 320; ++i) frame[i] = static_cast<int16_t>((i % 32 < 16) ? 5000 : -5000);
  std::vector<uint8_t> p(12 + 320 + extra, 0);
  p[0] = 0x80;
  p[1] = 99;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  p[8] = 0x30;
  const int n = Speex_EncodeFrames(codec, p.data() + 12, frame, 320);
  p.resize(12 + n + extra);
  return p;
}

// Every start and stop rebuilds both devices; each keeps the other's
// stored name, and a name is stored only when its device opened.
TEST_F(VoiceEngineTest, ReconfigurationRebuildsBothDevicesAndKeepsOnlyNamesThatOpened) {
  // Nothing stored yet: the capture opens with the system's playback.
  EXPECT_EQ(S_OK, engine_.StartAudioCapture());
  EXPECT_EQ("tovo-null", Subsystem()->capture_device_name());
  EXPECT_EQ("", Subsystem()->render_device_name());
  EXPECT_EQ(S_OK, engine_.StartAudioPlayback());
  EXPECT_EQ("tovo-null", Subsystem()->render_device_name());
  EXPECT_TRUE(Subsystem()->echo_canceller()) << "the echo canceller of capture and playback";

  EXPECT_EQ(S_OK, engine_.StartAudioCapture());
  ASSERT_TRUE(Subsystem()->GetSink());
  EXPECT_EQ("tovo-null", Subsystem()->GetSink()->name()) << "capture start rebuilds playback with the stored name";
  EXPECT_NE(nullptr, Subsystem()->GetSink()->playback());
  ASSERT_TRUE(Subsystem()->GetSource());
  EXPECT_NE(nullptr, Subsystem()->GetSource()->aec_capture());

  // A capture device that does not open: the stored name stays.
  setenv("TOVO_WAV_CAPTURE", folder_.File("missing.wav").c_str(), 1);
  engine_.SetCaptureDevice("tovo-wav");
  EXPECT_TRUE(FAILED(engine_.StartAudioCapture()));
  unsetenv("TOVO_WAV_CAPTURE");
  EXPECT_EQ("tovo-null", Subsystem()->capture_device_name());
  EXPECT_EQ("tovo-null", Subsystem()->render_device_name());
  ASSERT_TRUE(Subsystem()->GetSource());
  EXPECT_EQ(nullptr, Subsystem()->GetSource()->aec_capture()) << "the source stays, without a device";

  EXPECT_EQ(S_OK, engine_.StopAudioPlayback());
  EXPECT_FALSE(Subsystem()->GetSink()) << "stopping either stops both";
  EXPECT_FALSE(Subsystem()->GetSource());
}

TEST_F(VoiceEngineTest, StreamingBeforeAttachFailsAndTouchesNoDevice) {
  ASSERT_EQ(S_OK, engine_.StartAudioCapture());
  CWindowsAudioSource* source = Subsystem()->GetSource();
  CWindowsAudioSink* sink = Subsystem()->GetSink();
  ASSERT_TRUE(source && sink);
  EXPECT_EQ(E_FAIL, source->StartStreaming());
  EXPECT_EQ(E_FAIL, source->StopStreaming());
  EXPECT_EQ(E_FAIL, sink->StartStreaming());
  EXPECT_EQ(E_FAIL, sink->StopStreaming());
  ASSERT_TRUE(source->aec_capture());
  EXPECT_EQ(0u, source->aec_capture()->frames_delivered());
  EXPECT_FALSE(sink->GetIncomingProcessor());
  EXPECT_EQ(S_OK, source->AttachChannel(nullptr)) << "attach reports its real result";
  EXPECT_TRUE(source->GetOutgoingProcessor());
  EXPECT_EQ(40u, source->GetOutgoingProcessor()->queues()->free_pool.count);
  EXPECT_EQ(S_OK, sink->AttachChannel(nullptr));
  ASSERT_TRUE(sink->GetIncomingProcessor());
  EXPECT_EQ(16u, sink->GetIncomingProcessor()->queues()->free_pool.count);
  EXPECT_EQ(S_OK, source->DetachChannel());
  EXPECT_FALSE(source->GetOutgoingProcessor());
}

TEST_F(VoiceEngineTest, LevelsGoThroughTheDevicesAndTheMixerWithoutThem) {
  CMoxVoiceEngine idle(nullptr);
  EXPECT_EQ(0.0f, idle.GetMicLevel()) << "before Init";
  idle.SetMicLevel(0.5f);
  EXPECT_EQ(0.0f, idle.GetSpeakerLevel());

  engine_.SetMicLevel(0.25f);
  engine_.SetSpeakerLevel(0.75f);
  EXPECT_EQ(0.25f, engine_.GetMicLevel()) << "by name, no device yet";
  ASSERT_EQ(S_OK, engine_.StartAudioCapture());
  EXPECT_EQ(0.25f, engine_.GetMicLevel());
  engine_.SetMicLevel(0.5f);
  EXPECT_EQ(0.5f, Subsystem()->GetSource()->GetLevel());
  EXPECT_EQ(0.75f, engine_.GetSpeakerLevel());
  engine_.SetSpeakerLevel(1.5f);
  EXPECT_EQ(0.75f, engine_.GetSpeakerLevel()) << "out of range is refused";
}

TEST_F(VoiceEngineTest, AChannelSendsCapturedBlocksAndPlaysReceivedPacketsWhileSwitchedOn) {
  voicetest::RecordingTransport transport;
  std::unique_ptr<mox::MediaChannel> made(engine_.CreateChannel());
  CMoxVoiceChannel* channel = dynamic_cast<CMoxVoiceChannel*>(made.get());
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel, engine_.GetChannel(7));
  channel->SetSendTransport(&transport);
  ASSERT_TRUE(Subsystem()->GetSource() && Subsystem()->GetSink());

  SpeexCodecState codec;
  ASSERT_TRUE(SpeexCodecStateInit(&codec));
  const std::vector<uint8_t> early = SpeexPacket(&codec, 1);
  channel->ReceivePacket(early.data(), static_cast<unsigned>(early.size()));
  EXPECT_EQ(1u, channel->GetRTPStats().received + channel->GetRTPStats().probation) << "counted";

  channel->SetSend(true);
  channel->SetPlayout(true);
  CIncomingSampleProcessor* incoming = Subsystem()->GetSink()->GetIncomingProcessor();
  ASSERT_TRUE(incoming);
  EXPECT_EQ(ISampleProcessor::kRunning, incoming->GetState());
  EXPECT_EQ(0u, incoming->jitter().LastArrival()) << "not played before playout";
  for (uint16_t seq = 2; seq < 6; ++seq) {
    const std::vector<uint8_t> p = SpeexPacket(&codec, seq);
    channel->ReceivePacket(p.data(), static_cast<unsigned>(p.size()));
  }
  EXPECT_NE(0u, incoming->jitter().LastArrival());
  EXPECT_EQ(4u, incoming->queues()->filled.count) << "copies in the received-packet queue";
  // A hostile peer's flood: refused before any queue.
  const std::vector<uint8_t> big = SpeexPacket(&codec, 6, 2048);
  for (int i = 0; i < 100; ++i) channel->ReceivePacket(big.data(), static_cast<unsigned>(big.size()));
  EXPECT_EQ(4u, incoming->queues()->filled.count);
  EXPECT_EQ(4u, incoming->jitter().GetCounts().stored);

  // The null capture's silence goes out as packets of the channel's SSRC.
  ASSERT_TRUE(voicetest::WaitFor([&] { return transport.Packets().size() >= 5; }, 5000));
  const std::vector<std::vector<uint8_t>> sent = transport.Packets();
  EXPECT_EQ(channel->GetSendingRTPSSRC(false), voicetest::RtpSsrc(sent[0]));

  channel->SetPlayout(false);
  EXPECT_EQ(ISampleProcessor::kStopped, incoming->GetState());
  EXPECT_EQ(0u, incoming->jitter().LastArrival()) << "a stop empties the ring";
  SpeexCodecStateRelease(&codec);
}

TEST_F(VoiceEngineTest, AChannelDeletedAfterTerminateDoesNothing) {
  std::unique_ptr<mox::MediaChannel> channel(engine_.CreateChannel());
  ASSERT_TRUE(channel);
  channel->SetSend(true);
  channel->SetPlayout(true);
  engine_.Terminate();
  EXPECT_FALSE(Subsystem());
  channel.reset();
  EXPECT_FALSE(Subsystem()) << "no subsystem made again";
  EXPECT_FALSE(engine_.GetChannel(0));
}

// Packets keep coming on the network thread while the control thread
// terminates the engine: each delivery holds the subsystem it reached.
TEST_F(VoiceEngineTest, PacketsArrivingDuringTerminateAreDeliveredOrDropped) {
  std::unique_ptr<mox::MediaChannel> channel(engine_.CreateChannel());
  ASSERT_TRUE(channel);
  channel->SetPlayout(true);
  SpeexCodecState codec;
  ASSERT_TRUE(SpeexCodecStateInit(&codec));
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread network([&] {
    for (uint16_t seq = 0; !stop; ++seq) {
      const std::vector<uint8_t> p = SpeexPacket(&codec, seq);
      channel->ReceivePacket(p.data(), static_cast<unsigned>(p.size()));
      ++sent;
    }
  });
  ASSERT_TRUE(voicetest::WaitFor([&] { return sent > 200; }));
  engine_.Terminate();
  const int atTerminate = sent;
  ASSERT_TRUE(voicetest::WaitFor([&] { return sent > atTerminate + 200; }));
  stop = true;
  network.join();
  EXPECT_FALSE(Subsystem());
  channel.reset();
  SpeexCodecStateRelease(&codec);
}

TEST_F(VoiceEngineTest, AChannelOutlivingItsEngineDoesNothing) {
  std::unique_ptr<CMoxVoiceEngine> engine(new CMoxVoiceEngine(nullptr));
  engine->Init(nullptr);
  engine->SetCaptureDevice("tovo-null");
  engine->SetRenderDevice("tovo-null");
  std::unique_ptr<mox::MediaChannel> channel(engine->CreateChannel());
  ASSERT_TRUE(channel);
  channel->SetPlayout(true);
  engine.reset();
  channel->SetSend(true);
  const uint8_t packet[20] = {0x80, 99};
  channel->ReceivePacket(packet, sizeof(packet));
  channel.reset();
}

TEST(VoiceEngineBeforeInitTest, StartAndStopWithoutASubsystemFail) {
  CMoxVoiceEngine engine(nullptr);
  EXPECT_TRUE(FAILED(engine.StartAudioCapture()));
  EXPECT_TRUE(FAILED(engine.StopAudioPlayback()));
  EXPECT_FALSE(engine.WindowsAudioSubsystem());
  EXPECT_TRUE(engine.GetCodecs().empty());
}

}  // namespace
