// The options panel's device page as a user meets it: alice signs in at the
// test bed's Prosody or ejabberd with the desktop policy on the media
// library's engines, so the lists are the ALSA layer's (with its paced
// "tovo-null" and "tovo-wav" devices) and the V4L2 layer's (with the
// test-pattern camera). The preview is the engine's picture in the panel's
// video window, checked by its colour bars; it ends when a call with the
// robot-call peer (carried by the scripted call manager) comes and at
// sign-out. Offscreen, screenshots kept in the build tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTabWidget>

#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/optionspanel.h"
#include "Desktop/overlay/remotevideowindow.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/scriptpeer.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libcrypto.so*\nleak:libfontconfig.so\nleak:libasound.so\n";
}

namespace {

using tovo_test::ProcessEventsUntil;

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

// How many of the pattern's eight bars (white, yellow, cyan, green,
// magenta, red, blue, black) a row near the bottom of |image| shows.
int BarsShown(const QImage& image) {
  static const QRgb kBars[8] = {qRgb(235, 235, 235), qRgb(235, 235, 16), qRgb(16, 235, 235),
                                qRgb(16, 235, 16),   qRgb(235, 16, 235), qRgb(235, 16, 16),
                                qRgb(16, 16, 235),   qRgb(16, 16, 16)};
  std::set<int> seen;
  const int y = image.height() * 3 / 4;
  for (int x = 0; x < image.width(); ++x) {
    const QRgb p = image.pixel(x, y);
    for (int i = 0; i < 8; ++i) {
      if (std::abs(qRed(p) - qRed(kBars[i])) < 48 && std::abs(qGreen(p) - qGreen(kBars[i])) < 48 &&
          std::abs(qBlue(p) - qBlue(kBars[i])) < 48) {
        seen.insert(i);
      }
    }
  }
  return static_cast<int>(seen.size());
}

class UiDevicePageE2eTest : public tovo_test::DesktopSessionTest,
                            public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    start_params_.useLoopbackEngine = false;
    StartSession("ALICE", GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    panel_ = std::make_unique<OptionsPanel>(session_.get(), nullptr);
    panel_->resize(575, 433);
    panel_->show();
    tabs()->setCurrentIndex(3);  // Video.
  }
  void TearDown() override {
    if (!policy_) return;
    panel_.reset();
    StopSession();
  }
  QTabWidget* tabs() { return panel_->findChild<QTabWidget*>(QStringLiteral("optionsWidget")); }
  QComboBox* List(const char* name) { return panel_->findChild<QComboBox*>(QLatin1String(name)); }
  QStringList Entries(const char* name) {
    QStringList out;
    for (int i = 0; i < List(name)->count(); ++i) out << List(name)->itemText(i);
    return out;
  }
  VideoWindow* Preview() { return panel_->findChild<VideoWindow*>(QStringLiteral("videoPreview")); }
  QPushButton* PreviewButton() {
    return panel_->findChild<QPushButton*>(QStringLiteral("videoPreviewBtn"));
  }
  // Waits until the preview shows the pattern's bars; saves what it shows.
  bool ShowsPattern(const std::string& name) {
    QImage shown;
    const bool bars = ProcessEventsUntil([&] {
      shown = Preview()->grab().toImage();
      return BarsShown(shown) >= 6;
    });
    QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
    panel_->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/%1_%2.png")
                            .arg(QString::fromStdString(name), QLatin1String(GetParam())));
    return bars;
  }

  std::unique_ptr<OptionsPanel> panel_;
};

TEST_P(UiDevicePageE2eTest, TheStandInsAreListedPreviewedAndHeldByACall) {
  EXPECT_FALSE(List("inputDeviceCB")->isEnabled()) << "nothing to choose before sign-in";
  // Choices of a machine that had other devices.
  openUiSettings()->setValue(QStringLiteral("audio/captureDevice"), QStringLiteral("USB Headset"));
  openUiSettings()->setValue(QStringLiteral("video/captureDevice"), QStringLiteral("Old Cam~/dev/video9"));
  SignIn("ALICE");
  ASSERT_TRUE(ProcessEventsUntil([&] { return List("videoCaptureCB")->count() > 0; }));
  for (const char* list : {"inputDeviceCB", "outputDeviceCB"}) {
    EXPECT_TRUE(Entries(list).contains(QStringLiteral("tovo-null"))) << list;
    EXPECT_TRUE(Entries(list).contains(QStringLiteral("tovo-wav"))) << list;
    EXPECT_TRUE(List(list)->isEnabled()) << list;
  }
  EXPECT_EQ(QStringLiteral("Test Pattern"), List("videoCaptureCB")->itemText(0));
  EXPECT_EQ(QStringLiteral("Test Pattern~test-pattern"),
            openUiSettings()->value(QStringLiteral("video/captureDevice")).toString());
  EXPECT_EQ(List("inputDeviceCB")->itemText(0),
            openUiSettings()->value(QStringLiteral("audio/captureDevice")).toString())
      << "a stored device that is gone gives way to the first";
  EXPECT_EQ(0, List("inputDeviceCB")->currentIndex());
  EXPECT_EQ("test-pattern", policy_->GetCurrentVideoCaptureDevice());

  PreviewButton()->click();
  EXPECT_TRUE(Preview()->isVideoActive());
  EXPECT_EQ(QStringLiteral("Stop"), PreviewButton()->text());
  EXPECT_TRUE(ShowsPattern("preview")) << "the preview shows the test pattern";

  // A call with the robot ends the preview and holds the devices.
  tovo_test::ScriptPeer robot;
  const std::string ready = robot.Start(
      {tovo_test::ServerEnvPath(server_), "MIRLA_R1", "--resource",
       "robot-" + std::to_string(getpid())},
      TOVO_ROBOT_CALL_PEER);
  ASSERT_EQ(0u, ready.find("READY ")) << ready;
  const std::string robotFull = ready.substr(6);
  const std::string robotBare = env_["MIRLA_R1_JID"];
  ASSERT_TRUE(WaitForResource(robotFull, /*motion=*/true));
  session_->chatManager()->startChat(QString::fromStdString(robotBare), true, true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !Preview()->isVideoActive(); }))
      << policy_->calls()->ops.Dump();
  EXPECT_EQ(QStringLiteral("Preview"), PreviewButton()->text());
  for (const char* list : {"inputDeviceCB", "outputDeviceCB", "videoCaptureCB"}) {
    EXPECT_FALSE(List(list)->isEnabled()) << list << " during the call";
  }
  EXPECT_FALSE(PreviewButton()->isEnabled());
  Chat* chat = session_->chatManager()->findChat(QString::fromStdString(robotBare));
  ASSERT_NE(nullptr, chat);
  mox::testing::ScriptedCallPtr call;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    call = policy_->calls()->Find(chat->callId().toStdString());
    return call != nullptr;
  }));
  policy_->calls()->RemoteHangUp(call);
  ASSERT_TRUE(ProcessEventsUntil([&] { return PreviewButton()->isEnabled(); }));
  EXPECT_TRUE(List("videoCaptureCB")->isEnabled());
  EXPECT_TRUE(List("inputDeviceCB")->isEnabled());

  // Sign-out ends the preview and empties the page.
  PreviewButton()->click();
  ASSERT_TRUE(ShowsPattern("preview-again"));
  session_->logout();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !session_->isLoggedIn(); }));
  EXPECT_FALSE(Preview()->isVideoActive());
  EXPECT_EQ(0, List("videoCaptureCB")->count());
  EXPECT_FALSE(PreviewButton()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Servers, UiDevicePageE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
