// The transfer windows driven by transfers that reach alice's program on
// the test bed's Prosody and ejabberd: the desktop policy, its proxies, the
// model's file-transfer manager and the windows it opens (offscreen,
// screenshots kept in the build tree). First the policy's own file-transfer
// manager over the scripted file-share manager of the test code, which
// plays hana's end (a hostile name, a total of 0, three files, a cancel);
// then a second program instance: the robot-call peer signed in as hana
// sends real files (a picture, three files, a big one cancelled at either
// end), which travel over the P2P transport between the two instances,
// gathering on this host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTemporaryDir>

#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/filetransferdialog.h"
#include "Common/Application/filetransfermanager.h"
#include "Common/Application/snapshotdialog.h"
#include "Common/Application/snapshotviewer.h"
#include "Common/Application/testing/transferwindows.h"
#include "Common/Application/contact.h"
#include "Common/Application/resource.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/remoteaudiocontrolproxy.h"
#include "basepolicy/tests/filesharetestsupport.h"
#include "Common/UI/volumeslider.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/sharefiles.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libcrypto.so*\nleak:libfontconfig.so\n";
}

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '"' << list.join(QStringLiteral("|")).toStdString() << '"';
}

namespace {

using mox::FileTransferNotifications;
using mox::FileTransferPtr;
using tovo_test::ProcessEventsUntil;
using tovo_test::TransferWindowBar;
using tovo_test::TransferWindowButtons;
using tovo_test::TransferWindowLabel;

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

const QRgb kPictureColour = qRgb(0x20, 0xa0, 0x60);


void Settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PNG picture of one colour, padded with zero bytes to exactly |bytes|
// (a PNG reader stops at its end chunk).
void WritePicture(const std::string& path, int bytes) {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(kPictureColour);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  ASSERT_LE(png.size(), bytes);
  png.append(QByteArray(bytes - png.size(), '\0'));
  std::ofstream(path, std::ios::binary).write(png.constData(), png.size());
}

class TransferWindowsTest : public tovo_test::DesktopSessionTest,
                            public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files_.isValid());
    received_ = files_.path() + QStringLiteral("/received");
    sent_ = files_.path().toStdString() + "/send/";
    ASSERT_TRUE(QDir().mkpath(received_));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sent_)));
    if (!StartSignedIn("ALICE", GetParam())) return;
    if (HasFatalFailure()) return;
    session_->fileTransferManager()->setFilesAndSnapshotsFolder(received_);
    hana_ = env_["HANA_JID"];
    ASSERT_TRUE(ProcessEventsUntil([&] {
      return session_->buddyManager()->find(Jid(QString::fromStdString(hana_))) != nullptr;
    })) << "hana is not in alice's contacts";
  }
  void TearDown() override {
    CloseWindows();
    StopSession();
  }
  void CloseWindows() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<FileTransferDialog*>(w) || qobject_cast<SnapshotViewer*>(w)) w->close();
    }
    Settle();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<FileTransferDialog*>(w) || qobject_cast<SnapshotViewer*>(w)) delete w;
    }
  }
  // The first visible transfer window not seen before, waiting for it.
  FileTransferDialog* NextWindow(const std::function<void()>& meanwhile = nullptr) {
    FileTransferDialog* found = nullptr;
    ProcessEventsUntil([&] {
      if (meanwhile) meanwhile();
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<FileTransferDialog*>(w);
        // Shown, and past its first state (which arrives queued).
        if (d && d->isVisible() && d->state() != FileTransferDialog::STATE_NONE &&
            !seen_.contains(d))
          found = d;
      }
      return found != nullptr;
    }, std::chrono::seconds(60));
    if (found) seen_.insert(found);
    return found;
  }
  void Screenshot(QWidget* w, const std::string& name) {
    const QString dir = QStringLiteral(TOVO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    w->grab().save(dir + "/" + QString::fromStdString(name + "_" + server_) + ".png");
  }

  QTemporaryDir files_;
  QString received_;     // alice's files and snapshots.
  std::string sent_;     // What hana sends, with a slash.
  std::string hana_;     // Her bare JID.
  QSet<FileTransferDialog*> seen_;
};

