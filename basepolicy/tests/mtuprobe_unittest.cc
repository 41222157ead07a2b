// The MTU probe over a fake video channel, its timers on a worker thread
// that the test turns on its own clock: attaching, requesting once a
// second, answering requests (at most one test per 500 ms), acknowledging
// tests, classifying what arrives, writability changes and the channel's
// close.
#include "basepolicy/mtuprobe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/fakertpmessage.h"
#include "libmoxxmpp/mediaengine.h"
#include "logger/testing/logcapture.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"

namespace mox {
namespace policy {
namespace {

using mox::logger::testing::LogCapture;

// One instance serves both the worker thread's timers and the probe's own time readings, so the
// delays and the half-second limit agree. Time stands still until a test changes now.
class FakeClock : public netbase::MessageClock {
 public:
  uint32_t Now() override { return now; }
  uint32_t now = 100000;
};

// What the probe sends, by control-message type.
class RecordingTransport : public SendTransport {
 public:
  // Media packets are refused and leave no trace, so the counts below cover only what went out
  // through SendRtcp.
  int SendPacket(const void*, int) override { return -1; }
  int SendRtcp(const void* data, int length) override {
    std::lock_guard<std::mutex> hold(lock_);
    sent_.emplace_back(static_cast<const char*>(data), length);
    return length;
  }
  // The sent packets of |type| (host order), as their bytes.
  std::vector<std::string> OfType(int type) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    for (const std::string& p : sent_) {
      // The packet is parsed again from its bytes, so it is sorted by the type it carries on the
      // wire and not by the call that sent it.
      FakeRTPMessage m(p.data(), p.size());
      if (m.messageType() == type) out.push_back(p);
    }
    return out;
  }
  size_t total() {
    std::lock_guard<std::mutex> hold(lock_);
    return sent_.size();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> sent_;
};

// A video channel that keeps its filters and subscribers as the real one
// does (weakly, replaying writability on Subscribe) and records what the
// filters pass on.
class FakeChannel : public CallMediaChannel, public std::enable_shared_from_this<FakeChannel> {
 public:
  int GetMediaType() override { return 1; }
  int GetChannelId() override { return 0; }
  void GetStatistics(MediaChannelStats*) override {}
  void Subscribe(const std::shared_ptr<CallMediaChannelNotifications>& s) override {
    subscribers_.push_back(s);
    // The replay runs inside Subscribe, before the caller gets control back. The probe's first
    // request depends on it, since no test calls SetWritable before that request is expected.
    if (transport_) s->ChannelWritable(shared_from_this(), writable_);
  }
  void Unsubscribe(const std::shared_ptr<CallMediaChannelNotifications>& s) override {
    Erase(&subscribers_, s.get());
  }
  std::shared_ptr<SendTransport> GetSendTransport() override { return transport_; }
  void AddPacketFilter(const std::shared_ptr<PacketFilter>& f) override { filters_.push_back(f); }
  void RemovePacketFilter(const std::shared_ptr<PacketFilter>& f) override {
    Erase(&filters_, f.get());
  }

  // Offers |packet| to the filters; true when one consumed it.
  bool Deliver(const std::string& packet) {
    bool consumed = false;
    for (auto& weak : filters_) {
      // The |= calls each live filter even after an earlier one has consumed the packet; a
      // short-circuiting || would hide it from the rest. An expired entry is skipped.
      if (auto f = weak.lock()) consumed |= f->FilterPacket(packet.data(), packet.size());
    }
    if (!consumed) delivered.push_back(packet);
    return consumed;
  }
  void SetWritable(bool writable) {
    writable_ = writable;
    // This walks the list itself, so a subscriber must not subscribe or unsubscribe from within
    // ChannelWritable: either could invalidate the iterator. Close() walks a copy because its
    // callback does lead to Unsubscribe.
    for (auto& weak : subscribers_) {
      if (auto s = weak.lock()) s->ChannelWritable(shared_from_this(), writable);
    }
  }
  void Close() {
    // The probe unsubscribes while it handles ChannelClosed, which erases from subscribers_. The
    // copy keeps this loop's iterators valid meanwhile.
    auto copy = subscribers_;
    for (auto& weak : copy) {
      if (auto s = weak.lock()) s->ChannelClosed(shared_from_this());
    }
  }
  // The live entries.
  size_t filters() const { return Live(filters_); }
  size_t subscribers() const { return Live(subscribers_); }

  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  bool writable_ = true;
  std::vector<std::string> delivered;

