/*
 * Drives the file-transfer manager from both sides: commands go in through its methods and are
 * read back from the recording policy, while the policy's news enters through the file-transfer
 * and camera proxies and shows up as signals and windows. Much of it concerns snapshots, where a
 * start opens a waiting dialog, an answer names the transfer, and the matching offer replaces that
 * dialog with a transfer window accepted without a click. The manager reacts to an offer at once,
 * but later news reaches the windows through the event queue, so tests call Settle() before
 * looking at a window's state.
 */
#include "Common/Application/filetransfermanager.h"

#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "Common/Application/filetransferdialog.h"
#include "Common/Application/snapshotdialog.h"
#include "Common/Application/testing/modelfixture.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/filetransferproxy.h"
#include "gtest/gtest.h"

namespace {

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

// Only visible windows count, so one that is closed but not yet deleted is left out. The order of
// topLevelWidgets() is not defined; first() is meaningful only when a single window is open. The
// pointers are good until a Settle() that deletes their windows.
template <typename T>
QList<T*> Open() {
  QList<T*> found;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<T*>(w)) {
      if (d->isVisible()) found.append(d);
    }
  }
  return found;
}

// Lets closed windows delete themselves.
void Settle() {
  // Waiting news is delivered first because it may close windows. Their DeferredDelete events are
  // then sent by type, as processEvents() does not handle them outside a running event loop.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class FileTransferManagerTest : public tovo_test::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    AddContact("mirla-r1@tovo.test");
    Online("mirla-r1@tovo.test/robot", true);
    policy_.ClearCalls();
  }
  // Leftover windows would be counted by Open() in the next test, since they belong to the
  // application and not to the fixture.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    Settle();
  }
  // files() is the manager under test, on the session's side; proxy() and camera() belong to root_
  // and are where the tests feed in the policy's news.
  FileTransferManager* files() { return session_.fileTransferManager(); }
  FileTransferProxy* proxy() { return root_.fileTransferManager(); }
  CameraControlProxy* camera() { return root_.cameraControl(); }
};

TEST_F(FileTransferManagerTest, CommandsReachThePolicy) {
  files()->setFilesAndSnapshotsFolder(QStringLiteral("/srv/in"));
  // The answer differs from the folder just set because the recording policy replies with a fixed
  // path. That shows the manager asks the policy and does not hand back a remembered value.
  EXPECT_EQ(QStringLiteral("/srv/files"), files()->filesAndSnapshotsFolder());
  files()->shareFiles(QStringLiteral("mirla-r1@tovo.test/robot"),
                      {QStringLiteral("/tmp/b"), QStringLiteral("/tmp/a")});
  files()->acceptTransfer(QStringLiteral("x1"), QString());
  files()->rejectTransfer(QStringLiteral("x2"));
  files()->cancelTransfer(QStringLiteral("x3"));
  files()->pauseTransfer(QStringLiteral("x4"), true);
  EXPECT_EQ(QStringLiteral("/srv/files/x5"), files()->transferDestination(QStringLiteral("x5"), 0));
  // The whole record is compared, so an extra, missing or reordered call fails too. The shared
  // files keep the order given, b before a; '' is the empty folder, and the 1 after x4 is the true
  // passed to pauseTransfer().
  EXPECT_EQ((std::vector<std::string>{
                "SetDefaultTransferFolder /srv/in", "GetDefaultTransferFolder",
                "ShareFiles mirla-r1@tovo.test/robot /tmp/b /tmp/a", "AcceptTransfer x1 ''",
                "RejectTransfer x2", "CancelTransfer x3", "PauseTransfer x4 1",
                "GetTransferDestination x5 0"}),
            policy_.calls());
}

TEST_F(FileTransferManagerTest, ATransferFromAStrangerOpensNoDialogButIsRelayed) {
  QSignalSpy progress(files(), &FileTransferManager::progressUpdated);
  QSignalSpy complete(files(), &FileTransferManager::complete);
  proxy()->TransferCreated("x1", {"a.txt"}, "stranger@tovo.test/pc", false);
  // No Settle() is needed for this to mean something: for a contact the window is already open
  // when TransferCreated() returns, as the next test shows.
  EXPECT_TRUE(Open<FileTransferDialog>().isEmpty());
  proxy()->ProgressUpdated("x1", "a.txt", 5, 10);
  proxy()->Complete("x1");
  ASSERT_EQ(1, progress.size());
  // In progressUpdated the file name is argument 1 and the bytes done are argument 2.
  EXPECT_EQ(QStringLiteral("a.txt"), progress.at(0).at(1).toString());
  EXPECT_EQ(5u, progress.at(0).at(2).toUInt());
  EXPECT_EQ(1, complete.size());
}