// hana's end played by the scripted file-share manager under alice's
// policy, on her signed-in session.
class ScriptedTransferWindowsTest : public TransferWindowsTest {
 protected:
  void SetUp() override {
    scripted_ = std::make_shared<mox::testing::ScriptedFileShareMgr>();
    file_shares_ = scripted_;
    TransferWindowsTest::SetUp();
  }
  template <typename F>
  void Notify(const mox::testing::ScriptedTransferPtr& t, F&& f) {
    t->Notify(f);
    Settle();
  }
  // Alice's Accept reaches the policy, and the far end starts the transfer.
  void AcceptAndStart(FileTransferDialog* d, const mox::testing::ScriptedTransferPtr& t) {
    d->findChild<QPushButton*>(QStringLiteral("acceptBtn"))->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return t->ops.Count("Accept ") == 1; })) << t->ops.Dump();
    Notify(t, [](FileTransferNotifications* s, FileTransferPtr x) { s->Transferring(x); });
    ASSERT_TRUE(ProcessEventsUntil([&] { return d->status() == "Starting transfer..."; }));
  }

  std::shared_ptr<mox::testing::ScriptedFileShareMgr> scripted_;
};

// One offer named "../../x<b>y</b>": its window shows the plain base name,
// asks before anything is accepted, says "Not encrypted" until the news,
// reads 512 Bytes of 2.0 KB (25%), shows a total of 0 as the bytes so far
// on a busy bar, and completes without View Snapshot (no picture).
TEST_P(ScriptedTransferWindowsTest, AHostileNameAndATotalOfZeroThroughThePolicy) {
  mox::testing::ScriptedTransferPtr t =
      scripted_->Incoming("hana-s1", hana_ + "/desk", {"../../x<b>y</b>"});
  FileTransferDialog* d = NextWindow();
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(QStringLiteral("hana-s1"), d->transferId());
  EXPECT_EQ(QStringLiteral("Incoming File from Hana"), d->windowTitle());
  EXPECT_EQ(QStringLiteral("Hana is sending you a file"), d->status());
  // The "/" of "</b>" separates too.
  EXPECT_EQ(QStringLiteral("b>"), TransferWindowLabel(d, "filenameLabel"));
  EXPECT_EQ(Qt::PlainText, d->findChild<QLabel*>(QStringLiteral("filenameLabel"))->textFormat());
  EXPECT_EQ((QStringList{"acceptBtn", "rejectBtn"}), TransferWindowButtons(d));
  EXPECT_EQ(QStringLiteral("Not encrypted"), TransferWindowLabel(d, "encryptionIcon"));
  EXPECT_EQ(0, t->ops.Count("Accept ")) << "every offer asks";
  Screenshot(d, "scripted_offer");

  AcceptAndStart(d, t);
  EXPECT_EQ((QStringList{"cancelBtn"}), TransferWindowButtons(d));
  Notify(t, [](FileTransferNotifications* s, FileTransferPtr x) { s->Encryption(x, true); });
  ASSERT_TRUE(ProcessEventsUntil([&] { return d->encrypted(); }));
  EXPECT_FALSE(d->findChild<QLabel*>(QStringLiteral("encryptionIcon"))->pixmap(Qt::ReturnByValue).isNull());

  Notify(t, [](FileTransferNotifications* s, FileTransferPtr x) {
    s->ProgressUpdated(x, "../../x<b>y</b>", 512, 2048);
  });
  QProgressBar* bar = TransferWindowBar(d);
  ASSERT_TRUE(ProcessEventsUntil([&] { return bar->text() == "512 Bytes of 2.0 KB (25%)"; }))
      << bar->text().toStdString();
  EXPECT_EQ(QStringLiteral("Receiving file..."), d->status());
  EXPECT_EQ(25, bar->value());
  Screenshot(d, "scripted_progress");
  Notify(t, [](FileTransferNotifications* s, FileTransferPtr x) {
    s->ProgressUpdated(x, "../../x<b>y</b>", 4096, 0);
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return bar->format() == "4.0 KB"; }))
      << bar->format().toStdString();
  EXPECT_EQ(0, bar->maximum()) << "a busy bar";
  Screenshot(d, "scripted_total_zero");

  Notify(t, [](FileTransferNotifications* s, FileTransferPtr x) { s->Complete(x); });
  ASSERT_TRUE(ProcessEventsUntil([&] { return d->status() == "Transfer complete"; }));
  EXPECT_TRUE(d->savedPath().isEmpty()) << "no picture";
  EXPECT_EQ((QStringList{"openFolderBtn", "closeBtn"}), TransferWindowButtons(d));
  scripted_->Destroy(t);
}

