/*
 * Drives a media channel from both sides and checks what reaches the other: datagrams enter
 * through the wrapper and leave through a fake voice channel, while a synthetic engine records
 * each call it gets. The fixture splits setup in two, Make for the channel and Attach for its
 * voice channel, because behaviour between the two steps is tested as well. Counters are read back
 * as a statistics snapshot, and log lines are checked by capturing them. Time on the fixture's
 * runtime thread moves when a test moves its clock, so bitrate figures are exact. The later tests
 * use real threads, a real transport channel or the phone layer's channel manager to check detach,
 * close and teardown order.
 */
#include "libmoxxmpp/mediachannelimpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/mediachannelwrapper.h"
#include "libmoxxmpp/rtcpreport.h"
#include "libmoxxmpp/tests/fakevoicechannel.h"
#include "libmoxxmpp/tests/testenginewrapper.h"
#include "logger/testing/logcapture.h"
#include "net/base/network.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/p2ptransportchannel.h"
#include "net/p2p/base/tests/fakeports.h"
#include "net/session/phone/channelmanager.h"
#include "net/session/phone/phonesessiondescription.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/session/phone/voicechannel.h"
#include "tests/support/syntheticmediaengine.h"

namespace mox {
namespace {

using logger::testing::LogCapture;
using testing::FakeVoiceChannel;
using testing::TestEngineWrapper;
using testing::TestMediaChannel;
using tovo_test::SyntheticChannelRecord;
using tovo_test::SyntheticMediaEngine;

// Upper limit for waits that are expected to succeed. A passing run returns as soon as the
// condition holds, so a generous value costs nothing.
const auto kDeadline = std::chrono::seconds(10);

// Records what a channel tells its subscribers.
class Recorder : public CallMediaChannelNotifications {
 public:
  void ChannelReadable(CallMediaChannelPtr, bool readable) override {
    Note(readable ? "readable" : "not readable");
  }
  void ChannelWritable(CallMediaChannelPtr, bool writable) override {
    Note(writable ? "writable" : "not writable");
  }
  void RouteChanged(CallMediaChannelPtr) override { Note("route"); }
  // Keeps a strong reference to the channel, so a test that checks the channel's lifetime has to
  // reset closed_channel first.
  void ChannelClosed(CallMediaChannelPtr channel) override {
    Note("closed");
    closed_channel = channel;
  }
  // Returns a copy made under the lock, so a test can compare the list while another thread is
  // still adding to it.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  // Written without the mutex, unlike the event list, so it is to be read after the close has
  // returned.
  CallMediaChannelPtr closed_channel;

 private:
  void Note(const std::string& e) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(e);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Counts the datagrams it is offered and gives the same answer to each. True marks the datagram as
// consumed, which keeps it from the engine channel.
class CountingFilter : public PacketFilter {
 public:
  explicit CountingFilter(bool consume) : consume_(consume) {}
  bool FilterPacket(const void*, size_t) override {
    ++asked;
    return consume_;
  }
  // Atomic because the thread that hands over datagrams need not be the one that reads the count.
  std::atomic<int> asked{0};

 private:
  const bool consume_;
};

// The far end's figures as a bitrate manager would keep them.
class FakeBitrateManager : public BitrateManagerBase {
 public:
  // Serves one fixed set of figures for its whole life, so a test that needs other figures
  // installs another manager.
  explicit FakeBitrateManager(RemoteReportFigures figures) : figures_(figures) {}
  void NewRoute() override { ++new_routes; }
  void SetSend(bool) override {}
  void Resume() override {}
  void Pause() override {}
  void Stop() override {}
  RemoteReportFigures GetRemoteReportFigures() override { return figures_; }
  // A plain int: the route test changes and reads it on one thread, through a raw pointer it keeps
  // after the channel has taken ownership.
  int new_routes = 0;

 private:
  RemoteReportFigures figures_;
};

// Builds a receiver-side report datagram of exactly 93 bytes, a size that the byte sums in the
// tests rely on, such as 93 + 160 = 253.
std::vector<uint8_t> Report93() {
  RTCPReport r(0x01020304);
  r.header.length(18);
  r.info.packetCount = 10;
  // Has to follow the field assignments and precede the copy: the fields are set in host order and
  // the bytes go out in network order.
  r.ToNetworkOrder();
  std::vector<uint8_t> bytes(r.bytes(), r.bytes() + 93);
  return bytes;
}

// Builds one RTP datagram with the given sequence number. The size is that of the whole datagram,
// header included, so sending a default one returns 160.
std::vector<uint8_t> Media(uint16_t seq, size_t size = 160) {
  tovo_test::SyntheticPattern p;
  p.packet_bytes = size;
  return tovo_test::SyntheticRtp(p, seq);
}

// A channel over the synthetic engine's audio or video engine, held as the
// voice channel holds it (the wrapper) and as the policy does (the impl),
// on a runtime thread whose clock the test moves.
class MediaChannelTest : public ::testing::Test {
 protected:
  // Time stands still until a test adds to it. The value is atomic so that it can be read from one
  // thread while another moves it.
  struct Clock : netbase::MessageClock {
    uint32_t Now() override { return now.load(); }
    std::atomic<uint32_t> now{1000};
  };

  // The calculators run on the current runtime thread: the process's main
  // thread when it has one, else the AutoThread.
  MediaChannelTest() : current_(netbase::Thread::Current()), engine_(Unpaced(), Unpaced()) {
    // Installed before a test makes its channel, so whatever the channel schedules on this thread
    // is timed by the test's clock from the start.
    current_->set_clock(&clock_);
  }
  ~MediaChannelTest() override {
    // The wrapper goes first because destroying it closes the channel, and the voice channel is
    // still alive at that point. The test's own share of the channel follows.
    wrapper_.reset();
    channel_.reset();
    // The current thread may be the process's main thread, which outlives the fixture, so it must
    // not be left with a pointer to a clock that is about to be destroyed.
    current_->set_clock(nullptr);
  }
  // Only the test sends.
  static tovo_test::SyntheticPattern Unpaced() {
    tovo_test::SyntheticPattern p;
    // Zero keeps the engine from sending at a pace of its own, so packet counts can be compared
    // with exactly what the test handed over.
    p.packets_per_second = 0;
    return p;
  }

  // Creates a channel without attaching it. It can be called again within one test: each call
  // replaces the wrapper, the voice channel and the record, so counters and recorded calls start
  // afresh.
  void Make(bool video = false) {
    engine_wrapper_ = std::make_unique<TestEngineWrapper>(
        video ? std::shared_ptr<MediaEngine>(engine_.GetVideoEngine())
              : std::shared_ptr<MediaEngine>(engine_.GetAudioEngine()));
    voice_ = std::make_unique<FakeVoiceChannel>(video ? "video" : "audio",
                                                video ? VoiceChannelFace::kVideo
                                                      : VoiceChannelFace::kAudio);
    // CreateChannel hands ownership to its caller through a base pointer. The cast relies on the
    // engine wrapper making MediaChannelWrapper objects.
    wrapper_.reset(static_cast<MediaChannelWrapper*>(engine_wrapper_->CreateChannel()));
    channel_ = engine_wrapper_->last_channel();
    // These ask for the most recently created channel, so they have to run right after
    // CreateChannel and before the engine makes another one.
    record_ = video ? engine_.video().core().last_record() : engine_.audio().core().last_record();
    engine_channel_ = video ? engine_.video().core().last_channel()
                            : engine_.audio().core().last_channel();
  }
  // Kept apart from Make so that a test can act on the channel while it has no voice channel.
  void Attach() { wrapper_->SetInterface(voice_.get()); }
  // Moves the clock in a single jump and then dispatches what has come due. The zero timeout makes
  // Get return at once when nothing is due, which ends the loop without real waiting.
  void Advance(uint32_t ms) {
    clock_.now.fetch_add(ms);
    netbase::Message msg;
    while (current_->Get(&msg, 0)) current_->Dispatch(&msg);
  }
  // Starts from a new record each time, so no value from an earlier reading can hide a field that
  // was not filled.
  MediaChannelStats Stats() {
    MediaChannelStats s;
    channel_->GetConnectionStats(&s);
    return s;
  }
  // Goes in through the wrapper, the handle a voice channel would use, whereas SendMedia below
  // goes through the implementation.
  void Receive(const std::vector<uint8_t>& bytes) {
    wrapper_->OnPacketReceived(bytes.data(), bytes.size());
  }
  int SendMedia(const std::vector<uint8_t>& bytes) {
    return channel_->SendPacket(bytes.data(), static_cast<int>(bytes.size()));
  }

