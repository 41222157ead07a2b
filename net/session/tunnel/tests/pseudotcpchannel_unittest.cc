#include "net/session/tunnel/pseudotcpchannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/asyncudpsocket.h"
#include "net/base/timeutils.h"
#include "net/p2p/base/tests/sessiontestutil.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;
using testing::Side;
using testing::TestChannel;

uint32_t* g_clock = nullptr;
uint32_t TestTick() { return *g_clock; }

// What one stream's user saw.
struct StreamUser : public sigs::has_slots<> {
  void OnEvent(netbase::StreamInterface*, int events, int error) {
    this->events.emplace_back(events, error);
    if (events & netbase::SE_CLOSE) ++closes;
  }
  std::vector<std::pair<int, int>> events;
  int closes = 0;
};

// Channel objects that deleted themselves while |log| listened.
int Deletions(const LogCapture& log) {
  int n = 0;
  for (const std::string& t : log.texts())
    if (t.find("(MSG_SI_DESTROY)") != std::string::npos) ++n;
  return n;
}

// A scripted transport channel that refuses datagrams above a size with an
// error of the test's choice.
class RefusingChannel : public TestChannel {
 public:
  using TestChannel::TestChannel;
  int SendPacket(const char* data, size_t len) override {
    if (refuse_above > 0 && len > refuse_above) {
      ++refused;
      return -1;
    }
    return TestChannel::SendPacket(data, len);
  }
  int GetError() override { return error; }
  size_t refuse_above = 0;
  int error = 0;
  int refused = 0;
};

class RefusingTransport : public testing::TestTransport {
 public:
  using TestTransport::TestTransport;

 protected:
  TransportChannelImpl* CreateTransportChannel(const std::string& name,
                                               const std::string& type) override {
    RefusingChannel* channel = new RefusingChannel(this, name, type);
    if (born_writable) channel->SetWritable(true);
    made[name] = channel;
    return channel;
  }
  void DestroyTransportChannel(TransportChannelImpl* channel) override {
    made.erase(channel->name());
    delete channel;
  }

 public:
  std::map<std::string, RefusingChannel*> made;
  bool born_writable = false;  // Channels made from now on start writable.
};

// Two sessions of one signalling thread, each with a pseudo-TCP channel of
// the same name, their transport channels joined by the test.
class PseudoTcpChannelTest : public testing::SessionTestBase {
 protected:
  PseudoTcpChannelTest() {
    g_clock = &clock_.now;
    old_tick_ = netbase::SetTickSource(&TestTick);
  }
  ~PseudoTcpChannelTest() override { netbase::SetTickSource(old_tick_); }

  void SetUp() override {
    for (Side* side : {&a_, &b_}) {
      side->manager.set_transport_factory(
          [side](const std::string& name, SessionManager*) -> Transport* {
            if (name != kNsP2pTransport) return nullptr;
            RefusingTransport* t = new RefusingTransport(&side->manager, name);
            side->transports.push_back(t);
            return t;
          });
    }
    alice_ = a_.manager.CreateSession(a_.jid, NS_PHONE);
    SessionDescriptions descriptions;
    descriptions.push_back(new SessionDescription(0));
    ASSERT_TRUE(alice_->Initiate(b_.jid, nullptr, descriptions));
    Deliver();
    ASSERT_FALSE(b_.client.received_sessions.empty());
    bob_ = b_.client.received_sessions.back();
    ca_ = new PseudoTcpChannel(&thread_, alice_);
    cb_ = new PseudoTcpChannel(&thread_, bob_);
    ASSERT_TRUE(ca_->Connect("private-1"));
    ASSERT_TRUE(cb_->Connect("private-1"));
    EXPECT_FALSE(ca_->Connect("private-1"));
    sa_ = ca_->GetStream();
    sb_ = cb_->GetStream();
    EXPECT_EQ(sa_, ca_->GetStream());
    sa_->SignalEvent.connect(&ua_, &StreamUser::OnEvent);
    sb_->SignalEvent.connect(&ub_, &StreamUser::OnEvent);
  }