TEST_F(FileTransferManagerTest, ATransferWithAContactOpensItsDialog) {
  // The sender is a full JID with a resource, while the dialog is expected to hold the contact
  // found under the bare one.
  proxy()->TransferCreated("x1", {"a.txt", "b.png"}, "mirla-r1@tovo.test/robot", false);
  const QList<FileTransferDialog*> open = Open<FileTransferDialog>();
  ASSERT_EQ(1, open.size());
  FileTransferDialog* dialog = open.first();
  EXPECT_EQ(QStringLiteral("x1"), dialog->transferId());
  EXPECT_EQ((QStringList{QStringLiteral("a.txt"), QStringLiteral("b.png")}), dialog->names());
  EXPECT_EQ(Find("mirla-r1@tovo.test"), dialog->contact());
  EXPECT_TRUE(policy_.Recorded("AcceptTransfer").empty())
      << "a robot's offer asks like any other";
  dialog->findChild<QPushButton*>(QStringLiteral("acceptBtn"))->click();
  EXPECT_EQ(std::vector<std::string>{"AcceptTransfer x1 ''"}, policy_.Recorded("AcceptTransfer"));
  proxy()->Transferring("x2");
  Settle();
  // Each open window has to compare the id in the news with its own; otherwise one transfer's
  // start would change the windows of all others.
  EXPECT_NE(QStringLiteral("Starting transfer..."), dialog->status()) << "another transfer";
  proxy()->Transferring("x1");
  Settle();
  EXPECT_EQ(QStringLiteral("Starting transfer..."), dialog->status());
  proxy()->Complete("x1");
  Settle();
  EXPECT_EQ(QStringLiteral("Transfer complete"), dialog->status());
}

TEST_F(FileTransferManagerTest, ASnapshotsTransferClosesItsDialogAndOpensATransferDialog) {
  camera()->RemoteSnapshotInitiated("mirla-r1@tovo.test/robot", "s1");
  ASSERT_EQ(1, Open<SnapshotDialog>().size());
  SnapshotDialog* snapshot = Open<SnapshotDialog>().first();
  EXPECT_EQ(QStringLiteral("Snapshot"), snapshot->windowTitle());
  EXPECT_EQ(QStringLiteral("Preparing snapshot, please wait..."), snapshot->message());
  // This links the snapshot s1 to the transfer x9. The id is kept on the waiting dialog, and the
  // offer that follows is recognised by it.
  camera()->RemoteSnapshotTransfer("mirla-r1@tovo.test/robot", "s1", "x9");
  EXPECT_EQ(QStringLiteral("x9"), snapshot->transferId());
  proxy()->TransferCreated("x9", {"snapshot.jpg"}, "mirla-r1@tovo.test/robot", false);
  // The snapshot dialog is deleted here, so the pointer taken above must not be used any more.
  Settle();
  EXPECT_TRUE(Open<SnapshotDialog>().isEmpty());
  // The manager's own list is checked besides the visible windows: an entry left behind would keep
  // a place for a dialog that is gone.
  EXPECT_TRUE(files()->snapshotDialogs().isEmpty());
  ASSERT_EQ(1, Open<FileTransferDialog>().size());
  EXPECT_EQ(Find("mirla-r1@tovo.test"), Open<FileTransferDialog>().first()->contact());
  EXPECT_EQ(std::vector<std::string>{"AcceptTransfer x9 ''"}, policy_.Recorded("AcceptTransfer"))
      << "the requested snapshot is taken without asking";
}

