// The bitrate managers' timers, states and report reading, on a runtime
// thread whose clock the tests move: when reports and monitor steps run
// after each call, what is announced, which sender reports are taken, how
// the peer's loss figure is smoothed, and what a hostile peer's reports
// (counts past the bytes, cut blocks, noise) do to the figures.
#include "libmoxxmpp/bitratemanager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <random>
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
using testing::MovedClock;
using testing::SentReport;
using testing::TestAudioChannel;
using tovo_test::SyntheticMediaEngine;

const uint32_t kLocalSsrc = 0x5e170001;  // The synthetic audio engine's.

// An audio manager that notes when its monitor steps and reports run and
// what it announces, in ms since the clock's mark.
class RecordingManager : public AudioBitrateManager, public sigs::has_slots<> {
 public:
  // The mark is the clock's value at construction, so every recorded time is relative to this
  // manager and the clock need not start from 0. The manager subscribes to its own signal here,
  // before a test can call anything on it, so no announcement is missed.
  RecordingManager(netbase::Thread* thread, MovedClock* clock)
      : AudioBitrateManager(thread, nullptr), clock_(clock), mark_(clock->now.load()) {
    SignalNewBitrate.connect(this, &RecordingManager::OnBitrate);
  }
  // The time is noted before the base runs its step, and the call is then forwarded so that the
  // manager still does its real work. OnSendRTCPReport is wrapped in the same way.
  void OnMonitorCall() override {
    monitors.push_back(Since());
    AudioBitrateManager::OnMonitorCall();
  }
  void OnSendRTCPReport() override {
    reports.push_back(Since());
    AudioBitrateManager::OnSendRTCPReport();
  }
  void OnBitrate(unsigned long b) { announced.push_back(b); }
  // The subtraction is unsigned, so the result stays right when the tick wraps: a mark of
  // 0xFFFFFF00 and a clock at 0x00000100 give 512.
  uint32_t Since() { return clock_->now.load() - mark_; }

  std::vector<uint32_t> monitors, reports;
  std::vector<unsigned long> announced;

 private:
  // Borrowed from the fixture, which declares its clock before the manager and so destroys it
  // after.
  MovedClock* clock_;
  const uint32_t mark_;
};

class BitrateManagerTest : public ::testing::Test {
 protected:
  // AutoThread is the first member, so Current() already finds it when current_ is initialised.
  // The clock is handed over in the body because clock_ is built only after current_.
  BitrateManagerTest() : current_(netbase::Thread::Current()) { current_->set_clock(&clock_); }
  ~BitrateManagerTest() override {
    // The manager goes first, while its thread and clock still work. The clock is then taken off
    // the thread, because clock_ is destroyed before thread_ and the thread would otherwise keep a
    // dangling pointer.
    manager_.reset();
    current_->set_clock(nullptr);
  }
  // Moves the clock to |at| ms after the manager's mark.
  void RunTo(uint32_t at) {
    // A time that is already reached moves nothing, so several steps at 0 run one after another at
    // the same instant.
    const uint32_t now = manager_->Since();
    if (at > now) AdvanceClock(current_, &clock_, at - now);
  }

  netbase::AutoThread thread_;
  netbase::Thread* const current_;
  MovedClock clock_;
  std::unique_ptr<RecordingManager> manager_;
};

// Both ends are included: Every(12000, 30000, 2000) gives ten times, the last one 30000. A step of
// 0 would never end.
std::vector<uint32_t> Every(uint32_t from, uint32_t to, uint32_t step) {
  std::vector<uint32_t> out;
  for (uint32_t t = from; t <= to; t += step) out.push_back(t);
  return out;
}

