// The IM library's file-share manager between two client instances signed
// in to the test bed's Prosody and ejabberd: every share becomes a transfer
// object at both ends, the offer and the decisions travel through the
// server, the capabilities decide whether the offer carries keys, and a
// sign-out cancels what is outstanding. The items themselves need the P2P
// transport between two hosts (the rig); here only the signalling runs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "libmoxxmpp/filesharemgrimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/fileutils.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "tests/support/jingleclient.h"
#include "tests/support/sharepeer.h"
#include "tests/support/testbed_env.h"
#include "tovo/propmgr/encryptioncaps.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using mox::FileTransferPtr;
typedef std::vector<std::string> Events;

std::string Resource(const std::string& side) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "fsmgr-" + side + "-" + info->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return name;
}

// What the policy would hear of one end's manager and its transfers.
class Watcher : public mox::FileShareMgrNotifications,
                public mox::FileTransferNotifications,
                public std::enable_shared_from_this<Watcher> {
 public:
  void TransferCreated(FileTransferPtr t) override {
    t->Subscribe(shared_from_this());
    Add(std::string("Created") + (t->IsSender() ? "(local)" : "(remote)"), t);
  }
  void TransferDestroyed(FileTransferPtr t) override { Add("Destroyed", t); }
  void Offered(FileTransferPtr t) override { Add("Offered", t); }
  void Transferring(FileTransferPtr t) override { Add("Transferring", t); }
  void Complete(FileTransferPtr t) override { Add("Complete", t); }
  void Canceled(FileTransferPtr t, bool locally) override {
    Add(locally ? "Canceled(local)" : "Canceled(remote)", t);
  }
  void Failed(FileTransferPtr t) override { Add("Failed", t); }
  void Encryption(FileTransferPtr t, bool enabled) override {
    Add(enabled ? "Encryption(true)" : "Encryption(false)", t);
  }

  bool WaitFor(const std::string& event, int ms = 20000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  Events events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  FileTransferPtr transfer() {
    std::lock_guard<std::mutex> lock(mu_);
    return transfer_;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mu_);
    transfer_.reset();
    events_.clear();
  }

 private:
  void Add(const std::string& event, FileTransferPtr t) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(event);
    if (event == "Destroyed") {
      transfer_.reset();
    } else if (!transfer_) {
      transfer_ = t;
    }
    cv_.notify_all();
  }
  std::mutex mu_;  // Guards what follows.
  std::condition_variable cv_;
  Events events_;
  FileTransferPtr transfer_;  // Held until TransferDestroyed, as the policy holds it.
};

class End {
 public:
  End(const tovo_test::XmppServerBed& bed, const std::string& jid, const std::string& password,
      const std::string& resource)
      : client_(bed, jid, password, resource, mox::SessionTimers(), 5) {}
  bool SignIn(int opening = 1) {
    if (!client_.SignIn(opening)) return false;
    manager()->Subscribe(watcher);
    return true;
  }
  mox::FileShareMgrPtr manager() { return client_.session()->GetFileShareMgr(); }
  std::string full_jid() { return client_.full_jid(); }
  tovo_test::JingleClient& client() { return client_; }
  // Whether the offer this end received carries keys (XMPP thread).
  bool OfferHasKeys() {
    bool keys = false;
    client_.Run([&] {
      auto* t = static_cast<mox::FileTransferImpl*>(watcher->transfer().get());
      const auto* offer = t ? t->file_share_session()->remote_description() : nullptr;
      keys = offer && offer->has_crypto_params();
    });
    return keys;
  }
  std::shared_ptr<Watcher> watcher = std::make_shared<Watcher>();

 private:
  tovo_test::JingleClient client_;
};

class FileShareManagerE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    bed_ = tovo_test::ReadXmppServerBed(GetParam());
    if (bed_.port == 0) GTEST_SKIP() << "the test bed's " << bed_.name << " is not running";
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(bed_.ca);
    char pattern[] = "fsmgr-e2e-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    char* real = realpath(pattern, nullptr);
    root_ = std::string(real) + "/";
    free(real);
    std::ofstream(root_ + "report.pdf") << std::string(1000, 'r');
    enabled_before_ = caps_.GetProperties()->GetProperty("Enabled");
    required_before_ = caps_.GetProperties()->GetProperty("Required");
  }
  void TearDown() override {
    caps_.GetProperties()->SetProperty("Enabled", enabled_before_);
    caps_.GetProperties()->SetProperty("Required", required_before_);
    if (!root_.empty() && !HasFailure()) netbase::Filesystem::DeleteFile(netbase::Pathname(root_));
  }

  tovo_test::XmppServerBed bed_;
  std::string root_;
  tovo::propmgr::EncryptionCaps caps_;
  std::string enabled_before_, required_before_;
};

