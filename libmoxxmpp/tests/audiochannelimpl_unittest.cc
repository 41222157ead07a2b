// The audio channel over the synthetic audio engine, on a runtime thread
// whose clock the tests move: its manager's reports as they leave (105
// bytes every 2 s while sending with RTCP support), reports that reach only
// the manager, short media that still reaches the engine, the close line,
// and two ends joined through a path that drops every twentieth media
// packet: what B reports about A's stream is what B's engine counted, and
// A's statistics and close line carry it.
#include "libmoxxmpp/audiochannelimpl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/audiobitratemanager.h"
#include "libmoxxmpp/rtcpreport.h"
#include "libmoxxmpp/tests/audiotesting.h"
#include "libmoxxmpp/tests/fakevoicechannel.h"
#include "logger/testing/logcapture.h"
#include "tests/support/syntheticmediaengine.h"

namespace mox {
namespace {

using logger::testing::LogCapture;
using testing::AdvanceClock;
using testing::AudioEngineWrapper;
using testing::FakeVoiceChannel;
using testing::IsSentReport;
using testing::MovedClock;
using testing::SentReport;
using testing::TestAudioChannel;
using tovo_test::SyntheticChannelRecord;
using tovo_test::SyntheticMediaEngine;

// One end: an audio channel attached to a voice channel that keeps what is
// sent, all on the test's thread.
struct End {
  explicit End(bool video_engine = false)
      : engine(testing::UnpacedPattern(), testing::UnpacedPattern()),
        wrapper(video_engine ? std::shared_ptr<mox::MediaEngine>(engine.GetVideoEngine())
                             : std::shared_ptr<mox::MediaEngine>(engine.GetAudioEngine())),
        voice("audio", VoiceChannelFace::kAudio) {
    channel_wrapper.reset(static_cast<MediaChannelWrapper*>(wrapper.CreateChannel()));
    channel = wrapper.made;
    record = video_engine ? engine.video().core().last_record()
                          : engine.audio().core().last_record();
    engine_channel = video_engine ? engine.video().core().last_channel()
                                  : engine.audio().core().last_channel();
  }
  ~End() {
    channel_wrapper->SetInterface(nullptr);
    channel_wrapper.reset();
  }
  void Start() {
    channel_wrapper->SetInterface(&voice);
    channel->SetRTCPSupport(true);
    channel_wrapper->SetPlayout(true);
    channel_wrapper->SetSend(true);
  }
  // What was sent since the last call.
  std::vector<std::string> Fresh() {
    std::vector<std::string> all = voice.sent();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(taken), all.end());
    taken = all.size();
    return fresh;
  }
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    for (const std::string& s : voice.sent()) {
      if (IsSentReport(s)) out.push_back(s);
    }
    return out;
  }
  void Receive(const std::string& bytes) {
    channel_wrapper->OnPacketReceived(bytes.data(), bytes.size());
  }

  SyntheticMediaEngine engine;
  AudioEngineWrapper wrapper;
  FakeVoiceChannel voice;
  std::unique_ptr<MediaChannelWrapper> channel_wrapper;
  std::shared_ptr<TestAudioChannel> channel;
  std::shared_ptr<SyntheticChannelRecord> record;
  tovo_test::SyntheticChannel* engine_channel = nullptr;
  size_t taken = 0;
};

class AudioChannelTest : public ::testing::Test {
 protected:
  AudioChannelTest() : current_(netbase::Thread::Current()) { current_->set_clock(&clock_); }
  ~AudioChannelTest() override { current_->set_clock(nullptr); }
  void Advance(uint32_t ms) { AdvanceClock(current_, &clock_, ms); }

  netbase::AutoThread thread_;
  netbase::Thread* const current_;
  MovedClock clock_;
};

TEST_F(AudioChannelTest, AttachingMakesAResumedAudioManager) {
  End a;
  EXPECT_EQ(0, a.channel->GetMediaType());  // Also before a voice channel.
  EXPECT_EQ(nullptr, a.channel->bitrate_manager());
  a.channel_wrapper->SetInterface(&a.voice);
  BitrateManagerBase* manager = a.channel->bitrate_manager();
  ASSERT_NE(nullptr, dynamic_cast<AudioBitrateManager*>(manager));
  EXPECT_EQ(BitrateManagerBase::kStarted, manager->state());
  EXPECT_EQ(0, a.channel->GetMediaType());
}