std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(BitrateManagerTest, TimersAndAnnouncementsFollowEachCall) {
  enum Op { kResume, kNewRoute, kSendOn, kSendOff, kStop };
  // One call on the manager, made when the clock stands at `at` ms after the mark. Steps must be
  // listed in rising order, since the clock is not turned back.
  struct Step {
    uint32_t at;
    Op op;
  };
  // The expected times are in ms since the manager's mark. The expected state is -1 before Resume
  // and after Stop, 1 after a new route without sending, and 2 once sending has begun; switching
  // sending off leaves it at 2.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint32_t until;
    std::vector<uint32_t> reports;
    std::vector<uint32_t> monitors;
    std::vector<unsigned long> announced;
    int state;
  };
  // Delays count from the call that starts them. In the second row sending starts at 1000, so the
  // first report comes at 3000 and the monitor step at 6000, and the report the new route alone
  // would have brought at 2000 is gone. In the row with two routes, the one at 7000 moves the
  // monitor to 12000 and the one at 13000 moves it to 18000.
  const Case kCases[] = {
      {"sending after Resume: reports from 2000 ms, monitor at 5000 ms, then every 20 s",
       {{0, kResume}, {0, kSendOn}}, 45000, Every(2000, 44000, 2000), {5000, 25000, 45000}, {}, 2},
      {"a new route before sending: the start bitrate once sending starts",
       {{0, kResume}, {0, kNewRoute}, {1000, kSendOn}}, 6000, {3000, 5000}, {6000}, {24000}, 2},
      {"a new route alone: reports every 2 s, no monitor step",
       {{0, kResume}, {0, kNewRoute}}, 9000, {2000, 4000, 6000, 8000}, {}, {}, 1},
      {"not sending in state 2 ends both loops",
       {{0, kResume}, {0, kSendOn}, {5000, kSendOff}}, 60000, {2000, 4000}, {5000}, {}, 2},
      {"sending again in state 2: a report in 2000 ms, the monitor in 20000 ms",
       {{0, kResume}, {0, kSendOn}, {5000, kSendOff}, {10000, kSendOn}}, 31000,
       Join({2000, 4000}, Every(12000, 30000, 2000)), {5000, 30000}, {}, 2},
      {"sending once more in state 2: the monitor restarts, the reports go on",
       {{0, kResume}, {0, kSendOn}, {6000, kSendOn}}, 27000, Every(2000, 26000, 2000),
       {5000, 26000}, {}, 2},
      {"each new route while sending announces 24000",
       {{0, kResume}, {0, kSendOn}, {7000, kNewRoute}, {13000, kNewRoute}}, 19000,
       {2000, 4000, 6000, 9000, 11000, 13000, 15000, 17000, 19000}, {5000, 12000, 18000}, {24000, 24000}, 2},
      {"Stop clears every timer", {{0, kResume}, {0, kSendOn}, {3000, kStop}}, 60000, {2000}, {},
       {}, -1},
      {"nothing runs before Resume", {{0, kNewRoute}, {0, kSendOn}}, 30000, {}, {}, {}, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The clock is not set back between rows; each new manager takes its own mark instead. The
    // previous row's manager is destroyed by this assignment, before the clock moves again.
    manager_ = std::make_unique<RecordingManager>(current_, &clock_);
    for (const Step& s : c.steps) {
      // The clock moves before the call, so a timer due at that very millisecond runs first. That
      // is why sending switched off at 5000 still sees the monitor step of 5000, and a route at
      // 13000 still sees that report.
      RunTo(s.at);
      switch (s.op) {
        case kResume:
          manager_->Resume();
          break;
        case kNewRoute:
          manager_->NewRoute();
          break;
        case kSendOn:
          manager_->SetSend(true);
          break;
        case kSendOff:
          manager_->SetSend(false);
          break;
        case kStop:
          manager_->Stop();
          break;
      }
    }
    // Runs on past the last step, so that a timer which should have been cleared would show up as
    // an extra entry in the lists.
    RunTo(c.until);
    EXPECT_EQ(c.reports, manager_->reports);
    EXPECT_EQ(c.monitors, manager_->monitors);
    EXPECT_EQ(c.announced, manager_->announced);
    EXPECT_EQ(c.state, manager_->state());
  }
}

