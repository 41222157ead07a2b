// The transfer window as the file-transfer manager drives it: the policy's
// news arrive through the file-transfer proxy, as the policy's own
// file-transfer manager sends them, and the window's answers reach the
// recording policy. Screenshots go to the build tree.
#include "Common/Application/filetransferdialog.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "Common/Application/filetransfermanager.h"
#include "Common/Application/snapshotviewer.h"
#include "Common/Application/testing/modelfixture.h"
#include "Common/PolicyProxy/filetransferproxy.h"
#include "gtest/gtest.h"

namespace {

// Registered during static initialization, so gtest runs this environment's SetUp before the first
// test. gtest owns the object and deletes it; the constant exists only to make the registration
// happen.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

// The order matters: handling the waiting events may close a window, which then posts its own
// deletion. Outside a running event loop processEvents() leaves DeferredDelete events in the
// queue, so they are sent here by type.
void Settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The folder is made first because save() creates none. The result of save() is not looked at, so
// a picture that cannot be written fails no test.
void Screenshot(QWidget* w, const QString& name) {
  QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
  w->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/") + name);
}

class FileTransferDialogTest : public tovo_test::ModelTest {
 protected:
  // The contact has to exist before Find() can give it a nickname, and it is the nickname that the
  // expected titles and texts show. The calls are cleared last, so that Recorded() holds only what
  // the test itself causes.
  void SetUp() override {
    ModelTest::SetUp();
    AddContact("hana@tovo.test");
    Find("hana@tovo.test")->setNickname(QStringLiteral("Hana"));
    Online("hana@tovo.test/pc");
    policy_.ClearCalls();
  }
  // Windows are top-level widgets of the whole application and would outlive the test. Closing
  // them and letting the deletions run keeps them out of the next test's search.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    Settle();
  }
  FileTransferProxy* proxy() { return root_.fileTransferManager(); }
  // The window of the transfer |id| offered by (or to) hana.
  FileTransferDialog* Offer(const std::string& id, const std::vector<std::string>& files,
                            bool outgoing = false) {
    // The window opens as a result of the news, not by a call that returns it, so it is searched
    // for by transfer id. The id tells several open windows apart, and the visibility check passes
    // over closed ones. Without a match the result is null, which the tests assert on before using
    // it.
    proxy()->TransferCreated(id, files, "hana@tovo.test/pc", outgoing);
    Settle();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<FileTransferDialog*>(w);
      if (d && d->transferId() == QString::fromStdString(id) && d->isVisible()) return d;
    }
    return nullptr;
  }
  template <typename T>
  static T* Child(FileTransferDialog* d, const char* name) {
    // The name is the widget's object name. No match of type T gives null, and Label(), Buttons()
    // and Bar() use the result at once, so these names must stay equal to those the dialog sets.
    return d->findChild<T*>(QString::fromLatin1(name));
  }
  static QString Label(FileTransferDialog* d, const char* name) {
    return Child<QLabel>(d, name)->text();
  }
  // The names of the visible buttons, in the bar's order.
  static QStringList Buttons(FileTransferDialog* d) {
    QStringList shown;
    for (const char* name : {"openFolderBtn", "viewImageBtn", "acceptBtn", "rejectBtn",
                             "pauseBtn", "cancelBtn", "closeBtn"}) {
      // isHidden() asks for the button's own flag; isVisible() would also depend on whether the
      // window around it is shown.
      if (!Child<QPushButton>(d, name)->isHidden()) shown << QString::fromLatin1(name);
    }
    return shown;
  }
  static QProgressBar* Bar(FileTransferDialog* d) {
    return Child<QProgressBar>(d, "transferProgress");
  }
};