// Three files give the plural texts and a three-line list; the far end's
// cancel leaves "Transfer cancelled" with Close; a stranger's offer opens
// no window.
TEST_P(ScriptedTransferWindowsTest, ThreeFilesThenACancelAndAStranger) {
  mox::testing::ScriptedTransferPtr t =
      scripted_->Incoming("hana-s2", hana_ + "/desk", {"a.png", "docs/b.txt", "c.jpg"});
  FileTransferDialog* d = NextWindow();
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(QStringLiteral("Incoming Files from Hana"), d->windowTitle());
  EXPECT_EQ(QStringLiteral("Hana is sending you some files"), d->status());
  EXPECT_EQ(QStringLiteral("a.png\nb.txt\nc.jpg"), TransferWindowLabel(d, "filenameLabel"));
  Screenshot(d, "scripted_three_files");
  AcceptAndStart(d, t);
  Notify(t, [](FileTransferNotifications* s, FileTransferPtr x) {
    s->ProgressUpdated(x, "a.png", 100, 300);
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return d->status() == "Receiving files..."; }));
  Notify(t, [](FileTransferNotifications* s, FileTransferPtr x) { s->Canceled(x, false); });
  ASSERT_TRUE(ProcessEventsUntil([&] { return d->status() == "Transfer cancelled"; }));
  EXPECT_EQ((QStringList{"closeBtn"}), TransferWindowButtons(d));
  Screenshot(d, "scripted_cancelled");
  scripted_->Destroy(t);

  mox::testing::ScriptedTransferPtr strange =
      scripted_->Incoming("eve-s1", "eve@" + domain_ + "/x", {"a.png"});
  Settle();
  EXPECT_EQ(1, strange->ops.Count("Reject"));
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* other = qobject_cast<FileTransferDialog*>(w);
    EXPECT_FALSE(other && other->transferId() == "eve-s1") << "a stranger's offer has a window";
  }
  scripted_->Destroy(strange);
}

// A picture whose transfer goes right after its completion, before the
// window hears of it: the window still offers View Snapshot on where the
// picture went.
TEST_P(ScriptedTransferWindowsTest, APictureGoneRightAfterItsCompletionKeepsItsView) {
  mox::testing::ScriptedTransferPtr t =
      scripted_->Incoming("hana-s3", hana_ + "/desk", {"shot.jpg"});
  FileTransferDialog* d = NextWindow();
  ASSERT_NE(nullptr, d);
  AcceptAndStart(d, t);
  // From a thread of its own, as the file-share layer reports.
  std::thread([&] {
    t->Notify([](FileTransferNotifications* s, FileTransferPtr x) { s->Complete(x); });
    scripted_->Destroy(t);
  }).join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return d->status() == "Transfer complete"; }));
  EXPECT_EQ(QStringLiteral("/default/shot.jpg"), d->savedPath());
  EXPECT_EQ((QStringList{"openFolderBtn", "viewImageBtn", "closeBtn"}), TransferWindowButtons(d));
}

