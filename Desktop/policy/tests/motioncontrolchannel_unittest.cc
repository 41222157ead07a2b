// The motion-control channel over a video channel of the test's own: the
// packets it sends (header and payload, read by the test's own code), the
// packets it takes and leaves, the ordering test, the payload bounds.
#include "Desktop/policy/motioncontrolchannel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/moxconstants.h"

namespace {

using mox::logger::testing::LogCapture;

class RecordingTransport : public mox::SendTransport {
 public:
  int SendPacket(const void* data, int length) override {
    media.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    return length;
  }
  int SendRtcp(const void* data, int length) override {
    control.emplace_back(static_cast<const uint8_t*>(data),
                         static_cast<const uint8_t*>(data) + length);
    return length;
  }
  std::vector<std::vector<uint8_t>> media, control;
};

class FakeVideo : public mox::CallMediaChannel {
 public:
  int GetMediaType() override { return 1; }
  int GetChannelId() override { return 7; }
  void GetStatistics(mox::MediaChannelStats*) override {}
  std::shared_ptr<mox::SendTransport> GetSendTransport() override { return transport; }
  void AddPacketFilter(const std::shared_ptr<mox::PacketFilter>& filter) override {
    filters.push_back(filter);
  }
  // What the video channel would do with a received datagram: true when a
  // filter took it.
  bool Receive(const std::vector<uint8_t>& packet) {
    for (auto& weak : filters)
      if (auto filter = weak.lock())
        if (filter->FilterPacket(packet.data(), packet.size())) return true;
    return false;
  }
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::vector<std::weak_ptr<mox::PacketFilter>> filters;
};

// The test's own framing of a packet of type |pt|.
std::vector<uint8_t> Packet(uint8_t pt, uint16_t seq, uint32_t ts, const std::string& payload) {
  std::vector<uint8_t> p = {0x80, pt, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24),
                            uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 0, 0, 0, 0};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

class MotionChannelTest : public ::testing::Test,
                          public sigs::has_slots<sigs::multi_threaded_local> {
 protected:
  void SetUp() override {
    channel_ = MotionControlChannel::Create(video_);
    channel_->SignalStanzaReceived.connect(this, &MotionChannelTest::OnStanza);
  }
  void OnStanza(const jabber::XmlElement* stanza, bool&) { received_.push_back(stanza->Str()); }

  std::shared_ptr<FakeVideo> video_ = std::make_shared<FakeVideo>();
  std::shared_ptr<MotionControlChannel> channel_;
  std::vector<std::string> received_;
};

}  // namespace

TEST(MotionControlChannelSend, AStanzaIsOnePacketOfTypeOneHundredThirteen) {
  auto video = std::make_shared<FakeVideo>();
  auto channel = MotionControlChannel::Create(video);
  ASSERT_EQ(1u, video->filters.size());
  EXPECT_EQ(3, channel->GetMediaType());
  EXPECT_EQ("motioncontrol", channel->GetName());
  // An element whose text is exactly 100 bytes.
  jabber::XmlElement stanza(jabber::QName(true, "", "iq"));
  stanza.SetAttr(jabber::QName(true, "", "a"), std::string(100 - 10, 'x'));
  ASSERT_EQ(100u, stanza.Str().size());
  channel->SendStanza(&stanza);
  channel->SendStanza(&stanza);
  ASSERT_EQ(2u, video->transport->control.size());
  EXPECT_TRUE(video->transport->media.empty());  // Only the unconditional send.
  const std::vector<uint8_t>& first = video->transport->control[0];
  const std::vector<uint8_t>& second = video->transport->control[1];
  ASSERT_EQ(112u, first.size());
  EXPECT_EQ(0x80, first[0]);
  EXPECT_EQ(0x71, first[1]);
  const int seq1 = (first[2] << 8) | first[3];
  const int seq2 = (second[2] << 8) | second[3];
  EXPECT_EQ(0, seq1);
  EXPECT_EQ(1, seq2);
  EXPECT_EQ(std::vector<uint8_t>(4, 0), std::vector<uint8_t>(first.begin() + 8, first.begin() + 12));
  EXPECT_EQ(stanza.Str(), std::string(first.begin() + 12, first.end()));
}

TEST(MotionControlChannelSend, AfterTheVideoChannelWentNothingIsSent) {
  auto video = std::make_shared<FakeVideo>();
  auto transport = video->transport;
  auto channel = MotionControlChannel::Create(video);
  video.reset();
  jabber::XmlElement stanza(jabber::QName(true, "", "iq"));
  EXPECT_EQ(0, channel->SendStanza(&stanza));
  EXPECT_TRUE(transport->control.empty());
  EXPECT_EQ(-1, channel->GetChannelId());
}

