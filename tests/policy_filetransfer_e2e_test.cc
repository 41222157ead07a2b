// The policy's file-transfer manager as the user interface reaches it:
// the UI proxies' FileTransferProxy as its subscriber. First over the
// scripted file-share manager of the test code (the whole life of an
// accepted transfer), then over the IM library's own file-share manager
// between policies signed in to the test bed's Prosody and ejabberd: carol
// and dave hold each other in their rosters, alice is a stranger to dave.
// The items themselves need the P2P transport between two hosts (the
// rig); here the offers and the decisions travel through the server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QObject>
#include <fstream>
#include <functional>
#include <iterator>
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
#include "tovo/propmgr/encryptioncaps.h"
#include "tests/support/pollwait.h"
#include "tests/support/presence_watcher.h"
#include "tests/support/processstats.h"
#include "tests/support/sharefiles.h"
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
  // With |destinations|, each Complete also asks the proxy for the
  // destination of item 0 while the transfer is still there ("Destination
  // <id> <path>"), as a transfer window does at the end.
  explicit ProxyLog(FileTransferProxy* proxy, bool destinations = false) {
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
                     [this, proxy, destinations](const std::string& id) {
                       Add("Complete " + id);
                       if (destinations)
                         Add("Destination " + id + " " + proxy->GetTransferDestination(id, 0));
                     }, direct);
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
      ui.reset(new ProxyLog(proxy.get(), true));
    }
    this->user = user;
    this->password = password;
    this->port = port;
    return LogIn();
  }
  // The same policy's next sign-in.
  bool LogIn() {
    const int opened = session.Count("SessionOpen");
    policy->Login(user, password, "127.0.0.1", static_cast<uint16_t>(port));
    if (!session.WaitFor("SessionOpen", opened + 1)) return false;
    full = session.Last("SessionOpen").text;
    policy->RequestRoster();
    return true;
  }
  std::string user, password;
  int port = 0;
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
    if (!folder_.empty() && !HasFailure()) system(("rm -rf '" + folder_ + "'").c_str());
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

// The id of the first transfer |ui| heard of.
std::string FirstId(ProxyLog* ui) {
  const std::vector<std::string> created = ui->Find("TransferCreated ");
  if (created.empty()) return "";
  const std::string& line = created[0];
  return line.substr(16, line.find(' ', 16) - 16);
}

// |ui|'s lines about |id| without its progress; the progress must rise to
// |total| and never go down.
std::vector<std::string> WithoutProgress(ProxyLog* ui, const std::string& id, uint64_t total) {
  std::vector<std::string> out;
  uint64_t last = 0;
  for (const std::string& line : ui->Lines()) {
    if (line.find(" " + id) == std::string::npos) continue;
    if (line.compare(0, 16, "ProgressUpdated ") != 0) {
      out.push_back(line);
      continue;
    }
    const size_t slash = line.rfind('/');
    const uint64_t done = std::stoull(line.substr(line.rfind(' ', slash) + 1));
    EXPECT_GE(done, last) << line;
    EXPECT_EQ(std::to_string(total), line.substr(slash + 1)) << line;
    last = done;
  }
  EXPECT_EQ(total, last) << "the progress did not reach the total";
  return out;
}