// A second program instance: the robot-call peer signed in as hana, with
// the policy core over the real session and its file-share manager.
class TwoInstanceTransferWindowsTest : public TransferWindowsTest {
 protected:
  void SetUp() override {
    TransferWindowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<std::string> args = {tovo_test::ServerEnvPath(server_), peer_account_};
    args.insert(args.end(), peer_flags_.begin(), peer_flags_.end());
    const std::string ready = peer_.Start(args, TOVO_ROBOT_CALL_PEER);
    ASSERT_EQ(0u, ready.find("READY ")) << ready;
    peer_full_ = ready.substr(6);
    ASSERT_TRUE(WaitForResource(peer_full_));
    alice_ = std::dynamic_pointer_cast<mox::SessionImpl>(policy_->GetSession())->GetBoundJid();
    ASSERT_FALSE(alice_.empty());
  }
  void TearDown() override {
    CloseWindows();
    if (!peer_full_.empty()) {
      EXPECT_EQ(0, peer_.Stop());
    }
    TransferWindowsTest::TearDown();
  }
  // Takes what the peer said so far.
  void Drain() {
    for (std::string line = peer_.ReadLine(0); !line.empty(); line = peer_.ReadLine(0)) {
      printf("hana: %s\n", line.c_str());
      lines_.push_back(line);
    }
  }
  bool Said(const std::string& line) {
    Drain();
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // hana offers |names| of her folder to alice; alice's new window.
  FileTransferDialog* Send(const std::vector<std::string>& names) {
    std::string line = "SEND --to " + alice_;
    for (const std::string& n : names) line += " " + sent_ + n;
    lines_.clear();
    EXPECT_TRUE(peer_.WriteLine(line));
    return NextWindow([&] { Drain(); });
  }
  // Waits (draining the peer) until |done|.
  bool Until(const std::function<bool()>& done, int seconds = 60) {
    return ProcessEventsUntil([&] {
      Drain();
      return done();
    }, std::chrono::seconds(seconds));
  }
  std::string ReceivedPath(const std::string& name) {
    return received_.toStdString() + "/" + name;
  }

  // Set before SetUp: who the peer is.
  std::string peer_account_ = "HANA";
  std::vector<std::string> peer_flags_ = {"--person", "--calls"};
  tovo_test::ScriptPeer peer_;
  std::string peer_full_;
  std::string alice_;  // Her full JID.
  std::vector<std::string> lines_;
};

// hana sends alice one picture of 2,048 bytes: the window asks, follows
// the transfer to "Transfer complete" with the padlock once the transfer
// is encrypted, the bar reads 2.0 KB of 2.0 KB (100%), and View Snapshot
// opens the viewer on the stored picture, fitted.
TEST_P(TwoInstanceTransferWindowsTest, HanaSendsAPictureThatOpensInTheViewer) {
  WritePicture(sent_ + "holiday.png", 2048);
  FileTransferDialog* d = Send({"holiday.png"});
  ASSERT_NE(nullptr, d);
  EXPECT_TRUE(Said("SENT 1"));
  EXPECT_EQ(QStringLiteral("Incoming File from Hana"), d->windowTitle());
  EXPECT_EQ(QStringLiteral("Hana is sending you a file"), d->status());
  EXPECT_EQ(QStringLiteral("holiday.png"), TransferWindowLabel(d, "filenameLabel"));
  EXPECT_EQ((QStringList{"acceptBtn", "rejectBtn"}), TransferWindowButtons(d));
  EXPECT_FALSE(d->encrypted());
  Screenshot(d, "two_instances_offer");
  // Nothing arrives before the accept.
  ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(QFile::exists(received_ + "/holiday.png"));
  EXPECT_EQ(FileTransferDialog::STATE_INCOMING, d->state());

  QStringList texts;  // The bar's text at each progress report.
  QObject::connect(session_->fileTransferManager(), &FileTransferManager::progressUpdated, d,
                   [&](QString id) {
                     if (id == d->transferId()) texts << TransferWindowBar(d)->text();
                   });
  d->findChild<QPushButton*>(QStringLiteral("acceptBtn"))->click();
  ASSERT_TRUE(Until([&] { return d->status() == "Transfer complete"; }))
      << d->status().toStdString();
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_EQ(QStringLiteral("2.0 KB of 2.0 KB (100%)"), texts.last()) << texts.join("|").toStdString();
  EXPECT_TRUE(d->encrypted()) << "encryption is on at both ends by default";
  EXPECT_FALSE(d->findChild<QLabel*>(QStringLiteral("encryptionIcon"))->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_EQ(QString::fromStdString(ReceivedPath("holiday.png")), d->savedPath());
  EXPECT_EQ(ReadAll(sent_ + "holiday.png"), ReadAll(ReceivedPath("holiday.png")));
  EXPECT_EQ((QStringList{"openFolderBtn", "viewImageBtn", "closeBtn"}), TransferWindowButtons(d));
  ASSERT_TRUE(Until([&] { return Said("SHARE Complete"); }));
  Screenshot(d, "two_instances_complete");

  d->findChild<QPushButton*>(QStringLiteral("viewImageBtn"))->click();
  SnapshotViewer* viewer = nullptr;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* v = qobject_cast<SnapshotViewer*>(w)) viewer = v;
    }
    return viewer && viewer->isVisible();
  }));
  Settle();
  EXPECT_EQ(d->savedPath() + " - Tovo Snapshot Viewer", viewer->windowTitle());
  EXPECT_TRUE(viewer->isFit());
  const QImage shown = viewer->imageLabel()->pixmap(Qt::ReturnByValue).toImage();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(kPictureColour, shown.pixel(shown.width() / 2, shown.height() / 2) | 0xff000000);
  Screenshot(viewer, "two_instances_viewer");
}

