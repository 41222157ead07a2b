/*
 * Drives CMoxVideoChannel through its public calls and compares its statistics, source state, log
 * lines and device calls with fixed expectations. Rtp builds the packets, and the tests hand them
 * to ReceivePacket directly or carry them through UdpLink, a loopback socket pair that serves as
 * the sender's transport and feeds the receiver. Tests that need a device build a CMoxVideoEngine
 * over fakevideo, whose Scope records the device calls in order; the others pass a null engine.
 * Several tables are sequences on one channel, where a step starts from the state the step before
 * it left, so their rows can't be reordered.
 */
#include "mediacore/moxvideochannel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "logger/testing/logcapture.h"
#include "mediacore/moxvideoengine.h"
#include "mediacore/rtpssrc.h"
#include "mediacore/tests/fakevideodevice.h"

namespace {

// One RTP packet: version 2, payload type 96, |payload| bytes after the
// header, with |csrcs| CSRCs and, when |extensionWords| >= 0, an extension
// of that many 32-bit words.
std::vector<uint8_t> Rtp(uint16_t seq, uint32_t ssrc, size_t payload = 20, int csrcs = 0,
                         int extensionWords = -1) {
  // The fixed header is 12 zeroed bytes. Bytes 4 to 7, the timestamp, are never written and stay
  // zero.
  std::vector<uint8_t> p(12);
  // The CSRC count shares this byte with the version and the extension flag, so csrcs must stay
  // within 0 to 15. Two CSRCs with an extension give 0x80 | 2 | 0x10 = 0x92.
  p[0] = static_cast<uint8_t>(0x80 | csrcs | (extensionWords >= 0 ? 0x10 : 0));
  p[1] = 96;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  // The SSRC goes out in network byte order, highest byte first: i = 0 shifts by 24, i = 3 by 0.
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  p.resize(p.size() + 4u * csrcs, 0xCC);
  if (extensionWords >= 0) {
    // 0xBEDE is the profile value of RTP's one-byte header extensions. The length after it counts
    // 32-bit words without these four bytes, so extensionWords = 0 still adds four bytes to the
    // packet.
    p.push_back(0xBE);
    p.push_back(0xDE);
    p.push_back(static_cast<uint8_t>(extensionWords >> 8));
    p.push_back(static_cast<uint8_t>(extensionWords));
    p.resize(p.size() + 4u * extensionWords, 0xEE);
  }
  p.resize(p.size() + payload, 0x5A);
  return p;
}

// A UDP socket pair on the loopback: the test's SendTransport writes to
// one, the receiver reads the other and hands each datagram to a channel.
class UdpLink : public mox::SendTransport {
 public:
  // The port is left at zero, so bind takes a free one and parallel test runs don't collide.
  // getsockname then reads the chosen port into to_, the destination SendPacket uses, which is why
  // it must follow bind.
  UdpLink() {
    rx_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    tx_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(rx_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof to_;
    EXPECT_EQ(0, getsockname(rx_, reinterpret_cast<sockaddr*>(&to_), &len));
  }
  ~UdpLink() override {
    close(rx_);
    close(tx_);
  }
  int SendPacket(const void* data, int length) override {
    // Counted before the fail check, so a refused packet still shows that the channel called the
    // transport.
    ++sends;
    if (fail) return -1;
    return static_cast<int>(sendto(tx_, data, static_cast<size_t>(length), 0,
                                   reinterpret_cast<const sockaddr*>(&to_), sizeof to_));
  }
  int SendRtcp(const void*, int) override { return -1; }
  // Reads |count| datagrams into |channel|, each waited for up to 5 s.
  int Deliver(CMoxVideoChannel* channel, int count) {
    // On a timeout or a receive error the loop ends early and the result is below count. Callers
    // compare it with the number they sent before they look at the channel.
    int delivered = 0;
    // A longer datagram would be cut to this size by recv. The largest one these tests send is
    // 1200 bytes.
    uint8_t buffer[2048];
    for (; delivered < count; ++delivered) {
      pollfd p = {rx_, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) break;
      const ssize_t n = recv(rx_, buffer, sizeof buffer, 0);
      if (n < 0) break;
      // An exact copy: a read past the datagram's end is an ASan report.
      std::vector<uint8_t> exact(buffer, buffer + n);
      channel->ReceivePacket(exact.data(), static_cast<unsigned>(exact.size()));
    }
    return delivered;
  }
  // When set, SendPacket answers -1 and writes nothing to the socket.
  bool fail = false;
  int sends = 0;

 private:
  int rx_ = -1, tx_ = -1;
  sockaddr_in to_{};
};

// One step of a far end's stream. Payload and size don't vary within the table, as the source
// state depends on these two values.
struct Sent {
  uint16_t seq;
  uint32_t ssrc;
};

// Sequences of a far end, sent through the sender's SendPacket over UDP
// and received by the receiver's ReceivePacket; the source state after.
TEST(MoxVideoChannelTest, RtpStreamOverUdp) {
  const uint32_t A = 0x11111111, B = 0x22222222;
  struct Case {
    const char* name;
    std::vector<Sent> packets;
    // The source state expected after the last packet. cycles grows by 65536 per wrap of the
    // 16-bit sequence number. received leaves out the packet that opened the probation: 100, 101
    // gives base_seq 101 and received 1. In the jump rows, 11 to 3010 is a step of 2999 and is
    // taken, while 12 to 3012 is a step of 3000 and leaves max_seq at 12.
    uint32_t max_seq, cycles, base_seq, probation, received;
    // The SSRC the receiver reports afterwards. In the last row the switch to B discards the
    // counts of A: 500 opens a new probation, 501 ends it, and received is 1 again.
    uint32_t ssrc;
  } const kCases[] = {
      {"first packet starts the probation", {{100, A}}, 100, 0, 100, 1, 0, A},
      {"the next in sequence validates the source", {{100, A}, {101, A}}, 101, 0, 101, 0, 1, A},
      {"out of order stays on probation", {{100, A}, {105, A}}, 105, 0, 100, 1, 0, A},
      {"a jump below 3000 is accepted", {{10, A}, {11, A}, {3010, A}}, 3010, 0, 11, 0, 2, A},
      {"a jump of 3000 is refused once", {{10, A}, {11, A}, {12, A}, {3012, A}}, 12, 0, 11, 0, 2, A},
      {"then accepted with the next, which restarts the source",
       {{10, A}, {11, A}, {12, A}, {3012, A}, {3013, A}}, 3013, 0, 3013, 0, 1, A},
      {"65535 to 0 adds a cycle",
       {{65534, A}, {65535, A}, {0, A}, {1, A}}, 1, 65536, 65535, 0, 3, A},
      {"0 after 65535 is no sequence on probation", {{65535, A}, {0, A}}, 0, 0, 65535, 1, 0, A},
      {"duplicates and reordered packets are counted",
       {{5, A}, {6, A}, {7, A}, {7, A}, {6, A}}, 7, 0, 6, 0, 4, A},
      {"a new SSRC starts over",
       {{20, A}, {21, A}, {22, A}, {500, B}, {501, B}}, 501, 0, 501, 0, 1, B},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A link and two channels per case, so neither datagrams nor source state carry over from the
    // row before.
    UdpLink link;
    CMoxVideoChannel sender(nullptr);
    CMoxVideoChannel receiver(nullptr);
    sender.SetSendTransport(&link);
    // SendPacket reaches the transport when a transport is set and sending is on. Without either
    // it answers 0 and the size check below would fail.
    sender.SetSend(true);
    uint64_t bytes = 0;
    for (const Sent& s : c.packets) {
      // 1188 payload bytes and the 12 of the header make a datagram of 1200 bytes.
      const std::vector<uint8_t> packet = Rtp(s.seq, s.ssrc, 1200 - 12);
      EXPECT_EQ(static_cast<int>(packet.size()),
                sender.SendPacket(0, packet.data(), static_cast<int>(packet.size())));
      bytes += packet.size();
    }
    // Fatal, because the source state means nothing if a datagram is missing. A case sends at most
    // five packets, so they can wait in the socket buffer until this point.
    ASSERT_EQ(static_cast<int>(c.packets.size()),
              link.Deliver(&receiver, static_cast<int>(c.packets.size())));
    const mox::rtp_media_source s = receiver.GetRTPStats();
    EXPECT_EQ(c.max_seq, s.max_seq);
    EXPECT_EQ(c.cycles, s.cycles);
    EXPECT_EQ(c.base_seq, s.base_seq);
    EXPECT_EQ(c.probation, s.probation);
    EXPECT_EQ(c.received, s.received);
    // Receiving packets alone leaves both prior counters at zero, also when the source restarts.
    EXPECT_EQ(0u, s.expected_prior);
    EXPECT_EQ(0u, s.received_prior);
    EXPECT_EQ(c.ssrc, receiver.GetRecvingRTPSSRC());
    mox::MULTIMEDIA_NETWORK_STATS rx, tx;
    receiver.GetNetworkStats(&rx);
    sender.GetNetworkStats(&tx);
    // Bytes are counted whatever the sequence check decides. The refused 3012 adds its 1200 bytes
    // and isn't a discarded packet, so packets_discarded stays 0.
    EXPECT_EQ(bytes, rx.bytes_received);
    EXPECT_EQ(bytes, tx.bytes_sent);
    EXPECT_EQ(0u, rx.packets_discarded);
  }
}

// Packets that do not hold what the channel and the jitter buffer read
// are counted as discarded and change nothing else.
TEST(MoxVideoChannelTest, ShortPacketsAreDiscarded) {
  const uint32_t S = 0x33333333;
  // Shortens a well-formed packet while its header still announces the CSRCs or extension words
  // that were cut off, which a check of the fixed header alone would not notice.
  auto cut = [](std::vector<uint8_t> p, size_t n) {
    p.resize(n);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    // The bound without CSRCs or extension lies between 18 and 19 bytes in total, so 7 bytes must
    // follow the header. The rows with a 4-byte payload pass because the whole packet counts: two
    // CSRCs give 12 + 8 + 4 = 24. An announced part must also fit: three extension words need 12 +
    // 4 + 12 = 28 bytes, and the row holds 24.
    bool accepted;
  } const kCases[] = {
      {"empty", {}, false},
      {"11 bytes", cut(Rtp(1, S), 11), false},
      {"a bare header", Rtp(1, S, 0), false},
      {"18 bytes", Rtp(1, S, 6), false},
      {"19 bytes", Rtp(1, S, 7), true},
      {"two CSRCs cut", cut(Rtp(1, S, 0, 2), 19), false},
      {"two CSRCs and a payload", Rtp(1, S, 4, 2), true},
      {"extension header cut", cut(Rtp(1, S, 0, 0, 0), 14), false},
      {"extension longer than the packet", cut(Rtp(1, S, 0, 0, 3), 24), false},
      {"extension whole", Rtp(1, S, 4, 0, 1), true},
      {"the largest CSRC count cut", cut(Rtp(1, S, 0, 15), 60), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    mox::logger::testing::LogCapture capture;
    // A new channel per row keeps packets_discarded at 0 or 1. It also makes a discard the
    // channel's first, which is one that gets logged.
    CMoxVideoChannel channel(nullptr);
    // Exactly the packet's bytes on the heap: a read past them is an ASan report.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.packet.size() + 1]);
    std::copy(c.packet.begin(), c.packet.end(), exact.get());
    // The empty row passes a null pointer with length 0, so the length has to be checked before
    // the data is touched.
    channel.ReceivePacket(c.packet.empty() ? nullptr : exact.get(),
                          static_cast<unsigned>(c.packet.size()));
    mox::MULTIMEDIA_NETWORK_STATS stats;
    channel.GetNetworkStats(&stats);
    EXPECT_EQ(c.accepted ? 0u : 1u, stats.packets_discarded);
    EXPECT_EQ(c.accepted ? c.packet.size() : 0u, stats.bytes_received);
    // A refused packet must not set the source: the reported SSRC stays 0, as on a channel that
    // has received nothing.
    EXPECT_EQ(c.accepted ? S : 0u, channel.GetRecvingRTPSSRC());
    EXPECT_EQ(!c.accepted, capture.Has("CMoxVideoChannel::ReceivePacket discarded", 3));
  }
}

// A misbehaving peer that sends nothing but runts over a real socket: every
// one is counted, none is kept, and the log gets the first and every
// 1000th, not one line each.
TEST(MoxVideoChannelTest, AFloodOfRuntsIsCountedNotLogged) {
  UdpLink link;
  CMoxVideoChannel receiver(nullptr);
  mox::logger::testing::LogCapture capture;
  const int kRunts = 3000;
  int delivered = 0;
  // Sent and drained in batches of 100, because UDP drops datagrams silently once the receive
  // buffer is full. With 3000 queued at once, delivered could fall short.
  for (int i = 0; i < kRunts; i += 100) {
    for (int j = 0; j < 100; ++j) {
      // The payload runs from 0 to 6 bytes, so the packets have 12 to 18 bytes and each stays
      // below the 19 that are accepted.
      const std::vector<uint8_t> runt = Rtp(static_cast<uint16_t>(i + j), 5, (i + j) % 7);
      ASSERT_EQ(static_cast<int>(runt.size()),
                link.SendPacket(runt.data(), static_cast<int>(runt.size())));
    }
    delivered += link.Deliver(&receiver, 100);
  }
  ASSERT_EQ(kRunts, delivered);
  mox::MULTIMEDIA_NETWORK_STATS stats;
  receiver.GetNetworkStats(&stats);
  EXPECT_EQ(static_cast<uint32_t>(kRunts), stats.packets_discarded);
  EXPECT_EQ(0u, stats.bytes_received);
  EXPECT_EQ(0u, receiver.GetRecvingRTPSSRC());
  // The four lines are those of the 1st, 1000th, 2000th and 3000th discard. The last one carries
  // the running total that the next check looks for.
  EXPECT_EQ(4, capture.Count("CMoxVideoChannel::ReceivePacket discarded", 3));
  EXPECT_TRUE(capture.Has("(3000 discarded)"));
}

// Received bytes are counted whether playout is on or off, but a packet reaches the device only
// while it is on.
TEST(MoxVideoChannelTest, PlayoutOffOnlyCounts) {
  // Declared before the engine and the channel, so it is destroyed after them and can still record
  // what their destructors call.
  fakevideo::Scope scope;
  CMoxVideoEngine engine(nullptr, &fakevideo::MakeSubsystem);
  engine.Init(nullptr);
  CMoxVideoChannel channel(&engine);
  const std::vector<uint8_t> first = Rtp(1, 7), second = Rtp(2, 7);
  channel.ReceivePacket(first.data(), static_cast<unsigned>(first.size()));
  EXPECT_TRUE(scope.record.packets.empty()) << "playout off: not decoded";
  channel.SetPlayout(true);
  channel.ReceivePacket(second.data(), static_cast<unsigned>(second.size()));
  ASSERT_EQ(1u, scope.record.packets.size());
  // The device gets the whole packet, RTP header included, not just the payload.
  EXPECT_EQ(second, scope.record.packets[0]);
  channel.SetPlayout(true);  // Unchanged: the device is not told again.
  channel.SetPlayout(false);
  channel.ReceivePacket(first.data(), static_cast<unsigned>(first.size()));
  EXPECT_EQ(1u, scope.record.packets.size());
  mox::MULTIMEDIA_NETWORK_STATS stats;
  channel.GetNetworkStats(&stats);
  // Both packets have 32 bytes, so the three deliveries give 96, including the two made with
  // playout off.
  EXPECT_EQ(3 * first.size(), stats.bytes_received);
  EXPECT_EQ("fake", stats.extra["jitter"]);
  // A change of playout attaches the channel again before it starts or stops receiving. The
  // repeated SetPlayout(true) would show up here as an extra pair of calls.
  EXPECT_EQ((std::vector<std::string>{"AttachChannel", "StartReceiving", "AttachChannel",
                                      "StopReceiving"}),
            scope.record.Calls());
}

// The steps run on one channel and build on each other. The rate is set when the requested bitrate
// differs from the stored one: 500000 against a stored 384000 calls the device again, 384000
// doesn't, and 0 does, with the stored 384000 as its argument.
TEST(MoxVideoChannelTest, SendCodecTable) {
  struct Step {
    const char* name;
    int id, bitrate, width, height;
    // What GetSendCodec must answer afterwards. A size of 0x0 in the request keeps the earlier
    // one, so the step without a rate still reports 320x240.
    int storedBitrate, sentWidth, sentHeight;
    bool rateCall;  // SetRateControlInfo(stored, 0) called.
    bool qvgaLog;
  } const kSteps[] = {
      {"500000 is stored as 384000", 96, 500000, 0, 0, 384000, 0, 0, true, false},
      {"the same call sets the rate again", 96, 500000, 0, 0, 384000, 0, 0, true, false},
      {"a stored rate and 320x240 sets the size only", 96, 384000, 320, 240, 384000, 320, 240,
       false, false},
      {"640x480 of the same id is sent as QVGA", 96, 384000, 640, 480, 384000, 320, 240, false,
       true},
      {"no rate is a change of rate that keeps the stored one", 96, 0, 0, 0, 384000, 320, 240,
       true, false},
      {"a new id replaces the codec, sent as QVGA", 97, 500000, 640, 480, 500000, 320, 240, true,
       true},
  };
  fakevideo::Scope scope;
  CMoxVideoEngine engine(nullptr, &fakevideo::MakeSubsystem);
  engine.Init(nullptr);
  CMoxVideoChannel channel(&engine);
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    mox::logger::testing::LogCapture capture;
    // The record grows over the whole test. Remembering its length lets the comparison below take
    // just the calls of this step.
    const size_t before = scope.record.Calls().size();
    mox::Codec codec;
    codec.id = s.id;
    // The name differs with the id, so the check on sent.name shows that a new id replaces the
    // whole codec and not only its number.
    codec.name = s.id == 96 ? "H264" : "H264-other";
    codec.bitrate = s.bitrate;
    codec.clockrate = 90000;
    codec.set_width(s.width);
    codec.set_height(s.height);
    EXPECT_TRUE(channel.SetSendCodec(codec));
    mox::Codec sent;
    channel.GetSendCodec(&sent);
    EXPECT_EQ(s.id, sent.id);
    EXPECT_EQ(codec.name, sent.name);
    EXPECT_EQ(s.storedBitrate, sent.bitrate);
    EXPECT_EQ(s.sentWidth, sent.width());
    EXPECT_EQ(s.sentHeight, sent.height());
    const std::vector<std::string> calls = scope.record.Calls();
    const std::vector<std::string> made(calls.begin() + before, calls.end());
    EXPECT_EQ(s.rateCall ? std::vector<std::string>{"SetRateControlInfo " +
                                                    std::to_string(s.storedBitrate) + " 0"}
                         : std::vector<std::string>{},
              made);
    EXPECT_EQ(s.qvgaLog, capture.Has("Forcing Send XMit codec to QVGA!"));
  }
}

// A refused codec must leave the current one in place. A new channel already holds id 96, H264,
// and still answers that after the VP8 attempt; a codec with the same id is then taken over with
// its clock rate and width.
TEST(MoxVideoChannelTest, ReceiveCodecOfAnotherIdIsRefused) {
  CMoxVideoChannel channel(nullptr);
  mox::Codec foreign;
  foreign.id = 100;
  foreign.name = "VP8";
  EXPECT_FALSE(channel.SetReceiveCodec(foreign));
  mox::Codec now;
  channel.GetReceiveCodec(&now);
  EXPECT_EQ(96, now.id);
  EXPECT_EQ("H264", now.name);
  mox::Codec ours;
  ours.id = 96;
  ours.name = "H264";
  ours.clockrate = 90000;
  ours.set_width(640);
  EXPECT_TRUE(channel.SetReceiveCodec(ours));
  channel.GetReceiveCodec(&now);
  EXPECT_EQ(90000, now.clockrate);
  EXPECT_EQ(640, now.width());
}

// The result tells three outcomes apart: the transport's own answer when it sent, -1 when it
// refused, and 0 when the packet never got to it. Bytes are counted in the first case alone.
TEST(MoxVideoChannelTest, SendPacketAnswersTheTransport) {
  struct Case {
    const char* name;
    bool transport, sending, fails;
    int result;
    uint64_t counted;
  } const kCases[] = {
      {"sent", true, true, false, 100, 100},
      {"the transport refuses", true, true, true, -1, 0},
      {"sending off", true, false, false, 0, 0},
      {"no transport", false, true, false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UdpLink link;
    link.fail = c.fails;
    CMoxVideoChannel channel(nullptr);
    if (c.transport) channel.SetSendTransport(&link);
    channel.SetSend(c.sending);
    const std::vector<uint8_t> packet = Rtp(1, 1, 100 - 12);
    EXPECT_EQ(c.result, channel.SendPacket(0, packet.data(), static_cast<int>(packet.size())));
    mox::MULTIMEDIA_NETWORK_STATS stats;
    channel.GetNetworkStats(&stats);
    EXPECT_EQ(c.counted, stats.bytes_sent);
    // The refused row expects 1 as well, since UdpLink counts a call before it fails. The last two
    // rows expect 0: the channel must stop before the transport.
    EXPECT_EQ(c.transport && c.sending ? 1 : 0, link.sends);
  }
}

TEST(MoxVideoChannelTest, FrameReportsSmoothTheirInterval) {
  // The channel reads this variable through the lambda as its clock. It must have its value before
  // the construction, because the first interval is measured from there: 1000 - 900 = 100.
  uint32_t now = 900;
  CMoxVideoChannel channel(nullptr, [&] { return now; });
  struct Step {
    uint32_t at;
    unsigned long bytes, frames;
    uint64_t framesTotal;
    uint32_t interval;
  } const kSteps[] = {
      {1000, 0, 1, 1, 100},  // The first frame: the time since construction.
      {1300, 0, 1, 2, 200},  // (100 + 300) / 2.
      {1400, 50, 0, 2, 200}, // Bytes only: no new interval.
      {1401, 0, 1, 3, 150},  // (200 + 101) / 2, halved as integers.
  };
  // The same numbers go to the sender and the receiver report, and both directions must smooth
  // alike. In the last step the gap is 1401 - 1300 = 101, so the report of bytes alone at 1400
  // must not move the time of the last frame.
  for (const Step& s : kSteps) {
    now = s.at;
    channel.UpdateSenderReport(s.bytes, s.frames);
    channel.UpdateReceiverReport(s.bytes, s.frames);
    mox::MULTIMEDIA_NETWORK_STATS stats;
    channel.GetNetworkStats(&stats);
    EXPECT_EQ(s.framesTotal, stats.frames_sent);
    EXPECT_EQ(s.framesTotal, stats.frames_received);
    EXPECT_EQ(s.interval, stats.send_interval);
    EXPECT_EQ(s.interval, stats.receive_interval);
  }
  channel.IncrementPacketsLate();
  channel.IncrementFramesDiscarded();
  channel.IncrementPacketsDiscarded(5);
  mox::MULTIMEDIA_NETWORK_STATS stats;
  channel.GetNetworkStats(&stats);
  EXPECT_EQ(1u, stats.packets_late);
  EXPECT_EQ(1u, stats.frames_discarded);
  EXPECT_EQ(5u, stats.packets_discarded);
  // These are the 50 bytes of the third step: UpdateSenderReport adds its bytes to the same
  // counter that sent packets use.
  EXPECT_EQ(50u, stats.bytes_sent);
  channel.GetNetworkStats(nullptr);  // Ignored.
}

TEST(MoxVideoChannelTest, SsrcsAreRandomDistinctAndRenewed) {
  // Keeps the 200 channels alive together, so the distinctness is checked among channels that
  // exist at the same time.
  std::vector<std::unique_ptr<CMoxVideoChannel>> channels;
  std::set<unsigned long> seen;
  for (int i = 0; i < 200; ++i) {
    channels.emplace_back(new CMoxVideoChannel(nullptr));
    // False asks for the current SSRC and must repeat it on later calls; true, used at the end,
    // draws a new one.
    const unsigned long ssrc = channels.back()->GetSendingRTPSSRC(false);
    EXPECT_GE(ssrc, kMinRtpSsrc);
    EXPECT_EQ(ssrc, channels.back()->GetSendingRTPSSRC(false)) << "kept";
    seen.insert(ssrc);
  }
  EXPECT_EQ(200u, seen.size()) << "channels made in the same second never share one";
  const unsigned long old = channels[0]->GetSendingRTPSSRC(false);
  const unsigned long renewed = channels[0]->GetSendingRTPSSRC(true);
  EXPECT_NE(old, renewed);
  // The renewed SSRC must differ from those of the other 199 channels too, not just from the
  // channel's own old one.
  EXPECT_EQ(0u, seen.count(renewed));
}

TEST(MoxVideoChannelTest, NotificationsAndDeviceOperations) {
  struct Video : mox::VideoChannelNotifications {
    int requests = 0;
    bool throws = false;
    void RenderingIFrame(int) override {}
    void CapturedIFrame() override {}
    void CaptureFPS(int) override {}
    void RenderFPS(int, int) override {}
    void CodecChanged(int) override {}
    void GenerateFastUpdateRequest() override {
      ++requests;
      if (throws) throw std::runtime_error("no key frame");
    }
  } video;
  struct Errors : mox::MediaChannelErrorNotifications {
    mox::MediaChannel* channel = nullptr;
    int errors = 0;
    void SendError(mox::MediaChannel* c, mox::MediaChannelErrors, mox::MediaChannelErrorSeverity)
        override {
      channel = c;
      ++errors;
    }
  } errors;
  fakevideo::Scope scope;
  CMoxVideoEngine engine(nullptr, &fakevideo::MakeSubsystem);
  engine.Init(nullptr);
  {
    // The inner block destroys the channel before the call list is compared, which is where the
    // final DetachChannel comes from.
    CMoxVideoChannel channel(&engine);
    channel.SendError(nullptr, mox::kMediaChannelEncodeFailed, mox::kMediaChannelErrorSevere);
    EXPECT_EQ(0, errors.errors) << "no subscriber: dropped";
    channel.RegisterForChannelErrorNotifications(&errors);
    channel.SendError(nullptr, mox::kMediaChannelEncodeFailed, mox::kMediaChannelErrorSevere);
    // The caller passed null as the channel, yet the subscriber gets the address of the channel
    // that reported the error.
    EXPECT_EQ(&channel, errors.channel);

    channel.GenerateFastUpdateRequest();  // No subscriber.
    channel.RegisterForVideoChannelNotifications(&video);
    EXPECT_EQ(&video, channel.VideoEventsNotifier());
    // An exception from the subscriber must not leave GenerateFastUpdateRequest. It ends there as
    // a log line of level 4 carrying the exception's text.
    video.throws = true;
    mox::logger::testing::LogCapture capture;
    channel.GenerateFastUpdateRequest();
    EXPECT_EQ(1, video.requests);
    EXPECT_TRUE(capture.Has("threw exception: no key frame", 4));

    unsigned mtu = 7;
    channel.GetMTU(&mtu);
    EXPECT_EQ(1200u, mtu);
    channel.SetMTU(1000);
    channel.GenerateIFrame();
    channel.SetAllowVideoErrors(true);
    channel.SetSend(true);
    EXPECT_EQ(0.0f, channel.GetCameraZoom());
    // Camera and debug queries have fixed answers even with a device present, and DebugGet leaves
    // its output at 5.
    EXPECT_EQ(-2, channel.GetCaptureQuant());
    int out = 5;
    EXPECT_EQ(-2, channel.DebugGet("x", out));
    EXPECT_EQ(5, out);
  }
  EXPECT_EQ((std::vector<std::string>{"SetMTU 1000", "ForceKeyFrame", "SetAllowVideoErrors 1",
                                      "AttachChannel", "StartSending", "DetachChannel"}),
            scope.record.Calls());
  CMoxVideoChannel alone(nullptr);
  unsigned untouched = 7;
  alone.GetMTU(&untouched);
  EXPECT_EQ(7u, untouched) << "no device: the output is left alone";
}

// The channel's threads as the program runs them: packets received on a
// network thread, sent on the outgoing video thread, while a policy thread
// switches sending and reads the statistics. Every packet is counted once.
TEST(MoxVideoChannelTest, ThreadsOfACallShareTheChannel) {
  // Counts in an atomic and accepts any packet by returning its length, so no socket limits or
  // slows the threads.
  struct Counting : mox::SendTransport {
    std::atomic<int> sent{0};
    int SendPacket(const void*, int length) override {
      ++sent;
      return length;
    }
    int SendRtcp(const void*, int) override { return -1; }
  } transport;
  CMoxVideoChannel channel(nullptr);
  // The transport and the sending state are set before the threads start; otherwise the first
  // packets could be answered with 0 and the count of 40 would be missed.
  channel.SetSendTransport(&transport);
  channel.SetSend(true);
  const int kPackets = 200;
  std::atomic<bool> done{false};
  std::thread network([&] {
    for (int i = 0; i < kPackets; ++i) {
      const std::vector<uint8_t> p = Rtp(static_cast<uint16_t>(i), 9);
      channel.ReceivePacket(p.data(), static_cast<unsigned>(p.size()));
    }
  });
  std::thread outgoing([&] {
    const std::vector<uint8_t> p = Rtp(1, 1);
    for (int i = 0; i < 40; ++i) {
      channel.SendPacket(0, p.data(), static_cast<int>(p.size()));
      channel.UpdateSenderReport(0, 1);
    }
    done = true;
  });
  // The test's own thread reads while the other two write. The totals checked at the end must
  // survive these period resets.
  while (!done) {
    mox::MULTIMEDIA_NETWORK_STATS stats;
    channel.GetNetworkStats(&stats);
    (void)channel.GetRTPStats();
    channel.ResetPeriodNetworkStats();
  }
  // The loop ends with the outgoing thread, while the network thread may still be receiving. Both
  // joins must come before the final statistics are read.
  network.join();
  outgoing.join();
  mox::MULTIMEDIA_NETWORK_STATS stats;
  channel.GetNetworkStats(&stats);
  EXPECT_EQ(static_cast<uint64_t>(kPackets) * Rtp(0, 9).size(), stats.bytes_received);
  EXPECT_EQ(static_cast<uint64_t>(transport.sent.load()) * Rtp(1, 1).size(), stats.bytes_sent);
  EXPECT_EQ(40, transport.sent.load());
  EXPECT_EQ(40u, stats.frames_sent);
  // Sequence 0 opens the probation and isn't counted, so 200 packets give 199. The byte total does
  // include it: 200 * 32 = 6400.
  EXPECT_EQ(static_cast<uint32_t>(kPackets - 1), channel.GetRTPStats().received);
}

}  // namespace