// Encryption on at both ends (one property manager for both policies of
// this process): carol's ShareFiles of a 10 MB file to dave's full JID runs
// through both policies to their proxies, dave's accept from this thread
// (the UI's) stores it whole in a fresh folder, and each proxy names where
// the item is while the transfer is there.
TEST_P(ServerProxyTest, ATenMegabyteShareRunsThroughBothPolicies) {
  tovo::propmgr::EncryptionCaps().GetProperties()->SetProperty("Enabled", "true");
  const std::string big = folder_ + "/random.bin", fresh = folder_ + "/fresh";
  tovo_test::WriteRandomFile(big, 10u << 20, 11);
  ASSERT_EQ(0, mkdir(fresh.c_str(), 0700));
  ASSERT_TRUE(Start(&carol_, "carol", true));
  ASSERT_TRUE(Start(&dave_, "dave", true));
  ASSERT_TRUE(dave_.Knows(env_["CAROL_JID"]));
  carol_.proxy->ShareFiles(dave_.full, {big});
  ASSERT_TRUE(dave_.ui->WaitFor("Encryption ")) << dave_.ui->Dump();
  const std::string id = FirstId(dave_.ui.get());
  dave_.proxy->AcceptTransfer(id, fresh);
  ASSERT_TRUE(dave_.ui->WaitFor("TransferDestroyed " + id, 1, 120000)) << dave_.ui->Dump();
  ASSERT_TRUE(carol_.ui->WaitFor("TransferDestroyed " + id, 1, 60000)) << carol_.ui->Dump();
  const uint64_t total = 10u << 20;
  std::vector<std::string> at_dave = WithoutProgress(dave_.ui.get(), id, total);
  std::vector<std::string> at_carol = WithoutProgress(carol_.ui.get(), id, total);
  ASSERT_EQ(7u, at_dave.size()) << dave_.ui->Dump();
  ASSERT_EQ(7u, at_carol.size()) << carol_.ui->Dump();
  at_dave.pop_back();  // The disposition is not built.
  at_carol.pop_back();
  EXPECT_EQ((std::vector<std::string>{
                "TransferCreated " + id + " random.bin " + carol_.full + " 0",
                "Encryption " + id + " 0", "Transferring " + id, "Encryption " + id + " 1",
                "Complete " + id, "Destination " + id + " " + fresh + "/random.bin"}),
            at_dave);
  EXPECT_EQ((std::vector<std::string>{
                "TransferCreated " + id + " " + big + " " + dave_.full + " 1",
                "Encryption " + id + " 0", "Transferring " + id, "Encryption " + id + " 1",
                "Complete " + id, "Destination " + id + " file://" + big}),
            at_carol);
  std::ifstream a(big, std::ios::binary), b(fresh + "/random.bin", std::ios::binary);
  const std::string sent((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  const std::string stored((std::istreambuf_iterator<char>(b)),
                           std::istreambuf_iterator<char>());
  EXPECT_TRUE(sent == stored) << "stored " << stored.size() << " of " << sent.size() << " bytes";
}

// The decisions through dave's proxy follow the transfer's state: his
// cancel while the offer is pending is ignored with the warning; his accept
// from this thread returns and the accept follows; his rejection after the
// offer is ignored; carol's cancel while the item travels ends it at both.
TEST_P(ServerProxyTest, DecisionsThroughTheProxyFollowTheState) {
  const std::string big = folder_ + "/big.bin", fresh = folder_ + "/fresh";
  ASSERT_TRUE(tovo_test::WriteSparseFile(big, 256u << 20));
  ASSERT_EQ(0, mkdir(fresh.c_str(), 0700));
  ASSERT_TRUE(Start(&carol_, "carol", true));
  ASSERT_TRUE(Start(&dave_, "dave", true));
  ASSERT_TRUE(dave_.Knows(env_["CAROL_JID"]));
  LogCapture log;
  carol_.proxy->ShareFiles(dave_.full, {big});
  ASSERT_TRUE(dave_.ui->WaitFor("Encryption ")) << dave_.ui->Dump();
  const std::string id = FirstId(dave_.ui.get());
  dave_.proxy->CancelTransfer(id);
  ASSERT_TRUE(tovo_test::PollUntil(
      [&] { return log.Has(", ignoring FileTransferImpl::OnMsgCancel", 3); }, 20000))
      << log.All();
  EXPECT_EQ(0, dave_.ui->Count("Canceled"));
  dave_.proxy->AcceptTransfer(id, fresh);
  ASSERT_TRUE(dave_.ui->WaitFor("ProgressUpdated " + id, 1, 60000)) << dave_.ui->Dump();
  dave_.proxy->RejectTransfer(id);
  ASSERT_TRUE(tovo_test::PollUntil(
      [&] { return log.Has(", ignoring FileTransferImpl::OnMsgReject", 3); }, 20000))
      << log.All();
  carol_.proxy->CancelTransfer(id);
  ASSERT_TRUE(carol_.ui->WaitFor("Canceled " + id, 1, 60000)) << carol_.ui->Dump();
  ASSERT_TRUE(dave_.ui->WaitFor("Canceled " + id, 1, 120000)) << dave_.ui->Dump();
  ASSERT_TRUE(dave_.ui->WaitFor("TransferDestroyed " + id, 1, 60000)) << dave_.ui->Dump();
  EXPECT_EQ(0, dave_.ui->Count("Complete"));
  EXPECT_TRUE(tovo_test::PollUntil([&] { return tovo_test::List(fresh + "/").empty(); }, 10000))
      << "stored: " << tovo_test::List(fresh + "/").size();
}

// carol signs out in the middle of a 1 GB item: her policy's manager logs
// the cancel with the transfer's id, dave's UI hears it cancelled and
// nothing of it is left at his end. Her own other client sees "share-v1"
// in her presence at the server before, her presence gone while she is
// out, and "share-v1" once again after the same policy's next sign-in,
// whose one new session client serves the next share.
TEST_P(ServerProxyTest, ASignOutDuringAGigabyteCancelsAndTheNextSignInServes) {
  const std::string temp = folder_ + "/tmp";
  ASSERT_EQ(0, mkdir(temp.c_str(), 0700));
  setenv("TMPDIR", temp.c_str(), 1);  // Where dave's partial item grows.
  const std::string big = folder_ + "/big.bin", fresh = folder_ + "/fresh";
  ASSERT_TRUE(tovo_test::WriteSparseFile(big, 1u << 30));
  ASSERT_EQ(0, mkdir(fresh.c_str(), 0700));
  tovo_test::PresenceWatcher watcher(env_["CAROL_JID"], env_["CAROL_PASSWORD"], port_,
                                     "watch-signout");
  ASSERT_TRUE(watcher.WaitOpen());
  ASSERT_TRUE(Start(&carol_, "carol", true));
  ASSERT_TRUE(Start(&dave_, "dave", true));
  ASSERT_TRUE(dave_.Knows(env_["CAROL_JID"]));
  auto shares = [](const tovo_test::Seen& s) {
    return s.type.empty() && s.caps_ext.find("share-v1") != std::string::npos;
  };
  size_t seen = 0;
  ASSERT_TRUE(watcher.WaitFor(carol_.full, shares, &seen));
  LogCapture log;
  carol_.proxy->ShareFiles(dave_.full, {big});
  ASSERT_TRUE(dave_.ui->WaitFor("Encryption ")) << dave_.ui->Dump();
  const std::string id = FirstId(dave_.ui.get());
  dave_.proxy->AcceptTransfer(id, fresh);
  ASSERT_TRUE(tovo_test::PollUntil(
      [&] {
        for (const std::string& l : dave_.ui->Find("ProgressUpdated " + id)) {
          const size_t slash = l.rfind('/');
          if (std::stoull(l.substr(l.rfind(' ', slash) + 1)) > (4u << 20)) return true;
        }
        return false;
      },
      60000))
      << "the item did not travel";
  testing::SignOutAndWait(carol_.policy.get(), &carol_.session);
  EXPECT_EQ(1, log.Count("Canceling outstanding file transfer session: " + id, 3)) << log.All();
  ASSERT_TRUE(watcher.WaitFor(carol_.full, [](const tovo_test::Seen& s) {
    return s.type == "unavailable";
  }, &seen));
  ASSERT_TRUE(dave_.ui->WaitFor("Canceled " + id, 1, 120000)) << dave_.ui->Dump();
  ASSERT_TRUE(dave_.ui->WaitFor("TransferDestroyed " + id, 1, 60000)) << dave_.ui->Dump();
  EXPECT_EQ(0, dave_.ui->Count("Complete"));
  EXPECT_EQ(1, carol_.ui->Count("Canceled " + id)) << carol_.ui->Dump();
  ASSERT_TRUE(tovo_test::PollUntil([&] { return tovo_test::List(fresh + "/").empty(); }, 10000));
  for (const std::string& left : tovo_test::List(temp + "/")) {
    EXPECT_EQ('/', left.back()) << "a partial item left: " << left;
  }

  ASSERT_TRUE(carol_.LogIn());
  ASSERT_TRUE(watcher.WaitFor(carol_.full, shares, &seen));
  const std::vector<tovo_test::Seen> all = watcher.seen();
  const std::string ext = all[seen - 1].caps_ext;
  EXPECT_EQ(ext.find("share-v1"), ext.rfind("share-v1")) << ext;
  const std::string small = folder_ + "/small.bin";
  std::ofstream(small) << std::string(1000, 's');
  carol_.proxy->ShareFiles(dave_.full, {small});
  ASSERT_TRUE(dave_.ui->WaitFor("TransferCreated ", 2)) << dave_.ui->Dump();
  const std::vector<std::string> created = dave_.ui->Find("TransferCreated ");
  const std::string next = created[1].substr(16, created[1].find(' ', 16) - 16);
  dave_.proxy->AcceptTransfer(next, fresh);
  ASSERT_TRUE(dave_.ui->WaitFor("Complete " + next, 1, 60000)) << dave_.ui->Dump();
  EXPECT_EQ(std::vector<std::string>{"small.bin"}, tovo_test::List(fresh + "/"));
  unsetenv("TMPDIR");
}

// 1,000 offers made and cancelled through carol's proxy from this thread
// while dave's UI hears those that reached him: every transfer and its
// file-share session go at both ends, on the XMPP thread (the session's
// destructor checks it), and the process's descriptors return to where
// they were.
TEST_P(ServerProxyTest, AThousandOffersMadeAndCancelledLeaveNothing) {
  ASSERT_TRUE(Start(&carol_, "carol", true));
  ASSERT_TRUE(Start(&dave_, "dave", true));
  ASSERT_TRUE(dave_.Knows(env_["CAROL_JID"]));
  const int descriptors = tovo_test::OpenDescriptors();
  constexpr int kOffers = 1000;
  for (int i = 0; i < kOffers; ++i) {
    carol_.proxy->ShareFiles(dave_.full, {file_});
    ASSERT_TRUE(carol_.ui->WaitFor("TransferCreated ", i + 1)) << i;
    const std::string line = carol_.ui->Find("TransferCreated ")[i];
    carol_.proxy->CancelTransfer(line.substr(16, line.find(' ', 16) - 16));
  }
  ASSERT_TRUE(carol_.ui->WaitFor("TransferDestroyed ", kOffers, 120000));
  // An offer cancelled before it went out never reaches dave; each that
  // did ends at his end too.
  EXPECT_TRUE(tovo_test::PollUntil(
      [&] {
        return dave_.ui->Count("TransferDestroyed ") == dave_.ui->Count("TransferCreated ") &&
               dave_.policy->GetSession()->GetFileShareMgr()->GetTransfers().empty();
      },
      120000))
      << dave_.ui->Count("TransferDestroyed ") << " destroyed, "
      << dave_.ui->Count("TransferCreated ") << " offered";
  EXPECT_LT(0, dave_.ui->Count("TransferCreated "));
  printf("dave heard %d of the %d offers\n", dave_.ui->Count("TransferCreated "), kOffers);
  EXPECT_EQ(kOffers, carol_.ui->Count("Canceled "));
  EXPECT_EQ(0, dave_.ui->Count("Complete "));
  for (SignedIn* end : {&carol_, &dave_}) {
    ASSERT_TRUE(tovo_test::PollUntil(
        [&] { return end->policy->GetSession()->GetFileShareMgr()->GetTransfers().empty(); },
        20000));
  }
  EXPECT_TRUE(tovo_test::PollUntil(
      [&] { return tovo_test::OpenDescriptors() <= descriptors; }, 20000))
      << tovo_test::DescribeDescriptors();
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerProxyTest, ::testing::Values("prosody", "ejabberd"));

}  // namespace
}  // namespace mox
