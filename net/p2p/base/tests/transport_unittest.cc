#include "net/p2p/base/transport.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/p2p/base/tests/transporttestutil.h"

namespace p2p {
namespace testing {
namespace {

using jabber::XmlElement;

const uint32_t kPeerIp = 0x0AD50102;  // 10.213.1.2, a test namespace's address.

// The candidates' ports of each transport element of a batch, in order.
std::vector<std::vector<std::string>> Ports(const std::vector<std::string>& batch) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& text : batch) {
    std::unique_ptr<XmlElement> e(XmlElement::ForStr(text));
    std::vector<std::string> ports;
    for (const XmlElement* c = e->FirstNamed(kQnP2pCandidate); c;
         c = c->NextNamed(kQnP2pCandidate))
      ports.push_back(c->Attr(QN_PORT));
    out.push_back(ports);
  }
  return out;
}

class TransportTest : public TwoThreadTest {};

TEST_F(TransportTest, CandidatesBeforeConnectLeaveInOneBatchInOrderAndResetDropsHeldOnes) {
  P2PTransport* t = MakeTransport();
  ASSERT_NE(nullptr, t->CreateChannel("rtp", "phone"));
  ASSERT_NE(nullptr, t->CreateChannel("video_rtp", "phone"));
  ScriptedChannel* rtp = channels_.Get("rtp");
  ScriptedChannel* video = channels_.Get("video_rtp");
  RunOnWorker([&] {
    rtp->Emit(MakeCandidate("rtp", kPeerIp, 5000));
    video->Emit(MakeCandidate("video_rtp", kPeerIp, 5001));
    rtp->Emit(MakeCandidate("rtp", kPeerIp, 5002));
  });
  Settle();
  EXPECT_TRUE(batches.empty()) << "held until connect";
  t->ConnectChannels();
  ASSERT_TRUE(PumpUntil([&] { return !batches.empty(); }));
  Settle();
  ASSERT_EQ(1u, batches.size());
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"5000", "5001", "5002"}}), Ports(batches[0]));
  EXPECT_EQ(1, rtp->connects);
  EXPECT_EQ(1, video->connects);

  // Reset: held again, and what was held is gone.
  t->ResetChannels();
  Settle();
  EXPECT_EQ(1, rtp->resets);
  RunOnWorker([&] { rtp->Emit(MakeCandidate("rtp", kPeerIp, 6000)); });
  Settle();
  t->ResetChannels();
  Settle();
  t->ConnectChannels();
  RunOnWorker([&] { rtp->Emit(MakeCandidate("rtp", kPeerIp, 6001)); });
  ASSERT_TRUE(PumpUntil([&] { return batches.size() == 2; }));
  Settle();
  ASSERT_EQ(2u, batches.size());
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"6001"}}), Ports(batches[1]));
  EXPECT_EQ(0, rtp->wrong_thread + video->wrong_thread);
}

// A channel reports a burst right after the connect, and the signalling
// thread turns in the middle of it: the burst still leaves as one batch.
TEST_F(TransportTest, ABurstReportedJustAfterTheConnectLeavesWhole) {
  P2PTransport* t = MakeTransport();
  ASSERT_NE(nullptr, t->CreateChannel("rtp", "phone"));
  ScriptedChannel* rtp = channels_.Get("rtp");
  Settle();
  t->ConnectChannels();
  std::mutex mu;
  std::condition_variable cv;
  int step = 0;  // 1: the first candidate is out; 2: the signalling thread turned; 3: done.
  auto wait_for = [&](int at) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return step >= at; });
  };
  auto go_to = [&](int to) {
    std::lock_guard<std::mutex> lock(mu);
    step = to;
    cv.notify_all();
  };
  worker_.Post(&call_, 0, new netbase::TypedMessageData<CallHandler::Fn>([&] {
    rtp->Emit(MakeCandidate("rtp", kPeerIp, 5000));
    go_to(1);
    wait_for(2);
    rtp->Emit(MakeCandidate("rtp", kPeerIp, 5002));
    rtp->Emit(MakeCandidate("rtp", kPeerIp, 5004));
    go_to(3);
  }));
  ASSERT_TRUE(wait_for(1));
  Drain();
  go_to(2);
  ASSERT_TRUE(wait_for(3));
  ASSERT_TRUE(PumpUntil([&] { return !batches.empty(); }));
  Settle();
  ASSERT_EQ(1u, batches.size());
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"5000", "5002", "5004"}}), Ports(batches[0]));
}