TEST_F(BitrateManagerTest, CallsInTheStoppedStateAreRefusedAndKeepTheSendFlag) {
  LogCapture capture;
  manager_ = std::make_unique<RecordingManager>(current_, &clock_);
  manager_->Resume();
  manager_->SetSend(true);
  manager_->Stop();
  manager_->SetSend(false);
  manager_->NewRoute();
  // One line for the refused SetSend and one for the refused NewRoute, both at level 3. The send
  // flag keeps the true it had before Stop, because the refused SetSend(false) does not reach it.
  EXPECT_EQ(2, capture.Count("Invalid state", 3));
  EXPECT_TRUE(manager_->sending());
  RunTo(60000);
  EXPECT_TRUE(manager_->reports.empty());
  EXPECT_TRUE(manager_->monitors.empty());
}

TEST_F(BitrateManagerTest, DestructionLeavesNoMessageBehind) {
  manager_ = std::make_unique<RecordingManager>(current_, &clock_);
  manager_->Resume();
  manager_->SetSend(true);
  // The nearest pending message is the first report, 2000 ms away. Once the manager is gone the
  // queue must hold nothing at all, or the thread would later deliver a message to a destroyed
  // handler.
  ASSERT_EQ(2000, current_->GetDelay());
  manager_.reset();
  EXPECT_EQ(netbase::kForever, current_->GetDelay());
}

TEST_F(BitrateManagerTest, ASubscriberThatThrowsIsLoggedAndTheTimersGoOn) {
  LogCapture capture;
  struct Thrower : sigs::has_slots<> {
    void OnBitrate(unsigned long) { throw std::runtime_error("no bitrate today"); }
  } thrower;
  manager_ = std::make_unique<RecordingManager>(current_, &clock_);
  // The recorder's own slot was connected in its constructor, so the signal now has two
  // subscribers and the second one throws.
  manager_->SignalNewBitrate.connect(&thrower, &Thrower::OnBitrate);
  manager_->Resume();
  manager_->NewRoute();
  // The route came before sending, so the announcement is raised inside SetSend; that is the
  // function name the log record must carry. The exception must not leave this call, and the
  // timers must run as they do without a thrower.
  manager_->SetSend(true);
  RunTo(5000);
  EXPECT_EQ((std::vector<uint32_t>{2000, 4000}), manager_->reports);
  EXPECT_EQ((std::vector<uint32_t>{5000}), manager_->monitors);
  bool named = false;
  for (const auto& r : capture.records()) {
    if (r.text.find("threw exception: no bitrate today") != std::string::npos && r.level == 4 &&
        r.function == "AudioBitrateManager::SetSend" && r.category == "BITRATE") {
      named = true;
    }
  }
  EXPECT_TRUE(named);
}

