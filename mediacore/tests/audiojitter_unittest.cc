/*
 * Drives the jitter ring through the path audio takes: AddPacket stores RTP packets,
 * GetJBAudioForTheSampleFifo decodes or conceals one frame per tick into the sample FIFO, and
 * ReadPlaybackFrame takes frames out once the FIFO is primed. The clock is passed in as a
 * function, so the tests set packet delays exactly instead of sleeping. Initialize comes before
 * other use of a ring. Most checks compare the sequence numbers that reached the decoder with the
 * ring's counters; the last test shares one ring between three threads.
 */
#include "mediacore/audiojitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"

namespace {

constexpr int kFrame = CAudioJitter::kFrameSamples;

// An RTP packet of payload type 99 whose two first payload bytes carry its
// sequence number; |csrcs| and |extensionWords| lengthen the header.
std::vector<uint8_t> Packet(uint16_t seq, int payload = 40, int csrcs = 0, int extensionWords = -1) {
  // The fixed 12-byte RTP header: version 2 with the CSRC count in the low four bits, the payload
  // type, then the sequence number high byte first. Number 1000 is sent as 3 and 232.
  std::vector<uint8_t> p = {static_cast<uint8_t>(0x80 | csrcs), 99, static_cast<uint8_t>(seq >> 8),
                            static_cast<uint8_t>(seq), 0, 0, 0, 0, 0, 0, 0x12, 0x34};
  p.resize(p.size() + 4 * csrcs, 0);
  // -1 leaves the extension out, while 0 adds an extension header with no words after it. The
  // length field counts 32-bit words, hence the factor of 4, and only its low byte is set, so up
  // to 255 words can be given.
  if (extensionWords >= 0) {
    p[0] |= 0x10;
    p.insert(p.end(), {0xBE, 0xDE, 0, static_cast<uint8_t>(extensionWords)});
    p.resize(p.size() + 4 * extensionWords, 0);
  }
  const size_t start = p.size();
  p.resize(start + payload, 0x55);
  // A payload under two bytes can't carry the number, and SeqDecoder then reports -1.
  if (payload >= 2) {
    p[start] = static_cast<uint8_t>(seq >> 8);
    p[start + 1] = static_cast<uint8_t>(seq);
  }
  return p;
}

// Decodes a packet into a frame of its sequence number and records the
// numbers it decoded, in order.
class SeqDecoder : public CAudioJitter::Decoder {
 public:
  void Decode(const uint8_t* payload, int length, int16_t* frame) override {
    const int seq = length >= 2 ? (payload[0] << 8) | payload[1] : -1;
    decoded.push_back(seq);
    // The mask keeps samples from going negative: 65500 becomes 32732. The list above holds the
    // full number, so order checks across the wrap should use that.
    for (int i = 0; i < kFrame; ++i) frame[i] = static_cast<int16_t>(seq & 0x7FFF);
  }
  std::vector<int> decoded;
};

// A ring on a clock the test moves.
struct Rig {
  uint32_t now = 100000;
  // The clock captures this, so a Rig has to stay where it was built; the ring of a copy would go
  // on reading the first one's time. The time is declared ahead of the ring so that it is set
  // before the ring could ask for it.
  CAudioJitter ring{[this] { return now; }};
  SeqDecoder decoder;
  Rig() { ring.Initialize(); }
  bool Add(uint16_t seq) {
    std::vector<uint8_t> p = Packet(seq);
    // The pointer is to the start of the packet, but the length leaves out the 12-byte fixed
    // header. The default packet of 52 bytes is passed as 40; CSRCs, extension and padding still
    // count.
    return ring.AddPacket(p.data(), static_cast<int>(p.size()) - 12, now);
  }
  // Runs a script: "p<seq>" a packet arrives now, "t" one tick and 20 ms
  // pass, "+<ms>" time passes, "f" a flush.
  void Run(const std::string& script) {
    std::istringstream in(script);
    std::string step;
    while (in >> step) {
      if (step[0] == 'p') {
        Add(static_cast<uint16_t>(std::stoul(step.substr(1))));
      } else if (step == "t") {
        ring.GetJBAudioForTheSampleFifo(decoder);
        // Time moves after the tick, so in "+5 t t" the ticks run 5 ms and 25 ms after the packet
        // came.
        now += 20;
      } else if (step[0] == '+') {
        now += std::stoul(step.substr(1));
      } else if (step == "f") {
        ring.Flush();
      }
    }
  }
};

std::string Stream(int first, int count) {
  // Each packet waits 40 ms before its tick: no delay adaptation.
  std::string s;
  // One packet takes 60 ms of test time and gives one frame. The mask wraps the number: 72 packets
  // from 65500 run to 65535 and on from 0 to 35.
  for (int i = 0; i < count; ++i) s += "p" + std::to_string((first + i) & 0xFFFF) + " +40 t ";
  return s;
}

struct OrderCase {
  const char* name;
  std::string script;
  std::vector<int> decoded;
  uint32_t late;
  uint32_t concealed;
};

TEST(AudioJitterTest, PlaysInSequenceOrderAcrossTheCases) {
  std::vector<int> wrap;
  for (int i = 0; i < 72; ++i) wrap.push_back((65500 + i) & 0xFFFF);
  // The 33rd late packet is 1000 + 32 = 1032; the 32 before it are counted late and not decoded.
  std::vector<int> late33 = {1100, 1032};
  // The concealed counts follow from the number a tick asks for. After a flush the ring starts at
  // 0, so with packet 3 stored, four ticks conceal 0, 1 and 2 and then play 3. With 65500 stored
  // it jumps there at once and conceals nothing.
  const OrderCase cases[] = {
      {"arrivals 5, 7, 6 within one tick period", "p1005 p1007 p1006 +40 t t t", {1005, 1006, 1007}, 0, 0},
      {"a jump of 40 skips the numbers between unconcealed", "p1000 +40 t p1041 +40 t", {1000, 1041}, 0, 0},
      {"33 late packets: 32 dropped, the 33rd resynchronises",
       "p1100 +40 t " + [] {
         std::string s;
         for (int i = 0; i < 33; ++i) s += "p" + std::to_string(1000 + i) + " ";
         return s;
       }() + "+40 t",
       late33, 32, 0},
      {"started at 65500 the wrap passes with no late packet", Stream(65500, 72), wrap, 0, 0},
      {"a lost packet is concealed once", "p1000 p1002 +40 t t t", {1000, 1002}, 0, 1},
      {"after a flush a low number is stored and the ring plays from 0",
       "p1000 +40 t f p3 +40 t t t t", {1000, 3}, 0, 3},
      {"after a flush a high number resynchronises", "p1000 +40 t f p65500 +40 t", {1000, 65500}, 0,
       0},
  };
  for (const OrderCase& c : cases) {
    Rig rig;
    rig.Run(c.script);
    EXPECT_EQ(rig.decoder.decoded, c.decoded) << c.name;
    EXPECT_EQ(rig.ring.GetCounts().late, c.late) << c.name;
    EXPECT_EQ(rig.ring.GetCounts().concealed, c.concealed) << c.name;
  }
}

TEST(AudioJitterTest, APacketPlayedWithin20MsMakesTheNextTickConceal) {
  Rig rig;
  // 1000 plays 5 ms after it came: the next tick asks for 1000 again and
  // conceals; 1001 then plays with 45 ms of delay.
  rig.Run("p1000 p1001 +5 t t t");
  // 1000 is asked for twice but decoded once. The extra frame counts both as concealed and as
  // inserted.
  EXPECT_EQ(rig.decoder.decoded, (std::vector<int>{1000, 1001}));
  EXPECT_EQ(rig.ring.GetCounts().concealed, 1u);
  EXPECT_EQ(rig.ring.GetCounts().inserted, 1u);
}

TEST(AudioJitterTest, ALongDelaySkipsOnePacketEvery252) {
  Rig rig;
  // One packet stays queued ahead of the tick; each waits 320 ms. The 252nd
  // packet played with 20 ms or more finds the average above 200 ms and the
  // ring skips the packet after it.
  std::string script = "p2000 ";
  for (int i = 0; i < 260; ++i) script += "p" + std::to_string(2001 + i) + " +300 t ";
  rig.Run(script);
  EXPECT_GE(rig.ring.AverageDelay(), 300);
  EXPECT_EQ(rig.ring.GetCounts().skipped, 1u);
  // Tick n, counted from 0, plays 2000 + n up to the skip. Index 251 is the 252nd packet, and the
  // next tick takes 2253, which arrived just before it. Eight ticks remain after the skip, too few
  // for another one.
  const std::vector<int>& d = rig.decoder.decoded;
  EXPECT_EQ(d[251], 2251);
  EXPECT_EQ(d[252], 2253) << "2252 was skipped";
}

TEST(AudioJitterTest, ConcealmentRampsThePreviousFrameThenPlaysLowNoise) {
  uint32_t now = 5000;
  CAudioJitter ring([&now] { return now; });
  ring.Initialize();
  class RampDecoder : public CAudioJitter::Decoder {
    void Decode(const uint8_t*, int, int16_t* frame) override {
      // A ramp gives each sample its own value, so the checks can tell which source sample an
      // output came from.
      for (int i = 0; i < kFrame; ++i) frame[i] = static_cast<int16_t>(1000 + i);
    }
  } decoder;
  std::vector<uint8_t> p = Packet(40);
  ring.AddPacket(p.data(), static_cast<int>(p.size()) - 12, now);
  // The packet has waited 40 ms, above the 20 ms below which its number would be asked for again.
  // The clock then stands still for the four ticks.
  now += 40;
  int16_t out[kFrame];
  EXPECT_TRUE(ring.GetJBAudioForTheSampleFifo(decoder));
  EXPECT_FALSE(ring.GetJBAudioForTheSampleFifo(decoder));
  EXPECT_FALSE(ring.GetJBAudioForTheSampleFifo(decoder));
  // Three frames make 960 samples, short of the 1280 that prime the FIFO; the fourth tick gets
  // there.
  EXPECT_FALSE(ring.IsPrimed());
  EXPECT_FALSE(ring.ReadPlaybackFrame(out));
  EXPECT_FALSE(ring.GetJBAudioForTheSampleFifo(decoder));
  ASSERT_TRUE(ring.IsPrimed());

  std::vector<int16_t> played(kFrame), ramped(kFrame), noise(kFrame);
  ASSERT_TRUE(ring.ReadPlaybackFrame(played.data()));
  ASSERT_TRUE(ring.ReadPlaybackFrame(ramped.data()));
  ASSERT_TRUE(ring.ReadPlaybackFrame(noise.data()));
  EXPECT_EQ(played[0], 1000);
  EXPECT_EQ(played[319], 1319);
  // Head: from the old last sample toward sample 9, step (1009 - 1319) / 10.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ramped[i], 1319 - 31 * i) << i;
  for (int i = 10; i < 309; ++i) EXPECT_EQ(ramped[i], 1000 + i) << i;
  // Tail: from sample 309 toward 10, step (10 - 1309) / 10 truncated.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ramped[309 + i], 1309 - 129 * i) << i;
  // The tail covers samples 309 to 318, so the last one keeps its value.
  EXPECT_EQ(ramped[319], 1319);
  int distinct = 0;
  for (int i = 0; i < kFrame; ++i) {
    EXPECT_LE(std::abs(noise[i]), 10) << i;
    // Counts changes between neighbours, not different values: noise within 10 of zero has at most
    // 21 values.
    if (i > 0 && noise[i] != noise[i - 1]) ++distinct;
  }
  EXPECT_GT(distinct, 100) << "comfort noise, not a constant";
}

TEST(AudioJitterTest, PrimesAt1280SamplesAndAgainAfterAFlush) {
  Rig rig;
  int16_t out[kFrame];
  for (int round = 0; round < 2; ++round) {
    rig.Run(Stream(3000 + 100 * round, 3));
    EXPECT_EQ(rig.ring.FifoContents(), 960u) << round;
    EXPECT_FALSE(rig.ring.ReadPlaybackFrame(out)) << "960 samples, round " << round;
    rig.Run(Stream(3003 + 100 * round, 1));
    EXPECT_TRUE(rig.ring.IsPrimed());
    EXPECT_TRUE(rig.ring.ReadPlaybackFrame(out)) << round;
    // In the second round this also shows that 3100 played on the first tick, with no concealed
    // frames from 0 ahead of it.
    EXPECT_EQ(out[0], 3000 + 100 * round);
    rig.ring.Flush();
    // Three frames were still queued before the flush, so the refusal comes from the flush and not
    // from a drained FIFO.
    EXPECT_FALSE(rig.ring.ReadPlaybackFrame(out)) << "after the flush, round " << round;
    EXPECT_EQ(rig.ring.FifoContents(), 0u);
    EXPECT_EQ(rig.ring.LastArrival(), 0u);
  }
}

TEST(AudioJitterTest, RefusesPayloadsAboveASlotAndHeadersLongerThanThePacket) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    bool stored;
  };
  std::vector<uint8_t> padded = Packet(1000, 330);
  padded[0] |= 0x20;
  padded.back() = 10;  // 320 bytes of payload, 10 of padding.
  std::vector<uint8_t> badPadding = Packet(1000, 20);
  // The padding flag makes the last byte a padding count, here 200 in a payload of 20 bytes.
  badPadding[0] |= 0x20;
  badPadding.back() = 200;
  const Case cases[] = {
      {"320 bytes fit a slot", Packet(1000, 320), true},
      {"321 bytes do not", Packet(1000, 321), false},
      {"two CSRCs are header, not payload", Packet(1000, 320, 2), true},
      {"an extension is header too", Packet(1000, 320, 0, 3), true},
      {"a CSRC count beyond the packet", [] {
         std::vector<uint8_t> p = Packet(1000, 8);
         // Claims 15 CSRCs, 60 bytes, in a packet of 20.
         p[0] |= 0x0F;
         return p;
       }(), false},
      {"an extension length beyond the packet", [] {
         std::vector<uint8_t> p = Packet(1000, 8, 0, 0);
         // Byte 15 is the low byte of the extension length: 255 words, 1020 bytes, in a packet of
         // 24.
         p[15] = 0xFF;
         return p;
       }(), false},
      {"padding is not payload", padded, true},
      {"padding longer than the payload", badPadding, false},
  };
  mox::logger::testing::LogCapture log;
  uint32_t refused = 0;
  for (const Case& c : cases) {
    Rig rig;
    EXPECT_EQ(rig.ring.AddPacket(c.packet.data(), static_cast<int>(c.packet.size()) - 12, rig.now),
              c.stored)
        << c.name;
    EXPECT_EQ(rig.ring.GetCounts().oversize, c.stored ? 0u : 1u) << c.name;
    refused += rig.ring.GetCounts().oversize;
    if (c.stored) {
      rig.Run("+40 t");
      // Decoding as 1000 proves where the payload was found. Had the CSRC bytes been taken for
      // payload, the number would read 0.
      EXPECT_EQ(rig.decoder.decoded, std::vector<int>{1000}) << c.name;
    }
  }
  EXPECT_EQ(refused, 4u);
  // A length below the header's or beyond a datagram's is refused as well.
  Rig rig;
  std::vector<uint8_t> p = Packet(1000);
  // The buffer holds 52 bytes, so a length of 70000 has to be refused before the data is read that
  // far.
  EXPECT_FALSE(rig.ring.AddPacket(p.data(), -1, rig.now));
  EXPECT_FALSE(rig.ring.AddPacket(p.data(), 70000, rig.now));
  EXPECT_EQ(rig.ring.GetCounts().oversize, 2u);
}