TEST_F(MotionChannelTest, ReceivedPacketsTakenAndLeft) {
  LogCapture log;
  const std::string stanza =
      "<iq xmlns='jabber:client' type='set'><query xmlns='" + jabber::NS_MOX_MOTION.str() +
      "'><state>Moving</state></query></iq>";
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    bool consumed;
    size_t stanzas;  // Raised after this packet, in all.
    const char* logged;
  };
  const Case cases[] = {
      {"video left alone", Packet(96, 1, 10, "video"), false, 0, nullptr},
      {"too short", std::vector<uint8_t>{0x80, 0x71, 0, 1}, false, 0, nullptr},
      {"padding set", [] { auto p = Packet(113, 1, 10, "<a/>"); p[0] = 0xa0; return p; }(), false,
       0, nullptr},
      {"version 1", [] { auto p = Packet(113, 1, 10, "<a/>"); p[0] = 0x40; return p; }(), false, 0,
       nullptr},
      {"bare header", Packet(113, 1, 10, ""), true, 0, "Couldn't parse into XML: "},
      {"6/2000", Packet(113, 6, 2000, stanza), true, 1, nullptr},
      {"5/1000 after 6/2000", Packet(113, 5, 1000, stanza), true, 1,
       "Ignoring out-of-order control packet: sequence=5, timestamp=1000"},
      {"5/3000", Packet(113, 5, 3000, stanza), true, 2, nullptr},
      {"marker set", Packet(0xf1, 7, 3001, stanza), true, 3, nullptr},
      {"not XML", Packet(113, 8, 3002, "<a>\x01"), true, 3, "Couldn't parse into XML: <a>\\x01"},
      {"past the byte bound", Packet(113, 9, 3003, "<a>" + std::string(70000, 'x') + "</a>"), true,
       3, "past the stanza bounds"},
      {"past the element bound", Packet(113, 10, 3004, "<a>" + [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "<b/>";
         return s;
       }() + "</a>"), true, 3, "past the stanza bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.consumed, video_->Receive(c.packet));
    EXPECT_EQ(c.stanzas, received_.size());
    if (c.logged) {
      EXPECT_TRUE(log.Has(c.logged)) << c.logged;
    }
  }
  // The first child carries the sender's timestamp.
  ASSERT_GE(received_.size(), 2u);
  EXPECT_NE(std::string::npos, received_[0].find("timestamp=\"2000\""));
  EXPECT_NE(std::string::npos, received_[1].find("timestamp=\"3000\""));
  for (const std::string& line : log.Find("past the stanza bounds")) EXPECT_LT(line.size(), 700u);
}

TEST_F(MotionChannelTest, ARootWithoutChildrenArrivesUnchanged) {
  EXPECT_TRUE(video_->Receive(Packet(113, 1, 5, "<iq type='result'/>")));
  ASSERT_EQ(1u, received_.size());
  EXPECT_EQ(std::string::npos, received_[0].find("timestamp"));
}

namespace {
class Receiver : public mox::ReceiveTransport {
 public:
  void ReceivePacket(const void* data, unsigned length) override {
    payloads.emplace_back(static_cast<const char*>(data), length);
  }
  std::vector<std::string> payloads;
};
}  // namespace

TEST_F(MotionChannelTest, AReceiverTakesPayloadsAndASecondOneIsAnAssertion) {
  LogCapture log;
  auto first = std::make_shared<Receiver>();
  auto second = std::make_shared<Receiver>();
  channel_->SetReceiveTransportPtr(first);
  EXPECT_TRUE(video_->Receive(Packet(113, 1, 5, "<x/>")));
  EXPECT_EQ(std::vector<std::string>{"<x/>"}, first->payloads);
  EXPECT_TRUE(received_.empty());
  channel_->SetReceiveTransportPtr(second);
  EXPECT_TRUE(log.Has("ASSERTION FAILED!: (!m_receiveTransport.lock())"));
  EXPECT_TRUE(video_->Receive(Packet(113, 2, 6, "<y/>")));
  EXPECT_EQ(std::vector<std::string>{"<y/>"}, second->payloads);
}

TEST(LoggablePeerText, CutAndEscaped) {
  EXPECT_EQ("a\\nb\\x01c", LoggablePeerText("a\nb\x01" "c", 512));
  EXPECT_EQ("abc...", LoggablePeerText("abcdef", 3));
}