// The reading of reports, through an audio channel over the synthetic
// engine, whose sending SSRC is the local one.
class ReportReadingTest : public ::testing::Test {
 protected:
  ReportReadingTest()
      : current_(netbase::Thread::Current()),
        engine_(testing::UnpacedPattern(), testing::UnpacedPattern()),
        wrapper_(engine_.GetAudioEngine()),
        voice_("audio", VoiceChannelFace::kAudio) {
    current_->set_clock(&clock_);
    // CreateChannel hands over ownership of the wrapper, while `made` shares the channel behind it
    // so that the tests can look inside.
    channel_wrapper_.reset(static_cast<MediaChannelWrapper*>(wrapper_.CreateChannel()));
    channel_ = wrapper_.made;
    channel_wrapper_->SetInterface(&voice_);
    // Read only after SetInterface, since setting the interface is what gives the channel its
    // manager. The pointer is borrowed and goes stale when the interface is set again.
    manager_ = channel_->bitrate_manager();
  }
  ~ReportReadingTest() override {
    // The interface is withdrawn while voice_ still exists, then the wrapper and the channel go,
    // and the clock is detached last because the channel's manager may use it until then.
    channel_wrapper_->SetInterface(nullptr);
    channel_wrapper_.reset();
    channel_.reset();
    current_->set_clock(nullptr);
  }
  // A report of the peer in host order: |type|, two blocks, the first about
  // the local stream with |fraction| and |lost|, the second with |target|.
  static RTCPReport Peer(int type, uint32_t marker, uint8_t fraction, uint32_t lost,
                         uint32_t target, uint32_t packets = 0) {
    RTCPReport r(0x0badf00d);
    r.header.packetType(type);
    // The length counts 32-bit words less one: 19 words are 76 bytes, which is a sender report's
    // header of 8, its sender information of 20 and two blocks of 24.
    r.header.length(18);
    r.ssrc = 0x0badf00d;
    r.info.rtpTimestamp = marker;
    r.info.packetCount = packets;
    // The blocks start at different places, since a sender report has its sender information in
    // front of them.
    RTCPReportBlock* b = type == RTCPReport::kSenderReport ? r.senderBlocks() : r.receiverBlocks();
    b[0].ssrc = kLocalSsrc;
    // The fraction takes the top 8 bits and the count the lower 24, so 255 and 7 give 0xFF000007.
    // A count above 0xFFFFFF would spill into the fraction.
    b[0].lost = uint32_t{fraction} << 24 | lost;
    // SSRC 0 marks the second block as a request, with the wanted bitrate in the field that
    // otherwise holds the loss.
    b[1].ssrc = 0;
    b[1].lost = target;
    return r;
  }
  // As it comes off the wire, in a buffer of its own length exactly.
  static std::vector<uint8_t> Wire(RTCPReport r, size_t length = 105) {
    // The report is taken by value, so the caller's copy stays in host order. The length must not
    // exceed the record itself, as the bytes are copied straight out of it.
    r.ToNetworkOrder();
    return std::vector<uint8_t>(r.bytes(), r.bytes() + length);
  }
  void Receive(const std::vector<uint8_t>& bytes) {
    // Takes the whole path through the channel, which first decides whether the bytes are a
    // report. Tests that call the manager directly skip that decision.
    channel_wrapper_->OnPacketReceived(bytes.data(), bytes.size());
  }

  netbase::AutoThread thread_;
  netbase::Thread* const current_;
  MovedClock clock_;
  SyntheticMediaEngine engine_;
  AudioEngineWrapper wrapper_;
  FakeVoiceChannel voice_;
  std::unique_ptr<MediaChannelWrapper> channel_wrapper_;
  std::shared_ptr<TestAudioChannel> channel_;
  BitrateManagerBase* manager_ = nullptr;
};

TEST_F(ReportReadingTest, ASenderReportFarBehindTheLastIsNotTakenButItsBlocksAre) {
  ASSERT_NE(nullptr, manager_);
  struct Case {
    const char* name;
    uint32_t marker;
    uint32_t packets;
    uint32_t lost;
    uint32_t expect_packets;
  };
  // Each row follows the one before it.
  const Case kCases[] = {
      {"the first, at 2415919104", 2415919104u, 100, 1, 100},
      {"1 is behind by 2^31 or more: not taken", 1, 200, 2, 100},
      {"536870912 is behind by less: taken", 536870912u, 300, 3, 300},
      {"an equal value is taken", 536870912u, 400, 4, 400},
      {"a larger value is taken", 536870913u, 500, 5, 500},
  };
  // The second row is behind by 2415919103, which is over 2^31, so the packet count stays at 100
  // while the loss still becomes 2. The third is behind by 1879048192, which is under 2^31, and
  // its count is taken.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0u, manager_->UpdateRemoteRTCPStatistics(
                      Peer(RTCPReport::kSenderReport, c.marker, 0, c.lost, 0, c.packets), 105));
    const RemoteReportFigures f = manager_->GetRemoteReportFigures();
    EXPECT_EQ(c.expect_packets, f.packets_sent);
    EXPECT_EQ(c.lost, f.cumulative_lost);
  }
}

