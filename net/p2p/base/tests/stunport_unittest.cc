/*
 * Runs a StunPort against a STUN server played by the test on loopback, and checks which
 * candidates and signals come out. SetUp builds the server first, because the port is constructed
 * with its address; PrepareAddress then starts the binding requests and Run moves time on.
 * Requests arrive in OnRequest, which notes the clock and replies as answer_ directs, while
 * OnReady and OnError count the port's signals. A test picks answer_ before PrepareAddress and can
 * change mapped_ip_ between two requests.
 */
#include "net/p2p/base/stunport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "logger/testing/logcapture.h"
#include "net/p2p/base/tests/p2ptestutil.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;
using testing::RawPeer;

// A STUN server played by the test: it answers binding requests the way
// |answer| says, or not at all.
class StunPortTest : public testing::PortTestBase, public sigs::has_slots<> {
 protected:
  enum Answer { SILENT, XOR_ONLY, BOTH, ERROR_401 };

  void SetUp() override {
    server_.reset(new RawPeer(&ss_));
    server_->on_packet = [this](const std::string&, const netbase::SocketAddress& from) {
      OnRequest(from);
    };
    port_.reset(new StunPort(&thread_, nullptr, &network_,
                             netbase::SocketAddress(testing::kLoopback, 0), server_->address()));
    port_->SignalAddressReady.connect(this, &StunPortTest::OnReady);
    port_->SignalAddressError.connect(this, &StunPortTest::OnError);
  }

  // Parses the newest datagram. The time is noted before the SILENT return, so request_times_
  // counts unanswered copies too.
  void OnRequest(const netbase::SocketAddress& from) {
    std::unique_ptr<StunMessage> request = server_->Parse(server_->received.size() - 1);
    ASSERT_TRUE(request);
    request_times_.push_back(clock_.now);
    if (answer_ == SILENT) return;
    StunMessage response;
    response.SetTransactionID(request->transaction_id());
    response.SetType(answer_ == ERROR_401 ? STUN_BINDING_ERROR_RESPONSE : STUN_BINDING_RESPONSE);
    if (answer_ == ERROR_401) {
      StunErrorCodeAttribute* error = StunAttribute::CreateErrorCode();
      error->SetErrorCode(401);
      error->SetReason("Unauthorized");
      response.AddAttribute(error);
    }
    if (answer_ == BOTH) {
      StunAddressAttribute* mapped = StunAttribute::CreateAddress(STUN_ATTR_MAPPED_ADDRESS);
      mapped->SetFamily(1);
      mapped->SetIP(0x0A000001);
      mapped->SetPort(1111);
      response.AddAttribute(mapped);
    }
    if (answer_ == XOR_ONLY || answer_ == BOTH) {
      StunAddressAttribute* mapped = StunAttribute::CreateAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
      mapped->SetFamily(1);
      mapped->SetIP(mapped_ip_);
      mapped->SetPort(from.port());
      response.AddAttribute(mapped);
    }
    server_->Send(response, from);
  }
  void OnReady(Port*) { ++ready_; }
  void OnError(Port*) { ++errors_; }

  Answer answer_ = XOR_ONLY;
  uint32_t mapped_ip_ = 0xCB007107;  // 203.0.113.7
  std::unique_ptr<RawPeer> server_;
  std::unique_ptr<StunPort> port_;
  std::vector<uint32_t> request_times_;
  int ready_ = 0;
  int errors_ = 0;
};

TEST_F(StunPortTest, MappedAddressBecomesTheCandidate) {
  for (Answer answer : {XOR_ONLY, BOTH}) {
    // The fixture has run SetUp once already; this call gives each answer a fresh server and port.
    // It leaves ready_ alone, which is why the loop zeroes it at the end.
    SetUp();
    answer_ = answer;
    port_->PrepareAddress();
    Run(50);
    ASSERT_EQ(1u, port_->candidates().size());
    const Candidate& c = port_->candidates()[0];
    EXPECT_EQ("stun", c.type());
    EXPECT_EQ("udp", c.protocol());
    if (answer == XOR_ONLY) {
      EXPECT_EQ(netbase::SocketAddress(mapped_ip_, port_->socket()->GetLocalAddress().port()),
                c.address());
    } else {
      EXPECT_EQ(netbase::SocketAddress(0x0A000001, 1111), c.address()) << "MAPPED-ADDRESS wins";
    }
    EXPECT_EQ(1, ready_);
    ready_ = 0;
  }
}