TEST(FileTransferDialogText, SizeTexts) {
  // The kilobyte step drops the fraction while the larger ones keep one decimal: 1536 bytes give
  // "1.0 KB", but 1536 KB give "1.5 MB". 1023 is the last value in bytes, and 1ull << 40, which is
  // 1024 GB, is again written out in bytes.
  const struct {
    quint64 bytes;
    const char* text;
  } kCases[] = {{0, "0 Bytes"},          {512, "512 Bytes"},
                {1023, "1023 Bytes"},    {1536, "1.0 KB"},
                {2048, "2.0 KB"},        {1024u * 1024, "1.0 MB"},
                {1536u * 1024, "1.5 MB"}, {3ull << 30, "3.0 GB"},
                {1ull << 40, "1099511627776 Bytes"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(QString::fromLatin1(c.text), FileTransferDialog::sizeText(c.bytes)) << c.bytes;
  }
  // The window formats a text only when its key changes: equal keys must
  // mean equal texts, and a changed text a changed key.
  quint64 previous = 0;
  // The step is 11 bytes short of 1 KB up to 64 MB, and 5 bytes short of 1 MB beyond. The
  // remainder therefore drifts from step to step, and the walk meets unit borders from changing
  // offsets instead of always at round values.
  for (quint64 n = 1; n < (3ull << 30); n += n < (64u << 20) ? 1013 : 1048571) {
    const bool sameKey =
        FileTransferDialog::sizeTextKey(n) == FileTransferDialog::sizeTextKey(previous);
    const bool sameText = FileTransferDialog::sizeText(n) == FileTransferDialog::sizeText(previous);
    // One comparison covers both directions: a text that changes under an equal key would stay
    // stale in the window, and a key that changes under an equal text would format for nothing.
    // ASSERT stops at the first bad pair, as thousands could follow.
    ASSERT_EQ(sameText, sameKey) << previous << " and " << n;
    previous = n;
  }
}

TEST(FileTransferDialogText, NamesAreBaseNames) {
  // Both kinds of slash separate folders, whatever the platform. Markup is not parsed: in
  // "../../x<b>y</b>" the last slash is the one inside "</b>", so "b>" remains, while "x<b>y.png"
  // has no slash of its own and stays whole.
  const struct {
    const char* name;
    const char* base;
  } kCases[] = {{"a.png", "a.png"},
                {"/etc/passwd", "passwd"},
                {"..\\..\\win.ini", "win.ini"},
                {"../../x<b>y</b>", "b>"},
                {"../../x<b>y.png", "x<b>y.png"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(QString::fromLatin1(c.base), FileTransferDialog::baseName(QString::fromLatin1(c.name)));
  }
}

TEST_F(FileTransferDialogTest, OnePictureFromHanaThroughCompletion) {
  FileTransferDialog* d = Offer("x1", {"holiday.png"});
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(QStringLiteral("Incoming File from Hana"), d->windowTitle());
  EXPECT_EQ(QStringLiteral("Hana is sending you a file"), d->status());
  EXPECT_EQ(QStringLiteral("holiday.png"), Label(d, "filenameLabel"));
  EXPECT_EQ((QStringList{"acceptBtn", "rejectBtn"}), Buttons(d));
  EXPECT_TRUE(Bar(d)->isHidden());
  EXPECT_TRUE(policy_.Recorded("AcceptTransfer").empty()) << "every offer asks";
  Screenshot(d, QStringLiteral("transfer_incoming.png"));

  // The click only sends a command; the '' in the record is the empty destination folder. Until
  // the policy reports Transferring for this id, the window has to stay in its incoming state.
  Child<QPushButton>(d, "acceptBtn")->click();
  EXPECT_EQ(std::vector<std::string>{"AcceptTransfer x1 ''"}, policy_.Recorded("AcceptTransfer"));
  EXPECT_EQ(FileTransferDialog::STATE_INCOMING, d->state()) << "the news changes the window";
  proxy()->Transferring("x2");
  Settle();
  EXPECT_EQ(FileTransferDialog::STATE_INCOMING, d->state()) << "another transfer";
  proxy()->Transferring("x1");
  Settle();
  EXPECT_EQ(QStringLiteral("Starting transfer..."), d->status());
  EXPECT_EQ((QStringList{"cancelBtn"}), Buttons(d));

  // 512 of 2048 bytes is 25%, which both the text and the bar's value must show. The first
  // progress also brings out the bar, hidden until now.
  proxy()->ProgressUpdated("x1", "holiday.png", 512, 2048);
  Settle();
  EXPECT_FALSE(Bar(d)->isHidden());
  EXPECT_EQ(QStringLiteral("Receiving file..."), d->status());
  EXPECT_EQ(QStringLiteral("512 Bytes of 2.0 KB (25%)"), Bar(d)->text());
  EXPECT_EQ(25, Bar(d)->value());
  Screenshot(d, QStringLiteral("transfer_progress.png"));

  proxy()->Complete("x1");
  Settle();
  EXPECT_EQ(QStringLiteral("Transfer complete"), d->status());
  // The path is the recording policy's answer for the id, "/srv/files/" plus "x1", so it does not
  // contain the name holiday.png. The viewer's title below repeats this path.
  EXPECT_EQ(QStringLiteral("/srv/files/x1"), d->savedPath());
  EXPECT_EQ((QStringList{"openFolderBtn", "viewImageBtn", "closeBtn"}), Buttons(d));
  Screenshot(d, QStringLiteral("transfer_complete.png"));
  Child<QPushButton>(d, "viewImageBtn")->click();
  SnapshotViewer* viewer = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* v = qobject_cast<SnapshotViewer*>(w)) viewer = v;
  }
  ASSERT_NE(nullptr, viewer);
  EXPECT_EQ(QStringLiteral("/srv/files/x1 - Tovo Snapshot Viewer"), viewer->windowTitle());
}

