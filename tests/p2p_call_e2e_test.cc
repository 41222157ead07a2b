// A call's session between two client instances over the real p2p
// transport: two IM sessions signed in to the test bed's Prosody and
// ejabberd, each with the session manager the IM library makes and the p2p
// transport it installs there, run a session of two descriptions; the "rtp"
// channels of ids 1 and 2 gather, exchange candidates through the server,
// become writable and carry 1200-byte datagrams both ways, and a terminate
// ends the session at both ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "tests/support/p2pcallclient.h"
#include "tests/support/testbed_env.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using tovo_test::P2PCallClient;

class P2PCallE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    bed_ = tovo_test::ReadXmppServerBed(GetParam());
    if (bed_.port == 0) GTEST_SKIP() << "the test bed's " << bed_.name << " is not running";
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(bed_.ca);
  }
  std::unique_ptr<P2PCallClient> SignIn(const std::string& jid, const std::string& password) {
    std::unique_ptr<P2PCallClient> c(new P2PCallClient(
        jid, password, "127.0.0.1", bed_.port,
        std::string("call-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    EXPECT_TRUE(c->SignIn());
    return c;
  }

  tovo_test::XmppServerBed bed_;
};

TEST_P(P2PCallE2eTest, TwoDescriptionsCarryDatagramsBothWays) {
  std::unique_ptr<P2PCallClient> alice = SignIn(bed_.alice, bed_.alice_password);
  std::unique_ptr<P2PCallClient> bob = SignIn(bed_.bob, bed_.bob_password);
  const std::vector<int> ids = {1, 2};
  ASSERT_TRUE(alice->Call(bob->full_jid(), ids));
  ASSERT_TRUE(P2PCallClient::WaitUntil(
      [&] { return alice->AllWritable(ids) && bob->AllWritable(ids); }, 30000));
  EXPECT_TRUE(P2PCallClient::WaitUntil([&] { return alice->HasState("STATE_INPROGRESS"); }, 5000));
  EXPECT_TRUE(bob->HasState("STATE_INPROGRESS"));
  for (int id : ids) {
    SCOPED_TRACE(id);
    for (P2PCallClient* end : {alice.get(), bob.get()}) {
      const P2PCallClient::ChannelRecord r = end->Channel(id);
      ASSERT_FALSE(r.routes.empty());
      // "<remote> local udp <network>": both ends are on this host.
      EXPECT_NE(std::string::npos, r.routes.back().find(" local udp ")) << r.routes.back();
    }
    EXPECT_EQ(20, alice->Send(id, 20));
    EXPECT_EQ(20, bob->Send(id, 20));
  }
  EXPECT_TRUE(P2PCallClient::WaitUntil(
      [&] {
        for (int id : ids) {
          if (alice->Channel(id).received < 20 || bob->Channel(id).received < 20) return false;
        }
        return true;
      },
      5000))
      << alice->Channel(1).received << " " << alice->Channel(2).received << " "
      << bob->Channel(1).received << " " << bob->Channel(2).received;
  alice->Hangup();
  EXPECT_TRUE(P2PCallClient::WaitUntil([&] { return alice->Ended() && bob->Ended(); }, 20000));
  EXPECT_TRUE(alice->HasState("STATE_SENTTERMINATE"));
  EXPECT_TRUE(bob->HasState("STATE_RECEIVEDTERMINATE"));
}

INSTANTIATE_TEST_SUITE_P(Servers, P2PCallE2eTest, ::testing::Values("prosody", "ejabberd"));

}  // namespace
