#include "mediacore/moxvoicechannel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/rtpssrc.h"
#include "mediacore/tests/voicepathsupport.h"

namespace {

std::vector<uint8_t> Rtp(uint16_t seq, unsigned payload = 40, uint8_t first = 0x80, uint8_t second = 0x63,
                         uint32_t ssrc = 0x2468ACE0u) {
  std::vector<uint8_t> p(12 + payload, 0x5A);
  p[0] = first;
  p[1] = second;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return p;
}

using voicetest::RecordingTransport;

mox::MULTIMEDIA_NETWORK_STATS Stats(CMoxVoiceChannel& channel) {
  mox::MULTIMEDIA_NETWORK_STATS s;
  channel.GetNetworkStats(&s);
  return s;
}

struct AcceptCase {
  const char* name;
  std::vector<uint8_t> packet;
  bool accepted;
};

TEST(MoxVoiceChannelTest, AcceptsOnlySpeexRtpVersionTwoThatFitsOneFrame) {
  const AcceptCase cases[] = {
      {"eleven bytes", std::vector<uint8_t>(11, 0x80), false},
      {"header alone", Rtp(1, 0), true},
      {"a 320-byte payload", Rtp(1, 320), true},
      {"a 321-byte payload", Rtp(1, 321), false},
      {"a 2048-byte packet", Rtp(1, 2048 - 12), false},
      {"version 0", Rtp(1, 40, 0x00), false},
      {"version 1", Rtp(1, 40, 0x40), false},
      {"version 3", Rtp(1, 40, 0xC0), false},
      {"payload type 96", Rtp(1, 40, 0x80, 96), false},
      {"payload type 99 with the marker", Rtp(1, 40, 0x80, 0xE3), true},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    CMoxVoiceChannel channel(nullptr);
    channel.ReceivePacket(c.packet.data(), static_cast<unsigned>(c.packet.size()));
    const mox::MULTIMEDIA_NETWORK_STATS s = Stats(channel);
    EXPECT_EQ(c.accepted ? 0u : 1u, s.packets_discarded);
    EXPECT_EQ(c.accepted ? 1u : 0u, s.frames_received);
    EXPECT_EQ(c.accepted ? c.packet.size() : 0u, s.bytes_received);
    EXPECT_EQ(c.accepted ? 0x2468ACE0u : 0u, channel.GetRecvingRTPSSRC());
  }
  CMoxVoiceChannel channel(nullptr);
  channel.ReceivePacket(nullptr, 100);
  EXPECT_EQ(1u, Stats(channel).packets_discarded) << "no packet at all";
}

struct LossCase {
  const char* name;
  std::vector<uint16_t> window;  // Sent within the first 500 ms.
  uint32_t lost;
};

TEST(MoxVoiceChannelTest, EachHalfSecondWindowCountsTheNumbersItMissed) {
  const LossCase cases[] = {
      {"in order", {100, 101, 102, 103, 104}, 0},
      {"one missing", {10, 11, 13}, 1},
      {"a duplicate", {10, 11, 11, 12}, 0},
      {"a reordered packet keeps the end", {10, 13, 11}, 1},
      {"reordered below the start", {20, 18, 21}, 1},
      {"across the wrap", {65534, 65535, 1}, 1},
      {"the wrap with nothing missing", {65535, 0, 1}, 0},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t now = 5000;
    CMoxVoiceChannel channel(nullptr, [&now] { return now; });
    for (uint16_t seq : c.window) {
      const std::vector<uint8_t> p = Rtp(seq);
      channel.ReceivePacket(p.data(), static_cast<unsigned>(p.size()));
      now += 20;
    }
    EXPECT_EQ(0u, Stats(channel).packets_discarded) << "the window is still open";
    now = 5000 + 500;
    const std::vector<uint8_t> closing = Rtp(static_cast<uint16_t>(c.window.back() + 1));
    channel.ReceivePacket(closing.data(), static_cast<unsigned>(closing.size()));
    EXPECT_EQ(c.lost, Stats(channel).packets_discarded);
    EXPECT_EQ(c.window.size() + 1, Stats(channel).frames_received);
  }
}

// A packet lost just before a window closes is missed by neither window:
// it belongs to the next, which starts after the end of the last.
TEST(MoxVoiceChannelTest, ALossBetweenTwoWindowsCountsInTheSecond) {
  uint32_t now = 1000;
  CMoxVoiceChannel channel(nullptr, [&now] { return now; });
  auto receive = [&](uint16_t seq, uint32_t at) {
    now = at;
    const std::vector<uint8_t> p = Rtp(seq);
    channel.ReceivePacket(p.data(), static_cast<unsigned>(p.size()));
  };
  receive(65533, 1000);
  receive(65534, 1020);
  receive(65535, 1040);
  receive(1, 1500);  // 0 was lost; this packet closes the first window.
  EXPECT_EQ(0u, Stats(channel).packets_discarded);
  receive(2, 1520);
  receive(5, 2000);  // 3 and 4 lost; this closes the second window.
  EXPECT_EQ(1u, Stats(channel).packets_discarded) << "the number between the windows";
  receive(6, 2500);
  EXPECT_EQ(3u, Stats(channel).packets_discarded);
  receive(20000, 3000);  // A jump far ahead starts a window of its own.
  EXPECT_EQ(3u, Stats(channel).packets_discarded);
  receive(20001, 3500);
  EXPECT_EQ(3u, Stats(channel).packets_discarded);
}

// The packet line is written by the first packet once 10 s have passed,
// not by a timer, and counts the packets of the period before it.
TEST(MoxVoiceChannelTest, TheFirstPacketAfterTenSecondsWritesThePacketLine) {
  uint32_t now = 70000;
  CMoxVoiceChannel channel(nullptr, [&now] { return now; });
  mox::logger::testing::LogCapture log;
  auto lines = [&log] {
    std::vector<std::string> found;
    for (const std::string& text : log.texts()) {
      if (text.rfind("Audio Pkts recvd in last 10 seconds: ", 0) == 0) found.push_back(text);
    }
    return found;
  };
  for (uint16_t seq = 0; seq < 25; ++seq) {
    const std::vector<uint8_t> p = Rtp(seq);
    channel.ReceivePacket(p.data(), static_cast<unsigned>(p.size()));
    now += 20000 / 50;  // 25 packets over the first 10 s.
    if (seq == 23) now = 70000 + 9999;
  }
  EXPECT_TRUE(lines().empty()) << "9,999 ms: no line yet";
  now = 70000 + 15000;
  const std::vector<uint8_t> p = Rtp(25);
  channel.ReceivePacket(p.data(), static_cast<unsigned>(p.size()));
  ASSERT_EQ(1u, lines().size());
  EXPECT_EQ("Audio Pkts recvd in last 10 seconds: 25", lines()[0]);
}

TEST(MoxVoiceChannelTest, SendsOnlyWithATransportWhileSending) {
  CMoxVoiceChannel channel(nullptr);
  RecordingTransport transport;
  const std::vector<uint8_t> p = Rtp(7);
  EXPECT_EQ(0, channel.SendPacket(0, p.data(), static_cast<int>(p.size())));
  channel.SetSendTransport(&transport);
  channel.SendPacket(0, p.data(), static_cast<int>(p.size()));
  EXPECT_TRUE(transport.Packets().empty()) << "sending is off";
  channel.SetSend(true);
  EXPECT_EQ(0, channel.SendPacket(0, p.data(), static_cast<int>(p.size())));
  ASSERT_EQ(1u, transport.Packets().size());
  EXPECT_EQ(p, transport.Packets()[0]);
  const mox::MULTIMEDIA_NETWORK_STATS s = Stats(channel);
  EXPECT_EQ(p.size(), s.bytes_sent);
  EXPECT_EQ(1u, s.frames_sent);
}

TEST(MoxVoiceChannelTest, OneSendingSsrcInTheChannelsRangeUntilRenewed) {
  CMoxVoiceChannel channel(nullptr);
  const unsigned long ssrc = channel.GetSendingRTPSSRC(false);
  EXPECT_GE(ssrc, kMinRtpSsrc);
  EXPECT_EQ(ssrc, channel.GetSendingRTPSSRC(false));
  EXPECT_NE(ssrc, channel.GetSendingRTPSSRC(true));
  EXPECT_EQ(0.0f, channel.GetIncomingAudioEnergyLevel());
  EXPECT_EQ(0, channel.GetChannelId());
  EXPECT_FALSE(channel.IsLoopback());
}

}  // namespace