  RefusingChannel* Impl(Side* side) {
    return static_cast<RefusingChannel*>(side->transports[0]->channel("private-1"));
  }

  // Runs what is due, one message at a time, moving the datagrams each one
  // sent at once (a transport channel that goes takes nothing with it);
  // with nothing to do, the clock moves by 10 ms.
  void Step() {
    bool moved = Move();
    netbase::Message msg;
    for (int i = 0; i < 10000 && thread_.Get(&msg, 0); ++i) {
      thread_.Dispatch(&msg);
      moved |= Move();
    }
    if (!moved) clock_.now += 10;
  }
  bool Move() {
    bool moved = false;
    for (Side* from : {&a_, &b_}) {
      Side* to = from == &a_ ? &b_ : &a_;
      std::vector<std::string> names;
      for (const auto& made : TransportOf(from)->made) names.push_back(made.first);
      for (const std::string& name : names) {
        TestChannel* src = TransportOf(from)->channel(name);
        TestChannel* dst = TransportOf(to)->channel(name);
        if (!src) continue;
        std::vector<std::string> sent;
        sent.swap(src->sent);
        for (const std::string& d : sent) {
          wire_.push_back(d);
          if (dst && (drop_ == nullptr || !drop_(from, d))) dst->Receive(d);
          moved = true;
        }
      }
    }
    return moved;
  }
  RefusingTransport* TransportOf(Side* side) {
    return static_cast<RefusingTransport*>(side->transports[0]);
  }

  // What bob's stream gives, read after each step until |want| bytes
  // came or |steps| ran out.
  std::string ReadAtBob(size_t want, int steps) {
    std::string got;
    char buf[4096];
    size_t n;
    for (int i = 0; i < steps && got.size() < want; ++i) {
      Step();
      while (sb_->Read(buf, sizeof(buf), &n, nullptr) == netbase::SR_SUCCESS) got.append(buf, n);
    }
    return got;
  }

  // Both transports and their channels writable.
  void SetWritable() {
    for (Side* side : {&a_, &b_}) {
      side->transports[0]->SetWritable(true);
      Impl(side)->SetWritable(true);
    }
  }
  void Open() {
    SetWritable();
    for (int i = 0; i < 1000 && (ua_.events.empty() || ub_.events.empty()); ++i) Step();
    ASSERT_EQ(netbase::SS_OPEN, sa_->GetState());
    ASSERT_EQ(netbase::SS_OPEN, sb_->GetState());
  }
  void CloseBoth() {
    delete sa_;
    delete sb_;
    for (int i = 0; i < 10000; ++i) Step();
  }

  Session* alice_ = nullptr;
  Session* bob_ = nullptr;
  PseudoTcpChannel* ca_ = nullptr;
  PseudoTcpChannel* cb_ = nullptr;
  netbase::StreamInterface* sa_ = nullptr;
  netbase::StreamInterface* sb_ = nullptr;
  StreamUser ua_, ub_;
  std::vector<std::string> wire_;
  std::function<bool(Side*, const std::string&)> drop_;
  netbase::TickSource old_tick_;
};

