// The policy's file-transfer manager as the user interface reaches it:
// the UI proxies' FileTransferProxy as its subscriber. First over the
// scripted file-share manager of the test code (the whole life of an
// accepted transfer), then over the IM library's own file-share manager
// between policies signed in to the test bed's Prosody and ejabberd: carol
// and dave hold each other in their rosters, alice is a stranger to dave.
// The items themselves need the P2P transport between two hosts (the
// rig); here the offers and the decisions travel through the server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QObject>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/PolicyProxy/filetransferproxy.h"
#include "basepolicy/filetransfermanager.h"
#include "basepolicy/tests/buddytestsupport.h"
#include "basepolicy/tests/filesharetestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/openssltls.h"
#include "tests/support/pollwait.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace mox {
namespace {

using logger::testing::LogCapture;
using testing::EventLog;
using testing::ScriptedFileShareMgr;
using testing::ScriptedTransferPtr;

// What the UI hears through the proxy: one line per signal, written on the
// thread that emits it.
class ProxyLog : public EventLog {
 public:
  explicit ProxyLog(FileTransferProxy* proxy) {
    const auto direct = Qt::DirectConnection;
    QObject::connect(proxy, &FileTransferProxy::SignalTransferCreated, proxy,
                     [this](const std::string& id, const TransferManifest& manifest,
                            const std::string& remote, bool local) {
                       std::string items;
                       for (const std::string& m : manifest) items += (items.empty() ? "" : ",") + m;
                       Add("TransferCreated " + id + " " + items + " " + remote + " " +
                           std::to_string(local));
                     }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalTransferDestroyed, proxy,
                     [this](const std::string& id, int d) {
                       Add("TransferDestroyed " + id + " " + std::to_string(d));
                     }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalTransferring, proxy,
                     [this](const std::string& id) { Add("Transferring " + id); }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalCanceled, proxy,
                     [this](const std::string& id) { Add("Canceled " + id); }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalFailed, proxy,
                     [this](const std::string& id) { Add("Failed " + id); }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalComplete, proxy,
                     [this](const std::string& id) { Add("Complete " + id); }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalProgressUpdated, proxy,
                     [this](const std::string& id, const std::string& item, uint32_t done,
                            uint32_t total) {
                       Add("ProgressUpdated " + id + " " + item + " " + std::to_string(done) +
                           "/" + std::to_string(total));
                     }, direct);
    QObject::connect(proxy, &FileTransferProxy::SignalEncryption, proxy,
                     [this](const std::string& id, bool on) {
                       Add("Encryption " + id + " " + std::to_string(on));
                     }, direct);
  }
};

class ScriptedProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = testing::TestPolicy::Make(false);
    session_ = std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession());
    shares_ = testing::StartWithScriptedShares(policy_.get(), "bob@tovo.test");
    ASSERT_TRUE(session_->GetRoster()->GetContact("bob@tovo.test"));
  }
  void TearDown() override {
    proxy_.reset();
    policy_->Shutdown();
    testing::FlushSessionThreads(session_);
  }
  ProxyLog* Proxy() {
    proxy_.reset(new FileTransferProxy(policy_.get()));
    log_.reset(new ProxyLog(proxy_.get()));
    return log_.get();
  }

  std::shared_ptr<testing::TestPolicy> policy_;
  std::shared_ptr<SessionImpl> session_;
  std::shared_ptr<ScriptedFileShareMgr> shares_;
  std::unique_ptr<FileTransferProxy> proxy_;
  std::unique_ptr<ProxyLog> log_;
};

