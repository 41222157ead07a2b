// The policy's file-transfer manager over a scripted file-share manager:
// the relay of each transfer event to the UI subscribers, the offers it
// rejects itself, and the operations by transfer id.
#include "basepolicy/filetransfermanager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "basepolicy/tests/filesharetestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"

namespace mox {
namespace {

using logger::testing::LogCapture;
using testing::ScriptedFileShareMgr;
using testing::ScriptedTransferPtr;
using testing::TransferRecorder;

const char kBob[] = "bob@tovo.test/desk";

class FileTransferManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = testing::TestPolicy::Make(false);
    session_ = std::dynamic_pointer_cast<SessionImpl>(policy_->GetSession());
    // bob is in the user's roster; a stranger is not.
    shares_ = testing::StartWithScriptedShares(policy_.get(), "bob@tovo.test");
    ASSERT_TRUE(session_->GetRoster()->GetContact("bob@tovo.test"));
    files_ = policy_->GetFileTransferManager().get();
  }
  void TearDown() override {
    policy_->Shutdown();
    testing::FlushSessionThreads(session_);
  }

  std::shared_ptr<testing::TestPolicy> policy_;
  std::shared_ptr<SessionImpl> session_;
  std::shared_ptr<ScriptedFileShareMgr> shares_;
  policy::FileTransferManager* files_ = nullptr;
  TransferRecorder ui_;
};

TEST_F(FileTransferManagerTest, EveryEventOfAnAcceptedOfferReachesTheUi) {
  policy_->Subscribe(&ui_);
  ScriptedTransferPtr t = shares_->Incoming("bob-s1", kBob, {"photos/a.jpg", "b.txt"});
  EXPECT_EQ(1, t->subscribers());
  policy_->AcceptTransfer("bob-s1", "/in");
  EXPECT_EQ(1, t->ops.Count("Accept /in"));
  t->Notify([](FileTransferNotifications* s, FileTransferPtr x) { s->Encryption(x, false); });
  t->Notify([](FileTransferNotifications* s, FileTransferPtr x) { s->Transferring(x); });
  t->Notify([](FileTransferNotifications* s, FileTransferPtr x) {
    s->ProgressUpdated(x, "photos/a.jpg", 10, 30);
  });
  t->Notify([](FileTransferNotifications* s, FileTransferPtr x) { s->Paused(x, true, false); });
  t->Notify([](FileTransferNotifications* s, FileTransferPtr x) { s->Complete(x); });
  EXPECT_EQ("/in/b.txt", policy_->GetTransferDestination("bob-s1", 1));
  shares_->Destroy(t);
  EXPECT_EQ(0, t->subscribers());
  const std::vector<std::string> expected = {
      "TransferCreated bob-s1 photos/a.jpg,b.txt bob@tovo.test/desk 0",
      "Encryption bob-s1 0",
      "Transferring bob-s1",
      "ProgressUpdated bob-s1 photos/a.jpg 10/30",
      "Paused bob-s1 10",
      "Complete bob-s1",
      "TransferDestroyed bob-s1 -1",
  };
  EXPECT_EQ(expected, ui_.Lines());
  EXPECT_EQ(0, t->ops.Count("Reject"));
}

TEST_F(FileTransferManagerTest, CanceledAndFailedReachTheUi) {
  policy_->Subscribe(&ui_);
  ScriptedTransferPtr t = shares_->Incoming("bob-s1", kBob, {"a"});
  t->Notify([](FileTransferNotifications* s, FileTransferPtr x) { s->Canceled(x, false); });
  t->Notify([](FileTransferNotifications* s, FileTransferPtr x) { s->Failed(x); });
  EXPECT_EQ(1, ui_.Count("Canceled bob-s1"));
  EXPECT_EQ(1, ui_.Count("Failed bob-s1"));
}

TEST_F(FileTransferManagerTest, AnOfferNoUiTakesIsRejectedAndStillAnnounced) {
  LogCapture log;
  ScriptedTransferPtr t = shares_->Incoming("bob-s1", kBob, {"a"});
  EXPECT_EQ(1, t->ops.Count("Reject"));
  EXPECT_TRUE(log.HasLine("Automatically rejecting file transfer bob-s1 because nothing has "
                          "registered to handle it"))
      << log.All();
  EXPECT_TRUE(log.HasLine("No subscribers for TransferCreated() notification!"));
}

TEST_F(FileTransferManagerTest, AnOutgoingShareIsNeverRejected) {
  LogCapture log;
  policy_->ShareFiles(kBob, {"/tmp/a.txt"});
  EXPECT_EQ(1, shares_->ops.Count("Share bob@tovo.test/desk 1"));
  ScriptedTransferPtr t = shares_->Last();
  ASSERT_TRUE(t);
  EXPECT_EQ(0, t->ops.Count("Reject"));
  EXPECT_TRUE(log.HasLine("No subscribers for TransferCreated() notification!"));
  policy_->Subscribe(&ui_);
  policy_->ShareFiles(kBob, {"/tmp/b.txt"});
  EXPECT_EQ(1, ui_.Count("TransferCreated me-2 /tmp/b.txt bob@tovo.test/desk 1"));
}