TEST_F(PseudoTcpChannelTest, CarriesBytesEachWayAndDeletesItselfAfterClose) {
  LogCapture log;
  char buf[4096];
  size_t n = 0;
  int error = 0;
  EXPECT_EQ(netbase::SS_OPENING, sa_->GetState());
  EXPECT_EQ(netbase::SR_ERROR, sa_->Read(buf, sizeof(buf), &n, &error));
  EXPECT_EQ(10057, error);
  // Only the initiator connects, at the first writable notice.
  SetWritable();
  for (int i = 0; i < 1000 && (ua_.events.empty() || ub_.events.empty()); ++i) Step();
  ASSERT_FALSE(ua_.events.empty());
  ASSERT_FALSE(ub_.events.empty());
  EXPECT_EQ(std::make_pair(7, 0), ua_.events[0]);
  EXPECT_EQ(std::make_pair(7, 0), ub_.events[0]);
  ASSERT_GE(wire_.size(), 2u);
  EXPECT_EQ(0x02, wire_[0][13]);  // The initiator's connect comes first.
  EXPECT_EQ(netbase::SS_OPEN, sa_->GetState());

  const size_t kTotal = 1000 * 1000;
  std::string out_a(kTotal, '\0'), out_b(kTotal, '\0');
  for (size_t i = 0; i < kTotal; ++i) {
    out_a[i] = static_cast<char>(i * 7 + 3);
    out_b[i] = static_cast<char>(i * 13 + 1);
  }
  std::string in_a, in_b;
  size_t sent_a = 0, sent_b = 0;
  for (int i = 0; i < 2000000 && (in_a.size() < kTotal || in_b.size() < kTotal); ++i) {
    size_t w;
    while (sent_a < kTotal &&
           sa_->Write(out_a.data() + sent_a, kTotal - sent_a, &w, nullptr) == netbase::SR_SUCCESS)
      sent_a += w;
    while (sent_b < kTotal &&
           sb_->Write(out_b.data() + sent_b, kTotal - sent_b, &w, nullptr) == netbase::SR_SUCCESS)
      sent_b += w;
    while (sb_->Read(buf, sizeof(buf), &n, nullptr) == netbase::SR_SUCCESS) in_b.append(buf, n);
    while (sa_->Read(buf, sizeof(buf), &n, nullptr) == netbase::SR_SUCCESS) in_a.append(buf, n);
    Step();
  }
  EXPECT_TRUE(in_b == out_a);
  EXPECT_TRUE(in_a == out_b);

  delete sa_;
  delete sb_;
  for (int i = 0; i < 10000; ++i) Step();
  EXPECT_EQ(2, Deletions(log));
  EXPECT_EQ(0, ua_.closes);
  EXPECT_EQ(0, ub_.closes);
}

TEST_F(PseudoTcpChannelTest, LosingTheTransportChannelClosesTheStreamOnce) {
  LogCapture log;
  SetWritable();
  for (int i = 0; i < 1000 && ub_.events.empty(); ++i) Step();
  ASSERT_FALSE(ub_.events.empty());
  bob_->DestroyChannel(bob_->GetChannel("private-1", 0));
  for (int i = 0; i < 100; ++i) Step();
  EXPECT_EQ(1, ub_.closes);
  EXPECT_EQ(std::make_pair(8, 0), ub_.events.back());
  char buf[16];
  size_t n;
  EXPECT_EQ(netbase::SS_OPENING, sb_->GetState());
  EXPECT_EQ(netbase::SR_BLOCK, sb_->Read(buf, sizeof(buf), &n, nullptr));
  delete sb_;
  delete sa_;
  for (int i = 0; i < 1000; ++i) Step();
  EXPECT_EQ(2, Deletions(log));
}

TEST_F(PseudoTcpChannelTest, CloseBeforeEstablishmentFinishesAtOnce) {
  LogCapture log;
  delete sa_;
  delete sb_;
  for (int i = 0; i < 10; ++i) Step();
  EXPECT_EQ(2, Deletions(log));
}

