// A pseudo-TCP tunnel between two client instances on the main test bed's
// Prosody and ejabberd, as the calls' sessions run there: each end a
// tunnel client (tests/support/tunnelpeer.h) in this process, a Jingle
// session of the test's own type between them and a PseudoTcpChannel of
// the same name at each end; 10 MB of random bytes each way, their
// SHA-256 equal at both ends, and both channel objects deleted after the
// streams are closed.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "tests/support/testbed_env.h"
#include "tests/support/tunnelpeer.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using tovo_test::TunnelClient;
using tovo_test::TunnelReport;

// One end and what it told, under a lock (its lines come from its threads).
struct End {
  std::mutex mu;
  TunnelReport report;
  std::unique_ptr<TunnelClient> client;

  TunnelReport Report() {
    std::lock_guard<std::mutex> hold(mu);
    return report;
  }
};

std::string Describe(const TunnelReport& r) {
  std::string out = r.jid + ": wrote '" + r.written + "', received '" + r.received + "'";
  for (const std::string& e : r.errors) out += "\n  " + e;
  for (const std::string& l : r.logs) out += "\n  " + l;
  for (const std::string& e : r.events) out += "\n  event " + e;
  return out;
}

class TunnelE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    bed_ = tovo_test::ReadXmppServerBed(GetParam());
    if (bed_.port == 0) GTEST_SKIP() << "the test bed's " << bed_.name << " is not running";
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(bed_.ca);
  }
  void SignIn(End* end, const std::string& jid, const std::string& password) {
    end->client.reset(new TunnelClient(
        jid, password, "127.0.0.1", bed_.port,
        std::string("tunnel-") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
        50, [end](const std::string& line) {
          std::lock_guard<std::mutex> hold(end->mu);
          end->report.OnLine(line);
        }));
    ASSERT_TRUE(end->client->SignIn());
  }

  tovo_test::XmppServerBed bed_;
};

TEST_P(TunnelE2eTest, TenMegabytesEachWay) {
  const uint64_t kBytes = 10u << 20;
  End alice, bob;
  SignIn(&alice, bed_.alice, bed_.alice_password);
  SignIn(&bob, bed_.bob, bed_.bob_password);
  ASSERT_TRUE(alice.client->Call(bob.client->full_jid(), false));
  ASSERT_TRUE(tovo_test::PollUntil(
      [&] { return alice.Report().Opened() && bob.Report().Opened(); }, 30000));
  EXPECT_EQ("7 0", alice.Report().events.front());
  EXPECT_EQ("7 0", bob.Report().events.front());
  alice.client->Expect(kBytes);
  bob.client->Expect(kBytes);
  alice.client->Send(kBytes, false);
  bob.client->Send(kBytes, false);
  ASSERT_TRUE(tovo_test::PollUntil(
      [&] {
        const TunnelReport a = alice.Report(), b = bob.Report();
        return !a.received.empty() && !b.received.empty() && !a.written.empty() &&
               !b.written.empty();
      },
      120000))
      << Describe(alice.Report()) << "\n" << Describe(bob.Report());
  const TunnelReport a = alice.Report(), b = bob.Report();
  EXPECT_EQ(a.written, b.received);
  EXPECT_EQ(b.written, a.received);
  EXPECT_EQ("10485760", a.received.substr(0, a.received.find(' ')));
  EXPECT_TRUE(a.errors.empty());
  EXPECT_TRUE(b.errors.empty());
  // Closing the streams and ending the session deletes both channels.
  alice.client.reset();
  bob.client.reset();
  EXPECT_EQ(1, alice.Report().Logged("(MSG_SI_DESTROY)"));
  EXPECT_EQ(1, bob.Report().Logged("(MSG_SI_DESTROY)"));
}

INSTANTIATE_TEST_SUITE_P(Servers, TunnelE2eTest, ::testing::Values("prosody", "ejabberd"));

}  // namespace
