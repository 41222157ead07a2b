// The SRV lookup and the session's choice of server against a private
// dnsmasq in a network namespace of its own (tests/testbed/srv_dns_run.sh):
// records come in RFC 2782 order, "." says the service is not offered, a
// domain without service records falls back to its address record, and the
// session tries the next entry when one refuses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/srvlookup.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "net/base/tests/adaptertestutil.h"

namespace {

int EnvPort(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : 0;
}

class SrvLookupE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    refused_ = EnvPort("TOVO_SRV_REFUSED_PORT");
    open_ = EnvPort("TOVO_SRV_OPEN_PORT");
    if (!refused_ || !open_) GTEST_SKIP() << "not inside the SRV test bed";
  }
  int refused_ = 0;
  int open_ = 0;
};

TEST_F(SrvLookupE2eTest, RecordsComeInPriorityOrder) {
  std::unique_ptr<mox::SrvLookup> lookup(mox::CreateSrvLookup("xmpp-client", "tcp", "srv.test"));
  EXPECT_EQ("_xmpp-client._tcp.srv.test", lookup->GetQueryName());
  std::vector<mox::SrvRecord> records = lookup->Lookup();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("a.srv.test", records[0].target);
  EXPECT_EQ(refused_, records[0].port);
  EXPECT_EQ(10, records[0].priority);
  EXPECT_EQ("b.srv.test", records[1].target);
  EXPECT_EQ(open_, records[1].port);
  EXPECT_FALSE(lookup->not_offered());
}

TEST_F(SrvLookupE2eTest, ADotSaysTheServiceIsNotOffered) {
  std::unique_ptr<mox::SrvLookup> lookup(mox::CreateSrvLookup("xmpp-client", "tcp", "none.test"));
  EXPECT_TRUE(lookup->Lookup().empty());
  EXPECT_TRUE(lookup->not_offered());
}

TEST_F(SrvLookupE2eTest, WithoutServiceRecordsTheAddressRecordIsTaken) {
  std::unique_ptr<mox::SrvLookup> lookup(
      mox::CreateSrvLookup("xmpp-client", "tcp", "fallback.test"));
  std::vector<mox::SrvRecord> records = lookup->Lookup();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("127.0.0.1", records[0].target);
  EXPECT_EQ(0, records[0].port);
}

// A listener on |port| of the namespace's loopback that accepts and keeps
// silent; it counts the connections it got.
class Silent {
 public:
  explicit Silent(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(fd_, 8) == 0;
  }
  ~Silent() { close(fd_); }
  bool ok() const { return ok_; }
  // Waits for one connection (the backlog holds it).
  bool Accepted(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST_F(SrvLookupE2eTest, TheSessionTriesTheNextServerWhenOneRefuses) {
  struct Case {
    const char* name;
    const char* jid;
    int port;  // Where the session must end up connecting.
  };
  const Case kCases[] = {
      {"second record after the first refuses", "carol@srv.test", open_},
      {"the domain's address on the default port", "carol@fallback.test", 5222},
  };
  for (const Case& c : kCases) {
    Silent listener(c.port);
    ASSERT_TRUE(listener.ok()) << c.name;
    std::shared_ptr<mox::SessionImpl> session =
        std::dynamic_pointer_cast<mox::SessionImpl>(mox::CreateSession("srv"));
    auto recorder = std::make_shared<mox::testing::SessionRecorder>();
    session->Subscribe(recorder);
    session->SetLoginInfo(c.jid, "", 0, "pw");
    session->SignIn();
    EXPECT_TRUE(listener.Accepted(10000)) << c.name;
    session->SignOut();
    ASSERT_TRUE(recorder->WaitFor("Closed")) << c.name;
    EXPECT_EQ(1, [&] {
      int n = 0;
      for (const auto& e : recorder->events()) n += e.name == "Started";
      return n;
    }()) << c.name << ": " << recorder->Names();
    mox::testing::ReleaseSession(&session);
  }
}

TEST_F(SrvLookupE2eTest, ADomainThatOffersNoServiceEndsTheSignIn) {
  std::shared_ptr<mox::SessionImpl> session =
      std::dynamic_pointer_cast<mox::SessionImpl>(mox::CreateSession("srv"));
  auto recorder = std::make_shared<mox::testing::SessionRecorder>();
  session->Subscribe(recorder);
  session->SetLoginInfo("carol@none.test", "", 0, "pw");
  session->SignIn();
  ASSERT_TRUE(recorder->WaitFor("Closed"));
  EXPECT_EQ(jabber::XmppEngine::ERROR_SOCKET, recorder->Last("Closed").code);
  mox::testing::ReleaseSession(&session);
}

}  // namespace