// Completion offers what the table gives for each kind of transfer.
TEST_F(FileTransferDialogTest, CompletionButtonsFollowTheTransfer) {
  // The view button needs a single incoming picture: a second file (p2) or a name of another kind
  // (p3) takes it away. An outgoing transfer (p4) has no received file, so the folder button goes
  // too.
  const struct {
    const char* id;
    std::vector<std::string> files;
    bool outgoing;
    QStringList buttons;
  } kCases[] = {
      {"p1", {"a.jpg"}, false, {"openFolderBtn", "viewImageBtn", "closeBtn"}},
      {"p2", {"a.jpg", "b.jpg"}, false, {"openFolderBtn", "closeBtn"}},
      {"p3", {"notes.txt"}, false, {"openFolderBtn", "closeBtn"}},
      {"p4", {"a.jpg"}, true, {"closeBtn"}},
  };
  for (const auto& c : kCases) {
    FileTransferDialog* d = Offer(c.id, c.files, c.outgoing);
    ASSERT_NE(nullptr, d) << c.id;
    // Complete comes straight after the offer, with no Transferring or progress between, so the
    // final state must not depend on having passed through the others. Windows of earlier rows
    // stay open meanwhile.
    proxy()->Complete(c.id);
    Settle();
    EXPECT_EQ(c.buttons, Buttons(d)) << c.id;
  }
}

TEST_F(FileTransferDialogTest, ThreeFilesGivePluralTextsAndAList) {
  FileTransferDialog* in = Offer("m1", {"a.txt", "dir/b.txt", "c.txt"});
  ASSERT_NE(nullptr, in);
  EXPECT_EQ(QStringLiteral("Incoming Files from Hana"), in->windowTitle());
  EXPECT_EQ(QStringLiteral("Hana is sending you some files"), in->status());
  EXPECT_EQ(QStringLiteral("a.txt\nb.txt\nc.txt"), Label(in, "filenameLabel"));
  Screenshot(in, QStringLiteral("transfer_three_files.png"));
  // From here two windows are open at once, m1 incoming and m2 outgoing. The news for m2 must
  // leave m1 alone, which is still an unanswered offer when its own failure arrives further down.
  FileTransferDialog* out = Offer("m2", {"/home/alice/a.txt", "/home/alice/b.txt"}, true);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(QStringLiteral("Sending Files to Hana"), out->windowTitle());
  EXPECT_EQ(QStringLiteral("You are sending some files to Hana"), out->status());
  EXPECT_EQ((QStringList{"cancelBtn"}), Buttons(out));
  // 3 << 20 of 4 << 20 bytes are 3 MB of 4 MB, so 75%.
  proxy()->ProgressUpdated("m2", "a.txt", 3 << 20, 4 << 20);
  Settle();
  EXPECT_EQ(QStringLiteral("Sending files..."), out->status());
  EXPECT_EQ(QStringLiteral("3.0 MB of 4.0 MB (75%)"), Bar(out)->text());
  Child<QPushButton>(out, "cancelBtn")->click();
  EXPECT_EQ(std::vector<std::string>{"CancelTransfer m2"}, policy_.Recorded("CancelTransfer"));
  proxy()->Canceled("m2");
  Settle();
  EXPECT_EQ(QStringLiteral("Transfer cancelled"), out->status());
  EXPECT_EQ((QStringList{"closeBtn"}), Buttons(out));
  proxy()->Failed("m1");
  Settle();
  EXPECT_EQ(QStringLiteral("Transfer failed"), in->status());
  // The click leads to the window's deletion, after which the plain pointer dangles. QPointer
  // turns null at that moment and can still be asked.
  QPointer<FileTransferDialog> closing(in);
  Child<QPushButton>(in, "closeBtn")->click();
  Settle();
  EXPECT_TRUE(closing.isNull()) << "closed windows delete themselves";
  // The one recorded call is the cancel of m2 above; closing m1 must not add a second.
  EXPECT_TRUE(policy_.Recorded("CancelTransfer").size() == 1) << "closing touches no transfer";
}