TEST_F(AudioChannelTest, ReportsLeaveEveryTwoSecondsAs105ByteSenderReports) {
  End a;
  a.Start();
  ASSERT_EQ(10, a.engine_channel->SendBurst(10));
  Advance(1999);
  EXPECT_TRUE(a.Reports().empty());
  Advance(1);
  ASSERT_EQ(1u, a.Reports().size());
  Advance(58000);
  const std::vector<std::string> reports = a.Reports();
  ASSERT_EQ(30u, reports.size());
  const time_t unix_now = time(nullptr);
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE("report " + std::to_string(i));
    const SentReport r = SentReport::Read(reports[i]);
    EXPECT_EQ(105u, r.length);
    EXPECT_EQ(0x82, r.first);
    EXPECT_EQ(200, r.type);
    EXPECT_EQ(18, r.words);
    EXPECT_EQ(0x5e170001u, r.ssrc);
    EXPECT_NEAR(static_cast<double>(unix_now) + 2208988800.0, r.ntp_seconds, 5.0);
    EXPECT_EQ(0u, r.ntp_fraction);
    EXPECT_EQ(kRtcpSenderMarker, r.marker);
    // The ten media packets and the reports before this one.
    EXPECT_EQ(10u + i, r.packets);
    EXPECT_EQ(10u * 160 + 105 * i, r.octets);
    EXPECT_EQ(0u, r.extension_ssrc);
    EXPECT_EQ(0u, r.extension_target);
    // The source description: type 202 behind the blocks, the CNAME.
    EXPECT_EQ(202, static_cast<uint8_t>(reports[i][77]));
    EXPECT_EQ(std::string(kRtcpCname), reports[i].substr(86, 15));
  }
}

