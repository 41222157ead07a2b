// An audio and a video call between two ends, each with its media channels
// on a worker thread of its own over the synthetic engine, joined through
// their voice channels: paced RTP of both sizes reaches the far engine
// channels whole and in order, the channels' counts and close texts agree
// with what the engines sent and received, and the estimated send rates
// follow the rates sent.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "libmoxxmpp/mediachannelimpl.h"
#include "libmoxxmpp/mediachannelwrapper.h"
#include "libmoxxmpp/tests/fakevoicechannel.h"
#include "libmoxxmpp/tests/testenginewrapper.h"
#include "logger/testing/logcapture.h"
#include "net/base/thread.h"
#include "tests/support/syntheticmediaengine.h"

namespace mox {
namespace {

using testing::FakeVoiceChannel;
using testing::TestEngineWrapper;
using testing::TestMediaChannel;
using tovo_test::SyntheticChannelRecord;
using tovo_test::SyntheticMediaEngine;

// Runs |work| on |thread| and waits for it.
void RunOn(netbase::Thread* thread, std::function<void()> work) {
  struct Runner : netbase::MessageHandler {
    explicit Runner(std::function<void()>& w) : work(w) {}
    void OnMessage(netbase::Message*) override { work(); }
    std::function<void()>& work;
  } runner(work);
  thread->Send(&runner);
}

// One end: its worker, its engines behind the stand-in wrappers, and its
// two voice channels.
struct End {
  End()
      : audio_wrapper(engine.GetAudioEngine()),
        video_wrapper(engine.GetVideoEngine()),
        audio_voice("audio", VoiceChannelFace::kAudio),
        video_voice("video", VoiceChannelFace::kVideo) {
    worker.Start();
    RunOn(&worker, [this] {
      audio.reset(audio_wrapper.CreateChannel());
      audio_impl = audio_wrapper.last_channel();
      video.reset(video_wrapper.CreateChannel());
      video_impl = video_wrapper.last_channel();
      audio->SetInterface(&audio_voice);
      video->SetInterface(&video_voice);
    });
    audio_record = engine.audio().core().last_record();
    video_record = engine.video().core().last_record();
  }
  ~End() {
    RunOn(&worker, [this] {
      audio->SetInterface(nullptr);
      video->SetInterface(nullptr);
      audio.reset();
      video.reset();
    });
    worker.Stop();
  }
  void Switch(bool on) {
    RunOn(&worker, [this, on] {
      audio->SetPlayout(on);
      video->SetPlayout(on);
      audio->SetSend(on);
      video->SetSend(on);
    });
  }