// Readability is told again after every successful read, with at most one
// SE_READ pending; events queued when the user closes are never delivered,
// and the closed stream refuses with 10057.
TEST_F(PseudoTcpChannelTest, ReadEventsAreCoalescedAndDroppedOnClose) {
  Open();
  size_t w;
  ASSERT_EQ(netbase::SR_SUCCESS, sa_->Write("0123456789", 10, &w, nullptr));
  for (int i = 0; i < 50; ++i) Step();
  ub_.events.clear();
  char buf[4];
  size_t n;
  ASSERT_EQ(netbase::SR_SUCCESS, sb_->Read(buf, 4, &n, nullptr));
  ASSERT_EQ(netbase::SR_SUCCESS, sb_->Read(buf, 4, &n, nullptr));
  Step();
  ASSERT_EQ(1u, ub_.events.size());
  EXPECT_EQ(std::make_pair(2, 0), ub_.events[0]);
  ASSERT_EQ(netbase::SR_SUCCESS, sb_->Read(buf, 4, &n, nullptr));
  EXPECT_EQ(2u, n);
  EXPECT_EQ(netbase::SR_BLOCK, sb_->Read(buf, 4, &n, nullptr));
  // One SE_READ is queued now; closing drops it.
  ub_.events.clear();
  sb_->Close();
  int error = 0;
  EXPECT_EQ(netbase::SS_CLOSED, sb_->GetState());
  EXPECT_EQ(netbase::SR_ERROR, sb_->Write("x", 1, &w, &error));
  EXPECT_EQ(10057, error);
  sb_->Close();
  Step();
  EXPECT_TRUE(ub_.events.empty());
  CloseBoth();
}

// The transport's refusals: 10040 makes the segment go again smaller, also
// when it was made off the worker thread and refused there; would-block
// counts as sent and the time-out sends it again.
TEST_F(PseudoTcpChannelTest, TransportRefusalsAreRetriedOrStepTheSegmentSizeDown) {
  struct Case {
    const char* name;
    int error;
    bool off_worker;
    size_t refuse_above;  // Each case below the segment size the one before left.
    const char* log;
    int refusals;  // -1: any number.
  };
  // Handed over, the refused 5024-byte datagram steps the segment size to
  // the 4352 plateau at once, so its retransmission passes; on the worker,
  // 4260, 1910 and 1400 bytes are refused before 914 passes.
  const Case kCases[] = {
      {"too large, handed over", 10040, true, 5000, "EMSGSIZE", 1},
      {"too large on the worker", 10040, false, 1100, "EMSGSIZE", 3},
      {"would block", 10035, false, 24, "Blocking", -1},
  };
  Open();
  std::string data(5000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Impl(&a_)->error = c.error;
    Impl(&a_)->refuse_above = c.refuse_above;
    Impl(&a_)->refused = 0;
    size_t w = 0;
    netbase::StreamResult result = netbase::SR_ERROR;
    if (c.off_worker) {
      std::thread writer([&] { result = sa_->Write(data.data(), data.size(), &w, nullptr); });
      writer.join();
    } else {
      result = sa_->Write(data.data(), data.size(), &w, nullptr);
    }
    ASSERT_EQ(netbase::SR_SUCCESS, result);
    ASSERT_EQ(data.size(), w);
    if (c.error == 10035) {  // Every data segment once, then the path clears.
      Step();
      Impl(&a_)->refuse_above = 0;
    }
    std::string got;
    char buf[8192];
    size_t n;
    for (int i = 0; i < 5000 && got.size() < data.size(); ++i) {
      Step();
      while (sb_->Read(buf, sizeof(buf), &n, nullptr) == netbase::SR_SUCCESS) got.append(buf, n);
    }
    EXPECT_TRUE(got == data);
    EXPECT_GT(Impl(&a_)->refused, 0);
    if (c.refusals >= 0) {
      EXPECT_EQ(c.refusals, Impl(&a_)->refused);
    }
    bool logged = false;
    for (const std::string& t : log.texts())
      logged |= t.find(std::string("p2p::PseudoTcpChannel::TcpWritePacket: ") + c.log) !=
                std::string::npos;
    EXPECT_TRUE(logged);
    Impl(&a_)->refuse_above = 0;
  }
  CloseBoth();
}