// Three files from hana: the plural texts, a three-line list, each stored
// whole, and completion offers Open Folder and Close only.
TEST_P(TwoInstanceTransferWindowsTest, ThreeFilesGiveThePluralTexts) {
  tovo_test::WriteRandomFile(sent_ + "a.png", 512, 1);
  tovo_test::WriteRandomFile(sent_ + "b.txt", 1536, 2);
  tovo_test::WriteRandomFile(sent_ + "c.bin", 3 << 19, 3);
  FileTransferDialog* d = Send({"a.png", "b.txt", "c.bin"});
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(QStringLiteral("Incoming Files from Hana"), d->windowTitle());
  EXPECT_EQ(QStringLiteral("Hana is sending you some files"), d->status());
  EXPECT_EQ(QStringLiteral("a.png\nb.txt\nc.bin"), TransferWindowLabel(d, "filenameLabel"));
  Screenshot(d, "two_instances_three_files");
  d->findChild<QPushButton*>(QStringLiteral("acceptBtn"))->click();
  ASSERT_TRUE(Until([&] { return d->status() == "Transfer complete"; }))
      << d->status().toStdString();
  for (const char* name : {"a.png", "b.txt", "c.bin"}) {
    EXPECT_EQ(ReadAll(sent_ + name), ReadAll(ReceivedPath(name))) << name;
  }
  EXPECT_TRUE(d->savedPath().isEmpty());
  EXPECT_EQ((QStringList{"openFolderBtn", "closeBtn"}), TransferWindowButtons(d));
  Screenshot(d, "two_instances_three_files_complete");
}

// A big file cancelled while it travels, by alice's Cancel or by hana:
// alice's window ends "Transfer cancelled" with Close only, and nothing of
// the file is stored.
TEST_P(TwoInstanceTransferWindowsTest, ACancelAtEitherEndEndsTheWindowCancelled) {
  ASSERT_TRUE(tovo_test::WriteSparseFile(sent_ + "big.bin", 1ull << 30));
  for (const bool byAlice : {true, false}) {
    SCOPED_TRACE(byAlice ? "alice cancels" : "hana cancels");
    FileTransferDialog* d = Send({"big.bin"});
    ASSERT_NE(nullptr, d);
    d->findChild<QPushButton*>(QStringLiteral("acceptBtn"))->click();
    ASSERT_TRUE(Until([&] { return d->status() == "Receiving file..."; }))
        << d->status().toStdString();
    if (byAlice) {
      d->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click();
    } else {
      ASSERT_TRUE(peer_.WriteLine("CANCEL-SEND"));
    }
    ASSERT_TRUE(Until([&] { return d->status() == "Transfer cancelled"; }))
        << d->status().toStdString();
    EXPECT_EQ((QStringList{"closeBtn"}), TransferWindowButtons(d));
    ASSERT_TRUE(Until([&] { return Said("SHARE Canceled"); }));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ReceivedPath("big.bin"))));
    Screenshot(d, byAlice ? "two_instances_cancelled_by_alice" : "two_instances_cancelled_by_hana");
    d->findChild<QPushButton*>(QStringLiteral("closeBtn"))->click();
    Settle();
  }
}