TEST_F(TransportTest, ConnectingIsSignalledForTheFirstChannelAndWhenTheLastGoes) {
  P2PTransport* t = MakeTransport();
  t->ConnectChannels();
  Settle();
  EXPECT_EQ(0, connecting) << "no channel: nothing connects";
  t->CreateChannel("rtp", "phone");
  Settle();
  EXPECT_EQ(1, channels_.Get("rtp")->connects) << "connected at once";
  EXPECT_EQ(1, connecting);
  t->CreateChannel("rtcp", "phone");
  t->ConnectChannels();  // A second request does nothing.
  Settle();
  EXPECT_EQ(1, channels_.Get("rtcp")->connects);
  EXPECT_EQ(1, channels_.Get("rtp")->connects);
  EXPECT_EQ(1, connecting);
  t->DestroyChannel("rtcp");
  Settle();
  EXPECT_EQ(1, connecting);
  t->DestroyChannel("rtp");
  Settle();
  EXPECT_EQ(2, connecting) << "the last channel went while connecting";
  t->CreateChannel("rtp", "phone");
  Settle();
  EXPECT_EQ(3, connecting);
  t->DestroyAllChannels();
  Settle();
  EXPECT_EQ(3, connecting) << "destroying all signals nothing";
  EXPECT_FALSE(t->HasChannels());
  EXPECT_EQ(3, channels_.destroyed());
}

TEST_F(TransportTest, StatesFoldOverTheChannelsAndAgainWhenOneIsDestroyed) {
  P2PTransport* t = MakeTransport();
  t->CreateChannel("a", "phone");
  t->CreateChannel("b", "phone");
  ScriptedChannel* a = channels_.Get("a");
  ScriptedChannel* b = channels_.Get("b");
  EXPECT_FALSE(t->readable());
  RunOnWorker([&] { a->SetStates(true, false); });
  Settle();
  RunOnWorker([&] { b->SetStates(true, true); });
  Settle();
  RunOnWorker([&] {
    a->SetStates(false, false);
    b->SetStates(false, true);
  });
  Settle();
  EXPECT_EQ((std::vector<bool>{true, false}), readable_changes);
  EXPECT_EQ((std::vector<bool>{true}), writable_changes);
  EXPECT_TRUE(t->writable());
  // The writable one goes: the transport is no longer writable.
  t->DestroyChannel("b");
  Settle();
  EXPECT_EQ((std::vector<bool>{true, false}), writable_changes);
  EXPECT_FALSE(t->writable());
}

TEST_F(TransportTest, ForwardedCandidatesReachTheirChannelOnTheWorkerThreadUntilDestroyAll) {
  P2PTransport* t = MakeTransport();
  t->CreateChannel("rtp", "phone");
  ScriptedChannel* rtp = channels_.Get("rtp");
  std::unique_ptr<XmlElement> c(P2PTransport::WriteCandidate(MakeCandidate("rtp", kPeerIp, 5000)));
  t->ForwardChannelMessage("rtp", new XmlElement(*c));
  ASSERT_TRUE(rtp->WaitReceived(1));
  EXPECT_EQ(0, rtp->wrong_thread);
  EXPECT_EQ(0, rtp->reparse_failures());
  t->DestroyAllChannels();
  t->ForwardChannelMessage("rtp", new XmlElement(*c));  // Dropped and freed.
  Settle();
  EXPECT_EQ(1, channels_.destroyed());
}

// A transport-info just before the terminate: the candidates forwarded to
// the worker thread, and the connect behind them, are still queued there
// when the session destroys the channels (a send, served first) and then
// the transport. Run under AddressSanitizer, none of them may touch the
// transport once it is freed.
TEST_F(TransportTest, CandidatesQueuedForTheWorkerDoNotOutliveTheTransport) {
  std::unique_ptr<XmlElement> stanza(new XmlElement(jabber::QN_IQ));
  stanza->AddAttr(jabber::QN_ID, "info");
  std::unique_ptr<XmlElement> info(new XmlElement(kQnP2pTransport, true));
  for (size_t i = 0; i < CandidateLimits::kMaxCandidatesPerMessage; ++i) {
    info->AddElement(P2PTransport::WriteCandidate(
        MakeCandidate("rtp", kPeerIp, 5000 + static_cast<int>(i))));
  }
  for (int round = 0; round < 3000; ++round) {
    P2PTransport* t = MakeTransport();
    t->CreateChannel("rtp", "phone");
    ASSERT_TRUE(t->OnTransportMessage(info.get(), stanza.get())) << round;
    // Connects (and the resets between) queued behind the candidates: each
    // connect the worker runs posts a flush of its own to the transport.
    for (int i = 0; i < 16; ++i) {
      t->ConnectChannels();
      t->ResetChannels();
    }
    t->ConnectChannels();
    t->DestroyAllChannels();
    transport_.reset();
  }
  Settle();
  EXPECT_EQ(3000, channels_.destroyed());
}