// The answering peer's transport channel has no route yet when the
// connect arrives, so its answer is refused as would-block; it goes out
// as soon as the channel is writable, not at the first retransmission
// (3 s). Once established, a would-block refusal is left to the
// retransmission timer, as before.
TEST_F(PseudoTcpChannelTest, AnAnswerRefusedBeforeTheRouteGoesOutWhenWritable) {
  a_.transports[0]->SetWritable(true);
  Impl(&a_)->SetWritable(true);
  Impl(&b_)->error = 10035;
  Impl(&b_)->refuse_above = 1;  // Everything.
  const uint32_t start = clock_.now;
  for (int i = 0; i < 100 && Impl(&b_)->refused == 0; ++i) Step();
  ASSERT_EQ(1, Impl(&b_)->refused);  // bob's connect.
  EXPECT_TRUE(ua_.events.empty());
  Impl(&b_)->refuse_above = 0;
  b_.transports[0]->SetWritable(true);
  Impl(&b_)->SetWritable(true);
  for (int i = 0; i < 1000 && (ua_.events.empty() || ub_.events.empty()); ++i) Step();
  ASSERT_FALSE(ua_.events.empty());
  EXPECT_EQ(std::make_pair(7, 0), ua_.events[0]);
  EXPECT_LT(clock_.now - start, PseudoTcp::RTO_INITIAL);
  // Only one connect from alice went on the wire.
  int connects = 0;
  for (const std::string& d : wire_) connects += d.size() == 25 && d[13] == 0x02;
  EXPECT_EQ(2, connects);
  CloseBoth();
}

// A segment written while nothing is in flight starts the retransmission
// timer, and the clock follows it: lost, the segment goes again after the
// time-out (250 ms on this instant path), not with the clock that was
// pending before the write (due 4 s after the last segment came in).
TEST_F(PseudoTcpChannelTest, ALostFirstSegmentGoesAgainAfterTheTimeOut) {
  struct Case {
    const char* name;
    bool off_worker;
  };
  const Case kCases[] = {
      {"written on the worker", false},
      {"handed over to the worker", true},
  };
  Open();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 50; ++i) Step();  // Idle for 500 ms.
    int sends = 0;
    uint32_t first = 0, again = 0;
    drop_ = [&](Side* from, const std::string& d) {
      if (from != &a_ || d.size() != PseudoTcp::HEADER_SIZE + 4 || d.substr(24) != "lost")
        return false;
      if (sends++ == 0) {
        first = clock_.now;
        return true;
      }
      if (again == 0) again = clock_.now;
      return false;
    };
    netbase::StreamResult result = netbase::SR_ERROR;
    size_t w = 0;
    if (c.off_worker) {
      std::thread writer([&] { result = sa_->Write("lost", 4, &w, nullptr); });
      writer.join();
    } else {
      result = sa_->Write("lost", 4, &w, nullptr);
    }
    ASSERT_EQ(netbase::SR_SUCCESS, result);
    const std::string got = ReadAtBob(4, 1000);
    drop_ = nullptr;
    EXPECT_EQ("lost", got);
    EXPECT_EQ(2, sends);
    EXPECT_LT(again - first, PseudoTcp::DEFAULT_CLOCK / 4);
  }
  CloseBoth();
}

// A transport channel that is writable already when the tunnel connects to
// it (made writable on the worker while the signalling thread waited for
// it to be made) never signals the change: the connect goes out anyway and
// both ends open.
TEST_F(PseudoTcpChannelTest, AChannelWritableBeforeTheTunnelListensStillOpens) {
  for (Side* side : {&a_, &b_}) {
    side->transports[0]->SetWritable(true);
    TransportOf(side)->born_writable = true;
  }
  PseudoTcpChannel* cx = new PseudoTcpChannel(&thread_, alice_);
  PseudoTcpChannel* cy = new PseudoTcpChannel(&thread_, bob_);
  ASSERT_TRUE(cx->Connect("private-2"));
  ASSERT_TRUE(cy->Connect("private-2"));
  ASSERT_TRUE(TransportOf(&a_)->channel("private-2")->writable());
  StreamUser ux, uy;
  netbase::StreamInterface* sx = cx->GetStream();
  netbase::StreamInterface* sy = cy->GetStream();
  sx->SignalEvent.connect(&ux, &StreamUser::OnEvent);
  sy->SignalEvent.connect(&uy, &StreamUser::OnEvent);
  for (int i = 0; i < 1000 && (ux.events.empty() || uy.events.empty()); ++i) Step();
  EXPECT_EQ(netbase::SS_OPEN, sx->GetState());
  EXPECT_EQ(netbase::SS_OPEN, sy->GetState());
  delete sx;
  delete sy;
  CloseBoth();
}

