// The chat view's diagnostics window over the UI model and the stand-in
// policy, offscreen: made with the chat's first call, marked active and
// inactive with the call, shown by showDebugWin, given the robot's motion,
// deleted by detach; and with "TOVO_DEBUG" its Sim page's reports reach the
// call view's notice bar as a robot's own would (screenshots in the build
// tree).
#include <memory>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/testing/modelfixture.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/UI/callview.h"
#include "Common/UI/chatview.h"
#include "Common/UI/chatwindow.h"
#include "Common/UI/chatwindowmanager.h"
#include "Desktop/app/deviceview.h"
#include "Desktop/app/testing/deviceoptions.h"
#include "Desktop/app/debugdialog.h"
#include "Desktop/app/devicestatusmanager.h"
#include "Desktop/app/statuswidget.h"
#include "Desktop/app/testing/robotrequestpolicy.h"
#include "gtest/gtest.h"
#include "net/xmpp/moxconstants.h"

namespace {

using CallState = mox::UiPolicyCallNotifications::CallState;

const char kRobot[] = "mirla-r1@tovo.test";
const char kRobotFull[] = "mirla-r1@tovo.test/robot";

class ChatViewDebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    session_.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                          Resource::Available);
    root_.buddyManager()->BuddyUpdate(kRobot, kRobot, "Mirla", {},
                                      mox::UiPolicyBuddyNotifications::Subscription(3));
    root_.buddyManager()->ReceivedPresence(kRobotFull, 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
    root_.buddyManager()->ReceivedCapabilities(
        kRobotFull, {jabber::NS_MOX_MIRLA.str(), jabber::NS_MOX_MOTION.str()});
  }
  void TearDown() override {
    qunsetenv("TOVO_DEBUG");
    windows_.CloseAllChatWindows();
    session_.chatManager()->reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // A video call with the robot, in progress; its window's view.
  ChatView* RobotCall(const char* id) {
    root_.callManager()->CallCreated(id, kRobotFull, true, true, true);
    ChatWindow* w = windows_.findWindow(QString::fromLatin1(kRobot));
    EXPECT_NE(nullptr, w);
    if (!w) return nullptr;
    root_.callManager()->CallStateChanged(id, CallState(5));
    return w->chatView();
  }
  void Screenshot(QWidget* w, const char* name) {
    QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
    EXPECT_TRUE(w->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name))));
  }

  QTemporaryDir config_;
  tovo_test::RobotRequestPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  ChatWindowManager windows_{&session_};
};

TEST_F(ChatViewDebugTest, TheWindowComesWithTheFirstCallAndGoesWithDetach) {
  ChatView* view = RobotCall("d1");
  ASSERT_NE(nullptr, view);
  DebugDialog* dialog = view->debugDialog();
  ASSERT_NE(nullptr, dialog);
  EXPECT_EQ(nullptr, dialog->parentWidget()) << "a top-level window of its own";
  EXPECT_TRUE(dialog->callActive());
  EXPECT_TRUE(dialog->statsRefreshing());
  EXPECT_TRUE(dialog->isHidden());

  view->showDebugWin();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(QSize(500, 550), dialog->size());
  view->showDebugWin();
  EXPECT_EQ(dialog, view->debugDialog()) << "shown again, not made again";

  // The robot's motion reaches the window's motion page.
  Q_EMIT view->callView()->drive(0.5f, -0.25f, false);
  EXPECT_EQ(QStringLiteral("0.5"), dialog->ui().currentSpeed->text());
  EXPECT_EQ(QStringLiteral("-0.25"), dialog->ui().currentAngle->text());

  root_.callManager()->CallDestroyed("d1", mox::CallDisposition::LocalEnded);
  ASSERT_EQ(dialog, view->debugDialog()) << "kept for the chat";
  EXPECT_FALSE(dialog->callActive());

  view->detach();
  EXPECT_EQ(nullptr, view->debugDialog());
}