TEST_P(FileShareManagerE2eTest, AnOfferAndItsDeclineReachBothEndsTransfers) {
  struct Case {
    const char* name;
    const char* enabled;  // "Enabled" of "Capabilities", as the options panel writes it.
    bool keys;
  } const kCases[] = {{"encryption enabled", "true", true},
                      {"encryption off", "false", false}};
  End alice(bed_, bed_.alice, bed_.alice_password, Resource("a"));
  End bob(bed_, bed_.bob, bed_.bob_password, Resource("b"));
  ASSERT_TRUE(alice.SignIn());
  ASSERT_TRUE(bob.SignIn());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    caps_.GetProperties()->SetProperty("Enabled", c.enabled);
    alice.watcher->Forget();
    bob.watcher->Forget();
    ASSERT_TRUE(alice.manager()->Share(bob.full_jid(), {root_ + "report.pdf"}));
    ASSERT_TRUE(bob.watcher->WaitFor("Encryption(false)"));
    EXPECT_EQ((Events{"Created(remote)", "Offered", "Encryption(false)"}), bob.watcher->events());
    FileTransferPtr at_bob = bob.watcher->transfer();
    ASSERT_TRUE(at_bob);
    EXPECT_EQ((mox::TransferManifest{"report.pdf"}), at_bob->GetManifest());
    ASSERT_TRUE(at_bob->GetRemoteResource());
    EXPECT_EQ(alice.full_jid(), at_bob->GetRemoteResource()->jid()->Str());
    EXPECT_EQ(c.keys, bob.OfferHasKeys());
    EXPECT_EQ(1u, bob.manager()->GetTransfers().size());
    // Decided on the test's thread: handed to the XMPP thread.
    at_bob->Reject();
    ASSERT_TRUE(alice.watcher->WaitFor("Destroyed"));
    ASSERT_TRUE(bob.watcher->WaitFor("Destroyed"));
    EXPECT_EQ((Events{"Created(local)", "Offered", "Encryption(false)", "Canceled(remote)",
                      "Destroyed"}),
              alice.watcher->events());
    EXPECT_EQ((Events{"Created(remote)", "Offered", "Encryption(false)", "Canceled(local)",
                      "Destroyed"}),
              bob.watcher->events());
    EXPECT_EQ(0u, at_bob->GetId().find(alice.full_jid() + "-"));
    EXPECT_TRUE(bob.manager()->GetTransfers().empty());
  }
}

// Throws at every transfer.
class Thrower : public mox::FileShareMgrNotifications {
 public:
  void TransferCreated(FileTransferPtr) override { throw std::runtime_error("policy broke"); }
  void TransferDestroyed(FileTransferPtr) override { throw 3; }
};

TEST_P(FileShareManagerE2eTest, GoneAndThrowingSubscribersKeepNoOneElseFromHearing) {
  End alice(bed_, bed_.alice, bed_.alice_password, Resource("a"));
  End bob(bed_, bed_.bob, bed_.bob_password, Resource("b"));
  auto thrower = std::make_shared<Thrower>();
  bob.manager()->Subscribe(thrower);
  {
    auto gone = std::make_shared<Watcher>();
    bob.manager()->Subscribe(gone);
  }
  ASSERT_TRUE(alice.SignIn());
  ASSERT_TRUE(bob.SignIn());
  mox::logger::testing::LogCapture capture;
  ASSERT_TRUE(alice.manager()->Share(bob.full_jid(), {root_ + "report.pdf"}));
  ASSERT_TRUE(bob.watcher->WaitFor("Offered"));
  bob.watcher->transfer()->Reject();
  ASSERT_TRUE(bob.watcher->WaitFor("Destroyed"));
  EXPECT_TRUE(capture.HasLine("threw exception: policy broke")) << capture.All();
  EXPECT_TRUE(capture.HasLine("threw unknown exception")) << capture.All();
  EXPECT_EQ(1, capture.Count("subscriber for TransferCreated() notifications has been invalidated"))
      << capture.All();
  // Unsubscribing anyone drops the gone one too; the thrower stays.
  bob.manager()->Unsubscribe(bob.watcher);
  bob.watcher->Forget();
  auto later = std::make_shared<Watcher>();
  bob.manager()->Subscribe(later);
  ASSERT_TRUE(alice.manager()->Share(bob.full_jid(), {root_ + "report.pdf"}));
  ASSERT_TRUE(later->WaitFor("Offered"));
  EXPECT_EQ(2, capture.Count("threw exception: policy broke")) << capture.All();
  EXPECT_EQ(1, capture.Count("subscriber for TransferCreated() notifications has been invalidated"));
  EXPECT_TRUE(bob.watcher->events().empty());
  later->transfer()->Reject();
  ASSERT_TRUE(later->WaitFor("Destroyed"));
}