TEST_F(PseudoTcpChannelTest, ResetFromThePeerClosesWith10054) {
  Open();
  std::string reset(24, '\0');
  reset[13] = 0x04;
  Impl(&b_)->Receive(reset);
  Step();
  ASSERT_EQ(1, ub_.closes);
  EXPECT_EQ(std::make_pair(8, 10054), ub_.events.back());
  EXPECT_EQ(netbase::SS_CLOSED, sb_->GetState());
  char buf[8];
  size_t n;
  int error = 0;
  EXPECT_EQ(netbase::SR_ERROR, sb_->Read(buf, sizeof(buf), &n, &error));
  EXPECT_EQ(10057, error);
  LogCapture log;
  CloseBoth();
  EXPECT_EQ(2, Deletions(log));
  EXPECT_EQ(1, ub_.closes);
}

// A write on a thread other than the worker sends nothing there: the
// segment is handed to the worker, which sends it.
TEST_F(PseudoTcpChannelTest, SegmentsMadeOffTheWorkerGoOutFromTheWorker) {
  Open();
  Step();
  ASSERT_TRUE(Impl(&a_)->sent.empty());
  netbase::StreamResult result = netbase::SR_ERROR;
  size_t written = 0;
  std::thread writer([&] { result = sa_->Write("across", 6, &written, nullptr); });
  writer.join();
  EXPECT_EQ(netbase::SR_SUCCESS, result);
  EXPECT_EQ(6u, written);
  EXPECT_TRUE(Impl(&a_)->sent.empty());
  EXPECT_EQ("across", ReadAtBob(6, 100));
  CloseBoth();
}

// Segments leave in the order pseudo-TCP made them: those handed over by
// a write on another thread go out before a later one the worker sends
// itself (an acknowledgement it answers, a write of its own). Overtaken,
// they reached the peer out of order, and three of its duplicate
// acknowledgements set off a retransmission that halved the window with
// nothing lost.
TEST_F(PseudoTcpChannelTest, HandedOverSegmentsAreNotOvertakenByTheWorkers) {
  Open();
  // Segments of 890 bytes, as on a link of MTU 1100 (the path refuses
  // larger ones), and a window grown past a few of them.
  Impl(&a_)->error = 10040;
  Impl(&a_)->refuse_above = 1100;
  const std::string warm(60000, 'w');
  size_t w = 0;
  ASSERT_EQ(netbase::SR_SUCCESS, sa_->Write(warm.data(), warm.size(), &w, nullptr));
  ASSERT_EQ(warm.size(), ReadAtBob(warm.size(), 1000).size());
  for (int i = 0; i < 5; ++i) Step();
  Impl(&a_)->refuse_above = 0;
  wire_.clear();

  std::string off(3 * 890, 'o'), on(20000, 'n');
  netbase::StreamResult result = netbase::SR_ERROR;
  std::thread writer([&] { result = sa_->Write(off.data(), off.size(), &w, nullptr); });
  writer.join();
  ASSERT_EQ(netbase::SR_SUCCESS, result);
  ASSERT_EQ(netbase::SR_SUCCESS, sa_->Write(on.data(), on.size(), &w, nullptr));
  const std::string got = ReadAtBob(off.size() + on.size(), 1000);
  EXPECT_TRUE(got == off + on.substr(0, got.size() - off.size()));

  // alice's data segments on the wire, by sequence number.
  std::vector<uint32_t> seqs;
  for (const std::string& d : wire_) {
    if (d.size() <= PseudoTcp::HEADER_SIZE || d.substr(0, 4) != std::string(4, '\0')) continue;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(d.data());
    if (d.find_first_not_of("on", PseudoTcp::HEADER_SIZE) != std::string::npos) continue;
    seqs.push_back(static_cast<uint32_t>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7]);
  }
  ASSERT_GE(seqs.size(), 3u);
  for (size_t i = 1; i < seqs.size(); ++i)
    EXPECT_LT(static_cast<int32_t>(seqs[i - 1] - seqs[i]), 0) << "segment " << i;
  CloseBoth();
}

