#include "net/session/phone/socketmonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/network.h"
#include "net/p2p/base/p2ptransport.h"
#include "net/p2p/base/p2ptransportchannel.h"
#include "net/p2p/base/tests/fakeports.h"
#include "net/p2p/base/tests/sessiontestutil.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;
using testing::FakeAllocator;
using testing::FakeConnection;

// A received session whose "rtp" channel is a P2P channel over fake ports
// (or, with |p2p| off, the stand-in transport's channel), on this thread
// with the clock the test moves; the reports come to this thread too.
class SocketMonitorTest : public testing::SessionTestBase, public sigs::has_slots<> {
 protected:
  SocketMonitorTest() : network_("eth0", 0x0A000001), allocator_(&thread_) {}
  // The sessions go before the allocator their ports came from.
  void TearDown() override {
    Pump();
    for (testing::Side* side : {&a_, &b_}) {
      std::vector<Session*> live;
      for (Session* s : side->client.created) {
        if (!Destroyed(*side, s)) live.push_back(s);
      }
      for (Session* s : live) side->manager.DestroySession(s);
    }
    Pump();
  }

  void Open(bool p2p) {
    if (p2p) {
      b_.manager.set_transport_factory([this](const std::string& name,
                                              SessionManager* manager) -> Transport* {
        if (name != kNsP2pTransport) return nullptr;
        return new P2PTransport(manager, [this](const std::string& n, const std::string& type,
                                                P2PTransport* t, PortAllocator*) {
          return new P2PTransportChannel(n, type, t, &allocator_);
        });
      });
    }
    Session* alice = a_.manager.CreateSession(a_.jid, NS_PHONE);
    SessionDescriptions offers{new SessionDescription(0)};
    ASSERT_TRUE(alice->Initiate(b_.jid, nullptr, offers));
    Deliver();
    ASSERT_FALSE(b_.client.received_sessions.empty());
    session_ = b_.client.received_sessions.back();
    proxy_ = session_->CreateChannel("rtp");
    Pump();
    if (!p2p) return;
    channel_ = dynamic_cast<P2PTransportChannel*>(session_->GetImplementation(proxy_));
    ASSERT_NE(nullptr, channel_);
    if (!allocator_.newest()) {
      channel_->Connect();
      channel_->OnSignalingReady();
    }
    ASSERT_NE(nullptr, allocator_.newest());
    allocator_.newest()->AddPort(&network_);
  }
  // A connection to a new remote candidate.
  FakeConnection* AddConnection(int port) {
    Candidate c;
    c.set_name("rtp");
    c.set_protocol("udp");
    c.set_type("local");
    c.set_address(netbase::SocketAddress(0x0A000002, port));
    c.set_preference(1.0f);
    c.set_username("remoteuserfrag01");
    c.set_password("remotepassword0123456789");
    size_t before = channel_->connections().size();
    EXPECT_TRUE(channel_->AddRemoteCandidate(c));
    EXPECT_EQ(before + 1, channel_->connections().size());
    return static_cast<FakeConnection*>(channel_->connections().back());
  }

  std::unique_ptr<SocketMonitor> NewMonitor() {
    std::unique_ptr<SocketMonitor> monitor(
        new SocketMonitor(session_, proxy_, netbase::Thread::Current()));
    monitor->SignalUpdate.connect(this, &SocketMonitorTest::OnUpdate);
    return monitor;
  }
  void OnUpdate(SocketMonitor*, const std::vector<ConnectionInfo>& infos) {
    reports_.push_back(infos);
    report_times_.push_back(clock_.now);
  }
  // Moves the clock by |ms| in 10 ms steps, running what is due.
  void Advance(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 10) {
      clock_.now += 10;
      Pump();
    }
  }

  netbase::Network network_;
  FakeAllocator allocator_;
  Session* session_ = nullptr;
  TransportChannel* proxy_ = nullptr;
  P2PTransportChannel* channel_ = nullptr;
  std::vector<std::vector<ConnectionInfo>> reports_;
  std::vector<uint32_t> report_times_;
};

struct RateCase {
  const char* name;
  uint32_t start;
  uint32_t period;
};
const RateCase kRates[] = {{"below the floor", 100, 250},
                           {"zero", 0, 250},
                           {"at the floor", 250, 250},
                           {"one second", 1000, 1000}};