TEST_F(ReportReadingTest, TheFractionLostIsSmoothedOverReports) {
  ASSERT_NE(nullptr, manager_);
  // Each step fits (2 * average + fraction) / 3 in whole numbers, starting from 0: 255 / 3 = 85,
  // then (170 + 255) / 3 = 141, then (282 + 255) / 3 = 179.
  const uint32_t kExpected[] = {85, 141, 179};
  for (uint32_t expected : kExpected) {
    Receive(Wire(Peer(RTCPReport::kSenderReport, kRtcpSenderMarker, 255, 7, 0)));
    EXPECT_EQ(expected, manager_->GetRemoteReportFigures().fraction_lost_average);
  }
  // The channel consumed all three reports itself; none was passed on to the engine.
  EXPECT_EQ(0u, engine_.audio().core().last_record()->reports());
}

TEST_F(ReportReadingTest, AReceiverReportAnswersTheRequestedBitrateTheAudioManagerIgnores) {
  ASSERT_NE(nullptr, manager_);
  EXPECT_EQ(250000u, manager_->UpdateRemoteRTCPStatistics(
                         Peer(RTCPReport::kReceiverReport, 0, 0, 9, 250000), 105));
  RTCPReport other = Peer(RTCPReport::kReceiverReport, 0, 0, 9, 250000);
  // With another SSRC the second block is no longer a request, so the same 250000 is not answered.
  other.receiverBlocks()[1].ssrc = 77;
  EXPECT_EQ(0u, manager_->UpdateRemoteRTCPStatistics(other, 105));
  // Through the channel the request changes nothing the audio manager sends.
  auto* audio = static_cast<AudioBitrateManager*>(manager_);
  Receive(Wire(Peer(RTCPReport::kReceiverReport, 0, 0, 9, 250000)));
  EXPECT_EQ(0u, audio->current_bitrate());
  EXPECT_EQ(9u, manager_->GetRemoteReportFigures().cumulative_lost);
}

// A hostile peer's reports: each in a buffer of exactly its own length, so
// that AddressSanitizer sees any read past it.
TEST_F(ReportReadingTest, AHostilePeersReportsAreReadOnlyAsFarAsTheirBytes) {
  ASSERT_NE(nullptr, manager_);
  // A baseline with no figure at 0, so that a refused report which was read after all, or which
  // cleared the figures, would show.
  Receive(Wire(Peer(RTCPReport::kSenderReport, kRtcpSenderMarker, 64, 5, 0, 50)));
  const RemoteReportFigures before = manager_->GetRemoteReportFigures();

  // A fixed seed, so that each run reads the same bytes.
  std::mt19937 random(59);
  std::vector<uint8_t> noise(2048);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> noise_header = noise;
  // 0x82 is version 2 with a count of 2, and 200 is the type of a sender report. With these two
  // bytes the noise passes as a report, and its random blocks are really read.
  noise_header[0] = 0x82;
  noise_header[1] = 200;

  // The largest loss values are used, so that reading even one block of this report would move the
  // figures. A count of 31 would need 28 + 31 * 24 = 772 bytes, and 93 are given.
  RTCPReport count31 = Peer(RTCPReport::kSenderReport, kRtcpSenderMarker, 255, 0xFFFFFF, 0, 1);
  count31.header.count(31);
  RTCPReport cut = Peer(RTCPReport::kReceiverReport, 0, 255, 0xFFFFFF, 0);
  cut.header.count(4);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool changes;  // Whether it is a report that is read at all.
  };
  const Case kCases[] = {
      {"a valid header with count 31 in 93 bytes", Wire(count31, 93), false},
      {"a receiver report whose blocks are cut short", Wire(cut, 93), false},
      {"2048 bytes of noise", noise, false},
      {"2048 bytes of noise behind a sender report header", noise_header, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Receive(c.bytes);
    const RemoteReportFigures f = manager_->GetRemoteReportFigures();
    if (!c.changes) {
      EXPECT_EQ(before.packets_sent, f.packets_sent);
      EXPECT_EQ(before.cumulative_lost, f.cumulative_lost);
      EXPECT_EQ(before.fraction_lost_average, f.fraction_lost_average);
    }
    // Noise that is read may give any value, so only the field widths are checked: 24 bits for the
    // loss and 8 for the fraction.
    EXPECT_LE(f.cumulative_lost, 0xFFFFFFu);
    EXPECT_LE(f.fraction_lost_average, 255u);
  }
  // What the channel refused as a report went to the engine as media.
  const auto record = engine_.audio().core().last_record();
  // One for each of the three rows that change nothing.
  EXPECT_EQ(3u, record->broken() + record->reports());
}