// The robot's offer may reach this side before its answer naming the
// transfer: the waiting offer is then taken on the same terms, once; an
// offer of two pictures or from another resource still asks.
TEST_F(FileTransferManagerTest, ASnapshotsOfferMayComeBeforeTheAnswerNamingIt) {
  const std::string robot = "mirla-r1@tovo.test/robot";
  Online("mirla-r1@tovo.test/other", true);
  camera()->RemoteSnapshotInitiated(robot, "s1");
  // The answer right behind the offer: the window's first state has not
  // arrived yet.
  proxy()->TransferCreated("x9", {"snapshot.jpg"}, robot, false);
  // Only events posted to the manager itself are delivered, not those for the window. The window
  // therefore still has STATE_NONE when the answer arrives, which is the narrow moment this test
  // is after; a Settle() here would lose it.
  QCoreApplication::sendPostedEvents(files());
  EXPECT_TRUE(policy_.Recorded("AcceptTransfer").empty()) << "not yet named";
  ASSERT_EQ(1, files()->snapshotDialogs().size());
  ASSERT_EQ(1, Open<FileTransferDialog>().size());
  EXPECT_EQ(FileTransferDialog::STATE_NONE, Open<FileTransferDialog>().first()->state());
  camera()->RemoteSnapshotTransfer(robot, "s1", "x9");
  QCoreApplication::sendPostedEvents(files());
  EXPECT_EQ(std::vector<std::string>{"AcceptTransfer x9 ''"}, policy_.Recorded("AcceptTransfer"));
  // Now the window gets its delayed first state as well. The record must still hold one
  // AcceptTransfer, so the late state may not cause a second acceptance.
  Settle();
  EXPECT_TRUE(files()->snapshotDialogs().isEmpty());
  EXPECT_EQ(std::vector<std::string>{"AcceptTransfer x9 ''"}, policy_.Recorded("AcceptTransfer"));

  // Each row starts another snapshot and then names a transfer that must not be taken: s2 has two
  // pictures, s3 comes from another resource of the same contact, and s4 names x9 again.
  const struct {
    const char* snapshot;
    const char* xferid;
    std::vector<std::string> files;
    const char* from;
  } kCases[] = {
      {"s2", "x-two", {"a.jpg", "b.jpg"}, "mirla-r1@tovo.test/robot"},
      {"s3", "x-other", {"snapshot.jpg"}, "mirla-r1@tovo.test/other"},
      {"s4", "x9", {}, nullptr},  // Taken already: not twice.
  };
  for (const auto& c : kCases) {
    camera()->RemoteSnapshotInitiated(robot, c.snapshot);
    // A null sender means that no offer is made; s4 relies on the x9 created above.
    if (c.from) proxy()->TransferCreated(c.xferid, c.files, c.from, false);
    Settle();
    camera()->RemoteSnapshotTransfer(robot, c.snapshot, c.xferid);
    Settle();
  }
  EXPECT_EQ(std::vector<std::string>{"AcceptTransfer x9 ''"}, policy_.Recorded("AcceptTransfer"));
  // s1 was matched and is gone, while s2, s3 and s4 found no fitting offer, which leaves three.
  EXPECT_EQ(3, files()->snapshotDialogs().size()) << "the unmatched snapshots still wait";
}

// Only the answer to a snapshot asked of this very resource is accepted
// without asking: one picture, from the call's full JID, under the id the
// robot announced. A contact claiming the robot capability gets no more.
TEST_F(FileTransferManagerTest, OnlyARequestedSnapshotIsAcceptedWithoutAsking) {
  // Every row breaks one condition: no answer names the transfer, there are two files, the name is
  // no picture, or the sender's resource is another. Here the answer comes before the offer, the
  // reverse of the test above.
  const struct {
    const char* xferid;
    std::vector<std::string> files;
    const char* from;
  } kCases[] = {
      {"unasked", {"snapshot.jpg"}, "mirla-r1@tovo.test/robot"},
      {"x-two", {"a.jpg", "b.jpg"}, "mirla-r1@tovo.test/robot"},
      {"x-text", {"snapshot.sh"}, "mirla-r1@tovo.test/robot"},
      {"x-other", {"snapshot.jpg"}, "mirla-r1@tovo.test/other"},
  };
  Online("mirla-r1@tovo.test/other", true);
  int n = 0;
  for (const auto& c : kCases) {
    // A fresh id for each row, s0 to s3, because a repeated id would replace the dialog of the row
    // before.
    const std::string snapshot = "s" + std::to_string(n++);
    camera()->RemoteSnapshotInitiated("mirla-r1@tovo.test/robot", snapshot);
    if (std::string(c.xferid) != "unasked") {
      camera()->RemoteSnapshotTransfer("mirla-r1@tovo.test/robot", snapshot, c.xferid);
    }
    proxy()->TransferCreated(c.xferid, c.files, c.from, false);
    Settle();
  }
  EXPECT_TRUE(policy_.Recorded("AcceptTransfer").empty());
  // None is dropped either: all four offers get a window in which the user can decide.
  EXPECT_EQ(4, Open<FileTransferDialog>().size());
}