// A session whose channel is no P2P channel reports at the rate, always
// the same empty list.
TEST_F(SocketMonitorTest, ReportsAtTheRateWithoutAP2PChannel) {
  Open(false);
  for (const RateCase& c : kRates) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    report_times_.clear();
    std::unique_ptr<SocketMonitor> monitor = NewMonitor();
    monitor->Start(c.start);
    EXPECT_EQ(c.period, monitor->rate());
    const uint32_t started = clock_.now;
    Pump();
    Advance(10 * c.period);
    ASSERT_EQ(11u, reports_.size());
    for (size_t i = 0; i < report_times_.size(); ++i) {
      EXPECT_EQ(started + i * c.period, report_times_[i]) << "report " << i;
      EXPECT_TRUE(reports_[i].empty());
    }
    monitor->Stop();
    Pump();
  }
}

TEST_F(SocketMonitorTest, ReportsEveryConnectionInTheChannelsOrder) {
  Open(true);
  FakeConnection* a = AddConnection(6000);
  FakeConnection* b = AddConnection(6001);
  FakeConnection* c = AddConnection(6002);
  for (FakeConnection* conn : {a, b, c}) conn->ReceivedPing();
  b->SetWrite(Connection::STATE_WRITABLE);
  channel_->SortConnections();
  Pump();
  ASSERT_EQ(b, channel_->best_connection());
  LogCapture log;
  std::unique_ptr<SocketMonitor> monitor = NewMonitor();
  monitor->Start(1000);
  Pump();
  ASSERT_EQ(1u, reports_.size());
  const std::vector<ConnectionInfo>& first = reports_[0];
  ASSERT_EQ(3u, first.size());
  int best = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    const ConnectionInfo& info = first[i];
    Connection* conn = channel_->connections()[i];
    EXPECT_EQ(conn, info.key);
    EXPECT_EQ(conn->ToString(), info.text);
    EXPECT_TRUE(info.new_connection);
    EXPECT_EQ(conn == b, info.best_connection);
    // The states as the poll found them (the sort moves them on its own).
    EXPECT_EQ(conn->write_state() == Connection::STATE_WRITABLE, info.writable);
    EXPECT_EQ(conn->read_state() == Connection::STATE_READABLE, info.readable);
    EXPECT_EQ(conn->write_state() == Connection::STATE_WRITE_TIMEOUT, info.timeout);
    EXPECT_EQ(conn->rtt(), info.rtt);
    EXPECT_EQ(network_.quality(), info.est_quality);
    EXPECT_EQ(conn->remote_candidate().address(), info.remote_candidate.address());
    // No ICE credential in a report's text.
    EXPECT_EQ(std::string::npos, info.text.find("remoteuserfrag01"));
    EXPECT_EQ(std::string::npos, info.text.find("remotepassword"));
    best += info.best_connection;
  }
  EXPECT_EQ(1, best);
  EXPECT_TRUE(first[0].writable);
  Advance(1000);
  ASSERT_EQ(2u, reports_.size());
  ASSERT_EQ(3u, reports_[1].size());
  for (const ConnectionInfo& info : reports_[1]) EXPECT_FALSE(info.new_connection);
  for (const std::string& text : log.texts()) {
    EXPECT_EQ(std::string::npos, text.find("remotepassword")) << text;
  }
}

// A re-sort of the channel gives one report at once and leaves the rhythm
// alone: over ten periods, the timer's reports plus one per sort.
TEST_F(SocketMonitorTest, ASortGivesAnExtraReportWithoutASecondTimer) {
  Open(true);
  AddConnection(6000);
  FakeConnection* second = AddConnection(6001);
  int sorts = 0;
  struct Counter : sigs::has_slots<> {
    void OnSorted(P2PTransportChannel*) { ++*count; }
    int* count;
  } counter;
  counter.count = &sorts;
  std::unique_ptr<SocketMonitor> monitor = NewMonitor();
  monitor->Start(1000);
  Pump();
  channel_->SignalConnectionsSorted.connect(&counter, &Counter::OnSorted);
  const size_t before = reports_.size();
  second->SetWrite(Connection::STATE_WRITABLE);
  channel_->SortConnections();
  EXPECT_EQ(1, sorts);
  Pump();  // The state change had asked for a sort of its own too.
  EXPECT_EQ(before + static_cast<size_t>(sorts), reports_.size());
  ASSERT_EQ(second, channel_->best_connection());
  for (const ConnectionInfo& info : reports_.back())
    EXPECT_EQ(info.key == second, info.best_connection);
  sorts = 0;
  const size_t at = reports_.size();
  Advance(10000);
  EXPECT_EQ(at + 10 + static_cast<size_t>(sorts), reports_.size());
  // Stopped, the sorts report nothing either.
  monitor->Stop();
  Pump();
  const size_t stopped = reports_.size();
  channel_->SortConnections();
  Advance(3000);
  EXPECT_EQ(stopped, reports_.size());
}

