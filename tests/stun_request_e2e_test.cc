// STUN transactions on real UDP sockets: a request manager gets the test
// bed's coturn's binding response, and a silent port sees the retransmission
// schedule and the time-out at real speed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/base/asyncudpsocket.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/stunrequest.h"
#include "tests/support/testbed_env.h"

namespace {

using Clock = std::chrono::steady_clock;
const uint32_t kLoopback = 0x7F000001;

// A binding request to a server, as the STUN port sends it.
class ServerBindingRequest : public p2p::StunRequest {
 public:
  ServerBindingRequest(const netbase::SocketAddress& server, bool* done,
                       netbase::SocketAddress* mapped, Clock::time_point* timed_out)
      : done_(done), mapped_(mapped), timed_out_(timed_out) {
    SetMagicCookie();
    set_destination(server);
  }

 protected:
  void Prepare(p2p::StunMessage* msg) override { msg->SetType(p2p::STUN_BINDING_REQUEST); }
  void OnResponse(p2p::StunMessage* response) override {
    if (const p2p::StunAddressAttribute* addr =
            response->GetAddress(p2p::STUN_ATTR_XOR_MAPPED_ADDRESS)) {
      *mapped_ = netbase::SocketAddress(addr->ip(), addr->port());
    }
    *done_ = true;
  }
  void OnTimeout() override {
    *timed_out_ = Clock::now();
    *done_ = true;
  }

 private:
  bool* done_;
  netbase::SocketAddress* mapped_;
  Clock::time_point* timed_out_;
};

// The owner's side: sends what the manager hands out and feeds back what
// arrives; a second socket plays a port that never answers.
class StunRequestE2eTest : public testing::Test, public sigs::has_slots<> {
 protected:
  StunRequestE2eTest()
      : thread_(&ss_),
        socket_(ss_.CreateAsyncSocket(SOCK_DGRAM)),
        silent_(ss_.CreateAsyncSocket(SOCK_DGRAM)),
        manager_(&thread_) {
    EXPECT_EQ(0, socket_.Bind(netbase::SocketAddress(kLoopback, 0)));
    EXPECT_EQ(0, silent_.Bind(netbase::SocketAddress(kLoopback, 0)));
    socket_.SignalReadPacket.connect(this, &StunRequestE2eTest::OnPacket);
    silent_.SignalReadPacket.connect(this, &StunRequestE2eTest::OnSilentPacket);
    manager_.SignalSendPacket.connect(this, &StunRequestE2eTest::OnSend);
  }

  void OnSend(const void* data, size_t size, p2p::StunRequest* request) {
    socket_.SendTo(data, size, request->destination());
  }
  void OnPacket(const char* data, size_t size, const netbase::SocketAddress& from,
                netbase::AsyncPacketSocket*) {
    manager_.CheckResponse(data, size, from);
  }
  void OnSilentPacket(const char* data, size_t size, const netbase::SocketAddress&,
                      netbase::AsyncPacketSocket*) {
    arrivals_.push_back(Clock::now());
    copies_.emplace_back(data, size);
  }

  // Serves the thread's messages and sockets until |done| or the deadline.
  void RunUntil(const bool& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done && Clock::now() < deadline) {
      netbase::Message msg;
      if (thread_.Get(&msg, 20)) thread_.Dispatch(&msg);
    }
  }

  netbase::PhysicalSocketServer ss_;
  netbase::Thread thread_;
  netbase::AsyncUDPSocket socket_;
  netbase::AsyncUDPSocket silent_;
  p2p::StunRequestManager manager_;
  std::vector<Clock::time_point> arrivals_;
  std::vector<std::string> copies_;
};

TEST_F(StunRequestE2eTest, CoturnAnswersWithTheSocketsOwnAddress) {
  auto env = tovo_test::ReadTestBedEnv("TOVO_COTURN_ENV");
  ASSERT_FALSE(env["COTURN_PORT"].empty()) << "run with the coturn fixture (TOVO_COTURN_ENV)";
  netbase::SocketAddress server(env["COTURN_HOST"], atoi(env["COTURN_PORT"].c_str()));

  bool done = false;
  netbase::SocketAddress mapped;
  Clock::time_point timed_out;
  manager_.Send(new ServerBindingRequest(server, &done, &mapped, &timed_out));
  RunUntil(done, std::chrono::seconds(15));
  ASSERT_TRUE(done);
  EXPECT_EQ(Clock::time_point(), timed_out) << "coturn did not answer";
  EXPECT_EQ(socket_.GetLocalAddress(), mapped);
  EXPECT_EQ(kLoopback, mapped.ip());
  EXPECT_EQ(0u, manager_.size());
}

// Real speed: nine copies at 0, 100, 300, 700, 1500, 3100, 4700, 6300 and
// 7900 ms, the time-out at 9500 ms.
TEST_F(StunRequestE2eTest, SilentPortSeesTheScheduleAndTheTimeOut) {
  bool done = false;
  netbase::SocketAddress mapped;
  Clock::time_point timed_out;
  const auto start = Clock::now();
  manager_.Send(new ServerBindingRequest(silent_.GetLocalAddress(), &done, &mapped, &timed_out));
  RunUntil(done, std::chrono::seconds(20));
  ASSERT_TRUE(done);
  ASSERT_EQ(9u, arrivals_.size());
  const int kExpected[] = {0, 100, 300, 700, 1500, 3100, 4700, 6300, 7900};
  // From the moment before the request went: the copies are due at their
  // times after its send, which is no earlier. Measured from the first
  // copy's arrival instead, a first copy that came late made the others
  // look early.
  auto ms = [&](Clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
  };
  EXPECT_LT(ms(arrivals_[0]), 100);
  for (size_t i = 0; i < arrivals_.size(); ++i) {
    // The timer fires no earlier than due (its clock counts whole
    // milliseconds); a loaded machine may make it late.
    EXPECT_GE(ms(arrivals_[i]), kExpected[i] - 2) << "copy " << i + 1;
    EXPECT_LE(ms(arrivals_[i]), kExpected[i] + 350) << "copy " << i + 1;
    EXPECT_EQ(copies_[0], copies_[i]) << "copy " << i + 1 << " differs";
  }
  EXPECT_GE(ms(timed_out), 9500 - 2);
  EXPECT_LE(ms(timed_out), 9500 + 400);
  RecordProperty("timeout_ms", ms(timed_out));
}

}  // namespace