 private:
  template <class T>
  static size_t Live(const std::vector<std::weak_ptr<T>>& list) {
    return std::count_if(list.begin(), list.end(), [](const std::weak_ptr<T>& w) { return !w.expired(); });
  }
  template <class T, class U>
  static void Erase(std::vector<std::weak_ptr<T>>* list, U* item) {
    // Entries are matched by address. Only the first match goes, and the return follows at once
    // because erase invalidates the iterator. A subscriber added twice would therefore need two
    // removals.
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (it->lock().get() == item) {
        list->erase(it);
        return;
      }
    }
  }
  std::vector<std::weak_ptr<CallMediaChannelNotifications>> subscribers_;
  std::vector<std::weak_ptr<PacketFilter>> filters_;
};

// A control message of |type| with |data_length| zero bytes, as sent.
std::string Control(FakeRTPMessage::Type type, uint16_t data_length) {
  FakeRTPMessage m;
  m.Init(type, data_length);
  // The conversion must come before the copy, so that the string holds wire order. The length is
  // 24 header bytes plus the data: 24 for data_length 0, 1424 for 1400.
  m.ToNetworkOrder();
  return std::string(reinterpret_cast<const char*>(m.bytes()), m.packetLength());
}

class MtuProbeTest : public ::testing::Test {
 protected:
  // The thread is never started: its messages wait in the queue until Pump() runs them on the
  // test's own thread, so no test sleeps or races with a handler.
  MtuProbeTest() : worker_(&ss_) { worker_.set_clock(&clock_); }
  ~MtuProbeTest() override {
    // The probe goes first, while the thread that carries its timers and the clock it reads are
    // both still in place.
    probe_.reset();
    worker_.set_clock(nullptr);
  }
  // Makes the probe (attached after 10 ms) on the fake channel.
  void Make() {
    probe_ = std::make_shared<MtuProbe>(&worker_, nullptr, channel_);
    probe_->set_clock(&clock_);
  }
  // Serves what is due, then moves the clock by |ms| in 10 ms steps,
  // serving what falls due.
  void Advance(uint32_t ms) {
    Pump();
    // Small steps let a handler that posts its next delay from the current time do so close to its
    // due time; one big jump would run it once, late. Advance(25) moves by 10, 10 and 5, with the
    // loop increment computing the same step as the body. Advance(0) skips the loop and only
    // serves what is already due.
    for (uint32_t done = 0; done < ms; done += std::min<uint32_t>(10, ms - done)) {
      clock_.now += std::min<uint32_t>(10, ms - done);
      Pump();
    }
  }
  void Pump() {
    // Get with a wait of 0 returns false as soon as nothing is due at the clock's present time,
    // which ends the loop. Messages with time left stay queued, and those posted by a handler
    // without delay are served in the same call.
    netbase::Message msg;
    while (worker_.Get(&msg, 0)) worker_.Dispatch(&msg);
  }
  size_t Requests() { return channel_->transport_->OfType(FakeRTPMessage::MTU_REQUEST).size(); }
  size_t Tests() { return channel_->transport_->OfType(FakeRTPMessage::MTU_TEST).size(); }