// The robot-call peer as the robot mirla-r1 (its robot features), in a
// video call with alice from the scripted call manager; the camera
// component's snapshot stanzas and the picture's transfer are real.
class RobotSnapshotWindowsTest : public TwoInstanceTransferWindowsTest {
 protected:
  virtual std::vector<std::string> RobotFlags() const { return {"--calls"}; }
  void SetUp() override {
    peer_account_ = "MIRLA_R1";
    peer_flags_ = RobotFlags();
    TwoInstanceTransferWindowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string bare = env_["MIRLA_R1_JID"];
    session_->chatManager()->startChat(QString::fromStdString(bare), true, true);
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return policy_->calls()->ops.Count("CreateCall " + peer_full_ + " 1 1") == 1; }))
        << policy_->calls()->ops.Dump();
    mox::testing::ScriptedCallPtr call;
    ASSERT_TRUE(ProcessEventsUntil([&] {
      chat_ = session_->chatManager()->findChat(QString::fromStdString(bare));
      call = chat_ ? policy_->calls()->Find(chat_->callId().toStdString()) : nullptr;
      return call != nullptr;
    }));
    policy_->calls()->RemoteAccept(call);
    ASSERT_TRUE(ProcessEventsUntil([&] { return chat_->inCall(); }));
  }
  void TearDown() override {
    for (SnapshotDialog* d : session_ ? session_->fileTransferManager()->snapshotDialogs()
                                      : QList<SnapshotDialog*>()) {
      d->close();
    }
    TwoInstanceTransferWindowsTest::TearDown();
  }
  // Asks as the snapshot button does; the snapshot's window.
  SnapshotDialog* TakeSnapshot() {
    session_->policyProxy()->cameraControl()->RemoteSnapshot(chat_->callId().toStdString());
    SnapshotDialog* d = nullptr;
    ProcessEventsUntil([&] {
      const QList<SnapshotDialog*> open = session_->fileTransferManager()->snapshotDialogs();
      d = open.isEmpty() ? nullptr : open.last();
      return d && d->isVisible();
    });
    return d;
  }
  bool Setting(const std::string& line) {
    lines_.clear();
    return peer_.WriteLine(line) && Until([&] { return Said("SNAPSHOT ok"); });
  }
  // The words after the first line that starts with |head|, waiting.
  std::string After(const std::string& head) {
    std::string rest;
    Until([&] {
      for (const std::string& l : lines_) {
        if (l.compare(0, head.size(), head) == 0) rest = l.substr(head.size());
      }
      return !rest.empty();
    });
    return rest;
  }

  Chat* chat_ = nullptr;
};

// The three steps: the window says it is preparing; the robot confirms,
// the desktop asks for the transfer, the robot names it and offers its
// picture; the snapshot window gives way to the transfer's, which takes
// the picture without asking and offers View Snapshot.
TEST_P(RobotSnapshotWindowsTest, TheRobotsThreeStepsBringItsPictureUnasked) {
  WritePicture(sent_ + "snapshot.png", 4096);
  ASSERT_TRUE(Setting("SNAPSHOT picture " + sent_ + "snapshot.png"));
  QPointer<SnapshotDialog> shot = TakeSnapshot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(QStringLiteral("Snapshot"), shot->windowTitle());
  EXPECT_EQ(QStringLiteral("Preparing snapshot, please wait..."), shot->message());
  Screenshot(shot, "robot_snapshot_preparing");
  const std::string transfer = After("SNAPSHOT offered ");
  ASSERT_FALSE(transfer.empty());
  EXPECT_NE("", After("SNAPSHOT confirmed "));
  FileTransferDialog* d = NextWindow([&] { Drain(); });
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(QString::fromStdString(transfer), d->transferId());
  EXPECT_TRUE(ProcessEventsUntil([&] { return shot.isNull() || !shot->isVisible(); }))
      << "the snapshot window stays, named " << shot->transferId().toStdString() << ", the offer "
      << d->state();
  ASSERT_TRUE(Until([&] { return d->status() == "Transfer complete"; }))
      << d->status().toStdString();
  EXPECT_EQ(QString::fromStdString(ReceivedPath("snapshot.png")), d->savedPath());
  EXPECT_EQ(ReadAll(sent_ + "snapshot.png"), ReadAll(ReceivedPath("snapshot.png")));
  EXPECT_EQ((QStringList{"openFolderBtn", "viewImageBtn", "closeBtn"}), TransferWindowButtons(d));
  Screenshot(d, "robot_snapshot_complete");
}

// A failure at either step, with a reason holding markup: the snapshot
// window shows the reason as plain text.
TEST_P(RobotSnapshotWindowsTest, AFailedStepShowsItsReasonAsText) {
  for (const char* step : {"command", "transfer"}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(Setting(std::string("SNAPSHOT fail ") + step + " <b>lens</b> covered"));
    QPointer<SnapshotDialog> shot = TakeSnapshot();
    ASSERT_TRUE(shot);
    ASSERT_TRUE(Until([&] {
      return shot && shot->message() == "Snapshot failed.\nReason: <b>lens</b> covered";
    })) << (shot ? shot->message().toStdString() : std::string("closed"));
    EXPECT_TRUE(Said(std::string("SNAPSHOT failed ") + step));
    EXPECT_EQ(Qt::PlainText, shot->findChild<QLabel*>(QStringLiteral("status"))->textFormat());
    Screenshot(shot, std::string("robot_snapshot_failed_") + step);
    shot->close();
    Settle();
  }
}