TEST(AudioJitterTest, ADecoderExceptionIsLoggedAndTheTickGoesOn) {
  uint32_t now = 1000;
  CAudioJitter ring([&now] { return now; });
  ring.Initialize();
  class Throwing : public CAudioJitter::Decoder {
    void Decode(const uint8_t*, int, int16_t* frame) override {
      frame[0] = 77;
      throw std::runtime_error("corrupt frame");
    }
  } decoder;
  mox::logger::testing::LogCapture log;
  std::vector<uint8_t> p = Packet(500);
  ring.AddPacket(p.data(), static_cast<int>(p.size()) - 12, now);
  now += 40;
  // A tick that took a packet returns true even when its decoder threw, and a whole frame still
  // enters the FIFO, which keeps playback in step.
  EXPECT_TRUE(ring.GetJBAudioForTheSampleFifo(decoder));
  EXPECT_EQ(ring.FifoContents(), 320u);
  bool logged = false;
  for (const auto& r : log.records()) {
    if (r.text == "threw exception: corrupt frame" &&
        r.function.find("CAudioJitter::GetJBAudioForTheSampleFifo") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

TEST(AudioJitterTest, ThreeThreadsShareOneRing) {
  std::atomic<uint32_t> now{1};
  CAudioJitter ring([&now] { return now.load(); });
  ring.Initialize();
  std::atomic<bool> stop{false};
  // The writer sets the length of the test: the other two loops run until it has sent 20000
  // packets. Steps of 7 leave gaps to conceal and pass the 16-bit wrap twice.
  std::thread writer([&] {
    for (int seq = 0; seq < 20000; ++seq) {
      std::vector<uint8_t> p = Packet(static_cast<uint16_t>(seq * 7 % 65536));
      ring.AddPacket(p.data(), static_cast<int>(p.size()) - 12, now.load());
    }
    stop = true;
  });
  std::thread player([&] {
    int16_t out[kFrame];
    int reads = 0;
    while (!stop) {
      if (ring.ReadPlaybackFrame(out)) ++reads;
      if (reads % 50 == 49) ring.Flush();
    }
  });
  // Used by this thread alone, so its list needs no lock.
  SeqDecoder decoder;
  int ticks = 0;
  while (!stop) {
    ring.GetJBAudioForTheSampleFifo(decoder);
    now += 20;
    if (++ticks % 500 == 0) ring.Flush();
    EXPECT_LE(ring.FifoContents(), 7999u);
  }
  // Both threads use the ring and the flags on this stack, so they have to end before the test
  // returns.
  writer.join();
  player.join();
  // The counts depend on how the threads interleave, so no exact number can be expected.
  EXPECT_GT(ring.GetCounts().stored, 0u);
}

}  // namespace