  netbase::PhysicalSocketServer ss_;
  FakeClock clock_;
  netbase::Thread worker_;
  // The fixture holds the owning reference, and the probe is expected to hold none. Releasing this
  // pointer is how a test makes the channel disappear.
  std::shared_ptr<FakeChannel> channel_ = std::make_shared<FakeChannel>();
  std::shared_ptr<MtuProbe> probe_;
};

TEST_F(MtuProbeTest, AttachesAfterTenMillisecondsAndRequestsOnceASecond) {
  Make();
  Advance(0);
  EXPECT_EQ(0u, channel_->filters());
  Advance(10);
  EXPECT_EQ(1u, channel_->filters());
  EXPECT_EQ(1u, channel_->subscribers());
  EXPECT_EQ(1u, Requests()) << "the replayed writability starts at once";
  Advance(10000);
  // One request at the attach and one for each of the ten seconds since, the last falling due
  // exactly at the end: 1 + 10 = 11.
  EXPECT_EQ(11u, Requests());
  const std::string request = channel_->transport_->OfType(FakeRTPMessage::MTU_REQUEST)[0];
  EXPECT_EQ(24u, request.size());
  EXPECT_EQ(Control(FakeRTPMessage::MTU_REQUEST, 0), request);
}

TEST_F(MtuProbeTest, AWholeTestIsAcknowledgedEndsTheRequestsAndGoesOnToTheChannel) {
  LogCapture log;
  Make();
  Advance(10);
  ASSERT_EQ(1u, Requests());
  const std::string test = Control(FakeRTPMessage::MTU_TEST, 1400);
  ASSERT_EQ(1424u, test.size());
  // False means that the test packet was acknowledged but not consumed, so the channel still gets
  // it. An ack, further down, is consumed.
  EXPECT_FALSE(channel_->Deliver(test));
  ASSERT_EQ(1u, channel_->delivered.size());
  EXPECT_EQ(test, channel_->delivered[0]);
  std::vector<std::string> acks = channel_->transport_->OfType(FakeRTPMessage::MTU_ACK);
  ASSERT_EQ(1u, acks.size());
  ASSERT_EQ(26u, acks[0].size());
  // The value follows the 24-byte header with its high byte first: 0x05 and 0x70 give 5 * 256 +
  // 112 = 1392, which is 32 below the 1424 bytes received. The casts keep a byte above 0x7f from
  // entering as a negative char.
  EXPECT_EQ(1392, (static_cast<uint8_t>(acks[0][24]) << 8) | static_cast<uint8_t>(acks[0][25]));
  EXPECT_TRUE(log.Has("Received MTU test message, sending ack to remote channel. mtu = 1424", 2));
  EXPECT_TRUE(log.Has("Sending MTU ack packet. mtu = 1392", 2));
  Advance(5000);
  EXPECT_EQ(1u, Requests()) << "no request after the test";

  // The far end's ack of this end's test is logged and consumed.
  EXPECT_TRUE(channel_->Deliver(acks[0]));
  EXPECT_TRUE(log.Has("Received MTU ack. Remote has received MTU packet. mtu = 1392", 2));
}

TEST_F(MtuProbeTest, RequestsAreAnsweredWithAtMostOneTestPerHalfSecond) {
  struct Case {
    const char* name;
    int requests;
    uint32_t apart_ms;
    size_t tests;
  } const kCases[] = {
      {"one_request", 1, 0, 1},
      {"a_hundred_at_once", 100, 0, 1},
      {"a_hundred_a_second", 100, 10, 2},
      {"one_a_second_for_five_seconds", 5, 1000, 5},
      {"two_apart_by_499_ms", 2, 499, 1},
      {"two_apart_by_500_ms", 2, 500, 2},
  };
  // The limit includes its edge: a gap of 499 ms yields one test, 500 ms yields two. A hundred
  // requests 10 ms apart span 99 * 10 = 990 ms, so tests go out at 0 and 500 and the next would be
  // due at 1000.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    channel_ = std::make_shared<FakeChannel>();
    channel_->writable_ = false;  // Answering needs no writability.
    Make();
    Advance(10);
    for (int i = 0; i < c.requests; ++i) {
      EXPECT_TRUE(channel_->Deliver(Control(FakeRTPMessage::MTU_REQUEST, 0)));
      // The clock moves without a Pump(), so no timer runs between deliveries: the tests counted
      // below were sent from within Deliver itself.
      if (i + 1 < c.requests) clock_.now += c.apart_ms;
    }
    EXPECT_EQ(c.tests, Tests());
    EXPECT_TRUE(channel_->delivered.empty());
    const std::string test = channel_->transport_->OfType(FakeRTPMessage::MTU_TEST)[0];
    EXPECT_EQ(Control(FakeRTPMessage::MTU_TEST, 1400), test);
    EXPECT_EQ(0u, Requests());
    clock_.now += 1000;
  }
}

TEST_F(MtuProbeTest, ClassifiesWhatArrives) {
  const std::string request = Control(FakeRTPMessage::MTU_REQUEST, 0);
  std::string other_ssrc = request;
  // Each variant alters one byte of an otherwise whole request, so the result can be put down to
  // that field alone. Byte 8 starts the RTP SSRC, byte 1 carries the payload type, and 0x40 sets
  // the version bits to 01.
  other_ssrc[8] = 0;
  std::string other_payload_type = request;
  other_payload_type[1] = 96;
  std::string version_1 = request;
  version_1[0] = 0x40;
  std::string short_ack = Control(FakeRTPMessage::MTU_ACK, 0);
  std::string type_9 = Control(FakeRTPMessage::MTU_REQUEST, 0);
  type_9[21] = 9;
  struct Case {
    const char* name;
    std::string packet;
    bool consumed;
    bool invalid_line;
  } const kCases[] = {
      {"eleven_bytes", request.substr(0, 11), false, false},
      {"twenty_bytes_of_a_control_message", request.substr(0, 20), false, true},
      {"another_ssrc", other_ssrc, false, false},
      {"another_payload_type", other_payload_type, false, false},
      {"rtp_version_1", version_1, false, false},
      {"fast_update_request", Control(FakeRTPMessage::FAST_UPDATE_REQUEST, 0), false, false},
      {"type_0", Control(static_cast<FakeRTPMessage::Type>(0), 0), false, false},
      {"type_9", type_9, false, false},
      {"ack_without_its_value", short_ack, true, false},
  };
  Make();
  Advance(10);
  // Eleven bytes are less than the 12-byte fixed RTP header and pass without a log line. Twenty
  // bytes reach far enough to be recognized but fall short of the 24-byte control header, which is
  // logged.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(c.consumed, channel_->Deliver(c.packet));
    EXPECT_EQ(c.invalid_line,
              log.Has("FakeRTPMessage packet is not completely valid. Dropping packet on the floor.",
                      3));
  }
  EXPECT_EQ(0u, Tests());
}