TEST_F(ScriptedProxyTest, AnOfferAcceptedThroughTheProxyRunsToItsEnd) {
  ProxyLog* ui = Proxy();
  ScriptedTransferPtr t = shares_->Incoming("bob-s1", "bob@tovo.test/desk", {"a.bin"});
  ASSERT_EQ(1, ui->Count("TransferCreated bob-s1 a.bin bob@tovo.test/desk 0")) << ui->Dump();
  proxy_->AcceptTransfer("bob-s1", "/in");
  EXPECT_EQ(1, t->ops.Count("Accept /in"));
  EXPECT_EQ("bob@tovo.test/desk", proxy_->GetTransferRemoteJid("bob-s1"));
  t->Notify([](FileTransferNotifications* s, FileTransferPtr x) { s->Transferring(x); });
  for (uint32_t done : {4096u, 8192u}) {
    t->Notify([done](FileTransferNotifications* s, FileTransferPtr x) {
      s->ProgressUpdated(x, "a.bin", done, 8192);
    });
  }
  t->Notify([](FileTransferNotifications* s, FileTransferPtr x) { s->Complete(x); });
  EXPECT_EQ("/in/a.bin", proxy_->GetTransferDestination("bob-s1", 0));
  shares_->Destroy(t);
  const std::vector<std::string> expected = {
      "TransferCreated bob-s1 a.bin bob@tovo.test/desk 0",
      "Transferring bob-s1",
      "ProgressUpdated bob-s1 a.bin 4096/8192",
      "ProgressUpdated bob-s1 a.bin 8192/8192",
      "Complete bob-s1",
      "TransferDestroyed bob-s1 -1",
  };
  EXPECT_EQ(expected, ui->Lines());
  EXPECT_EQ(0, t->ops.Count("Reject"));
}

TEST_F(ScriptedProxyTest, WithTheProxyGoneAnOfferIsRejectedOnItsOwn) {
  Proxy();
  proxy_.reset();
  LogCapture log;
  ScriptedTransferPtr t = shares_->Incoming("bob-s1", "bob@tovo.test/desk", {"a.bin"});
  EXPECT_EQ(1, t->ops.Count("Reject"));
  EXPECT_TRUE(log.Has("Automatically rejecting file transfer bob-s1", 3)) << log.All();
}

TEST_F(ScriptedProxyTest, AStrangersOfferNeverReachesTheProxy) {
  ProxyLog* ui = Proxy();
  LogCapture log;
  ScriptedTransferPtr t = shares_->Incoming("eve-s1", "eve@tovo.test/x", {"a.bin"});
  EXPECT_EQ(1, t->ops.Count("Reject"));
  EXPECT_EQ(0, ui->Count("TransferCreated"));
  EXPECT_TRUE(log.Has("because the sender is not in the roster", 3)) << log.All();
}

TEST_F(ScriptedProxyTest, AnUnknownIdThroughTheProxyIsLoggedAndAnswersDefaults) {
  Proxy();
  LogCapture log;
  proxy_->AcceptTransfer("none", "/in");
  EXPECT_EQ("", proxy_->GetTransferRemoteJid("none"));
  EXPECT_EQ(0, proxy_->GetTransferStartTime("none").tm_year);
  EXPECT_EQ(0, proxy_->GetTransferDuration("none"));
  EXPECT_EQ(4, log.Count("Unknown transfer id none", 4)) << log.All();
}

// Over the IM library's file-share manager, on both servers.
struct SignedIn {
  std::shared_ptr<testing::TestPolicy> policy;
  testing::UiSessionRecorder session;
  std::unique_ptr<FileTransferProxy> proxy;
  std::unique_ptr<ProxyLog> ui;
  std::string full;

  bool SignIn(const std::string& user, const std::string& password, int port,
              const std::string& domain, bool with_proxy) {
    policy = testing::TestPolicy::Make();
    policy->SetDefaultDomain(domain);
    policy->Subscribe(&session);
    if (with_proxy) {
      proxy.reset(new FileTransferProxy(policy.get()));
      ui.reset(new ProxyLog(proxy.get()));
    }
    policy->Login(user, password, "127.0.0.1", static_cast<uint16_t>(port));
    if (!session.WaitFor("SessionOpen")) return false;
    full = session.Last("SessionOpen").text;
    policy->RequestRoster();
    return true;
  }
  bool Knows(const std::string& bare) {
    return tovo_test::PollUntil(
        [&] { return policy->GetSession()->GetRoster()->GetContact(bare) != nullptr; }, 20000);
  }
  void End() {
    if (!policy) return;
    proxy.reset();
    testing::SignOutAndShutDown(policy.get(), &session);
    policy.reset();
  }
};

class ServerProxyTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string server = GetParam();
    prefix_ = server == "prosody" ? "PROSODY_" : "EJABBERD_";
    env_ = tovo_test::ReadServerEnv(server);
    if (env_[prefix_ + "PORT"].empty() || env_["DAVE_JID"].empty())
      GTEST_SKIP() << "the test bed's " << server << " is not running";
    port_ = std::stoi(env_[prefix_ + "PORT"]);
    netbase::SetTrustedCaFile(env_[prefix_ + "CA_FILE"]);
    char pattern[] = "/tmp/policy-ft-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    folder_ = pattern;
    file_ = folder_ + "/report.pdf";
    std::ofstream(file_) << std::string(1000, 'r');
  }
  void TearDown() override {
    carol_.End();
    dave_.End();
    stranger_.End();
    if (!folder_.empty()) {
      unlink(file_.c_str());
      rmdir(folder_.c_str());
    }
  }
  bool Start(SignedIn* end, const char* user, bool with_proxy) {
    const std::string upper = [&] {
      std::string u = user;
      for (char& c : u) c = static_cast<char>(toupper(c));
      return u;
    }();
    return end->SignIn(user, env_[upper + "_PASSWORD"], port_, env_[prefix_ + "DOMAIN"],
                       with_proxy);
  }

  std::map<std::string, std::string> env_;
  std::string prefix_, folder_, file_;
  int port_ = 0;
  SignedIn carol_, dave_, stranger_;
};

TEST_P(ServerProxyTest, AContactsOfferReachesBothProxiesAndItsRejectionEndsIt) {
  ASSERT_TRUE(Start(&carol_, "carol", true));
  ASSERT_TRUE(Start(&dave_, "dave", true));
  ASSERT_TRUE(dave_.Knows(env_["CAROL_JID"]));
  carol_.proxy->ShareFiles(dave_.full, {file_});
  ASSERT_TRUE(dave_.ui->WaitFor("TransferCreated ")) << dave_.ui->Dump();
  const std::string line = dave_.ui->Find("TransferCreated ")[0];
  const std::string id = line.substr(16, line.find(' ', 16) - 16);
  EXPECT_EQ("TransferCreated " + id + " report.pdf " + carol_.full + " 0", line);
  // The sender's manifest names the item where it lies.
  ASSERT_TRUE(carol_.ui->WaitFor("TransferCreated " + id + " " + file_ + " " + dave_.full + " 1"))
      << carol_.ui->Dump();
  EXPECT_EQ(carol_.full, dave_.proxy->GetTransferRemoteJid(id));
  EXPECT_EQ("file://" + file_, carol_.proxy->GetTransferDestination(id, 0));
  dave_.proxy->RejectTransfer(id);
  EXPECT_TRUE(carol_.ui->WaitFor("Canceled " + id)) << carol_.ui->Dump();
  EXPECT_TRUE(carol_.ui->WaitFor("TransferDestroyed " + id)) << carol_.ui->Dump();
  EXPECT_TRUE(dave_.ui->WaitFor("TransferDestroyed " + id)) << dave_.ui->Dump();
  // Gone: its id is unknown now.
  LogCapture log;
  EXPECT_EQ("", dave_.proxy->GetTransferRemoteJid(id));
  EXPECT_TRUE(log.Has("Unknown transfer id " + id, 4)) << log.All();
}

TEST_P(ServerProxyTest, WithNoSubscriberTheOfferIsRejectedAndTheSenderCancelled) {
  ASSERT_TRUE(Start(&carol_, "carol", true));
  LogCapture log;
  ASSERT_TRUE(Start(&dave_, "dave", false));
  ASSERT_TRUE(dave_.Knows(env_["CAROL_JID"]));
  carol_.proxy->ShareFiles(dave_.full, {file_});
  ASSERT_TRUE(carol_.ui->WaitFor("Canceled ")) << carol_.ui->Dump();
  EXPECT_TRUE(log.Has("Automatically rejecting file transfer " + carol_.full, 3)) << log.All();
}

TEST_P(ServerProxyTest, AStrangersOfferIsRejectedUnseen) {
  ASSERT_TRUE(Start(&stranger_, "alice", true));
  ASSERT_TRUE(Start(&dave_, "dave", true));
  ASSERT_TRUE(dave_.Knows(env_["CAROL_JID"]));
  LogCapture log;
  stranger_.proxy->ShareFiles(dave_.full, {file_});
  ASSERT_TRUE(stranger_.ui->WaitFor("Canceled ")) << stranger_.ui->Dump();
  EXPECT_TRUE(log.Has("because the sender is not in the roster", 3)) << log.All();
  EXPECT_EQ(0, dave_.ui->Count("TransferCreated"));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerProxyTest, ::testing::Values("prosody", "ejabberd"));

}  // namespace
}  // namespace mox