// A peer's name is only a name: plain text, no folders, and a total it does
// not know (0) divides nothing.
TEST_F(FileTransferDialogTest, HostileNamesAndAnUnknownTotal) {
  FileTransferDialog* d = Offer("h1", {"../../x<b>y</b>"});
  ASSERT_NE(nullptr, d);
  QLabel* name = Child<QLabel>(d, "filenameLabel");
  EXPECT_EQ(QStringLiteral("b>"), name->text());
  EXPECT_EQ(Qt::PlainText, name->textFormat());
  EXPECT_EQ(Qt::PlainText, Child<QLabel>(d, "transferStatusLabel")->textFormat());
  // A progress report brings its own file name, which replaces the one shown and has to pass
  // through the same shortening to a base name. The total of 0 stands for an unknown size.
  proxy()->ProgressUpdated("h1", "../../x<i>z.png", 700, 0);
  Settle();
  EXPECT_EQ(QStringLiteral("x<i>z.png"), name->text());
  // With minimum and maximum both 0, QProgressBar shows a busy indicator and its text() is empty,
  // so the next check reads format() instead.
  EXPECT_EQ(0, Bar(d)->maximum()) << "a busy bar";
  EXPECT_EQ(QStringLiteral("700 Bytes"), Bar(d)->format());
  // More than the total (a confused peer) stays within the bar.
  proxy()->ProgressUpdated("h1", "x.png", 4096, 1024);
  Settle();
  // 4096 of 1024 would be 400%; the percentage is held at 100 while the text still gives both
  // sizes as reported. A known total also has to bring the bar back from its busy state.
  EXPECT_EQ(100, Bar(d)->value());
  EXPECT_EQ(QStringLiteral("4.0 KB of 1.0 KB (100%)"), Bar(d)->text());
  Screenshot(d, QStringLiteral("transfer_hostile_name.png"));
  proxy()->Complete("h1");
  Settle();
  // The last progress named x.png, yet no path is saved: the name in the offer decides, and that
  // one has no picture ending.
  EXPECT_TRUE(d->savedPath().isEmpty()) << "not a picture name";
}

TEST_F(FileTransferDialogTest, PauseFollowsItsFlagsAndKeepsCancel) {
  FileTransferDialog* d = Offer("q1", {"a.bin"});
  ASSERT_NE(nullptr, d);
  EXPECT_FALSE(Child<QPushButton>(d, "pauseBtn")->isEnabled());
  // The first flag says whether the transfer is paused, so the second call below, with false, is
  // how a resume arrives. The pause comes here without any progress before it, and the bar must be
  // shown all the same.
  proxy()->Paused("q1", true, false);
  Settle();
  EXPECT_EQ(QStringLiteral("Transfer paused"), d->status());
  EXPECT_EQ((QStringList{"cancelBtn"}), Buttons(d));
  EXPECT_FALSE(Bar(d)->isHidden());
  proxy()->Paused("q1", false, false);
  Settle();
  EXPECT_EQ(FileTransferDialog::STATE_INPROGRESS, d->state());
}

// The window must start out as not encrypted and change only on news for its own id. The news can
// also take encryption back, so flag and tooltip have to follow in both directions.
TEST_F(FileTransferDialogTest, PadlockOnlyAfterEncryption) {
  FileTransferDialog* d = Offer("e1", {"a.png"});
  ASSERT_NE(nullptr, d);
  QLabel* lock = Child<QLabel>(d, "encryptionIcon");
  EXPECT_FALSE(d->encrypted());
  EXPECT_EQ(QStringLiteral("Your file transfer is not encrypted."), lock->toolTip());
  proxy()->Encryption("e2", true);
  Settle();
  EXPECT_FALSE(d->encrypted()) << "another transfer";
  proxy()->Encryption("e1", true);
  Settle();
  EXPECT_TRUE(d->encrypted());
  EXPECT_TRUE(lock->toolTip().startsWith(QStringLiteral("Your file transfer is secure.")));
  proxy()->Encryption("e1", false);
  Settle();
  EXPECT_FALSE(d->encrypted());
  EXPECT_EQ(QStringLiteral("Your file transfer is not encrypted."), lock->toolTip());
}

TEST_F(FileTransferDialogTest, RejectAsksTheManager) {
  FileTransferDialog* d = Offer("r1", {"a.png"});
  ASSERT_NE(nullptr, d);
  // As with accepting, the button does nothing but send the command for its own transfer id.
  Child<QPushButton>(d, "rejectBtn")->click();
  EXPECT_EQ(std::vector<std::string>{"RejectTransfer r1"}, policy_.Recorded("RejectTransfer"));
}

}  // namespace