// A handed-over datagram that the worker sends ahead of its own answer
// and the path refuses as too large still steps the segment size down,
// once the worker is out of pseudo-TCP's sending: its retransmission
// then passes at the first try.
TEST_F(PseudoTcpChannelTest, ARefusalFoundBeforeTheWorkersOwnSegmentStepsTheSizeDown) {
  Open();
  size_t w = 0;
  ASSERT_EQ(netbase::SR_SUCCESS, sb_->Write("hi", 2, &w, nullptr));
  std::string bobs;
  char buf[8];
  size_t n;
  for (int i = 0; i < 100 && bobs.empty(); ++i) {
    Step();
    if (sa_->Read(buf, sizeof(buf), &n, nullptr) == netbase::SR_SUCCESS) bobs.assign(buf, n);
  }
  ASSERT_EQ("hi", bobs);
  std::string old_segment;
  for (const std::string& d : wire_)
    if (d.size() == PseudoTcp::HEADER_SIZE + 2 && d.substr(PseudoTcp::HEADER_SIZE) == "hi")
      old_segment = d;
  ASSERT_FALSE(old_segment.empty());
  for (int i = 0; i < 20; ++i) Step();

  LogCapture log;
  Impl(&a_)->error = 10040;
  Impl(&a_)->refuse_above = 5000;
  const std::string data(5000, 'd');
  netbase::StreamResult result = netbase::SR_ERROR;
  std::thread writer([&] { result = sa_->Write(data.data(), data.size(), &w, nullptr); });
  writer.join();
  ASSERT_EQ(netbase::SR_SUCCESS, result);
  // bob's old segment again: alice answers it at once, on the worker.
  Impl(&a_)->Receive(old_segment);
  EXPECT_EQ(1, Impl(&a_)->refused);
  EXPECT_EQ(data, ReadAtBob(data.size(), 1000));
  EXPECT_EQ(1, Impl(&a_)->refused) << "the retransmission was as large as the refused one";
  EXPECT_EQ(1, log.Count("p2p::PseudoTcpChannel::TcpWritePacket: EMSGSIZE"));
  CloseBoth();
}

// A route change advises the route's path MTU at once: loopback's 65536
// rounds down to the 65535 plateau, and the receive buffer option is
// twice that, up to the largest read buffer a UDP socket of the transport
// takes (which refuses 131070 and would then drop every such segment).
TEST_F(PseudoTcpChannelTest, RouteChangeAdvisesTheRoutesPathMtu) {
  Open();
  LogCapture log;
  Impl(&a_)->SignalRouteChange(Impl(&a_), netbase::SocketAddress(0x7F000001, 5000));
  bool logged = false;
  for (const std::string& t : log.texts())
    logged |= t.find("MTU estimate: 65535") != std::string::npos;
  EXPECT_TRUE(logged);
  const auto& options = Impl(&a_)->options;
  ASSERT_FALSE(options.empty());
  EXPECT_EQ(4, options.back().first);
  int value = 0;
  ASSERT_EQ(sizeof(value), options.back().second.size());
  memcpy(&value, options.back().second.data(), sizeof(value));
  EXPECT_EQ(static_cast<int>(netbase::AsyncUDPSocket::kMaxBufferSize), value);
  CloseBoth();
}

}  // namespace
}  // namespace p2p