TEST_F(SocketMonitorTest, StartingTwicePollsOnceAndStoppingTwiceIsHarmless) {
  Open(false);
  std::unique_ptr<SocketMonitor> monitor = NewMonitor();
  monitor->Start(250);
  monitor->Start(250);
  Pump();
  EXPECT_EQ(1u, reports_.size());
  Advance(1000);
  EXPECT_EQ(5u, reports_.size());
  monitor->Stop();
  monitor->Stop();
  Pump();
  Advance(1000);
  EXPECT_EQ(5u, reports_.size());
  // A start, a stop and a start posted together: the last start still
  // comes (two polls at once, then one timer: two more over 500 ms).
  monitor->Start(250);
  monitor->Stop();
  monitor->Start(250);
  Pump();
  Advance(500);
  EXPECT_EQ(5u + 2u + 2u, reports_.size());
}

// The reports come on the monitoring thread; a receiver may stop the
// monitor from there.
TEST_F(SocketMonitorTest, DeliversOnTheMonitoringThread) {
  Open(false);
  netbase::Thread monitoring;
  monitoring.Start();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<bool> on_monitoring;
  struct Receiver : sigs::has_slots<> {
    void OnUpdate(SocketMonitor* m, const std::vector<ConnectionInfo>&) {
      std::lock_guard<std::mutex> hold(*mu);
      on_monitoring->push_back(netbase::Thread::Current() == thread);
      if (on_monitoring->size() == 3) m->Stop();
      cv->notify_all();
    }
    std::mutex* mu;
    std::condition_variable* cv;
    std::vector<bool>* on_monitoring;
    netbase::Thread* thread;
  } receiver;
  receiver.mu = &mu;
  receiver.cv = &cv;
  receiver.on_monitoring = &on_monitoring;
  receiver.thread = &monitoring;
  {
    SocketMonitor monitor(session_, proxy_, &monitoring);
    monitor.SignalUpdate.connect(&receiver, &Receiver::OnUpdate);
    monitor.Start(250);
    Pump();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (size_t want = 1; want <= 3; ++want) {
      if (want > 1) Advance(250);
      std::unique_lock<std::mutex> hold(mu);
      ASSERT_TRUE(cv.wait_until(hold, deadline, [&] { return on_monitoring.size() >= want; }))
          << "report " << want;
    }
    Advance(250);
    Pump();
    monitoring.Stop();  // Nothing more is delivered after the stop.
  }
  std::lock_guard<std::mutex> hold(mu);
  ASSERT_GE(on_monitoring.size(), 3u);
  for (bool on : on_monitoring) EXPECT_TRUE(on);
}

// Deleted on another thread while it polls here, the monitor first stops
// on its channel thread: no poll runs after it is gone.
TEST_F(SocketMonitorTest, DeletedElsewhereItStopsOnTheChannelThreadFirst) {
  Open(true);
  AddConnection(6000);
  SocketMonitor* monitor = new SocketMonitor(session_, proxy_, netbase::Thread::Current());
  monitor->Start(250);
  Pump();
  std::atomic<bool> deleted{false};
  std::thread killer([&] {
    delete monitor;
    deleted = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!deleted && std::chrono::steady_clock::now() < deadline) {
    // Serves the stop that the other thread sends here, polling meanwhile.
    clock_.now += 10;
    Pump();
    std::this_thread::yield();
  }
  killer.join();
  EXPECT_TRUE(deleted);
  // Its timer went with it; the channel's own sorts reach nobody.
  channel_->SortConnections();
  Advance(1000);
}

}  // namespace
}  // namespace p2p