TEST_F(FileTransferManagerTest, AStrangersOfferIsRejectedUnseen) {
  policy_->Subscribe(&ui_);
  LogCapture log;
  ScriptedTransferPtr t = shares_->Incoming("eve-s1", "eve@tovo.test/x", {"a"});
  EXPECT_EQ(1, t->ops.Count("Reject"));
  EXPECT_TRUE(log.Has("Rejecting file transfer eve-s1 from eve@tovo.test/x")) << log.All();
  EXPECT_EQ(0, ui_.Count("TransferCreated"));
  // Its end, as the rejection brings it, stays unseen as well; a contact's
  // transfer of the same id afterwards is heard again.
  EXPECT_EQ(0, t->subscribers());
  files_->Canceled(t, true);
  files_->Encryption(t, false);
  shares_->Destroy(t);
  EXPECT_EQ(std::vector<std::string>{}, ui_.Lines());
  shares_->Incoming("eve-s1", kBob, {"a"});
  EXPECT_EQ(1, ui_.Count("TransferCreated eve-s1"));
}

TEST_F(FileTransferManagerTest, UnknownIdsAreLoggedAndAnswerDefaults) {
  shares_->Incoming("bob-s1", kBob, {"a"});
  LogCapture log;
  policy_->AcceptTransfer("nope", "/in");
  policy_->RejectTransfer("nope");
  policy_->CancelTransfer("nope");
  policy_->PauseTransfer("nope", true);
  EXPECT_EQ("", policy_->GetTransferRemoteJid("nope"));
  EXPECT_FALSE(policy_->IsTransferPaused("nope"));
  const StartTime start = policy_->GetTransferStartTime("nope");
  const int fields[] = {start.tm_sec,  start.tm_min,  start.tm_hour, start.tm_mday, start.tm_mon,
                        start.tm_year, start.tm_wday, start.tm_yday, start.tm_isdst};
  for (int field : fields) EXPECT_EQ(0, field);
  EXPECT_EQ(0, policy_->GetTransferDuration("nope"));
  EXPECT_EQ("", policy_->GetTransferDestination("nope", 0));
  // The ids compare exactly.
  EXPECT_EQ("", policy_->GetTransferRemoteJid("BOB-S1"));
  EXPECT_EQ(10, log.Count("Unknown transfer id nope", 4) + log.Count("Unknown transfer id BOB-S1", 4))
      << log.All();
  EXPECT_EQ(0, shares_->Last()->ops.Count("Cancel"));
}

TEST_F(FileTransferManagerTest, KnownIdsReachTheirTransfer) {
  policy_->Subscribe(&ui_);
  ScriptedTransferPtr t = shares_->Incoming("bob-s1", kBob, {"a"});
  policy_->AcceptTransfer("bob-s1", "");
  policy_->PauseTransfer("bob-s1", true);
  policy_->CancelTransfer("bob-s1");
  EXPECT_EQ(kBob, policy_->GetTransferRemoteJid("bob-s1"));
  EXPECT_EQ(12, policy_->GetTransferDuration("bob-s1"));
  EXPECT_EQ(126, policy_->GetTransferStartTime("bob-s1").tm_year);
  // An empty folder keeps the transfer's own.
  EXPECT_EQ("/default/a", policy_->GetTransferDestination("bob-s1", 0));
  EXPECT_EQ(std::vector<std::string>({"Accept ", "Pause 1", "Cancel"}), t->ops.Lines());
}

TEST_F(FileTransferManagerTest, TheFolderIsTheFileShareManagers) {
  policy_->SetDefaultTransferFolder("/srv/in");
  EXPECT_EQ("/srv/in", shares_->GetDefaultTransferFolder());
  EXPECT_EQ("/srv/in", policy_->GetDefaultTransferFolder());
}

TEST_F(FileTransferManagerTest, ASubscriberThatThrowsSparesTheOthers) {
  TransferRecorder first, second;
  first.throw_on_progress = true;
  policy_->Subscribe(&first);
  policy_->Subscribe(&second);
  ScriptedTransferPtr t = shares_->Incoming("bob-s1", kBob, {"a"});
  LogCapture log;
  t->Notify([](FileTransferNotifications* s, FileTransferPtr x) {
    s->ProgressUpdated(x, "a", 1, 2);
  });
  EXPECT_EQ(1, first.Count("ProgressUpdated"));
  EXPECT_EQ(1, second.Count("ProgressUpdated bob-s1 a 1/2"));
  EXPECT_TRUE(log.Has("threw exception: subscriber fault")) << log.All();
  policy_->Unsubscribe(&first);
  policy_->Unsubscribe(&second);
}

TEST_F(FileTransferManagerTest, ShutdownStopsFollowingTheFileShareManager) {
  EXPECT_EQ(1, shares_->subscribers());
  files_->Shutdown();
  EXPECT_EQ(0, shares_->subscribers());
}

}  // namespace
}  // namespace mox