TEST_F(MtuProbeTest, WritabilityLostAndRegainedRestartsTheRequestsAtOnce) {
  Make();
  Advance(10);
  ASSERT_EQ(1u, Requests());
  channel_->SetWritable(false);
  Advance(3000);
  EXPECT_EQ(1u, Requests());
  channel_->SetWritable(true);
  Advance(0);
  EXPECT_EQ(2u, Requests());

  // Also after a test came; a replay of the same writability (another
  // subscriber joining) starts nothing.
  channel_->Deliver(Control(FakeRTPMessage::MTU_TEST, 1400));
  Advance(2000);
  EXPECT_EQ(2u, Requests());
  // The channel was already writable, so this is no change for the probe and the requests stay
  // ended. The pair of calls below goes through false first, and that change starts them again
  // even though a test has arrived.
  channel_->SetWritable(true);
  Advance(2000);
  EXPECT_EQ(2u, Requests());
  channel_->SetWritable(false);
  channel_->SetWritable(true);
  Advance(0);
  EXPECT_EQ(3u, Requests());
}

TEST_F(MtuProbeTest, TheChannelsCloseEndsTheRequestsAndLeavesTheChannel) {
  Make();
  Advance(10);
  ASSERT_EQ(1u, Requests());
  LogCapture log;
  channel_->Close();
  EXPECT_EQ(0u, channel_->filters());
  EXPECT_EQ(0u, channel_->subscribers());
  Advance(5000);
  EXPECT_EQ(1u, Requests());
  EXPECT_FALSE(log.Has("ASSERTION FAILED"));
  // Writability reported after the close starts nothing.
  probe_->ChannelWritable(channel_, false);
  probe_->ChannelWritable(channel_, true);
  Advance(2000);
  EXPECT_EQ(1u, Requests());
}

TEST_F(MtuProbeTest, ACloseOfAnotherChannelIsLoggedAndStillDone) {
  Make();
  Advance(10);
  auto other = std::make_shared<FakeChannel>();
  LogCapture log;
  // The failed assertion is only logged and the call returns, which is why the test can go on to
  // read the log.
  probe_->ChannelClosed(other);
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (channel==GetChannel())", 4));
}

TEST_F(MtuProbeTest, AChannelGoneBeforeTheAttachLeavesTheProbeIdle) {
  LogCapture log;
  Make();
  std::weak_ptr<FakeChannel> weak = channel_;
  // The attach is queued but not yet due, since the clock has not moved since Make(). It will find
  // the channel gone.
  channel_.reset();
  Advance(3000);
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(log.Has("ASSERTION"));
  EXPECT_FALSE(log.Has("Sending"));
  // A request that reaches it anyway sends nothing and clears its timers.
  probe_->SendMtuProbe();
  Advance(20);
  EXPECT_FALSE(log.Has("Sending"));
}

TEST_F(MtuProbeTest, DestructionRemovesThePendingRequest) {
  Make();
  Advance(10);
  ASSERT_EQ(1u, Requests());
  // The next request is still queued, due a second after the first. Left there, the Advance below
  // would dispatch it to a destroyed handler.
  probe_.reset();
  Advance(3000);
  EXPECT_EQ(1u, Requests());
  EXPECT_EQ(0u, channel_->filters()) << "the channel's weak entries are gone with the probe";
}

}  // namespace
}  // namespace policy
}  // namespace mox