// A picture the robot offers without a request asks, whatever the robot
// announces: nothing is stored while alice does not accept.
TEST_P(RobotSnapshotWindowsTest, AnUnaskedPictureFromTheRobotAsks) {
  WritePicture(sent_ + "unasked.png", 2048);
  FileTransferDialog* d = Send({"unasked.png"});
  ASSERT_NE(nullptr, d);
  EXPECT_EQ((QStringList{"acceptBtn", "rejectBtn"}), TransferWindowButtons(d));
  ProcessEventsUntil([&] { Drain(); return false; }, std::chrono::seconds(2));
  EXPECT_EQ(FileTransferDialog::STATE_INCOMING, d->state());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(ReceivedPath("unasked.png"))));
  EXPECT_FALSE(Said("SHARE Transferring"));
}

// The demo robot's answer (--pattern-snapshot): the picture of its
// test-pattern camera it wrote when it started, even though the demo's
// scenario answers its other camera requests.
class RobotPatternSnapshotTest : public RobotSnapshotWindowsTest {
 protected:
  std::vector<std::string> RobotFlags() const override {
    return {"--calls", "--scenario", TOVO_DEMO_SCENARIO, "--pattern-snapshot", Pattern()};
  }
  std::string Pattern() const { return pattern_.path().toStdString() + "/pattern.png"; }
  QTemporaryDir pattern_;
};

// Asked as the snapshot button asks, the robot's three steps bring that
// picture, unchanged: a 640 x 480 picture whose rows below the frame code
// run through the pattern's eight colour bars, each a bar's width.
TEST_P(RobotPatternSnapshotTest, TheSnapshotIsThePictureOfTheRobotsTestPattern) {
  ASSERT_TRUE(Said("SNAPSHOT ok")) << "the peer did not take its picture";
  QPointer<SnapshotDialog> shot = TakeSnapshot();
  ASSERT_TRUE(shot);
  ASSERT_FALSE(After("SNAPSHOT offered ").empty());
  FileTransferDialog* d = NextWindow([&] { Drain(); });
  ASSERT_NE(nullptr, d);
  ASSERT_TRUE(Until([&] { return d->status() == "Transfer complete"; }))
      << d->status().toStdString();
  const std::string got = ReceivedPath("pattern.png");
  EXPECT_EQ(ReadAll(Pattern()), ReadAll(got));
  const QImage picture(QString::fromStdString(got));
  ASSERT_EQ(QSize(640, 480), picture.size());
  // White, yellow, cyan, green, magenta, red, blue, black, each channel
  // full or none (as the camera's studio-range colours come out in RGB).
  const std::vector<QRgb> bars = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00,
                                  0xff00ff, 0xff0000, 0x0000ff, 0x000000};
  auto bar = [&](QRgb c) {
    for (size_t i = 0; i < bars.size(); ++i) {
      const QRgb b = bars[i];
      if (std::abs(qRed(c) - qRed(b)) < 24 && std::abs(qGreen(c) - qGreen(b)) < 24 &&
          std::abs(qBlue(c) - qBlue(b)) < 24)
        return static_cast<int>(i);
    }
    return -1;
  };
  for (int y : {100, 240, 470}) {
    SCOPED_TRACE(y);
    // The runs of one bar along the row, and their widths.
    std::vector<int> order, widths;
    for (int x = 0; x < picture.width(); ++x) {
      const int b = bar(picture.pixel(x, y));
      ASSERT_NE(-1, b) << "a colour of no bar at " << x << ": " << std::hex << picture.pixel(x, y);
      if (order.empty() || order.back() != b) {
        order.push_back(b);
        widths.push_back(0);
      }
      ++widths.back();
    }
    // The bars move with the frame number: the row starts anywhere in the
    // cycle, and the first and last runs may be parts of one bar.
    ASSERT_GE(order.size(), 8u);
    for (size_t i = 1; i < order.size(); ++i) EXPECT_EQ((order[i - 1] + 1) % 8, order[i]) << i;
    for (size_t i = 1; i + 1 < widths.size(); ++i) EXPECT_EQ(80, widths[i]) << i;
  }
  Screenshot(d, "robot_pattern_snapshot_complete");
}