TEST_F(AudioChannelTest, NoReportWithoutRtcpSupportOrWhileNotSending) {
  struct Case {
    const char* name;
    bool support;
    bool send;
  };
  const Case kCases[] = {
      {"without RTCP support", false, true},
      {"not sending", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    End a;
    a.channel_wrapper->SetInterface(&a.voice);
    a.channel->SetRTCPSupport(c.support);
    a.channel_wrapper->SetSend(c.send);
    Advance(10000);
    EXPECT_TRUE(a.Reports().empty());
  }
}

TEST_F(AudioChannelTest, AnEngineChannelOfAnotherKindIsLoggedAndTheTimerGoesOn) {
  LogCapture capture;
  End a(true);  // The video engine's channel is no audio channel.
  a.Start();
  Advance(6000);
  EXPECT_TRUE(a.Reports().empty());
  EXPECT_EQ(3, capture.Count("AUDIO CHANNEL = NULL!", 4));
}

TEST_F(AudioChannelTest, AReportReachesOnlyTheManagerAndShortMediaTheEngine) {
  End a;
  a.channel_wrapper->SetInterface(&a.voice);
  RTCPReport r(0x0badf00d);
  r.header.length(18);
  r.info.packetCount = 42;
  r.ToNetworkOrder();
  const std::string report(reinterpret_cast<const char*>(r.bytes()), 93);
  a.Receive(report);
  EXPECT_EQ(0u, a.record->reports());
  EXPECT_EQ(42u, a.channel->bitrate_manager()->GetRemoteReportFigures().packets_sent);
  const std::string short_media("\x80\x63\x00\x01\x00\x00\x00\x00\x00\x00\x00", 11);
  a.Receive(short_media);
  EXPECT_EQ(1u, a.record->broken());
  // Without a manager a report is dropped, not given to the engine.
  a.channel_wrapper->SetInterface(nullptr);
  a.Receive(report);
  EXPECT_EQ(0u, a.record->reports());
}

TEST_F(AudioChannelTest, AManagerStoppedWhileItsReportLeavesSchedulesNoOther) {
  End a;
  a.Start();
  BitrateManagerBase* manager = a.channel->bitrate_manager();
  // The channel closes from another part of the call while the report is
  // being handed over.
  a.voice.gate = [manager] { manager->Stop(); };
  Advance(20000);
  EXPECT_EQ(1u, a.Reports().size());
}

TEST_F(AudioChannelTest, ClosingLogsTheConnectionStatistics) {
  struct Case {
    const char* name;
    bool attach;
  };
  const Case kCases[] = {{"attached and sending", true}, {"never attached", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    End a;
    if (c.attach) {
      a.Start();
      a.engine_channel->SendBurst(3);
    }
    a.channel->CloseChannel();
    Advance(10000);  // The closed channel reports nothing.
    EXPECT_TRUE(a.Reports().empty());
    const std::vector<std::string> lines = capture.Find("AudioConnectionStats={ ", 2);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("AudioConnectionStats={ m_routes=0, "));
    EXPECT_NE(std::string::npos,
              lines[0].find(c.attach ? "m_networkPacketsSent=3, " : "m_networkPacketsSent=0, "));
    EXPECT_EQ(lines[0].size() - 5, lines[0].rfind("NULL}"));
    EXPECT_EQ(0, capture.Count("Channel was never fully up"));
  }
}

// A and B joined on the test's thread: A's media to B through a path that
// drops every twentieth packet, for 30 s; then 10 s without loss. Both send
// 50 packets a second, and every report goes through.
TEST_F(AudioChannelTest, TheLossBReportsAboutAsStreamIsWhatBsEngineCounted) {
  LogCapture capture;
  End a, b;
  a.Start();
  b.Start();
  uint64_t media_to_b = 0, dropped = 0;
  // B's reports as A received them, with the loss B's engine counted then.
  struct Seen {
    SentReport report;
    uint64_t engine_lost;
    bool lossy;
  };
  std::vector<Seen> seen;
  // Each step: 20 ms pass (B's report, if one is due, is built), what B
  // sent goes to A, then each end sends one packet and A's go to B.
  auto step = [&](bool lossy) {
    Advance(20);
    for (const std::string& s : b.Fresh()) {
      if (IsSentReport(s)) {
        const mox::rtp_media_source src = b.record->source();
        const uint64_t expected = src.cycles + src.max_seq - src.base_seq + 1;
        seen.push_back({SentReport::Read(s), expected - src.received, lossy});
      }
      a.Receive(s);
    }
    a.engine_channel->SendBurst(1);
    b.engine_channel->SendBurst(1);
    for (const std::string& s : a.Fresh()) {
      if (!IsSentReport(s) && lossy && ++media_to_b % 20 == 0) {
        ++dropped;
        continue;
      }
      b.Receive(s);
    }
  };
  for (int i = 0; i < 1500; ++i) step(true);
  const size_t lossy_reports = seen.size();
  MediaChannelStats lossy_stats;
  a.channel->GetConnectionStats(&lossy_stats);
  EXPECT_GT(lossy_stats.m_remoteRcvrReportedPacketLossRate, 0u);
  for (int i = 0; i < 500; ++i) step(false);

  ASSERT_EQ(20u, seen.size());
  ASSERT_EQ(15u, lossy_reports);
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("report " + std::to_string(i));
    const uint32_t fraction = seen[i].report.block_lost >> 24;
    const uint32_t cumulative = seen[i].report.block_lost & 0xFFFFFF;
    EXPECT_EQ(0x5e170001u, seen[i].report.block_ssrc);
    EXPECT_EQ(seen[i].engine_lost, cumulative);
    if (i == 0) continue;  // The first interval holds the start.
    if (i < lossy_reports) {
      // 5 of about 100 packets in each 2-s interval: 12 or 13 of 256.
      EXPECT_NEAR(5.0 * 256 / 100, fraction, 1.5);
    } else if (i > lossy_reports) {
      EXPECT_EQ(0u, fraction);  // Only the interval counts, not the total.
    }
  }
  EXPECT_NEAR(static_cast<double>(dropped), seen[lossy_reports - 1].report.block_lost & 0xFFFFFF,
              5.0);
  // A's statistics carry the last report of B.
  MediaChannelStats stats;
  a.channel->GetConnectionStats(&stats);
  const uint32_t last_cumulative = seen.back().report.block_lost & 0xFFFFFF;
  EXPECT_EQ(last_cumulative, stats.m_remoteRcvrReportedPacketsLost);

  // B logs its loss at level 0 in the lossy reports; A, which loses
  // nothing, never does.
  const int lines = capture.Count("AUDIO_STREAM: fraction_lost=", 0);
  EXPECT_GE(lines, 14);
  EXPECT_LE(lines, 16);
  a.channel->CloseChannel();
  const std::vector<std::string> close = capture.Find("AudioConnectionStats={ ", 2);
  ASSERT_EQ(1u, close.size());
  EXPECT_NE(std::string::npos, close[0].find("m_remoteRcvrReportedPacketsLost=" +
                                             std::to_string(last_cumulative) + ", "));
}

}  // namespace
}  // namespace mox