TEST_F(ReportReadingTest, ARecordClaimingMoreBlocksIsWalkedOnlyOverItsBytes) {
  ASSERT_NE(nullptr, manager_);
  struct Case {
    const char* name;
    int type;
    int count;
    size_t length;
    uint32_t requested;
    uint32_t lost;
  };
  // A block counts only when all its 24 bytes are there. A sender report's first block ends at
  // byte 52 and its second at 76; a receiver report's end at 32 and 56. So 40 bytes hold one
  // block, 20 hold none, and 105 bytes reach the request in the second block whatever the count
  // claims.
  const Case kCases[] = {
      {"sender report, count 31, 105 bytes", RTCPReport::kSenderReport, 31, 105, 250000, 11},
      {"sender report, count 2, 52 bytes: the first block only", RTCPReport::kSenderReport, 2,
       52, 0, 11},
      {"receiver report, count 31, 40 bytes: the first block only", RTCPReport::kReceiverReport,
       31, 40, 0, 11},
      {"receiver report, count 2, 20 bytes: no block", RTCPReport::kReceiverReport, 2, 20, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The record alone, on the heap, so that a walk past it is seen.
    auto record = std::make_unique<RTCPReport>(Peer(c.type, kRtcpSenderMarker, 0, 11, 250000));
    record->header.count(c.count);
    // Without a new manager the loss of 11 would carry over into the last row, which expects 0.
    // The pointer has to be read again, as the old manager is gone.
    channel_wrapper_->SetInterface(&voice_);  // A fresh manager.
    manager_ = channel_->bitrate_manager();
    EXPECT_EQ(c.requested, manager_->UpdateRemoteRTCPStatistics(*record, c.length));
    EXPECT_EQ(c.lost, manager_->GetRemoteReportFigures().cumulative_lost);
  }
}

TEST(ReceptionFiguresTest, AppendixA3) {
  struct Case {
    const char* name;
    uint32_t cycles, max_seq, base_seq, received, expected_prior, received_prior;
    int32_t cumulative;
    int64_t lost_interval, expected_interval;
    int fraction;
  };
  // Expected packets are cycles + max_seq - base_seq + 1, so the wrap row has 65536 + 99 - 65000 +
  // 1 = 636. The fraction is in 256ths, cut to a whole number: 5 * 256 / 100 = 12. In the last row
  // 10 expected against 500 before give -490, and as many fewer were received, so the interval's
  // loss is 0.
  const Case kCases[] = {
      {"nothing lost", 0, 1099, 1000, 100, 0, 0, 0, 0, 100, 0},
      {"5 of 100 lost", 0, 1099, 1000, 95, 0, 0, 5, 5, 100, 12},
      {"the second interval alone", 0, 1199, 1000, 190, 100, 95, 10, 5, 100, 12},
      {"across a wrap", 65536, 99, 65000, 636, 0, 0, 0, 0, 636, 0},
      {"duplicates: lost below 0, fraction 0", 0, 1009, 1000, 12, 0, 0, -2, -2, 10, 0},
      {"a record that began again", 0, 1009, 1000, 10, 500, 500, 0, 0, -490, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Copies, because the call moves the prior counts forward for the next interval; the received
    // one is checked below.
    uint32_t ep = c.expected_prior, rp = c.received_prior;
    const ReceptionFigures f =
        ComputeReceptionFigures(c.cycles, c.max_seq, c.base_seq, c.received, &ep, &rp);
    EXPECT_EQ(c.cumulative, f.cumulative_lost);
    EXPECT_EQ(c.lost_interval, f.lost_interval);
    EXPECT_EQ(c.expected_interval, f.expected_interval);
    EXPECT_EQ(c.fraction, f.fraction_lost);
    EXPECT_EQ(c.received, rp);
  }
}

}  // namespace
}  // namespace mox