  netbase::Thread worker;
  SyntheticMediaEngine engine;  // 160 bytes at 50/s, 1200 bytes at 100/s.
  TestEngineWrapper audio_wrapper, video_wrapper;
  FakeVoiceChannel audio_voice, video_voice;
  std::unique_ptr<p2p::MediaChannel> audio, video;
  std::shared_ptr<TestMediaChannel> audio_impl, video_impl;
  std::shared_ptr<SyntheticChannelRecord> audio_record, video_record;
};

std::string Close(const std::shared_ptr<TestMediaChannel>& channel, MediaChannelStats* stats) {
  channel->GetConnectionStats(stats);
  std::ostringstream out;
  channel->FormatConnectionStats(stats, out);
  return out.str();
}

bool Has(const std::string& text, const std::string& entry) {
  return text.find(entry) != std::string::npos;
}

TEST(MediaChannelCallTest, AudioAndVideoReachTheFarEnginesWholeAndInOrder) {
  logger::testing::LogCapture capture;
  End a, b;
  a.audio_voice.ConnectTo(b.audio.get());
  a.video_voice.ConnectTo(b.video.get());
  b.audio_voice.ConnectTo(a.audio.get());
  b.video_voice.ConnectTo(a.video.get());
  a.Switch(true);
  b.Switch(true);

  // Three seconds of media and three ticks of the rate calculators.
  const auto deadline = std::chrono::seconds(20);
  ASSERT_TRUE(b.audio_record->WaitForMedia(160, deadline));
  ASSERT_TRUE(b.video_record->WaitForMedia(320, deadline));
  ASSERT_TRUE(a.video_record->WaitForMedia(320, deadline));
  MediaChannelStats sending_audio, sending_video;
  a.audio_impl->GetConnectionStats(&sending_audio);
  a.video_impl->GetConnectionStats(&sending_video);
  EXPECT_NEAR(64000.0, sending_audio.m_estSendBitrate, 6400.0);
  EXPECT_NEAR(960000.0, sending_video.m_estSendBitrate, 96000.0);

  // Sending stops first; what was under way ends before the detach.
  a.Switch(false);
  b.Switch(false);
  RunOn(&a.worker, [&] {
    a.audio->SetInterface(nullptr);
    a.video->SetInterface(nullptr);
  });
  RunOn(&b.worker, [&] {
    b.audio->SetInterface(nullptr);
    b.video->SetInterface(nullptr);
  });
  for (FakeVoiceChannel* v : {&a.audio_voice, &a.video_voice, &b.audio_voice, &b.video_voice}) {
    v->Disconnect();  // What is on its way arrives.
  }

  struct Direction {
    const char* name;
    End* from;
    End* to;
    bool video;
  };
  const Direction kDirections[] = {
      {"audio A to B", &a, &b, false},
      {"video A to B", &a, &b, true},
      {"audio B to A", &b, &a, false},
      {"video B to A", &b, &a, true},
  };
  for (const Direction& d : kDirections) {
    SCOPED_TRACE(d.name);
    auto& sent = d.video ? d.from->video_record : d.from->audio_record;
    auto& got = d.video ? d.to->video_record : d.to->audio_record;
    const size_t size = d.video ? 1200 : 160;
    EXPECT_EQ(0u, got->broken());
    EXPECT_EQ(0u, got->out_of_order());
    EXPECT_EQ(sent->sent_packets(), got->media_packets());
    EXPECT_EQ(got->media_packets() * size, got->media_bytes());
    const mox::rtp_media_source source = got->source();
    EXPECT_EQ(got->media_packets(), source.received);

    MediaChannelStats from, to;
    const std::string from_text = Close(d.video ? d.from->video_impl : d.from->audio_impl, &from);
    const std::string to_text = Close(d.video ? d.to->video_impl : d.to->audio_impl, &to);
    EXPECT_EQ(sent->sent_packets(), from.m_networkPacketsSent);
    EXPECT_EQ(sent->sent_bytes(), from.m_networkBytesSent);
    EXPECT_EQ(got->media_packets(), to.m_networkPacketsReceived);
    EXPECT_EQ(got->media_bytes(), to.m_networkBytesReceived);
    EXPECT_TRUE(Has(from_text, ", m_networkPacketsSent=" + std::to_string(sent->sent_packets()) +
                                   ", "))
        << from_text;
    EXPECT_TRUE(Has(from_text, ", m_networkBytesSent=" + std::to_string(sent->sent_bytes()) + ", "))
        << from_text;
    EXPECT_TRUE(Has(to_text, ", m_networkPacketsReceived=" +
                                 std::to_string(got->media_packets()) + ", "))
        << to_text;
    EXPECT_TRUE(Has(to_text, ", m_networkBytesReceived=" + std::to_string(got->media_bytes()) +
                                 ", "))
        << to_text;
    EXPECT_TRUE(Has(to_text, "synthetic_packets_received=" +
                                 std::to_string(got->media_packets()) + ", "))
        << to_text;
  }
  // One first-packet line per switch of send and of playout, per channel.
  for (const char* content : {"audio, 1, MEDIA_AUDIO", "video, 1, MEDIA_VIDEO"}) {
    const std::string channel = std::string("~~~ Media channel (") + content + ") ";
    EXPECT_EQ(2, capture.Count(channel + "sending first data packet")) << content;
    EXPECT_EQ(2, capture.Count(channel + "received first data packet")) << content;
  }
}

}  // namespace
}  // namespace mox