// The robot's speaker popup with the robot-call peer as mirla-r1 with the
// remote-audio features, in the call: the grant, the level it reports,
// the level sent, a report during a drag and a refusal.
class RobotVolumeTest : public RobotSnapshotWindowsTest {
 protected:
  std::vector<std::string> RobotFlags() const override { return {"--calls", "--audio-features"}; }
  void SetUp() override {
    RobotSnapshotWindowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const QString audio = QString::fromStdString(jabber::NS_AUDIOCTRL.str());
    ASSERT_TRUE(ProcessEventsUntil([&] {
      Contact* c = chat_->contact();
      Resource* r = c ? c->activeResource() : nullptr;
      return r && r->jid().full() == QString::fromStdString(peer_full_) &&
             r->capabilities().contains(audio);
    })) << "the robot's remote-audio feature is not known";
  }
  bool Told(const std::string& line, const std::string& said) {
    lines_.clear();
    return peer_.WriteLine(line) && Until([&] { return Said(said); });
  }
};

TEST_P(RobotVolumeTest, TheLevelTravelsBothWaysAndADragWins) {
  ASSERT_TRUE(Told("AUDIO level 0.35", "PUSHED audio 0"));
  VolumeSlider popup;
  popup.setChat(chat_);
  popup.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return popup.isEnabled(); })) << "not granted";
  ASSERT_TRUE(ProcessEventsUntil([&] { return popup.valueText() == "34"; }))
      << popup.valueText().toStdString();
  EXPECT_EQ(6, popup.slider()->value());
  Screenshot(&popup, "robot_volume_34");

  // The robot answers the level with the one it now has, 0.35 again: that
  // answer reaches the popup (connected first) and leaves the user's 7.
  int answers = 0;
  QObject listener;
  QObject::connect(session_->policyProxy()->remoteAudioControl(),
                   &RemoteAudioControlProxy::SignalRemoteSpeakerLevelUpdated, &listener,
                   [&](const std::string&, float) { ++answers; });
  lines_.clear();
  popup.slider()->setValue(7);
  ASSERT_TRUE(Until([&] { return Said("AUDIO set 0.35"); }));
  ASSERT_TRUE(Until([&] { return answers > 0; })) << "the robot's answer to the level";
  EXPECT_EQ(7, popup.slider()->value());
  EXPECT_EQ(QStringLiteral("35"), popup.valueText());

  // Subscribed by the grant's request: the robot's reports reach the popup.
  popup.slider()->setSliderDown(true);
  ASSERT_TRUE(Told("AUDIO level 0.8", "PUSHED audio 1"));
  ProcessEventsUntil([&] { Drain(); return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(7, popup.slider()->value()) << "a report during a drag is dropped";
  popup.slider()->setSliderDown(false);
  ASSERT_TRUE(Told("AUDIO level 0.6", "PUSHED audio 1"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return popup.valueText() == "60"; }))
      << popup.valueText().toStdString();
  EXPECT_EQ(12, popup.slider()->value());
  popup.DetachChannel();
}

TEST_P(RobotVolumeTest, ARefusedControlLeavesThePopupDisabled) {
  ASSERT_TRUE(Told("AUDIO refuse busy", "AUDIO ok"));
  VolumeSlider popup;
  popup.setChat(chat_);
  popup.show();
  // The robot heard the control request and refused it.
  ASSERT_TRUE(Until([&] {
    return std::any_of(lines_.begin(), lines_.end(), [](const std::string& l) {
      return l.rfind("COMMAND ", 0) == 0 && l.find("<control") != std::string::npos;
    });
  }));
  ProcessEventsUntil([&] { Drain(); return false; }, std::chrono::milliseconds(500));
  EXPECT_FALSE(popup.isEnabled());
  EXPECT_EQ(QStringLiteral("0"), popup.valueText());
  popup.DetachChannel();
}

INSTANTIATE_TEST_SUITE_P(Servers, ScriptedTransferWindowsTest,
                         ::testing::Values("prosody", "ejabberd"));
INSTANTIATE_TEST_SUITE_P(Servers, TwoInstanceTransferWindowsTest,
                         ::testing::Values("prosody", "ejabberd"));
INSTANTIATE_TEST_SUITE_P(Servers, RobotSnapshotWindowsTest,
                         ::testing::Values("prosody", "ejabberd"));
INSTANTIATE_TEST_SUITE_P(Servers, RobotPatternSnapshotTest,
                         ::testing::Values("prosody", "ejabberd"));
INSTANTIATE_TEST_SUITE_P(Servers, RobotVolumeTest, ::testing::Values("prosody", "ejabberd"));

}  // namespace