// An accepted snapshot answer that grows past its bound is given up.
TEST_F(FileTransferManagerTest, AnOversizedSnapshotAnswerIsCancelled) {
  camera()->RemoteSnapshotInitiated("mirla-r1@tovo.test/robot", "s1");
  camera()->RemoteSnapshotTransfer("mirla-r1@tovo.test/robot", "s1", "x9");
  proxy()->TransferCreated("x9", {"snapshot.jpg"}, "mirla-r1@tovo.test/robot", false);
  Settle();
  // A total of exactly the limit is still allowed, one byte more is not. The announced total
  // decides, as only 10 bytes have arrived in both reports.
  proxy()->ProgressUpdated("x9", "snapshot.jpg", 10, FileTransferDialog::kMaxSnapshotBytes);
  Settle();
  EXPECT_TRUE(policy_.Recorded("CancelTransfer").empty());
  proxy()->ProgressUpdated("x9", "snapshot.jpg", 10, FileTransferDialog::kMaxSnapshotBytes + 1);
  Settle();
  EXPECT_EQ(std::vector<std::string>{"CancelTransfer x9"}, policy_.Recorded("CancelTransfer"));
}

TEST_F(FileTransferManagerTest, ASnapshotDialogClosedFirstIsForgotten) {
  camera()->RemoteSnapshotInitiated("mirla-r1@tovo.test/robot", "s1");
  camera()->RemoteSnapshotTransfer("mirla-r1@tovo.test/robot", "s1", "x9");
  // The user closes the dialog after the transfer was named but before it is offered. The manager
  // must drop its entry, or the offer would lead it to a deleted window; the transfer then opens
  // its window as usual.
  Open<SnapshotDialog>().first()->close();
  Settle();
  EXPECT_TRUE(files()->snapshotDialogs().isEmpty());
  proxy()->TransferCreated("x9", {"snapshot.jpg"}, "mirla-r1@tovo.test/robot", false);
  EXPECT_EQ(1, Open<FileTransferDialog>().size());
}

TEST_F(FileTransferManagerTest, SnapshotFailuresShowOnTheirDialogOnly) {
  // A failure for an id without a dialog has nowhere to show and must not open one.
  camera()->RemoteSnapshotFailed("mirla-r1@tovo.test/robot", "unknown", 3, "no camera");
  camera()->RemoteSnapshotInitiated("stranger@tovo.test/pc", "s0");
  EXPECT_TRUE(Open<SnapshotDialog>().isEmpty()) << "no contact, no dialog";
  camera()->RemoteSnapshotInitiated("mirla-r1@tovo.test/robot", "s1");
  camera()->RemoteSnapshotFailed("mirla-r1@tovo.test/robot", "s1", 3, "<b>no camera</b>");
  SnapshotDialog* dialog = Open<SnapshotDialog>().first();
  // The reason comes from the other side and is shown letter by letter: the tags stay in the
  // message, and the label's plain text format keeps them from being rendered.
  EXPECT_EQ(QStringLiteral("Snapshot failed.\nReason: <b>no camera</b>"), dialog->message());
  EXPECT_EQ(Qt::PlainText,
            dialog->findChild<QLabel*>(QStringLiteral("status"))->textFormat());
  EXPECT_FALSE(dialog->findChild<QLabel*>(QStringLiteral("avatar"))->pixmap(Qt::ReturnByValue).isNull())
      << "the warning icon";
}

// A robot that starts snapshot after snapshot opens a bounded number of
// windows; one that repeats an id replaces its dialog.
TEST_F(FileTransferManagerTest, SnapshotDialogsAreBounded) {
  // That is 1000 starts without any events handled in between, so the bound has to hold while
  // closed windows still wait for deletion. The id "same" comes back in every round and may take
  // up one place at most.
  for (int i = 0; i < 500; ++i) {
    camera()->RemoteSnapshotInitiated("mirla-r1@tovo.test/robot", "s" + std::to_string(i));
    camera()->RemoteSnapshotInitiated("mirla-r1@tovo.test/robot", "same");
  }
  Settle();
  EXPECT_EQ(FileTransferManager::kMaxSnapshotDialogs, files()->snapshotDialogs().size());
  // Comparing the visible windows as well shows that a dialog missing from the manager's list is
  // also closed, not merely forgotten.
  EXPECT_EQ(FileTransferManager::kMaxSnapshotDialogs, Open<SnapshotDialog>().size());
}

}  // namespace
