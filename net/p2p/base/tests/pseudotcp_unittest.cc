#include "net/p2p/base/pseudotcp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/timeutils.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;

const uint32_t kConv = 0x12345678;

// The runtime's clock, moved by the tests.
uint32_t g_now = 0;
uint32_t FakeTick() { return g_now; }

class FakeClock {
 public:
  explicit FakeClock(uint32_t start) {
    g_now = start;
    old_ = netbase::SetTickSource(&FakeTick);
  }
  ~FakeClock() { netbase::SetTickSource(old_); }

 private:
  netbase::TickSource old_;
};

bool HasText(const LogCapture& log, const std::string& text) {
  for (const std::string& t : log.texts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

// A decoded datagram as one end sent it.
struct Wire {
  uint32_t conv, seq, ack;
  uint8_t flags;
  uint16_t wnd;
  uint32_t tsval, tsecr;
  std::string payload;
};

uint32_t Get32(const std::string& s, size_t at) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + at;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

Wire Decode(const std::string& d) {
  Wire w;
  w.conv = Get32(d, 0);
  w.seq = Get32(d, 4);
  w.ack = Get32(d, 8);
  w.flags = static_cast<uint8_t>(d[13]);
  w.wnd = static_cast<uint16_t>((uint8_t(d[14]) << 8) | uint8_t(d[15]));
  w.tsval = Get32(d, 16);
  w.tsecr = Get32(d, 20);
  w.payload = d.substr(24);
  return w;
}

void Put32(std::string* s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s->push_back(static_cast<char>(v >> shift));
}

// A segment as a (possibly hostile) peer writes it.
std::string Segment(uint32_t seq, uint32_t ack, uint8_t flags, uint16_t wnd,
                    const std::string& payload, uint32_t tsecr = 0, uint32_t conv = kConv) {
  std::string s;
  Put32(&s, conv);
  Put32(&s, seq);
  Put32(&s, ack);
  s.push_back(0);
  s.push_back(static_cast<char>(flags));
  s.push_back(static_cast<char>(wnd >> 8));
  s.push_back(static_cast<char>(wnd));
  Put32(&s, g_now);
  Put32(&s, tsecr);
  return s + payload;
}

// One end of a connection: its notifications counted, its datagrams kept.
class End : public IPseudoTcpNotify {
 public:
  End() : tcp(this, kConv) {}

  void OnTcpOpen(PseudoTcp*) override { ++opened; }
  void OnTcpReadable(PseudoTcp*) override { ++readable; }
  void OnTcpWriteable(PseudoTcp*) override { ++writeable; }
  void OnTcpClosed(PseudoTcp*, uint32_t error) override {
    ++closed;
    close_error = error;
  }
  WriteResult TcpWritePacket(PseudoTcp*, const char* buffer, size_t length) override {
    std::string d(buffer, length);
    if (refuse) {
      WriteResult r = refuse(d);
      if (r != WR_SUCCESS) return r;
    }
    out.push_back(d);
    return WR_SUCCESS;
  }
  void Deliver(const std::string& d) { tcp.NotifyPacket(d.data(), d.size()); }
  std::vector<Wire> TakeOut() {
    std::vector<Wire> w;
    for (const std::string& d : out) w.push_back(Decode(d));
    out.clear();
    return w;
  }

  PseudoTcp tcp;
  std::deque<std::string> out;
  std::function<WriteResult(const std::string&)> refuse;
  int opened = 0, readable = 0, writeable = 0, closed = 0;
  uint32_t close_error = 0;
};

// |tcp| made established as the passive end of a scripted peer; its
// m_rcv_next is then 1.
void OpenFromPeer(End* end) {
  end->Deliver(Segment(0, 0, PseudoTcp::FLAG_CONTROL, 61440, std::string(1, '\0')));
  end->Deliver(Segment(1, 1, 0, 61440, ""));
  end->out.clear();
  ASSERT_EQ(PseudoTcp::TCP_ESTABLISHED, end->tcp.CurrentState());
}

// |tcp| made established as the active end of a scripted peer.
void ConnectToPeer(End* end) {
  ASSERT_EQ(0, end->tcp.Connect());
  end->Deliver(Segment(0, 1, PseudoTcp::FLAG_CONTROL, 61440, std::string(1, '\0')));
  end->out.clear();
  ASSERT_EQ(PseudoTcp::TCP_ESTABLISHED, end->tcp.CurrentState());
}

// The byte at stream offset |o|: a seeded pattern of prime length, so that
// a shifted, lost or doubled byte shows.
class Pattern {
 public:
  static constexpr size_t kSize = 65521;
  Pattern() : bytes_(2 * kSize) {
    std::mt19937 rng(78);
    for (size_t i = 0; i < kSize; ++i) bytes_[i] = bytes_[i + kSize] = static_cast<char>(rng());
  }
  // |n| bytes from offset |o|, at most kSize.
  const char* At(uint64_t o) const { return bytes_.data() + o % kSize; }
  bool Matches(uint64_t o, const char* data, size_t n) const {
    while (n > 0) {
      size_t chunk = std::min<size_t>(n, kSize);
      if (memcmp(At(o), data, chunk) != 0) return false;
      o += chunk;
      data += chunk;
      n -= chunk;
    }
    return true;
  }

 private:
  std::vector<char> bytes_;
};

// Two ends joined in memory through queues, with seeded loss. Each pump
// step delivers one datagram, or, when the link is idle, moves the clock to
// the next timer that is due.
class Link {
 public:
  Link(double loss, uint32_t seed) : loss_(loss), rng_(seed) {}

  bool Step() {
    for (End* from : {&a, &b}) {
      End* to = from == &a ? &b : &a;
      if (from->out.empty()) continue;
      std::string d = std::move(from->out.front());
      from->out.pop_front();
      if (loss_ > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < loss_) return true;
      to->Deliver(d);
      return true;
    }
    long delay_a = 0, delay_b = 0;
    bool live_a = a.tcp.NextClockDelay(g_now, delay_a);
    bool live_b = b.tcp.NextClockDelay(g_now, delay_b);
    if (!live_a && !live_b) return false;
    long delay = std::min(live_a ? delay_a : 60000, live_b ? delay_b : 60000);
    g_now += static_cast<uint32_t>(std::max(1L, delay));
    if (live_a) a.tcp.NotifyClock(g_now);
    if (live_b) b.tcp.NotifyClock(g_now);
    return true;
  }

  End a, b;

 private:
  double loss_;
  std::mt19937 rng_;
};

// Moves |total| bytes each way between |from| and |to| ends (both ways at
// once when |both|); true when every byte arrived in order.
bool Transfer(Link* link, uint64_t total, bool both, uint64_t max_steps) {
  static const Pattern pattern;
  std::vector<char> buf(Pattern::kSize);
  End* ends[2] = {&link->a, &link->b};
  uint64_t sent[2] = {0, 0}, got[2] = {0, 0};
  for (uint64_t step = 0; step < max_steps; ++step) {
    for (int i = 0; i < 2; ++i) {
      if (i == 1 && !both) break;
      PseudoTcp& tcp = ends[i]->tcp;
      while (sent[i] < total) {
        size_t n = static_cast<size_t>(
            std::min<uint64_t>(total - sent[i], Pattern::kSize - sent[i] % Pattern::kSize));
        int r = tcp.Send(pattern.At(sent[i]), n);
        if (r <= 0) break;
        sent[i] += r;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (i == 1 && !both) break;
      PseudoTcp& tcp = ends[1 - i]->tcp;
      int r;
      while ((r = tcp.Receive(buf.data(), buf.size())) > 0) {
        if (!pattern.Matches(got[i], buf.data(), r)) {
          ADD_FAILURE() << "bytes differ after " << got[i];
          return false;
        }
        got[i] += r;
      }
    }
    if (got[0] == total && (!both || got[1] == total)) return true;
    if (!link->Step()) {
      ADD_FAILURE() << "link ended after " << got[0] << " and " << got[1] << " bytes";
      return false;
    }
  }
  ADD_FAILURE() << "steps ran out after " << got[0] << " and " << got[1] << " bytes";
  return false;
}

bool Handshake(Link* link) {
  link->a.tcp.Connect();
  for (int i = 0; i < 1000; ++i) {
    if (link->a.tcp.CurrentState() == PseudoTcp::TCP_ESTABLISHED &&
        link->b.tcp.CurrentState() == PseudoTcp::TCP_ESTABLISHED)
      return true;
    if (!link->Step()) return false;
  }
  return false;
}

TEST(PseudoTcpTest, HandshakeIsOneControlByteEachWay) {
  FakeClock clock(5000);
  End active, passive;
  ASSERT_EQ(0, active.tcp.Connect());
  EXPECT_EQ(PseudoTcp::TCP_SYN_SENT, active.tcp.CurrentState());
  std::vector<Wire> syn = active.TakeOut();
  ASSERT_EQ(1u, syn.size());
  EXPECT_EQ(PseudoTcp::FLAG_CONTROL, syn[0].flags);
  EXPECT_EQ(0u, syn[0].seq);
  EXPECT_EQ(std::string(1, '\0'), syn[0].payload);

  passive.Deliver(Segment(0, 0, PseudoTcp::FLAG_CONTROL, 61440, std::string(1, '\0')));
  std::vector<Wire> reply = passive.TakeOut();
  ASSERT_EQ(1u, reply.size());
  EXPECT_EQ(PseudoTcp::FLAG_CONTROL, reply[0].flags);
  EXPECT_EQ(0u, reply[0].seq);
  EXPECT_EQ(1u, reply[0].ack);
  EXPECT_EQ(61440, reply[0].wnd);
  EXPECT_EQ(PseudoTcp::TCP_SYN_RECEIVED, passive.tcp.CurrentState());

  active.Deliver(Segment(0, 1, PseudoTcp::FLAG_CONTROL, 61440, std::string(1, '\0')));
  EXPECT_EQ(PseudoTcp::TCP_ESTABLISHED, active.tcp.CurrentState());
  EXPECT_EQ(1, active.opened);
  // With nothing to send, the acknowledgement of the reply is held back.
  EXPECT_TRUE(active.out.empty());
  long delay = 0;
  ASSERT_TRUE(active.tcp.NextClockDelay(g_now, delay));
  EXPECT_EQ(100, delay);
  g_now += 100;
  active.tcp.NotifyClock(g_now);
  std::vector<Wire> ack = active.TakeOut();
  ASSERT_EQ(1u, ack.size());
  EXPECT_EQ(1u, ack[0].seq);
  EXPECT_EQ(1u, ack[0].ack);
  EXPECT_TRUE(ack[0].payload.empty());

  EXPECT_EQ(-1, active.tcp.Connect());
  EXPECT_EQ(22, active.tcp.LastError());
}

TEST(PseudoTcpTest, RefusesCallsBeforeEstablishment) {
  FakeClock clock(5000);
  End end;
  char buf[10];
  EXPECT_EQ(-1, end.tcp.Send("x", 1));
  EXPECT_EQ(10057, end.tcp.LastError());
  EXPECT_EQ(-1, end.tcp.Receive(buf, sizeof(buf)));
  EXPECT_EQ(10057, end.tcp.LastError());
  // A close before establishment ends the object at once.
  end.tcp.Connect();
  end.tcp.Close(false);
  long delay;
  EXPECT_FALSE(end.tcp.NextClockDelay(g_now, delay));
}

TEST(PseudoTcpTest, DropsMalformedAndForeignDatagramsWithTheirLogLine) {
  FakeClock clock(5000);
  struct Case {
    const char* name;
    std::string datagram;
    const char* log;
  };
  const Case kCases[] = {
      {"23 bytes", std::string(23, 'x'), "buffer size is too small! - 23"},
      {"65536 bytes", std::string(65536, 'x'), "p2p::PseudoTcp::NotifyPacket: packet too large"},
      {"control without code", Segment(1, 1, PseudoTcp::FLAG_CONTROL, 61440, ""),
       "p2p::PseudoTcp::process: Missing control code"},
      {"unknown control code", Segment(1, 1, PseudoTcp::FLAG_CONTROL, 61440, "Z"),
       "p2p::PseudoTcp::process: Unknown control code: Z"},
      {"other conversation", Segment(1, 1, 0, 61440, "data", 0, kConv + 1),
       "p2p::PseudoTcp::process: wrong conversation"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    End end;
    OpenFromPeer(&end);
    LogCapture log;
    EXPECT_FALSE(end.tcp.NotifyPacket(c.datagram.data(), c.datagram.size()));
    EXPECT_TRUE(HasText(log, c.log));
    EXPECT_TRUE(end.out.empty());  // Dropped unanswered.
    EXPECT_EQ(PseudoTcp::TCP_ESTABLISHED, end.tcp.CurrentState());
    char buf[8];
    EXPECT_EQ(-1, end.tcp.Receive(buf, sizeof(buf)));
  }
}

TEST(PseudoTcpTest, ResetClosesWith10054) {
  FakeClock clock(5000);
  End end;
  OpenFromPeer(&end);
  end.Deliver(Segment(1, 1, PseudoTcp::FLAG_RESET, 61440, ""));
  EXPECT_EQ(PseudoTcp::TCP_CLOSED, end.tcp.CurrentState());
  EXPECT_EQ(1, end.closed);
  EXPECT_EQ(10054u, end.close_error);
  end.Deliver(Segment(1, 1, 0, 61440, "late"));
  EXPECT_EQ(1, end.closed);
}

TEST(PseudoTcpTest, SendFillsTheBufferAndTellsWhenWritableAgain) {
  FakeClock clock(5000);
  Link link(0, 1);
  ASSERT_TRUE(Handshake(&link));
  std::string data(100000, 'd');
  EXPECT_EQ(92160, link.a.tcp.Send(data.data(), data.size()));
  EXPECT_EQ(-1, link.a.tcp.Send(data.data(), data.size()));
  EXPECT_EQ(10035, link.a.tcp.LastError());
  char buf[4096];
  uint32_t got = 0;
  while (link.a.writeable == 0 && link.Step()) {
    int r;
    while ((r = link.b.tcp.Receive(buf, sizeof(buf))) > 0) got += r;
  }
  EXPECT_EQ(1, link.a.writeable);
  // Told once fewer than 76800 bytes are queued: at least 15360 acknowledged.
  EXPECT_GE(got, 92160u - 76800u);
}

TEST(PseudoTcpTest, EmptyReceiveArmsExactlyOneReadable) {
  FakeClock clock(5000);
  End end;
  OpenFromPeer(&end);
  char buf[16];
  EXPECT_EQ(-1, end.tcp.Receive(buf, sizeof(buf)));
  EXPECT_EQ(10035, end.tcp.LastError());
  end.Deliver(Segment(1, 1, 0, 61440, "abc"));
  end.Deliver(Segment(4, 1, 0, 61440, "def"));
  EXPECT_EQ(1, end.readable);
  EXPECT_EQ(6, end.tcp.Receive(buf, sizeof(buf)));
  EXPECT_EQ("abcdef", std::string(buf, 6));
}

// A read that reopens the window tells the peer at once when the window
// at least doubles: a sender left with a few bytes, or with less than a
// segment while data is in flight, would otherwise wait for the next
// acknowledgement, held back up to 100 ms. A read that leaves the window
// less than doubled keeps the acknowledgement held back.
TEST(PseudoTcpTest, ReadThatReopensASmallWindowTellsThePeerAtOnce) {
  FakeClock clock(5000);
  struct Case {
    const char* name;
    uint32_t left;    // Window left once the peer's bytes arrived.
    bool told;        // A window update goes out at the read.
  };
  const Case kCases[] = {
      {"window closed", 0, true},
      {"a few bytes left", 100, true},
      {"less than a segment left", 1000, true},
      {"half the buffer left", 30720, true},
      {"more than half left", 40000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    End end;
    end.tcp.NotifyMtu(1492);  // Segments of 1376 bytes.
    OpenFromPeer(&end);
    const uint32_t len = 61440 - c.left;
    end.Deliver(Segment(1, 1, 0, 61440, std::string(len, 'w')));
    std::vector<Wire> acks = end.TakeOut();  // The acknowledgement waits.
    EXPECT_TRUE(acks.empty());
    std::vector<char> buf(70000);
    ASSERT_EQ(static_cast<int>(len), end.tcp.Receive(buf.data(), buf.size()));
    acks = end.TakeOut();
    if (!c.told) {
      EXPECT_TRUE(acks.empty());
      continue;
    }
    ASSERT_EQ(1u, acks.size());
    EXPECT_TRUE(acks[0].payload.empty());
    EXPECT_EQ(1 + len, acks[0].ack);
    EXPECT_EQ(61440, acks[0].wnd);
  }
}

TEST(PseudoTcpTest, OutOfOrderSegmentIsAnsweredAtOnceAndDeliveredWithTheHole) {
  FakeClock clock(5000);
  End end;
  OpenFromPeer(&end);
  end.Deliver(Segment(4, 1, 0, 61440, "def"));
  std::vector<Wire> ack = end.TakeOut();
  ASSERT_EQ(1u, ack.size());
  EXPECT_EQ(1u, ack[0].ack);
  end.Deliver(Segment(1, 1, 0, 61440, "abc"));
  ack = end.TakeOut();
  ASSERT_EQ(1u, ack.size());
  EXPECT_EQ(7u, ack[0].ack);
  char buf[16];
  EXPECT_EQ(6, end.tcp.Receive(buf, sizeof(buf)));
  EXPECT_EQ("abcdef", std::string(buf, 6));
}

// A hostile segment near the sequence wrap: seq 0xFFFFFF00 with 512 bytes
// against m_rcv_next 1. By signed difference its first 257 bytes are old
// and only the last 255 are new; plain comparisons would copy it about
// 4 GiB past the receive buffer.
TEST(PseudoTcpTest, SegmentAcrossTheWrapLandsOnlyInsideTheBuffer) {
  FakeClock clock(5000);
  End end;
  OpenFromPeer(&end);
  std::string payload(512, 'o');
  for (size_t i = 257; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  end.Deliver(Segment(0xFFFFFF00u, 1, 0, 61440, payload));
  std::vector<char> buf(1024);
  ASSERT_EQ(255, end.tcp.Receive(buf.data(), buf.size()));
  EXPECT_EQ(payload.substr(257), std::string(buf.data(), 255));
}

TEST(PseudoTcpTest, DataOutsideTheWindowIsCutOrDropped) {
  FakeClock clock(5000);
  struct Case {
    const char* name;
    uint32_t seq;     // From the first expected byte.
    uint32_t len;
    uint32_t stored;  // Bytes readable once the hole before it is filled.
  };
  const Case kCases[] = {
      {"ends at the window", 61440 - 100, 100, 100},
      {"crosses the window", 61440 - 100, 400, 100},
      {"wholly past the window", 61440, 300, 0},
      {"far past the window", 0x7FFFFFF0u, 300, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    End end;
    OpenFromPeer(&end);
    end.Deliver(Segment(1 + c.seq, 1, 0, 61440, std::string(c.len, 'x')));
    std::vector<Wire> ack = end.TakeOut();
    ASSERT_EQ(1u, ack.size());  // Acknowledged at once, still naming byte 1.
    EXPECT_EQ(1u, ack[0].ack);
    if (c.seq < 61440) {
      end.Deliver(Segment(1, 1, 0, 61440, std::string(c.seq, 'h')));
      std::vector<char> buf(70000);
      uint32_t got = 0;
      int r;
      while ((r = end.tcp.Receive(buf.data(), buf.size())) > 0) got += r;
      EXPECT_EQ(c.seq + c.stored, got);
    }
  }
}

// A peer that leaves a standing hole and sends 100,000 one-byte segments
// behind it: the list keeps at most MAX_OUT_OF_ORDER ranges. The 65th range
// (offset 130) is dropped, so filling the 130-byte hole delivers 130 bytes,
// not 131.
TEST(PseudoTcpTest, OutOfOrderListStaysAtItsBound) {
  FakeClock clock(5000);
  End end;
  OpenFromPeer(&end);
  ASSERT_EQ(64u, PseudoTcp::MAX_OUT_OF_ORDER);
  for (uint32_t i = 0; i < 100000; ++i) {
    uint32_t offset = 2 + 2 * (i % 30000);
    end.Deliver(Segment(1 + offset, 1, 0, 61440, "s"));
    end.out.clear();
  }
  end.Deliver(Segment(1, 1, 0, 61440, std::string(130, 'h')));
  std::vector<char> buf(1000);
  EXPECT_EQ(130, end.tcp.Receive(buf.data(), buf.size()));
}

// Overlapping out-of-order segments merge into one range: 200 three-byte
// segments one byte apart would pass the bound as separate entries.
TEST(PseudoTcpTest, OverlappingOutOfOrderSegmentsMerge) {
  FakeClock clock(5000);
  End end;
  OpenFromPeer(&end);
  std::string stream(300, '\0');
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>('A' + i % 50);
  for (uint32_t i = 0; i < 200; ++i)
    end.Deliver(Segment(1 + 10 + i, 1, 0, 61440, stream.substr(10 + i, 3)));
  end.Deliver(Segment(1, 1, 0, 61440, stream.substr(0, 10)));
  std::vector<char> buf(1000);
  ASSERT_EQ(212, end.tcp.Receive(buf.data(), buf.size()));
  EXPECT_EQ(stream.substr(0, 212), std::string(buf.data(), 212));
}

TEST(PseudoTcpTest, FutureEchoedTimestampDropsTheSegment) {
  FakeClock clock(5000);
  End end;
  ConnectToPeer(&end);
  ASSERT_EQ(5, end.tcp.Send("hello", 5));
  ASSERT_EQ(1u, end.TakeOut().size());
  LogCapture log;
  end.Deliver(Segment(1, 6, 0, 61440, "data", g_now + 1000));
  EXPECT_TRUE(HasText(log, "rtt = -1000"));
  char buf[8];
  EXPECT_EQ(-1, end.tcp.Receive(buf, sizeof(buf)));
  // The bytes stay unacknowledged: they are sent again on time-out.
  g_now += 3000;
  end.tcp.NotifyClock(g_now);
  std::vector<Wire> again = end.TakeOut();
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ("hello", again[0].payload);
}

// An acknowledgement exactly 2^31 ahead of m_snd_una, with nothing in
// flight, is both ahead of m_snd_una and not beyond m_snd_next by signed
// difference alone; it is no acknowledgement, and sending goes on.
TEST(PseudoTcpTest, AcknowledgementHalfTheSequenceSpaceAwayIsIgnored) {
  FakeClock clock(5000);
  End end;
  ConnectToPeer(&end);
  end.Deliver(Segment(1, 1 + 0x80000000u, 0, 61440, ""));
  ASSERT_EQ(5, end.tcp.Send("hello", 5));
  std::vector<Wire> sent = end.TakeOut();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(1u, sent[0].seq);
  EXPECT_EQ("hello", sent[0].payload);
  EXPECT_EQ(PseudoTcp::TCP_ESTABLISHED, end.tcp.CurrentState());
}

TEST(PseudoTcpTest, ThreeDuplicateAcksRetransmitOnceAndAFourthInflates) {
  FakeClock clock(5000);
  End end;
  end.tcp.NotifyMtu(1500);
  ConnectToPeer(&end);
  const uint32_t mss = 1500 - 116;
  std::string data(20 * mss, 'z');
  ASSERT_EQ(static_cast<int>(data.size()), end.tcp.Send(data.data(), data.size()));
  std::vector<Wire> first = end.TakeOut();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(1u, first[0].seq);
  EXPECT_EQ(mss, first[0].payload.size());
  for (int i = 0; i < 2; ++i) end.Deliver(Segment(1, 1, 0, 61440, ""));
  std::vector<Wire> limited = end.TakeOut();
  ASSERT_EQ(2u, limited.size());  // Limited transmit: one new segment each.
  for (const Wire& w : limited) EXPECT_NE(1u, w.seq);
  end.Deliver(Segment(1, 1, 0, 61440, ""));
  std::vector<Wire> third = end.TakeOut();
  ASSERT_FALSE(third.empty());
  EXPECT_EQ(1u, third[0].seq);
  EXPECT_EQ(1, std::count_if(third.begin(), third.end(), [](const Wire& w) { return w.seq == 1; }));
  end.Deliver(Segment(1, 1, 0, 61440, ""));
  std::vector<Wire> fourth = end.TakeOut();
  ASSERT_EQ(1u, fourth.size());  // The window grew by one MSS.
  EXPECT_EQ(mss, fourth[0].payload.size());
  EXPECT_NE(1u, fourth[0].seq);
}

// Header-only segments that name the same acknowledgement but move the
// window are window updates (the peer's reader made room), not duplicate
// acknowledgements: however many come, nothing is sent again and the
// window is not cut; three that repeat the window retransmit once.
TEST(PseudoTcpTest, WindowUpdatesAreNotDuplicateAcks) {
  FakeClock clock(5000);
  struct Case {
    const char* name;
    std::vector<uint16_t> windows;  // Of the header-only segments, in order.
    int retransmits;                // Of the first segment.
  };
  const Case kCases[] = {
      {"three updates, each window larger", {20000, 40000, 61440}, 0},
      {"five updates, alternating", {30000, 61440, 30000, 61440, 30000}, 0},
      {"three with the window unchanged", {61440, 61440, 61440}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    End end;
    end.tcp.NotifyMtu(1500);
    ConnectToPeer(&end);
    std::string data(20 * (1500 - 116), 'u');
    ASSERT_EQ(static_cast<int>(data.size()), end.tcp.Send(data.data(), data.size()));
    end.TakeOut();
    int again = 0;
    for (uint16_t wnd : c.windows) {
      end.Deliver(Segment(1, 1, 0, wnd, ""));
      for (const Wire& w : end.TakeOut()) again += w.seq == 1;
    }
    EXPECT_EQ(c.retransmits, again);
  }
}

TEST(PseudoTcpTest, TooLargeWalksThePlateausDown) {
  FakeClock clock(5000);
  End end;
  ConnectToPeer(&end);
  end.refuse = [](const std::string& d) {
    return d.size() > 1000 ? IPseudoTcpNotify::WR_TOO_LARGE : IPseudoTcpNotify::WR_SUCCESS;
  };
  LogCapture log;
  std::string data(5000, 'm');
  ASSERT_EQ(5000, end.tcp.Send(data.data(), data.size()));
  std::vector<Wire> sent = end.TakeOut();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(1006u - 116u, sent[0].payload.size());  // The 1006 plateau's segment.
  EXPECT_TRUE(HasText(log, "p2p::PseudoTcp::transmit: mss reduced to 890"));

  End floor;
  ConnectToPeer(&floor);
  floor.refuse = [](const std::string& d) {
    return d.size() > 24 ? IPseudoTcpNotify::WR_TOO_LARGE : IPseudoTcpNotify::WR_SUCCESS;
  };
  ASSERT_EQ(5000, floor.tcp.Send(data.data(), data.size()));
  EXPECT_TRUE(HasText(log, "p2p::PseudoTcp::transmit: MTU too small"));
  EXPECT_TRUE(HasText(log, "p2p::PseudoTcp::attemptSend: transmit failed"));
  EXPECT_EQ(PseudoTcp::TCP_ESTABLISHED, floor.tcp.CurrentState());
}

// A peer advertising window 0: the probes' interval doubles up to 60 s while
// the peer keeps sending (every 10 s); once it falls silent, the probe due
// 15 s or more after its last segment closes the connection with 10053.
TEST(PseudoTcpTest, ZeroWindowProbesBackOffAndGiveUp) {
  FakeClock clock(5000);
  End end;
  ConnectToPeer(&end);
  ASSERT_EQ(5, end.tcp.Send("hello", 5));
  end.TakeOut();
  end.Deliver(Segment(1, 6, 0, 0, ""));
  std::vector<uint32_t> intervals;
  uint32_t last_probe = g_now, last_peer = g_now;
  bool answer = true;
  for (int i = 0; i < 500 && end.closed == 0; ++i) {
    long delay = 0;
    ASSERT_TRUE(end.tcp.NextClockDelay(g_now, delay));
    g_now += static_cast<uint32_t>(std::max(1L, delay));
    if (answer && g_now - last_peer >= 10000) {
      end.Deliver(Segment(1, 6, 0, 0, ""));
      last_peer = g_now;
    }
    end.tcp.NotifyClock(g_now);
    for (const Wire& w : end.TakeOut()) {
      EXPECT_EQ(5u, w.seq);  // m_snd_next - 1, header only.
      EXPECT_TRUE(w.payload.empty());
      intervals.push_back(g_now - last_probe);
      last_probe = g_now;
      if (intervals.back() == 60000 && std::count(intervals.begin(), intervals.end(), 60000) == 2)
        answer = false;
    }
  }
  ASSERT_GE(intervals.size(), 3u);
  for (size_t i = 1; i < intervals.size(); ++i)
    EXPECT_EQ(std::min<uint32_t>(60000, 2 * intervals[i - 1]), intervals[i]) << i;
  EXPECT_EQ(60000u, intervals.back());
  EXPECT_EQ(1, end.closed);
  EXPECT_EQ(10053u, end.close_error);
  EXPECT_EQ(60000u, g_now - last_probe);
}

TEST(PseudoTcpTest, CloseWaitsForUnacknowledgedDataUnlessForced) {
  FakeClock clock(5000);
  End end;
  ConnectToPeer(&end);
  ASSERT_EQ(5, end.tcp.Send("hello", 5));
  end.tcp.Close(false);
  long delay;
  EXPECT_TRUE(end.tcp.NextClockDelay(g_now, delay));
  end.Deliver(Segment(1, 6, 0, 61440, ""));
  EXPECT_FALSE(end.tcp.NextClockDelay(g_now, delay));

  End forced;
  ConnectToPeer(&forced);
  ASSERT_EQ(5, forced.tcp.Send("hello", 5));
  forced.tcp.Close(true);
  EXPECT_FALSE(forced.tcp.NextClockDelay(g_now, delay));
}

// The timers keep working when the 32-bit clock passes 0: data sent at the
// tick 0 starts a retransmission timer that fires 3 s later.
TEST(PseudoTcpTest, TimersRunAcrossTheClockWrap) {
  FakeClock clock(0xFFFFFFFFu - 1000);
  End end;
  ConnectToPeer(&end);
  g_now += 1001;
  ASSERT_EQ(0u, g_now);
  ASSERT_EQ(5, end.tcp.Send("hello", 5));
  end.TakeOut();
  long delay = 0;
  ASSERT_TRUE(end.tcp.NextClockDelay(g_now, delay));
  EXPECT_EQ(3000, delay);
  g_now += 3000;
  end.tcp.NotifyClock(g_now);
  std::vector<Wire> again = end.TakeOut();
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ("hello", again[0].payload);
}

TEST(PseudoTcpTest, CarriesDataBothWaysOverALossyLink) {
  FakeClock clock(5000);
  struct Case {
    const char* name;
    double loss;
    uint16_t mtu;
  };
  const Case kCases[] = {
      {"lossless, 65535", 0, 65535}, {"5 % loss, 1492", 0.05, 1492}, {"20 % loss, 508", 0.2, 508}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Link link(c.loss, 7);
    link.a.tcp.NotifyMtu(c.mtu);
    link.b.tcp.NotifyMtu(c.mtu);
    ASSERT_TRUE(Handshake(&link));
    EXPECT_TRUE(Transfer(&link, 2 * 1000 * 1000, true, 50 * 1000 * 1000));
    EXPECT_EQ(0, link.a.closed);
    EXPECT_EQ(0, link.b.closed);
  }
}

// Two ends joined in memory by a path that holds every datagram |delay_ms|
// each way and loses none; the clock moves to the next arrival or timer.
class DelayedLink {
 public:
  explicit DelayedLink(uint32_t delay_ms) : delay_(delay_ms) {}

  // A's |total| bytes to B, B's user reading all at every arrival; the
  // simulated milliseconds they took, or 0 when they did not arrive whole.
  uint32_t OneWay(uint64_t total) {
    static const Pattern pattern;
    std::vector<char> buf(Pattern::kSize);
    uint64_t sent = 0, got = 0;
    const uint32_t start = g_now;
    for (uint64_t step = 0; step < 100 * 1000 * 1000 && got < total; ++step) {
      while (sent < total) {
        size_t n = static_cast<size_t>(
            std::min<uint64_t>(total - sent, Pattern::kSize - sent % Pattern::kSize));
        int r = a.tcp.Send(pattern.At(sent), n);
        if (r <= 0) break;
        sent += r;
      }
      int r;
      while ((r = b.tcp.Receive(buf.data(), buf.size())) > 0) {
        if (!pattern.Matches(got, buf.data(), r)) return 0;
        got += r;
      }
      if (got == total) break;
      if (!Step()) return 0;
    }
    return got == total ? g_now - start : 0;
  }
  // Runs the link until nothing is on the path and |ms| have passed.
  void Idle(uint32_t ms) {
    const uint32_t end = g_now + ms;
    while (!path_.empty() || netbase::TimeDiff(end, g_now) > 0) Step();
  }
  bool Open() {
    a.tcp.Connect();
    for (int i = 0; i < 1000; ++i) {
      if (a.tcp.CurrentState() == PseudoTcp::TCP_ESTABLISHED &&
          b.tcp.CurrentState() == PseudoTcp::TCP_ESTABLISHED)
        return true;
      if (!Step()) return false;
    }
    return false;
  }

  End a, b;

 private:
  struct InFlight {
    uint32_t due;
    End* to;
    std::string datagram;
  };
  // Delivers what is due, or moves the clock to the next arrival or timer.
  bool Step() {
    for (End* from : {&a, &b}) {
      for (std::string& d : from->out)
        path_.push_back({g_now + delay_, from == &a ? &b : &a, std::move(d)});
      from->out.clear();
    }
    if (!path_.empty() && netbase::TimeDiff(path_.front().due, g_now) <= 0) {
      InFlight f = std::move(path_.front());
      path_.pop_front();
      f.to->Deliver(f.datagram);
      return true;
    }
    long next = 60000, delay = 0;
    for (End* end : {&a, &b})
      if (end->tcp.NextClockDelay(g_now, delay)) next = std::min(next, delay);
    if (!path_.empty()) next = std::min<long>(next, netbase::TimeDiff(path_.front().due, g_now));
    g_now += static_cast<uint32_t>(std::max(1L, next));
    for (End* end : {&a, &b}) end->tcp.NotifyClock(g_now);
    return true;
  }

  uint32_t delay_;
  std::deque<InFlight> path_;
};

// The first data of a connection, and the first after a pause, goes out as
// two segments: the second is acknowledged at once, so two segments
// arrive within one trip, not after the 100 ms that the peer holds the
// acknowledgement of a lone segment back.
TEST(PseudoTcpTest, FirstSegmentsAfterOpenOrPauseArriveInOneTrip) {
  FakeClock clock(5000);
  struct Case {
    const char* name;
    uint32_t pause_ms;  // Idle before the bytes are written.
  };
  const Case kCases[] = {
      {"just opened", 0},
      {"after a second's pause", 1000},
      {"after a minute's pause", 60000},
  };
  const uint32_t kMss = 1492 - 116;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DelayedLink link(20);
    link.a.tcp.NotifyMtu(1492);
    link.b.tcp.NotifyMtu(1492);
    ASSERT_TRUE(link.Open());
    if (c.pause_ms > 0) {
      ASSERT_GT(link.OneWay(200 * kMss), 0u);  // Past slow start.
      link.Idle(c.pause_ms);
    }
    const uint32_t ms = link.OneWay(2 * kMss);
    EXPECT_GT(ms, 0u);
    EXPECT_LE(ms, 20u + 1u);
  }
}

// A reader that keeps up leaves the sender bound by the receive window
// only: at least 80 % of a window per round trip over a lossless delayed
// path, once past slow start.
TEST(PseudoTcpTest, CarriesNearlyAWindowPerRoundTrip) {
  FakeClock clock(5000);
  struct Case {
    const char* name;
    uint32_t delay_ms;  // Each way.
    uint16_t mtu;
  };
  const Case kCases[] = {
      {"20 ms each way, 1492", 20, 1492},
      {"1 ms each way, 1492", 1, 1492},
      {"20 ms each way, 1006", 20, 1006},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DelayedLink link(c.delay_ms);
    link.a.tcp.NotifyMtu(c.mtu);
    link.b.tcp.NotifyMtu(c.mtu);
    ASSERT_TRUE(link.Open());
    const uint64_t windows = 200;
    const uint32_t ms = link.OneWay(windows * PseudoTcp::RCV_BUF_SIZE);
    ASSERT_GT(ms, 0u);
    const double per_round_trip = static_cast<double>(windows) * 2 * c.delay_ms / ms;
    EXPECT_GE(per_round_trip, 0.8) << ms << " ms";
  }
}

// 4.5 GiB one way: both directions' sequence numbers of the sender pass
// 2^32, and every byte arrives in order.
TEST(PseudoTcpTest, CarriesDataAcrossTheSequenceWrap) {
  FakeClock clock(5000);
  Link link(0, 3);
  ASSERT_TRUE(Handshake(&link));
  const uint64_t total = 4608ull * 1024 * 1024;
  EXPECT_TRUE(Transfer(&link, total, false, 100ull * 1000 * 1000));
  EXPECT_EQ(0, link.a.closed);
  EXPECT_EQ(0, link.b.closed);
}

}  // namespace
}  // namespace p2p