// In a robot's video call the chat view's own option menu is gone: the
// device pane's "Diagnostics..." shows the window, as showDebugWin does.
TEST_F(ChatViewDebugTest, TheDevicePanesDiagnosticsEntryShowsTheWindow) {
  ChatView* view = RobotCall("d3");
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(nullptr, view->ui().optionBtn->menu());
  QAction* diagnostics = tovo_test::DeviceOption(view->ui().devicePane, QStringLiteral("Diagnostics..."));
  ASSERT_NE(nullptr, diagnostics);
  diagnostics->trigger();
  DebugDialog* dialog = view->debugDialog();
  ASSERT_NE(nullptr, dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(QSize(500, 550), dialog->size());
}

// The diagnostics window is made one turn of the event loop after the
// call's window, with the call's state and the robot's motion of that
// moment; a view detached before then makes none.
TEST_F(ChatViewDebugTest, TheWindowIsMadeRightAfterTheCallsWindowWithTheStateOfThen) {
  auto dialogs = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<DebugDialog*>(w) != nullptr;
    return n;
  };
  auto closeAll = [this] {
    windows_.CloseAllChatWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  const int before = dialogs();
  ChatView* view = RobotCall("d3");
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(before, dialogs()) << "not made with the ringing window";
  Q_EMIT view->callView()->drive(0.25f, 0.5f, false);
  QCoreApplication::processEvents();
  EXPECT_EQ(before + 1, dialogs()) << "made by the next turn of the loop";
  DebugDialog* dialog = view->debugDialog();
  ASSERT_NE(nullptr, dialog);
  EXPECT_TRUE(dialog->callActive());
  EXPECT_EQ(QStringLiteral("0.25"), dialog->ui().currentSpeed->text());
  EXPECT_EQ(QStringLiteral("0.5"), dialog->ui().currentAngle->text());
  closeAll();
  EXPECT_EQ(before, dialogs()) << "gone with its window";

  // The call ends before the dialog is made: it is made inactive.
  view = RobotCall("d4");
  ASSERT_NE(nullptr, view);
  root_.callManager()->CallDestroyed("d4", mox::CallDisposition::LocalEnded);
  QCoreApplication::processEvents();
  ASSERT_EQ(before + 1, dialogs());
  EXPECT_FALSE(view->debugDialog()->callActive()) << "the call had ended";
  closeAll();

  view = RobotCall("d5");
  ASSERT_NE(nullptr, view);
  view->detach();
  QCoreApplication::processEvents();
  EXPECT_EQ(before, dialogs()) << "none for a view detached before it was due";
}

TEST_F(ChatViewDebugTest, TheSimPageReachesTheCallViewsNoticeBar) {
  qputenv("TOVO_DEBUG", "1");
  ChatView* view = RobotCall("d2");
  ASSERT_NE(nullptr, view);
  QWidget* window = view->window();
  window->resize(900, 640);
  window->show();
  DebugDialog* dialog = view->debugDialog();
  ASSERT_NE(nullptr, dialog);
  ASSERT_EQ(3, dialog->ui().tabWidget->count());
  StatusWidget* bar = view->callView()->statusManager()->statusWidget();

  dialog->ui().tableCB->setChecked(true);
  EXPECT_EQ(QStringLiteral("<font color='#f7a32b'>Tall Object</font>"), bar->text());
  // Slid in: the slide's end shows the labels.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->textLabel()->isVisible(); }, 3000));
  Screenshot(window, "sim_table_tall_object");

  dialog->ui().tableCB->setChecked(false);
  dialog->ui().lowBatteryCB->setChecked(true);
  EXPECT_EQ(QStringLiteral("<font color='#f7a32b'>Your battery is low.</font>"), bar->text());
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->textLabel()->isVisible(); }, 3000));
  Screenshot(window, "sim_low_battery");
}

}  // namespace