  // Declared first so that a runtime thread exists when current_ is initialised from it, and so
  // that it is destroyed after the other members.
  netbase::AutoThread thread_;
  netbase::Thread* const current_;
  Clock clock_;
  SyntheticMediaEngine engine_;
  SyntheticMediaEngine paced_;  // 160 bytes at 50/s, 1200 bytes at 100/s.
  std::unique_ptr<TestEngineWrapper> engine_wrapper_;
  std::unique_ptr<FakeVoiceChannel> voice_;
  std::unique_ptr<MediaChannelWrapper> wrapper_;
  std::shared_ptr<TestMediaChannel> channel_;
  // Shared, so it can still be read after the engine channel is deleted. That is how tests see the
  // \"deleted\" entry.
  std::shared_ptr<SyntheticChannelRecord> record_;
  // Not owned. It must not be used once the channel is closed, because closing deletes the engine
  // channel.
  tovo_test::SyntheticChannel* engine_channel_ = nullptr;
};

// The send transport is handed over during construction, so both calls are on record before a
// voice channel is attached.
TEST_F(MediaChannelTest, ConstructionGivesTheEngineChannelItsSendFace) {
  Make();
  EXPECT_EQ((std::vector<std::string>{"created", "SetSendTransport set"}), record_->calls());
  Attach();
  EXPECT_EQ(1, channel_->interface_sets.load());
  EXPECT_EQ("audio, 1, MEDIA_AUDIO", channel_->Describe());
}

// Media needs both the send switch and a voice channel, while a report needs just the voice
// channel. The media datagram is refused with -1 and the 93-byte report passes although sending is
// still off.
TEST_F(MediaChannelTest, MediaBeforeSetSendIsDroppedWhileReportsGoOut) {
  LogCapture capture;
  Make();
  Attach();
  EXPECT_EQ(-1, SendMedia(Media(1)));
  EXPECT_TRUE(capture.Has(
      "Channel not in writeable state, discarding packet before sending! m_send=false, "
      "network_interface_=0x", 3));
  const std::vector<uint8_t> report = Report93();
  EXPECT_EQ(93, channel_->SendRtcp(report.data(), 93));
  ASSERT_EQ(1u, voice_->sent().size());
  EXPECT_EQ(std::string(report.begin(), report.end()), voice_->sent()[0]);

  wrapper_->SetSend(true);
  EXPECT_EQ(160, SendMedia(Media(2)));
  EXPECT_EQ(2u, voice_->sent().size());
  MediaChannelStats s = Stats();
  // The refused datagram is not counted: the report and the second media datagram make 2 packets
  // and 93 + 160 = 253 bytes.
  EXPECT_EQ(2u, s.m_networkPacketsSent);
  EXPECT_EQ(253u, s.m_networkBytesSent);
  EXPECT_EQ(1, record_->Count("SetSend true"));
}

// The counterpart of the test above: the send switch alone is not enough, and without a voice
// channel reports are refused too. Refused datagrams leave the sent counter at zero.
TEST_F(MediaChannelTest, WithoutInterfaceNothingIsSent) {
  LogCapture capture;
  Make();
  wrapper_->SetSend(true);
  EXPECT_EQ(-1, SendMedia(Media(1)));
  EXPECT_TRUE(capture.Has("m_send=true, network_interface_=0", 3));
  const std::vector<uint8_t> report = Report93();
  EXPECT_EQ(-1, channel_->SendRtcp(report.data(), 93));
  EXPECT_EQ(0u, Stats().m_networkPacketsSent);
}

// The RTP check on the send path is for diagnosis: a malformed datagram is logged but still goes
// out at full size. Null data and a negative size are different and are refused.
TEST_F(MediaChannelTest, InvalidRtpIsLoggedAndStillSent) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool logged;
  };
  std::vector<uint8_t> padded = Media(3);
  // Sets the padding bit in the first RTP byte and leaves the version in the top two bits as it
  // was.
  padded[0] |= 0x20;
  std::vector<uint8_t> version1 = Media(4);
  // 0x40 puts 1 in the two version bits, where RTP has 2 (0x80). The eleven-byte case does carry
  // version 2, but is one byte short of the 12-byte fixed header.
  version1[0] = 0x40;
  const Case kCases[] = {
      {"eleven bytes", std::vector<uint8_t>(11, 0x80), true},
      {"padding flag", padded, true},
      {"version 1", version1, true},
      {"plain RTP", Media(5), false},
  };
  Make();
  Attach();
  wrapper_->SetSend(true);
  for (const Case& c : kCases) {
    // A new capture for each case, so a line logged for one datagram cannot satisfy the check for
    // the next.
    LogCapture capture;
    EXPECT_EQ(static_cast<int>(c.bytes.size()), SendMedia(c.bytes)) << c.name;
    EXPECT_EQ(c.logged, capture.Has("Sending invalid RTP packet", 3)) << c.name;
  }
  LogCapture capture;
  EXPECT_EQ(-1, channel_->SendPacket(nullptr, 20));
  EXPECT_EQ(-1, channel_->SendPacket(Media(6).data(), -5));
  EXPECT_EQ(4u, Stats().m_networkPacketsSent);  // The refused two are not counted.
}

// The first-packet line is armed when a direction goes from off to on, and used up by the next
// datagram in that direction. Switching on what is already on does not arm it again.
TEST_F(MediaChannelTest, FirstPacketLinesOncePerSwitch) {
  struct Step {
    const char* action;  // "playout on", "playout off", "send on", "send off", "rx", "tx".
    int received_lines;  // "received first data packet" lines so far.
    int sent_lines;
  };
  const Step kSteps[] = {
      {"rx", 0, 0},          {"playout on", 0, 0}, {"rx", 1, 0},  {"rx", 1, 0},
      {"playout on", 1, 0},  {"rx", 1, 0},         {"playout off", 1, 0},
      {"rx", 1, 0},          {"playout on", 1, 0}, {"rx", 2, 0},  {"tx", 2, 0},
      {"send on", 2, 0},     {"tx", 2, 1},         {"tx", 2, 1},  {"send off", 2, 1},
      {"send on", 2, 1},     {"tx", 2, 2},
  };
  LogCapture capture;
  Make();
  Attach();
  uint16_t seq = 1;
  for (const Step& s : kSteps) {
    const std::string a = s.action;
    if (a == "playout on") wrapper_->SetPlayout(true);
    if (a == "playout off") wrapper_->SetPlayout(false);
    if (a == "send on") wrapper_->SetSend(true);
    if (a == "send off") wrapper_->SetSend(false);
    if (a == "rx") Receive(Media(seq++));
    if (a == "tx") SendMedia(Media(seq++));
    // The capture spans the whole test, so the expected numbers are running totals, not lines per
    // step.
    EXPECT_EQ(s.received_lines,
              capture.Count("~~~ Media channel (audio, 1, MEDIA_AUDIO) received first data "
                            "packet (160 bytes)", 2))
        << a << " at step " << (&s - kSteps);
    EXPECT_EQ(s.sent_lines,
              capture.Count("~~~ Media channel (audio, 1, MEDIA_AUDIO) sending first data "
                            "packet (160 bytes)", 2))
        << a << " at step " << (&s - kSteps);
  }
  // Switch lines are logged per call, even when nothing changes: the steps have three \"playout
  // on\" and one \"playout off\", then two \"send on\" and one \"send off\".
  EXPECT_EQ(3, capture.Count("~~~ Media channel (audio, 1, MEDIA_AUDIO) is READABLE", 2));
  EXPECT_EQ(1, capture.Count("~~~ Media channel (audio, 1, MEDIA_AUDIO) is NOT READABLE", 2));
  EXPECT_EQ(2, capture.Count("~~~ Media channel (audio, 1, MEDIA_AUDIO) is WRITEABLE", 2));
  EXPECT_EQ(1, capture.Count("~~~ Media channel (audio, 1, MEDIA_AUDIO) is NOT WRITEABLE", 2));
}

TEST_F(MediaChannelTest, AReportResetsTheSinceReportCounters) {
  Make();
  Attach();
  // Five datagrams of 160 bytes give the 800 bytes expected below.
  for (uint16_t seq = 1; seq <= 5; ++seq) Receive(Media(seq));
  MediaChannelStats s = Stats();
  EXPECT_EQ(5u, s.m_packetsSinceReport);
  EXPECT_EQ(800u, s.m_bytesSinceReport);
  const std::vector<uint8_t> report = Report93();
  // Stops the test here if the datagram does not pass as a report, since the counter checks below
  // depend on it being recognised.
  ASSERT_TRUE(RTCPReport::IsValid(report.size(), report.data()));
  // A filter keeps the report from the engine path, which would clear the
  // counters once more: the receive step alone is seen here.
  auto filter = std::make_shared<CountingFilter>(true);
  channel_->AddPacketFilter(filter);
  Receive(report);
  s = Stats();
  // The report closes an interval of five packets and is itself the first packet of the next one.
  // The totals are not reset: 5 + 1 = 6 packets and 800 + 93 = 893 bytes.
  EXPECT_EQ(5u, s.m_intervalPackets);
  EXPECT_EQ(1u, s.m_packetsSinceReport);  // The report opens the new interval.
  EXPECT_EQ(93u, s.m_bytesSinceReport);
  EXPECT_EQ(6u, s.m_networkPacketsReceived);
  EXPECT_EQ(893u, s.m_networkBytesReceived);
  channel_->RemovePacketFilter(filter);
  Receive(report);  // Through the engine path: cleared there.
  s = Stats();
  // The second report closes an interval that held just the first report, hence 1. The engine path
  // then clears the new interval, so it stands at 0 instead of 1.
  EXPECT_EQ(1u, s.m_intervalPackets);
  EXPECT_EQ(0u, s.m_packetsSinceReport);
  EXPECT_EQ(0u, s.m_bytesSinceReport);
  // The first report was consumed by the filter, so the engine channel saw one of the two.
  EXPECT_EQ(1u, record_->reports());
}

// One consuming filter is enough to keep a datagram from the engine, whatever the others answer
// and wherever it stands in the list. Counting comes before filtering, so consumed datagrams still
// show in the statistics.
TEST_F(MediaChannelTest, AConsumingFilterKeepsTheEngineFromEveryDatagram) {
  Make();
  Attach();
  auto passing = std::make_shared<CountingFilter>(false);
  auto consuming = std::make_shared<CountingFilter>(true);
  auto after = std::make_shared<CountingFilter>(false);
  {
    auto gone = std::make_shared<CountingFilter>(true);
    channel_->AddPacketFilter(gone);  // Expired before any datagram: skipped.
  }
  channel_->AddPacketFilter(passing);
  channel_->AddPacketFilter(consuming);
  channel_->AddPacketFilter(after);
  // Twenty media datagrams and one report make the 21 questions each live filter is asked.
  for (uint16_t seq = 1; seq <= 20; ++seq) Receive(Media(seq));
  Receive(Report93());
  EXPECT_EQ(21, passing->asked.load());
  EXPECT_EQ(21, consuming->asked.load());
  EXPECT_EQ(21, after->asked.load());  // Asked even after one consumed it.
  EXPECT_EQ(0u, record_->media_packets());
  EXPECT_EQ(0u, record_->reports());
  MediaChannelStats s = Stats();
  EXPECT_EQ(21u, s.m_networkPacketsReceived);
  EXPECT_EQ(20u * 160 + 93, s.m_networkBytesReceived);
  // The report was recognised although a filter consumed it: it closed an interval of 20 packets.
  EXPECT_EQ(20u, s.m_intervalPackets);

  // With the consumer gone the next datagram gets through, although the two passing filters are
  // still asked.
  channel_->RemovePacketFilter(consuming);
  Receive(Media(21));
  EXPECT_EQ(1u, record_->media_packets());
  EXPECT_EQ(0u, record_->broken());
}

// Byte counts are 64-bit: two datagrams of 3 GiB (consumed by a filter,
// so nobody reads past the real buffer) pass 2^32.
TEST_F(MediaChannelTest, ByteCountsPassFourGigabytes) {
  Make();
  Attach();
  // This filter is a temporary and expires at the end of the statement, since the channel does not
  // keep its filters alive. The named one below does the consuming and has to live until the last
  // datagram.
  channel_->AddPacketFilter(std::make_shared<CountingFilter>(true));
  auto filter = std::make_shared<CountingFilter>(true);
  channel_->AddPacketFilter(filter);
  std::vector<uint8_t> buffer(400, 0);
  // 3 GiB fits in 32 bits but twice that does not: 6 GiB kept in 32 bits would read as 2 GiB. The
  // claimed size is far beyond the 400-byte buffer, so the data must not be read.
  const size_t huge = size_t{3} << 30;
  wrapper_->OnPacketReceived(buffer.data(), huge);
  wrapper_->OnPacketReceived(buffer.data(), huge);
  EXPECT_EQ(uint64_t{6} << 30, Stats().m_networkBytesReceived);
}

// The kind of route is found by looking for words in the connection text. Relay wins over stun and
// stun wins over local, so a path with a relay at either end is type 2. Text with none of the
// words gives -1.
TEST(RouteTest, ClassifiedByTheConnectionText) {
  struct Case {
    const char* name;
    const char* text;
    int type;
  };
  const Case kCases[] = {
      {"direct", "Conn[rtp:1:0:local:udp:10.0.1.2:4000->rtp:1:0:local:udp:10.0.2.2:4001|RWS](3,0)",
       0},
      {"through STUN", "Conn[a:stun:udp:1.2.3.4:5->b:local:udp:5.6.7.8:9|RWS]", 1},
      {"relayed", "Conn[a:relay:udp:1.2.3.4:5->b:local:udp:5.6.7.8:9|RWS]", 2},
      {"stun and relay", "Conn[a:stun:udp:1.2.3.4:5->b:relay:udp:5.6.7.8:9|RWS]", 2},
      {"neither", "Conn[a:prflx:udp->b:prflx:udp|RWS]", -1},
      {"empty", "", -1},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.type, ClassifyRoute(c.text)) << c.name;
}

TEST_F(MediaChannelTest, RoutesKeepTheLatestSixtyFourAndCountAll) {
  LogCapture capture;
  Make();
  Attach();
  auto recorder = std::make_shared<Recorder>();
  channel_->Subscribe(recorder);
  for (int i = 0; i < 100; ++i) {
    // Even numbers make local routes and odd ones relayed, with a round-trip time of 10 + i, so
    // each entry shows which call made it.
    channel_->RecordRoute("Conn[a:" + std::string(i % 2 ? "relay" : "local") + ":" +
                              std::to_string(i) + "]",
                          static_cast<uint32_t>(10 + i));
  }
  MediaChannelStats s = Stats();
  // The list drops its oldest entries: of routes 0 to 99 the last 64 are kept, which are 36 to 99.
  // The type and the time come from the newest, a relay at 10 + 99 = 109.
  ASSERT_EQ(MediaChannelStats::kMaxRoutes, s.m_routes.size());
  EXPECT_EQ(100u, s.m_routeCount);
  EXPECT_EQ("Conn[a:local:36]", s.m_routes.front().description);
  EXPECT_EQ("Conn[a:relay:99]", s.m_routes.back().description);
  EXPECT_EQ(2, s.m_connectionType);
  EXPECT_EQ(109u, s.m_roundTripTime);
  std::ostringstream text;
  channel_->FormatConnectionStats(&s, text);
  // The formatted text prints the total of 100 as m_routes, not the 64 entries that are in the
  // list.
  EXPECT_EQ(0u, text.str().find("m_routes=100, m_connectionType=2, "));

  // A route change on a channel without an implementation: the line with
  // the count, nothing recorded, subscribers told.
  voice_->SignalRouteChange(nullptr, netbase::SocketAddress("10.0.2.2", 4000));
  EXPECT_TRUE(capture.Has(
      "Media channel audio, 1, MEDIA_AUDIO detected a route change (#100) to 10.0.2.2:4000", 2));
  EXPECT_EQ(100u, Stats().m_routeCount);
  // \"not writable\" is the state replayed on Subscribe. The hundred RecordRoute calls told
  // subscribers nothing; the single \"route\" comes from the signal.
  EXPECT_EQ((std::vector<std::string>{"not writable", "route"}), recorder->events());
}

// The voice channel's relay of its transport channel's signals.
struct TransportRelay : public sigs::has_slots<> {
  TransportRelay(p2p::P2PTransportChannel* t, FakeVoiceChannel* v) : transport(t), voice(v) {
    transport->SignalRouteChange.connect(this, &TransportRelay::OnRouteChange);
    transport->SignalRequestSignaling.connect(this, &TransportRelay::OnRequestSignaling);
  }
  void OnRouteChange(p2p::TransportChannel* channel, const netbase::SocketAddress& remote) {
    voice->SignalRouteChange(channel, remote);
  }
  // Answers the request at once, so the transport goes on without a signalling layer in the test.
  void OnRequestSignaling() { transport->OnSignalingReady(); }
  p2p::P2PTransportChannel* transport;
  FakeVoiceChannel* voice;
};

// Candidates differ in port and type alone. The type ends up in the connection's text, which
// decides the route type, and the address is used later to find the connection on its port.
p2p::Candidate RemoteCandidate(int port, const char* type) {
  p2p::Candidate c;
  c.set_name("rtp");
  c.set_protocol("udp");
  c.set_address(netbase::SocketAddress(0x0A000002, port));
  c.set_preference(1.0f);
  c.set_username("remoteuserfrag01");
  c.set_password("remotepassword01");
  c.set_type(type);
  c.set_network_name("eth0");
  return c;
}

// Route changes of a real transport channel (ports and connections without
// sockets): each change to a new best connection adds a route with its
// text, its type and its round-trip time, and tells the bitrate manager.
TEST(MediaChannelRouteTest, RoutesFollowTheTransportsBestConnection) {
  netbase::PhysicalSocketServer ss;
  // Gives this test its own runtime thread over a socket server. Everything made on it lives in
  // the inner block and is gone before the clock is taken away.
  netbase::AutoThread auto_thread(&ss);
  netbase::Thread* thread = netbase::Thread::Current();
  struct : netbase::MessageClock {
    uint32_t Now() override { return now; }
    uint32_t now = 100000;
  } clock;
  thread->set_clock(&clock);
  auto pump = [thread] {
    netbase::Message msg;
    // The limit keeps the test from hanging if handling a message posts another without end.
    for (int i = 0; i < 10000 && thread->Get(&msg, 0); ++i) thread->Dispatch(&msg);
  };
  {
    netbase::Network net("eth0", 0x0A000001);
    p2p::testing::FakeAllocator allocator(thread);
    p2p::P2PTransportChannel transport("rtp", "t", nullptr, &allocator);
    FakeVoiceChannel voice("video", VoiceChannelFace::kVideo);
    TransportRelay relay(&transport, &voice);
    SyntheticMediaEngine engine;
    TestEngineWrapper wrapper(engine.GetVideoEngine());
    std::unique_ptr<p2p::MediaChannel> owner(wrapper.CreateChannel());
    std::shared_ptr<TestMediaChannel> channel = wrapper.last_channel();
    owner->SetInterface(&voice);
    auto manager = std::make_unique<FakeBitrateManager>(RemoteReportFigures());
    // Taken before the manager is moved into the channel, and valid for as long as the channel
    // keeps it.
    FakeBitrateManager* counted = manager.get();
    channel->SetBitrateManager(std::move(manager));

    transport.Connect();
    // Removes the pending ping, so the pump does not run it and connection states change when the
    // test changes them.
    thread->Clear(&transport, p2p::P2PTransportChannel::MSG_PING);
    p2p::testing::FakePort* port = allocator.newest()->AddPort(&net);
    transport.AddRemoteCandidate(RemoteCandidate(7000, "local"));
    MediaChannelStats s;
    channel->GetConnectionStats(&s);
    ASSERT_EQ(1u, s.m_routes.size());  // The first connection is the best at once.
    EXPECT_EQ(transport.best_connection()->ToString(), s.m_routes[0].description);
    EXPECT_EQ(0, s.m_connectionType);
    EXPECT_EQ(1, counted->new_routes);

    transport.AddRemoteCandidate(RemoteCandidate(7001, "relay"));
    auto* best = port->conn(RemoteCandidate(7000, "local").address());
    auto* other = port->conn(RemoteCandidate(7001, "relay").address());
    ASSERT_TRUE(best && other);
    best->set_connected(false);
    other->set_connected(false);
    // Makes the first path the working one before it is taken away. The switch below needs both
    // halves: this connection stops being writable and the other one becomes writable.
    best->SetRtt(40);
    best->SetWrite(p2p::Connection::STATE_WRITABLE);
    pump();
    clock.now += 1000;
    best->SetWrite(p2p::Connection::STATE_WRITE_CHECKING);
    other->SetRtt(90);
    other->SetWrite(p2p::Connection::STATE_WRITABLE);
    pump();
    // The route checks below make no sense unless the transport has really switched, so the test
    // stops here if it has not.
    ASSERT_EQ(other, transport.best_connection());
    channel->GetConnectionStats(&s);
    ASSERT_EQ(2u, s.m_routes.size());  // The switch added one.
    EXPECT_NE(std::string::npos, s.m_routes[1].description.find(":relay:"));
    EXPECT_EQ(2, s.m_connectionType);
    EXPECT_EQ(90u, s.m_roundTripTime);
    EXPECT_EQ(2u, s.m_routeCount);
    EXPECT_EQ(2, counted->new_routes);

    // A peer that makes the path flap: every switch is counted, the list
    // keeps the latest 64.
    p2p::testing::FakeConnection* now = other;
    p2p::testing::FakeConnection* next = best;
    // The two connections trade places each round. With the two routes before the loop, 100
    // switches bring the count to 102.
    for (int i = 0; i < 100; ++i) {
      clock.now += 1000;
      now->SetWrite(p2p::Connection::STATE_WRITE_CHECKING);
      next->SetWrite(p2p::Connection::STATE_WRITABLE);
      pump();
      ASSERT_EQ(next, transport.best_connection()) << i;
      std::swap(now, next);
    }
    channel->GetConnectionStats(&s);
    EXPECT_EQ(102u, s.m_routeCount);
    EXPECT_EQ(MediaChannelStats::kMaxRoutes, s.m_routes.size());
    EXPECT_EQ(transport.best_connection()->ToString(), s.m_routes.back().description);
    // Detaches before deleting the channel, while the voice channel and transport still exist, and
    // then runs messages left on the thread.
    owner->SetInterface(nullptr);
    owner.reset();
    pump();
  }
  thread->set_clock(nullptr);
}

// The figures come from the connection marked best. Its state and round-trip time are taken from
// each report, but maximum, mean and variance take a sample just when the connection is both
// readable and writable.
TEST_F(MediaChannelTest, ConnectionReportsFollowTheBestConnection) {
  Make();
  Attach();
  auto info = [](bool best, bool readable, bool writable, uint32_t rtt) {
    p2p::ConnectionInfo i;
    i.best_connection = best;
    i.readable = readable;
    i.writable = writable;
    i.rtt = rtt;
    return i;
  };
  // An empty report and one without a best connection both leave the initial values alone, so the
  // state stays at -1.
  voice_->SignalConnectionMonitor(voice_.get(), {});
  voice_->SignalConnectionMonitor(voice_.get(), {info(false, true, true, 40)});
  MediaChannelStats s = Stats();
  EXPECT_EQ(-1, s.m_connectionState);  // No best connection: nothing changes.
  EXPECT_EQ(0u, s.m_roundTripTime);

  // In the state, readable adds 1 and writable adds 2, so 3 means both and 0 neither. The max,
  // mean and variance columns are running figures on one channel, so the order of the rows
  // matters.
  struct Report {
    std::vector<p2p::ConnectionInfo> infos;
    int state;
    uint32_t rtt, max;
    float mean, variance;
  };
  // Samples 10 and 30 give a mean of 20 and a variance of (100 + 100) / 2 = 100. Adding 20 keeps
  // the mean and gives 200 / 3 = 66.6667. In the second row two connections are marked best, and
  // the first is used.
  const Report kReports[] = {
      {{info(false, true, true, 5), info(true, true, true, 10)}, 3, 10, 10, 10.0f, 0.0f},
      {{info(true, true, true, 30), info(true, false, false, 99)}, 3, 30, 30, 20.0f, 100.0f},
      {{info(true, true, false, 500)}, 1, 500, 30, 20.0f, 100.0f},  // Not a sample.
      {{info(true, false, true, 7)}, 2, 7, 30, 20.0f, 100.0f},
      {{info(true, false, false, 8)}, 0, 8, 30, 20.0f, 100.0f},
      {{info(true, true, true, 20)}, 3, 20, 30, 20.0f, 66.6667f},
  };
  for (const Report& r : kReports) {
    voice_->SignalConnectionMonitor(voice_.get(), r.infos);
    s = Stats();
    const int n = static_cast<int>(&r - kReports);
    EXPECT_EQ(r.state, s.m_connectionState) << n;
    EXPECT_EQ(r.rtt, s.m_roundTripTime) << n;
    EXPECT_EQ(r.max, s.m_roundTripTimeMax) << n;
    EXPECT_NEAR(r.mean, s.m_roundTripTimeMean, 0.001) << n;
    EXPECT_NEAR(r.variance, s.m_roundTripTimeVariance, 0.001) << n;
  }
}

// Losses are what the far end says it sent, less what arrived before its report. Differences below
// zero become 0, where unsigned arithmetic would wrap to huge numbers.
TEST_F(MediaChannelTest, LossFiguresFromTheFarEndStopAtZero) {
  struct Case {
    const char* name;
    RemoteReportFigures remote;
    uint32_t interval_lost, smoothed, dropped;
    uint64_t bytes_dropped;
  };
  // Ten media datagrams of 160 bytes, a report (93), then three more: the
  // last interval holds 10, three since the report.
  auto figures = [](uint32_t packets, uint32_t octets, int32_t delta) {
    RemoteReportFigures f;
    f.packets_sent = packets;
    f.octets_sent = octets;
    f.packets_delta = delta;
    f.cumulative_lost = 7;
    f.fraction_lost_average = 25;
    return f;
  };
  // With 12 sent and 10 received, 2 are lost, and 1920 - 10 * 160 = 320 bytes are missing. In the
  // second case 5 - 10 and 4 - 10 are both negative, so the losses stay at 0.
  const Case kCases[] = {
      // The far end sent 12 before its report, we got 10 of them.
      {"two lost", figures(12, 1920, 12), 2, 40, 2, 320},
      // Its report is behind our count: nothing was lost, nothing wraps.
      {"report behind", figures(5, 800, 4), 0, 0, 0, 0},
      {"negative increase", figures(0, 0, -3), 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    Make();
    Attach();
    auto filter = std::make_shared<CountingFilter>(true);
    // Consuming the report keeps it from the engine path, which would clear the counters since the
    // report. They have to hold three packets: the report and two media datagrams.
    channel_->AddPacketFilter(filter);
    for (uint16_t seq = 1; seq <= 10; ++seq) Receive(Media(seq));
    std::vector<uint8_t> report = Report93();
    report.resize(160, 0);  // A report of a media datagram's size keeps the byte sums round.
    Receive(report);
    Receive(Media(11));
    Receive(Media(12));
    // Installed after the datagrams, just before the reading. The loss figures are worked out from
    // the manager's numbers and the counters as they then stand.
    channel_->SetBitrateManager(std::make_unique<FakeBitrateManager>(c.remote));
    MediaChannelStats s = Stats();
    EXPECT_EQ(c.interval_lost, s.m_intervalPacketsLost) << c.name;
    EXPECT_EQ(c.smoothed, s.m_smoothedLossRate) << c.name;
    EXPECT_EQ(c.dropped, s.m_networkPacketsDropped) << c.name;
    EXPECT_EQ(c.bytes_dropped, s.m_networkBytesDropped) << c.name;
    // The far end's own figures pass through unchanged, even when the local calculation has been
    // held at zero.
    EXPECT_EQ(7u, s.m_remoteRcvrReportedPacketsLost) << c.name;
    EXPECT_EQ(25u, s.m_remoteRcvrReportedPacketLossRate) << c.name;
    wrapper_.reset();
    channel_.reset();
  }
}

// The caller's record is filled in place: fields that the channel does not supply keep what the
// caller put there, and the kind still says which record it is.
TEST_F(MediaChannelTest, StatisticsKeepTheCallersKindAndVideoFields) {
  Make(true);
  Attach();
  channel_->set_selected_bitrate(256000);
  channel_->CountOversizedPacket();
  MediaChannelStatsEx video;
  video.m_framesSent = 77;
  video.m_mtu = 1400;
  channel_->GetConnectionStats(&video);
  EXPECT_EQ(1, video.m_kind);
  EXPECT_EQ(77u, video.m_framesSent);
  EXPECT_EQ(1400, video.m_mtu);
  EXPECT_EQ(256000u, video.m_selectedBitrate);
  EXPECT_EQ(1u, video.m_oversizedPackets);
  EXPECT_EQ("0", video.m_values["synthetic_packets_received"]);

  LogCapture capture;
  // A null record is logged as a failed assertion and the call returns, so the process goes on.
  channel_->GetConnectionStats(nullptr);
  EXPECT_TRUE(capture.Has("ASSERTION FAILED!: (stats)", 4));
}

// Each second carries 50 datagrams of 160 bytes in both directions, and 50 * 160 * 8 gives 64000
// bits per second.
TEST_F(MediaChannelTest, EstimatedBitratesFollowTheCalculators) {
  Make();
  Attach();
  wrapper_->SetSend(true);
  for (int second = 0; second < 3; ++second) {
    for (uint16_t i = 0; i < 50; ++i) {
      SendMedia(Media(i));
      Receive(Media(i));
    }
    // Lets the calculators' timers run for the second just filled. Without it no message would
    // come due and the estimates would not move.
    Advance(1000);
  }
  MediaChannelStats s = Stats();
  EXPECT_EQ(50u * 160 * 8, s.m_estSendBitrate);
  EXPECT_EQ(50u * 160 * 8, s.m_estRecvBitrate);
}

// The text is made from the record passed in, and a channel is created just to call the method on.
// A null record gives an empty text, and all counters at zero give 0.00% instead of a division by
// zero.
TEST(FormatConnectionStatsTest, NullZeroAndFullRecords) {
  netbase::AutoThread thread;
  SyntheticMediaEngine engine;
  TestEngineWrapper wrapper(engine.GetAudioEngine());
  std::unique_ptr<p2p::MediaChannel> owner(wrapper.CreateChannel());
  std::shared_ptr<TestMediaChannel> channel = wrapper.last_channel();

  MediaChannelStats full;
  // Differs from the route count of 70 on purpose: the text must print the count, not the length
  // of the list.
  full.m_routes.resize(3);
  full.m_routeCount = 70;
  full.m_connectionType = 2;
  full.m_estSendBitrate = 64000;
  full.m_estRecvBitrate = 63000;
  full.m_selectedBitrate = 256000;
  full.m_roundTripTime = 12;
  full.m_roundTripTimeMax = 40;
  full.m_roundTripTimeMean = 15.5f;
  full.m_roundTripTimeVariance = 2.25f;
  // Chosen to make the loss easy to check: 3 of 997 + 3 packets and 480 of 159520 + 480 bytes are
  // both 0.30%.
  full.m_networkPacketsReceived = 997;
  full.m_networkPacketsDropped = 3;
  full.m_networkPacketsSent = 1000;
  full.m_oversizedPackets = 2;
  full.m_networkBytesReceived = 159520;
  full.m_networkBytesDropped = 480;
  full.m_networkBytesSent = 160000;
  full.m_remoteRcvrReportedPacketsLost = 4;
  full.m_remoteRcvrReportedPacketLossRate = 9;
  // Named values come after the fixed fields, each written as key=value.
  full.m_values["jb_depth"] = "3";

  struct Case {
    const char* name;
    const MediaChannelStats* stats;
    std::string text;
  };
  const MediaChannelStats zero;
  const Case kCases[] = {
      {"null", nullptr, ""},
      {"zero", &zero,
       "m_routes=0, m_connectionType=-1, m_estSendBitrate=0, m_estRecvBitrate=0, "
       "m_selectedBitrate=0, m_roundTripTime=0, m_roundTripTimeMax=0, m_roundTripTimeMean=0, "
       "m_roundTripTimeVariance=0, m_networkPacketsReceived=0, m_networkPacketsDropped=0, "
       "NetworkPacketsLost=0.00%, m_networkPacketsSent=0, m_oversizedPackets=0, "
       "m_networkBytesReceived=0, m_networkBytesDropped=0, NetworkBytesLost=0.00%, "
       "m_networkBytesSent=0, m_remoteRcvrReportedPacketsLost=0, "
       "m_remoteRcvrReportedPacketLossRate=0, "},
      {"full", &full,
       "m_routes=70, m_connectionType=2, m_estSendBitrate=64000, m_estRecvBitrate=63000, "
       "m_selectedBitrate=256000, m_roundTripTime=12, m_roundTripTimeMax=40, "
       "m_roundTripTimeMean=15.5, m_roundTripTimeVariance=2.25, m_networkPacketsReceived=997, "
       "m_networkPacketsDropped=3, NetworkPacketsLost=0.30%, m_networkPacketsSent=1000, "
       "m_oversizedPackets=2, m_networkBytesReceived=159520, m_networkBytesDropped=480, "
       "NetworkBytesLost=0.30%, m_networkBytesSent=160000, m_remoteRcvrReportedPacketsLost=4, "
       "m_remoteRcvrReportedPacketLossRate=9, jb_depth=3, "},
  };
  for (const Case& c : kCases) {
    std::ostringstream out;
    channel->FormatConnectionStats(c.stats, out);
    EXPECT_EQ(c.text, out.str()) << c.name;
  }
}

TEST_F(MediaChannelTest, SetCodecsPicksReceiveAndSendCodecs) {
  // A width or height of 0 leaves that parameter out altogether, which is how a codec without a
  // size, or with half of one, is made.
  auto codec = [](int id, const char* name, int clock, int width, int height) {
    std::map<std::string, std::string> params;
    if (width) params["width"] = std::to_string(width);
    if (height) params["height"] = std::to_string(height);
    return p2p::Codec(id, name, clock, 0, 1, 0, params);
  };
  // Codecs up to id 95 match by id and higher ones by name, and the clock rate must agree.
  // Receiving ignores the size and uses the engine's entry, while sending needs the same size and
  // uses the remote's. Remote 97 H264 therefore gives receive codec 96 and send codec 97.
  struct Case {
    const char* name;
    std::vector<p2p::Codec> remote;
    std::vector<std::string> calls;  // What the engine channel was told, in order.
  };
  // The engine offers 96 H264 without a size, then 95 H264 at 640 x 480.
  const Case kCases[] = {
      {"96 without a size gets QVGA",
       {codec(96, "H264", 90000, 0, 0)},
       {"SetReceiveCodec 96 H264", "SetSendCodec 96 H264 320x240"}},
      {"96 with a size matches no engine size: receive only",
       {codec(96, "H264", 90000, 320, 240)},
       {"SetReceiveCodec 96 H264"}},
      {"95 is matched by id, with its size",
       {codec(95, "other", 90000, 640, 480)},
       {"SetReceiveCodec 95 H264 640x480", "SetSendCodec 95 other 640x480"}},
      {"95 with another size: receive only",
       {codec(95, "H264", 90000, 640, 360)},
       {"SetReceiveCodec 95 H264 640x480"}},
      {"a width alone is no pair",
       {codec(96, "H264", 90000, 640, 0)},
       {"SetReceiveCodec 96 H264"}},
      {"another clock rate matches nothing", {codec(96, "H264", 8000, 0, 0)}, {}},
      {"names differ above 95", {codec(97, "VP8", 90000, 0, 0)}, {}},
      {"a name is enough above 95", {codec(97, "H264", 90000, 0, 0)},
       {"SetReceiveCodec 96 H264", "SetSendCodec 97 H264"}},
      {"remote order decides the send codec",
       {codec(95, "H264", 90000, 640, 480), codec(96, "H264", 90000, 0, 0)},
       {"SetReceiveCodec 96 H264", "SetSendCodec 95 H264 640x480"}},
  };
  for (const Case& c : kCases) {
    LogCapture capture;
    Make(true);
    Attach();
    wrapper_->SetCodecs(c.remote);
    std::vector<std::string> calls = record_->calls();
    // Takes off the two calls made during construction, leaving what SetCodecs did.
    calls.erase(calls.begin(), calls.begin() + 2);  // "created", "SetSendTransport set".
    EXPECT_EQ(c.calls, calls) << c.name;
    // The expected log line is tied to the case's name, so renaming a case to add or drop \"QVGA\"
    // changes what is checked.
    const bool qvga = std::string(c.name).find("QVGA") != std::string::npos;
    EXPECT_EQ(qvga, capture.Has("MediaChannelImpl::SetCodecs(), Remote decoder resolution not "
                                "specified. Assuming QVGA.", 2))
        << c.name;
    wrapper_.reset();
  }
}

// With codecs accepted, the search stops at the first receive codec and the first send codec. A
// refusal makes it go on to the next match until none is left.
TEST_F(MediaChannelTest, SetCodecsGoesOnWhenTheEngineRefuses) {
  Make(true);
  Attach();
  engine_channel_->set_accept_codecs(false);
  const p2p::Codec plain(96, "H264", 90000, 0, 1, 0);
  const p2p::Codec vga(95, "H264", 90000, 0, 1, 0, {{"width", "640"}, {"height", "480"}});
  wrapper_->SetCodecs({plain, vga});
  std::vector<std::string> calls = record_->calls();
  // The engine's 95 is tried twice because both remote codecs match it, 96 by name and 95 by id.
  // The send codecs follow in the remote's order, the one without a size as 320x240.
  EXPECT_EQ((std::vector<std::string>{"created", "SetSendTransport set",
                                      "SetReceiveCodec 96 H264", "SetReceiveCodec 95 H264 640x480",
                                      "SetReceiveCodec 95 H264 640x480",
                                      "SetSendCodec 96 H264 320x240",
                                      "SetSendCodec 95 H264 640x480"}),
            calls);
}

TEST(MediaTypeTest, ByTheVoiceChannelsTypeThenItsName) {
  struct Case {
    const char* name;
    bool attached;
    const char* content;
    int voice_type;
    int answer;
  };
  // A known type decides and the name is ignored: 2 is video, 0 and 1 are audio. Type -1 falls
  // back on the name. A type such as 7 is not looked up by name and gives -1, as does having no
  // voice channel.
  const Case kCases[] = {
      {"no voice channel", false, "audio", 1, -1},
      {"video", true, "audio", 2, 1},
      {"legacy audio", true, "video", 0, 0},
      {"audio", true, "video", 1, 0},
      {"unknown type named audio", true, "audio", -1, 0},
      {"unknown type named video", true, "video", -1, 1},
      {"unknown type named otherwise", true, "motioncontrol", -1, -1},
      {"other type", true, "audio", 7, -1},
  };
  netbase::AutoThread thread;
  SyntheticMediaEngine engine;
  TestEngineWrapper wrapper(engine.GetAudioEngine());
  for (const Case& c : kCases) {
    FakeVoiceChannel voice(c.content, c.voice_type);
    std::unique_ptr<p2p::MediaChannel> owner(wrapper.CreateChannel());
    if (c.attached) owner->SetInterface(&voice);
    EXPECT_EQ(c.answer, wrapper.last_channel()->GetMediaType()) << c.name;
    EXPECT_EQ(c.attached ? c.content : "", wrapper.last_channel()->GetName()) << c.name;
    // The voice channel is local to this round, so it is detached before it goes out of scope.
    owner->SetInterface(nullptr);
  }
}

TEST_F(MediaChannelTest, SubscribeReplaysWritableToEverySubscriber) {
  Make();
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  channel_->Subscribe(first);  // No voice channel: nothing replayed.
  EXPECT_TRUE(first->events().empty());
  Attach();
  // Sets the state without raising a signal, so the events expected below come from the replay on
  // Subscribe.
  voice_->writable_flag = true;
  channel_->Subscribe(second);
  channel_->Subscribe(second);  // Listed once, replayed again.
  // The replay goes to the whole list, not just to the newcomer. The first recorder hears it twice
  // although it subscribed before there was a voice channel.
  EXPECT_EQ((std::vector<std::string>{"writable", "writable"}), first->events());
  EXPECT_EQ((std::vector<std::string>{"writable", "writable"}), second->events());
  voice_->SignalReadableState(voice_.get(), true);
  voice_->SignalWritableState(voice_.get(), false);
  EXPECT_EQ((std::vector<std::string>{"writable", "writable", "readable", "not writable"}),
            second->events());
  channel_->Unsubscribe(first);
  voice_->SignalReadableState(voice_.get(), false);
  // After leaving, the first recorder stays at its four events, while the second gets a fifth.
  EXPECT_EQ(4u, first->events().size());
  EXPECT_EQ(5u, second->events().size());
}

// One handler throws a standard exception and the other an int, because the two are logged
// differently: the first with its message, the second as unknown.
class Thrower : public CallMediaChannelNotifications {
 public:
  void ChannelReadable(CallMediaChannelPtr, bool) override { throw std::runtime_error("boom"); }
  void RouteChanged(CallMediaChannelPtr) override { throw 7; }
};

// An exception from a subscriber must not leave the signal call. If it did, the test would end at
// the first signal and not reach the checks.
TEST_F(MediaChannelTest, ASubscribersExceptionIsLogged) {
  Make();
  Attach();
  auto thrower = std::make_shared<Thrower>();
  channel_->Subscribe(thrower);
  LogCapture capture;
  voice_->SignalReadableState(voice_.get(), true);
  voice_->SignalRouteChange(nullptr, netbase::SocketAddress("10.0.0.1", 1));
  EXPECT_TRUE(capture.Has("threw exception: boom", 4));
  EXPECT_TRUE(capture.Has("Route change handler threw unknown exception", 4));
}

TEST_F(MediaChannelTest, MuteAndPauseReachTheVoiceChannel) {
  Make();
  EXPECT_FALSE(channel_->IsMuted());
  channel_->Mute(true);  // No voice channel: nothing.
  channel_->Pause(true);
  Attach();
  channel_->Mute(true);
  EXPECT_TRUE(channel_->IsMuted());
  channel_->Mute(false);
  EXPECT_FALSE(channel_->IsMuted());
  channel_->Pause(true);
  channel_->Pause(false);
  // The Pause(true) made before attaching is neither kept nor passed on later, so the list starts
  // with the call made afterwards.
  EXPECT_EQ((std::vector<bool>{true, false}), voice_->pauses);
  EXPECT_FALSE(channel_->GetFlag());
  EXPECT_EQ(0, channel_->GetChannelId());
  EXPECT_EQ(0, channel_->SendViaTransport(1, 2, 3));
  channel_->SetRTCPSupport(true);
  EXPECT_TRUE(channel_->GetRTCPSupport());
}

TEST_F(MediaChannelTest, SendDirectGoesOutOnlyWhileSending) {
  Make();
  Attach();
  const std::vector<uint8_t> bytes = Media(1);
  // The answer is 1 whether or not anything went out, so the voice channel's list is what shows
  // that the first call sent nothing.
  EXPECT_EQ(1, wrapper_->SendDirect(5, bytes.data(), bytes.size()));
  EXPECT_TRUE(voice_->sent().empty());
  wrapper_->SetSend(true);
  EXPECT_EQ(1, wrapper_->SendDirect(5, bytes.data(), bytes.size()));
  EXPECT_EQ(1u, voice_->sent().size());
  EXPECT_EQ(0u, Stats().m_networkPacketsSent);  // Not counted.
}

// SetInterface (null) waits for a hand-over under way: once it returns,
// nothing reaches the detached voice channel.
TEST_F(MediaChannelTest, DetachingWaitsForASendUnderWay) {
  Make();
  Attach();
  wrapper_->SetSend(true);
  std::mutex m;
  std::condition_variable cv;
  bool in_send = false, release = false;
  // Runs inside the voice channel's send and holds it there until released. Waiting on the
  // condition gives up the mutex, so the other threads can go on.
  voice_->gate = [&] {
    std::unique_lock<std::mutex> hold(m);
    in_send = true;
    cv.notify_all();
    cv.wait(hold, [&] { return release; });
  };
  std::atomic<bool> detached{false};
  std::atomic<int> sends_at_detach{-1};
  std::thread engine_thread([&] { SendMedia(Media(1)); });
  {
    // The detach must start while the send is inside the gate. Without this wait it could come
    // first, and the send would simply be refused.
    std::unique_lock<std::mutex> hold(m);
    ASSERT_TRUE(cv.wait_for(hold, kDeadline, [&] { return in_send; }));
  }
  std::thread worker([&] {
    channel_->SetInterface(nullptr);
    // Read right after SetInterface returns, before anyone is told, so it shows how many sends had
    // happened at the moment of detaching.
    sends_at_detach = voice_->sends.load();
    {
      std::lock_guard<std::mutex> hold(m);
      detached = true;
    }
    cv.notify_all();
  });
  // The detach is held up by the send: it does not finish while the send
  // is held (given a generous moment to do so), only after.
  {
    std::unique_lock<std::mutex> hold(m);
    // This wait is expected to time out. A detach that really waits cannot fail the check on a
    // slow machine, whereas one that returns early is caught if it does so within 300 ms.
    EXPECT_FALSE(
        cv.wait_for(hold, std::chrono::milliseconds(300), [&] { return detached.load(); }));
    // Changed under the mutex so that the waiting gate cannot miss it. All waiters are woken
    // because the same condition variable serves several conditions.
    release = true;
    cv.notify_all();
  }
  engine_thread.join();
  worker.join();
  EXPECT_TRUE(detached.load());
  EXPECT_EQ(1, sends_at_detach.load());  // The send under way ended first.
  voice_->gate = nullptr;
  EXPECT_EQ(-1, SendMedia(Media(2)));
  EXPECT_EQ(1, voice_->sends.load());
}

// Destroying the wrapper while the call holds the channel closes it; the
// channel stays a valid object until its last holder lets go.
TEST_F(MediaChannelTest, TheWrapperClosesTheChannelForEveryHolder) {
  Make();
  Attach();
  auto recorder = std::make_shared<Recorder>();
  channel_->Subscribe(recorder);
  // Watches the channel's lifetime without prolonging it. The two holders below each keep the
  // channel alive on their own.
  std::weak_ptr<TestMediaChannel> weak = channel_;
  CallMediaChannelPtr held_by_call = channel_;
  std::shared_ptr<SendTransport> held_by_probe = channel_->GetSendTransport();
  channel_.reset();
  wrapper_->SetInterface(nullptr);
  wrapper_.reset();
  // The first event is the state replayed on Subscribe, since the fake voice channel was not
  // writable. The close adds the second.
  EXPECT_EQ((std::vector<std::string>{"not writable", "closed"}), recorder->events());
  EXPECT_EQ(held_by_call, recorder->closed_channel);
  // The recorder is itself a holder and would keep the channel from expiring at the end.
  recorder->closed_channel.reset();
  EXPECT_EQ(1, record_->Count("deleted"));
  EXPECT_EQ(1, record_->Count("SetSendTransport null"));
  ASSERT_FALSE(weak.expired());
  MediaChannelStats s;
  held_by_call->GetStatistics(&s);  // Closed, still usable.
  // The named values come from the engine channel, which is gone, while the rest of the statistics
  // can still be read.
  EXPECT_TRUE(s.m_values.empty());
  const std::vector<uint8_t> bytes = Media(1);
  // The send face remains callable after the close and refuses the datagram.
  EXPECT_EQ(-1, held_by_probe->SendPacket(bytes.data(), static_cast<int>(bytes.size())));
  LogCapture capture;
  // Closing twice is allowed: the second call logs a line and notifies subscribers once more.
  std::static_pointer_cast<MediaChannelImpl>(held_by_call)->CloseChannel();
  EXPECT_TRUE(capture.Has("Channel was never fully up", 3));
  recorder->closed_channel.reset();  // Told again by the second close.
  held_by_call.reset();
  EXPECT_FALSE(weak.expired());  // The probe's send face shares ownership.
  held_by_probe.reset();
  EXPECT_TRUE(weak.expired());
}

// Closing while another thread hands datagrams over as fast as it can, in
// rounds: the close returns once none is inside the engine channel, and
// none reaches it after (AddressSanitizer sees any touch of the freed
// channel).
TEST_F(MediaChannelTest, ClosingWhileDatagramsArriveFreesTheEngineChannelAfterTheLast) {
  std::vector<std::vector<uint8_t>> datagrams;
  // Built ahead so that the receiving thread does little but hand over datagrams, which makes an
  // overlap with the close more likely. 60000 fits the 16-bit sequence number.
  for (uint16_t seq = 0; seq < 60000; ++seq) datagrams.push_back(Media(seq, 200));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Make();
    Attach();
    wrapper_->SetPlayout(true);
    std::atomic<bool> stop{false};
    std::atomic<size_t> handed{0};
    std::thread receiver([&] {
      for (size_t i = 0; i < datagrams.size() && !stop.load(std::memory_order_relaxed); ++i) {
        wrapper_->OnPacketReceived(datagrams[i].data(), datagrams[i].size());
        // Tells the test how far the thread has come and guards no data, so relaxed ordering is
        // enough.
        handed.store(i + 1, std::memory_order_relaxed);
      }
    });
    while (handed.load() < 500) std::this_thread::yield();
    channel_->CloseChannel();
    EXPECT_EQ(1, record_->Count("deleted"));
    // Taken after CloseChannel has returned, so the number must be final from here on, although
    // the other thread is still delivering.
    const uint64_t reached = record_->media_packets();
    const size_t handed_at_close = handed.load();
    // Lets 500 more datagrams arrive after the close. The minimum covers a receiver that has
    // already run through its list, for which the wait would otherwise not end.
    while (handed.load() < std::min(handed_at_close + 500, datagrams.size())) {
      std::this_thread::yield();
    }
    stop.store(true);
    receiver.join();
    EXPECT_EQ(reached, record_->media_packets()) << "a datagram reached a closed engine channel";
    // Received datagrams are still counted on a closed channel, so the total rises above what the
    // engine channel got.
    EXPECT_GT(Stats().m_networkPacketsReceived, reached) << "the counters went on";
  }
}

TEST_F(MediaChannelTest, AWrapperPassesDatagramsUnchanged) {
  Make();
  Attach();
  wrapper_->SetPlayout(true);
  // A size other than the default shows that the length is passed through and not assumed.
  const std::vector<uint8_t> bytes = Media(9, 333);
  wrapper_->OnPacketReceived(bytes.data(), bytes.size());
  EXPECT_EQ(1u, record_->media_packets());
  EXPECT_EQ(333u, record_->media_bytes());
  EXPECT_EQ(0u, record_->broken());
  wrapper_->SetSend(true);
  EXPECT_EQ(333, wrapper_->SendPacket(bytes.data(), static_cast<int>(bytes.size())));
  // The at call throws if nothing was sent, so a missing datagram fails the test instead of
  // reading past an empty list.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), voice_->sent().at(0));
}

// Two channels joined through their voice channels: what one engine
// channel sends at its pace reaches the other whole and in order, while a
// third thread subscribes and reads statistics and the worker switches
// routes and reads connection reports.
TEST_F(MediaChannelTest, PacedMediaReachesTheFarEngineWholeAndInOrder) {
  // Set up by hand because Make uses the engine that does not send by itself, and this test needs
  // the one with its own pace.
  engine_wrapper_ = std::make_unique<TestEngineWrapper>(paced_.GetVideoEngine());
  voice_ = std::make_unique<FakeVoiceChannel>("video", VoiceChannelFace::kVideo);
  wrapper_.reset(static_cast<MediaChannelWrapper*>(engine_wrapper_->CreateChannel()));
  channel_ = engine_wrapper_->last_channel();
  record_ = paced_.video().core().last_record();
  SyntheticMediaEngine far_engine;
  TestEngineWrapper far_wrapper(far_engine.GetVideoEngine());
  std::unique_ptr<p2p::MediaChannel> far(far_wrapper.CreateChannel());
  FakeVoiceChannel far_voice("video", VoiceChannelFace::kVideo);
  // The far channel is attached and playing before the two are joined, so it is ready for the
  // first datagram.
  far->SetInterface(&far_voice);
  far->SetPlayout(true);
  voice_->ConnectTo(far.get());
  Attach();

  std::atomic<bool> stop{false};
  std::thread reader([&] {
    int n = 0;
    while (!stop.load()) {
      auto r = std::make_shared<Recorder>();
      channel_->Subscribe(r);
      MediaChannelStats s;
      channel_->GetStatistics(&s);
      std::ostringstream out;
      channel_->FormatConnectionStats(&s, out);
      // Every second recorder is let go of without unsubscribing, so the channel also has to cope
      // with entries left in its list.
      if (++n % 2) channel_->Unsubscribe(r);
      std::this_thread::yield();
    }
  });
  wrapper_->SetSend(true);
  std::shared_ptr<SyntheticChannelRecord> far_record = far_engine.video().core().last_record();
  for (int i = 0; i < 20; ++i) {
    channel_->RecordRoute(i % 2 ? "Conn[a:relay:x]" : "Conn[a:local:x]", 10);
    p2p::ConnectionInfo best;
    best.best_connection = best.readable = best.writable = true;
    best.rtt = 10 + i;
    voice_->SignalConnectionMonitor(voice_.get(), {best});
    // Spreads the route switches over the stream: round i goes on once 5 * (i + 1) datagrams have
    // arrived, so the 20 rounds end at 100 or more.
    ASSERT_TRUE(far_record->WaitForMedia(5 * (i + 1), kDeadline)) << i;
  }
  // Sending stops first and the reader is joined next. The near channel is then detached and the
  // link emptied before the far channel goes, so the totals compared below no longer change.
  wrapper_->SetSend(false);
  stop = true;
  reader.join();
  channel_->SetInterface(nullptr);  // Returns after a send under way: none follows.
  voice_->Disconnect();             // What is on its way arrives.
  far->SetInterface(nullptr);
  far.reset();
  EXPECT_GE(far_record->media_packets(), 100u);
  EXPECT_EQ(0u, far_record->broken());
  EXPECT_EQ(0u, far_record->out_of_order());
  EXPECT_EQ(far_record->media_bytes(), far_record->media_packets() * 1200);
  MediaChannelStats s = Stats();
  // The engine's own count of what it sent has to agree with the channel's, which holds because
  // nothing is in progress any more.
  EXPECT_EQ(record_->sent_packets(), s.m_networkPacketsSent);
  EXPECT_EQ(record_->sent_bytes(), s.m_networkBytesSent);
  EXPECT_EQ(20u, s.m_routeCount);
}

// The phone layer's channel manager over the stand-in engine pair (two test
// wrappers over the synthetic engines): its voice channels find their
// media channel's face, switch it, ask it to half-pause, and close it when
// they are done, while the call still holds it.
TEST(MediaChannelVoiceTest, APhoneVoiceChannelDrivesItsMediaChannel) {
  netbase::AutoThread auto_thread;
  netbase::Thread* thread = netbase::Thread::Current();
  auto serve = [thread] {
    netbase::Message msg;
    // Limited for the same reason as the pump in the route test: messages that keep posting others
    // must not hang the test.
    for (int i = 0; i < 1000 && thread->Get(&msg, 0); ++i) thread->Dispatch(&msg);
  };
  SyntheticMediaEngine engine;
  TestEngineWrapper audio(engine.GetAudioEngine());
  TestEngineWrapper video(engine.GetVideoEngine());
  p2p::testing::FakeMultimediaEngine pair(&audio, &video);
  {
    // The shared pointer gets a deleter that does nothing, because the engine pair lives on the
    // stack. The inner block makes the manager go before the pair does.
    p2p::ChannelManager manager(
        thread, std::shared_ptr<p2p::MultimediaEngine>(&pair, [](p2p::MultimediaEngine*) {}));
    struct Case {
      const char* name;
      int type;
      const char* content;
      TestEngineWrapper* wrapper;
      int media_type;
    };
    const Case kCases[] = {
        {"audio", p2p::MEDIA_TYPE_AUDIO, "audio", &audio, CallMediaType::AUDIO},
        {"video", p2p::MEDIA_TYPE_VIDEO, "video", &video, CallMediaType::VIDEO},
    };
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      p2p::PhoneSessionDescription d(1, c.type, c.content);
      p2p::VoiceChannel* voice = manager.CreateVoiceChannel(nullptr, &d);
      ASSERT_NE(nullptr, voice);
      std::shared_ptr<TestMediaChannel> channel = c.wrapper->last_channel();
      ASSERT_NE(nullptr, channel);
      std::shared_ptr<SyntheticChannelRecord> record =
          c.type == p2p::MEDIA_TYPE_VIDEO ? engine.video().core().last_record()
                                          : engine.audio().core().last_record();
      EXPECT_EQ(c.content, channel->GetName());
      EXPECT_EQ(c.media_type, channel->GetMediaType());
      auto recorder = std::make_shared<Recorder>();
      channel->Subscribe(recorder);

      auto switches = [&record] {
        std::vector<std::string> out;
        for (const std::string& call : record->calls()) {
          // The space at the end matters: it leaves out SetSendTransport and SetSendCodec, which
          // begin with the same letters.
          if (call.rfind("SetSend ", 0) == 0 || call.rfind("SetPlayout ", 0) == 0) {
            out.push_back(call);
          }
        }
        return out;
      };
      voice->EnableMedia_w();
      voice->ChannelWritable_w();
      channel->Mute(true);  // Posted to the worker: sending stops, playout goes on.
      // Muting is posted as a message, so it takes effect when this thread dispatches it. The
      // checks below would fail without this call.
      serve();
      EXPECT_TRUE(channel->IsMuted());
      EXPECT_EQ((std::vector<std::string>{"SetPlayout false", "SetSend false", "SetSend true",
                                          "SetPlayout true", "SetSend false", "SetPlayout true"}),
                switches());

      manager.DestroyVoiceChannel(voice);  // Detaches, then deletes the wrapper.
      EXPECT_EQ(1, record->Count("deleted"));
      EXPECT_EQ("", channel->GetName());  // Detached: no voice channel.
      const std::vector<std::string> events = recorder->events();
      // Guards the back call below, which is undefined on an empty list.
      ASSERT_FALSE(events.empty());
      EXPECT_EQ("closed", events.back());
      // Drops the reference the recorder took when it was told of the close.
      recorder->closed_channel.reset();
    }

    // The face over a voice channel is made at each attach and deleted at
    // each detach, while the policy's thread subscribes (and so reads the
    // voice channel's writable state) all along.
    p2p::PhoneSessionDescription d(1, p2p::MEDIA_TYPE_AUDIO, "audio");
    p2p::VoiceChannel* voice = manager.CreateVoiceChannel(nullptr, &d);
    ASSERT_NE(nullptr, voice);
    std::shared_ptr<TestMediaChannel> channel = audio.last_channel();
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // Subscribing replays the writable state, so this thread keeps reaching for the voice channel
    // while the main loop takes it away and gives it back.
    std::thread policy([&] {
      auto recorder = std::make_shared<Recorder>();
      while (!stop.load()) {
        channel->Subscribe(recorder);
        channel->Unsubscribe(recorder);
        ++rounds;
      }
    });
    // Runs at least 3000 rounds and then goes on until the other thread has made 100, so the two
    // overlap even if that thread starts late.
    for (int i = 0; i < 3000 || rounds.load() < 100; ++i) {
      channel->SetInterface(nullptr);
      channel->SetInterface(voice);
    }
    stop = true;
    // The policy thread has to be finished before the voice channel is destroyed, since it reaches
    // that object through the channel.
    policy.join();
    manager.DestroyVoiceChannel(voice);
  }
  // Dispatches messages still queued on the thread after the manager has gone.
  serve();
}

}  // namespace
}  // namespace mox