TEST_P(FileShareManagerE2eTest, ACapabilityChangedBeforeTheSignInIsReadAtIt) {
  // Changed before either end has a session client: the change itself
  // reaches no client (a new one starts with encryption off), and each
  // client reads the value when it is made.
  caps_.GetProperties()->SetProperty("Enabled", "false");
  caps_.GetProperties()->SetProperty("Enabled", "true");
  End alice(bed_, bed_.alice, bed_.alice_password, Resource("a"));
  End bob(bed_, bed_.bob, bed_.bob_password, Resource("b"));
  ASSERT_TRUE(alice.SignIn());
  ASSERT_TRUE(bob.SignIn());
  ASSERT_TRUE(alice.manager()->Share(bob.full_jid(), {root_ + "report.pdf"}));
  ASSERT_TRUE(bob.watcher->WaitFor("Offered"));
  EXPECT_TRUE(bob.OfferHasKeys());
  bob.watcher->transfer()->Reject();
  ASSERT_TRUE(alice.watcher->WaitFor("Destroyed"));
}

TEST_P(FileShareManagerE2eTest, ASignOutCancelsWhatIsOutstandingAndASignInServesAgain) {
  End alice(bed_, bed_.alice, bed_.alice_password, Resource("a"));
  End bob(bed_, bed_.bob, bed_.bob_password, Resource("b"));
  ASSERT_TRUE(alice.SignIn());
  ASSERT_TRUE(bob.SignIn());
  ASSERT_TRUE(alice.manager()->Share(bob.full_jid(), {root_ + "report.pdf"}));
  ASSERT_TRUE(bob.watcher->WaitFor("Offered"));
  ASSERT_TRUE(alice.watcher->WaitFor("Offered"));
  const std::string id = alice.watcher->transfer()->GetId();
  {
    mox::logger::testing::LogCapture capture;
    ASSERT_TRUE(alice.client().SignOut());
    EXPECT_TRUE(capture.HasLine("Canceling outstanding file transfer session: " + id))
        << capture.All();
    EXPECT_FALSE(capture.Has("ASSERTION FAILED")) << capture.All();
  }
  // The terminate goes out as the stream closes and now and then does not
  // get through: bob then learns of the end only when his session times
  // out, well past the default wait.
  ASSERT_TRUE(bob.watcher->WaitFor("Canceled(remote)", 90000));
  ASSERT_TRUE(alice.watcher->WaitFor("Destroyed"));
  EXPECT_EQ((Events{"Created(local)", "Offered", "Encryption(false)", "Canceled(local)",
                    "Destroyed"}),
            alice.watcher->events());
  // A share made while signed out reaches no client: logged and dropped.
  {
    mox::logger::testing::LogCapture capture;
    EXPECT_TRUE(alice.manager()->Share(bob.full_jid(), {root_ + "report.pdf"}));
    // Posted behind the share, which a Send would overtake.
    tovo_test::PostAndWait(alice.client().session()->GetXmppThread(), [] {});
    EXPECT_TRUE(capture.Has("File sharing is not initialized; dropping the share with "))
        << capture.All();
  }
  // Signed in again: a new session client serves the next share.
  alice.watcher->Forget();
  bob.watcher->Forget();
  ASSERT_TRUE(alice.client().SignIn(2));
  ASSERT_TRUE(alice.manager()->Share(bob.full_jid(), {root_ + "report.pdf"}));
  ASSERT_TRUE(bob.watcher->WaitFor("Offered"));
  bob.watcher->transfer()->Reject();
  ASSERT_TRUE(alice.watcher->WaitFor("Canceled(remote)"));
}

TEST_P(FileShareManagerE2eTest, AReceiversCancelOfAPendingOfferIsIgnored) {
  End alice(bed_, bed_.alice, bed_.alice_password, Resource("a"));
  End bob(bed_, bed_.bob, bed_.bob_password, Resource("b"));
  ASSERT_TRUE(alice.SignIn());
  ASSERT_TRUE(bob.SignIn());
  alice.manager()->ShareFile(bob.full_jid(), root_, "missing.bin");
  ASSERT_TRUE(bob.watcher->WaitFor("Offered"));
  mox::logger::testing::LogCapture capture;
  FileTransferPtr at_bob = bob.watcher->transfer();
  at_bob->Cancel();
  tovo_test::PostAndWait(bob.client().session()->GetXmppThread(), [] {});
  EXPECT_TRUE(capture.Has("current transfer state is 1, ignoring FileTransferImpl::OnMsgCancel"))
      << capture.All();
  EXPECT_EQ((mox::TransferManifest{"missing.bin"}), at_bob->GetManifest());
  at_bob->Reject();
  ASSERT_TRUE(alice.watcher->WaitFor("Canceled(remote)"));
}

INSTANTIATE_TEST_SUITE_P(Servers, FileShareManagerE2eTest,
                         ::testing::Values("prosody", "ejabberd"));

}  // namespace