// A channel whose going waits on the signalling thread (the relay
// allocator's session waits there for its last step), while the signalling
// thread waits in DestroyChannel for the worker and serves sends meanwhile:
// one of them destroys the transport. Its DestroyAllChannels is served on
// the worker inside the channel's wait, so the transport is freed before
// DestroyChannel's step on the worker returns. Run under AddressSanitizer,
// that step must not touch the transport once the channel has gone.
TEST_F(TransportTest, ATransportFreedWhileItsChannelGoesIsNotTouchedAfter) {
  struct Case {
    const char* name;
    std::vector<std::string> channels;  // The first is the one destroyed.
    bool writable;                      // Of the channel destroyed.
  };
  const Case kCases[] = {
      {"the only channel", {"rtp"}, false},
      {"a writable one beside another", {"rtp", "rtcp"}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int destroyed = channels_.destroyed();
    P2PTransport* t = MakeTransport();
    t->ConnectChannels();
    for (const std::string& name : c.channels) t->CreateChannel(name, "phone");
    if (c.writable) {
      ScriptedChannel* first = channels_.Get(c.channels[0]);
      RunOnWorker([&] { first->SetStates(true, true); });
    }
    Settle();
    bool freed = false;
    channels_.on_next_destroy = [&] {
      signaling_.Send(&call_, 0, new netbase::TypedMessageData<CallHandler::Fn>([&] {
        transport_.reset();
        freed = true;
      }));
    };
    t->DestroyChannel(c.channels[0]);
    EXPECT_TRUE(freed);
    EXPECT_FALSE(transport_);
    Settle();
    EXPECT_EQ(destroyed + static_cast<int>(c.channels.size()), channels_.destroyed());
  }
}

TEST_F(TransportTest, SignallingRequestsAreAnsweredOnceOnTheWorkerThread) {
  P2PTransport* t = MakeTransport();
  int requests = 0;
  struct Counter : sigs::has_slots<> {
    int* n;
    void On(Transport*) { ++*n; }
  } counter;
  counter.n = &requests;
  t->SignalRequestSignaling.connect(&counter, &Counter::On);
  t->CreateChannel("rtp", "phone");
  ScriptedChannel* rtp = channels_.Get("rtp");
  t->OnSignalingReady();  // Nobody asked yet.
  Settle();
  EXPECT_EQ(0, rtp->signaling_ready);
  RunOnWorker([&] { rtp->RequestSignaling(); });
  Settle();
  EXPECT_EQ(1, requests);
  t->OnSignalingReady();
  t->OnSignalingReady();
  Settle();
  EXPECT_EQ(1, rtp->signaling_ready);
  EXPECT_EQ(0, rtp->wrong_thread);
}

// Channels come and go on the signalling thread while the worker thread has
// them report states and candidates; run under ThreadSanitizer too.
TEST_F(TransportTest, ChannelsComeGoAndReportAcrossThreads) {
  P2PTransport* t = MakeTransport();
  t->ConnectChannels();
  CallHandler poster;
  const int kRounds = 60;
  for (int i = 0; i < kRounds; ++i) {
    const std::string name = "c" + std::to_string(i);
    t->CreateChannel(name, "phone");
    // Posted, not sent: the worker reports while this thread goes on.
    worker_.Post(&poster, 0, new netbase::TypedMessageData<CallHandler::Fn>([this, name, i] {
      ScriptedChannel* c = channels_.Get(name);
      if (!c) return;
      c->SetStates(i % 2 == 0, i % 3 == 0);
      c->Emit(MakeCandidate(name, kPeerIp, 2000 + i));
    }));
    EXPECT_TRUE(t->HasChannel(name));
    Drain();
    if (i >= 2) t->DestroyChannel("c" + std::to_string(i - 2));
  }
  Settle();
  EXPECT_EQ(2u, static_cast<size_t>(channels_.made() - channels_.destroyed()));
  size_t candidates = 0;
  for (const auto& batch : batches) {
    for (const auto& ports : Ports(batch)) candidates += ports.size();
  }
  // A channel destroyed before its turn on the worker reports nothing.
  EXPECT_GT(candidates, 0u);
  EXPECT_LE(candidates, static_cast<size_t>(kRounds));
  t->DestroyAllChannels();
  Settle();
  EXPECT_FALSE(t->writable());
}

struct AddressCase {
  const char* name;
  const char* address;
  const char* port;
  const char* refusal;  // Empty: passes.
};

TEST_F(TransportTest, AddressChecks) {
  P2PTransport* t = MakeTransport();
  const AddressCase kCases[] = {
      {"zero", "0.0.0.0", "5000", "candidate has address of zero"},
      {"host name unresolved here", "relay.example.invalid", "5000",
       "candidate has address of zero"},
      {"this network", "0.1.2.3", "5000", "candidate has unusable IP address"},
      {"multicast", "224.0.0.1", "5000", "candidate has unusable IP address"},
      // The address reader takes the all-ones address for a name.
      {"broadcast", "255.255.255.255", "5000", "candidate has address of zero"},
      {"reserved", "240.0.0.1", "5000", "candidate has unusable IP address"},
      {"loopback", "127.0.0.1", "5000", "candidate has local IP address"},
      {"port 1023", "10.1.2.3", "1023", "candidate has port below 1024, but not 80 or 443"},
      {"port 0", "10.1.2.3", "0", "candidate has port below 1024, but not 80 or 443"},
      {"port 65536 does not wrap to 0", "10.1.2.3", "65536", "candidate has invalid port"},
      {"port 65616 does not wrap to 80", "203.0.113.9", "65616", "candidate has invalid port"},
      {"negative port", "10.1.2.3", "-5", "candidate has invalid port"},
      {"no number", "10.1.2.3", "abc", "candidate has invalid port"},
      {"trailing text", "10.1.2.3", "5000x", "candidate has invalid port"},
      {"leading blank", "10.1.2.3", " 5000", "candidate has invalid port"},
      {"trailing blank", "10.1.2.3", "5000 ", "candidate has invalid port"},
      {"plus sign", "10.1.2.3", "+5000", "candidate has invalid port"},
      {"empty", "10.1.2.3", "", "candidate has invalid port"},
      {"leading zeros are decimal", "10.1.2.3", "05000", ""},
      {"80 on 10/8", "10.1.2.3", "80", "candidate has port of 80 or 443 with private IP address"},
      {"443 on 172.16", "172.16.0.1", "443",
       "candidate has port of 80 or 443 with private IP address"},
      {"443 on 172.31.255.255", "172.31.255.255", "443",
       "candidate has port of 80 or 443 with private IP address"},
      {"80 on 192.168", "192.168.1.1", "80",
       "candidate has port of 80 or 443 with private IP address"},
      {"443 on 172.32 passes", "172.32.0.1", "443", ""},
      {"443 on a public address passes", "203.0.113.9", "443", ""},
      {"1024 on 10/8 passes", "10.1.2.3", "1024", ""},
      {"5000 on 10/8 passes", "10.1.2.3", "5000", ""},
      {"65535 passes", "10.1.2.3", "65535", ""},
  };
  XmlElement stanza(jabber::QN_IQ);
  for (const AddressCase& c : kCases) {
    errors.clear();
    XmlElement elem(kQnP2pCandidate);
    elem.AddAttr(QN_ADDRESS, c.address);
    elem.AddAttr(QN_PORT, c.port);
    netbase::SocketAddress address;
    bool ok = t->ParseAddress(&stanza, &elem, &address);
    EXPECT_EQ(std::string(c.refusal).empty(), ok) << c.name;
    if (*c.refusal) {
      ASSERT_EQ(1u, errors.size()) << c.name;
      EXPECT_EQ(c.refusal, errors[0].text) << c.name;
    } else {
      EXPECT_TRUE(errors.empty()) << c.name;
      EXPECT_EQ(atoi(c.port), address.port()) << c.name;
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace p2p