TEST_F(StunPortTest, KeepAliveAddsACandidateOnlyWhenTheAddressChanges) {
  port_->PrepareAddress();
  Run(50);
  ASSERT_EQ(1u, port_->candidates().size());
  // With the 50 ms before it this reaches 10050 ms, just past the keep-alive due 10000 ms after
  // the first request.
  Run(10000, 50);
  EXPECT_EQ(2u, request_times_.size());
  EXPECT_EQ(10000u, request_times_[1] - request_times_[0]) << "a keep-alive every 10 s";
  EXPECT_EQ(1u, port_->candidates().size()) << "same address: nothing new";
  EXPECT_EQ(1, ready_);
  mapped_ip_ = 0xCB007108;  // The NAT moved us.
  Run(10000, 50);
  ASSERT_EQ(2u, port_->candidates().size());
  EXPECT_EQ(mapped_ip_, port_->candidates()[1].address().ip());
  EXPECT_EQ(2, ready_);
}

TEST_F(StunPortTest, SilentServerIsGivenUpAfterFiftySeconds) {
  LogCapture log;
  answer_ = SILENT;
  port_->PrepareAddress();
  Run(70000, 50);
  // A request every 9550 ms (nine copies each), until 50 s after the first.
  const size_t copies = request_times_.size();
  // Requests start at 0, 9550, 19100, 28650, 38200 and 47750 ms; a seventh would start at 57300,
  // past the 50000 limit. The sixth times out at 57250, well inside the 70000 ms run.
  EXPECT_EQ(6u * 9, copies);
  EXPECT_EQ(6, errors_) << "each time-out raises SignalAddressError";
  EXPECT_TRUE(log.Has("has not answered in 50000 ms; no more binding requests"));
  EXPECT_TRUE(port_->candidates().empty());
  Run(30000, 100);
  EXPECT_EQ(copies, request_times_.size()) << "nothing after giving up";
}

TEST_F(StunPortTest, ErrorResponseRetriesAfterTenSeconds) {
  answer_ = ERROR_401;
  port_->PrepareAddress();
  Run(50);
  EXPECT_EQ(1, errors_);
  EXPECT_TRUE(port_->candidates().empty());
  // The retry is answered with 401 as well, hence a second error.
  Run(10000, 50);
  EXPECT_EQ(2u, request_times_.size());
  EXPECT_EQ(2, errors_);
}

TEST_F(StunPortTest, OtherDatagramsGoToTheUnknownAddressHandling) {
  answer_ = SILENT;
  port_->PrepareAddress();
  Run(10);
  struct Slot : public sigs::has_slots<> {
    void On(Port*, const netbase::SocketAddress&, StunMessage* m, const std::string&) {
      ++count;
      // The handler owns the message it is given, so it has to delete it.
      delete m;
    }
    int count = 0;
  } unknown;
  port_->SignalUnknownAddress.connect(&unknown, &Slot::On);
  RawPeer peer(&ss_);
  std::unique_ptr<StunMessage> check(testing::MakeStun(STUN_BINDING_REQUEST, "KKKKKKKKKKKKKKKK",
                                                       port_->username_fragment() + "peer"));
  peer.Send(*check, port_->socket()->GetLocalAddress());
  Run(20);
  EXPECT_EQ(1, unknown.count);
  uint16_t mtu = 0;
  // Only the return values are compared: both calls write to the same mtu.
  EXPECT_EQ(port_->socket()->EstimateMTU(&mtu), port_->EstimateMTU(&mtu));
}

}  // namespace
}  // namespace p2p
