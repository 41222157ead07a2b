#include "Desktop/app/sidedeviceview.h"

#include <string>
#include <vector>

#include <QDir>
#include <QFrame>
#include <QPushButton>
#include <QTest>

#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/motioncontrol.h"
#include "Common/Application/testing/modelfixture.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/motioncontrolproxy.h"
#include "gtest/gtest.h"

namespace {

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

class SideDeviceViewTest : public tovo_test::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    AddContact("mirla-r1@tovo.test");
    Online("mirla-r1@tovo.test/robot", /*motion=*/true);
    AddContact("hana@tovo.test");
    Online("hana@tovo.test/pc");
    view_.show();
  }
  void TearDown() override { session_.chatManager()->reset(); }
  // A video call with |full|, as the policy reports one.
  Chat* call(const char* id, const char* full) {
    root_.callManager()->CallCreated(id, full, true, true, true);
    return session_.chatManager()->findChatByCallId(QString::fromLatin1(id));
  }
  QPushButton* button(const char* name) {
    return view_.findChild<QPushButton*>(QString::fromLatin1(name));
  }
  // Clicks every pivot button, in the order of the turns' table.
  void clickAll() {
    for (const char* name : {"turnLeft45", "turnLeft90", "turnLeft135", "turn180", "turnRight45",
                             "turnRight90", "turnRight135"}) {
      QPushButton* b = button(name);
      ASSERT_NE(nullptr, b) << name;
      QTest::mouseClick(b, Qt::LeftButton);
    }
  }
  std::vector<std::string> turns() { return policy_.Recorded("StartTurnInPlace"); }

  SideDeviceView view_;
};

TEST_F(SideDeviceViewTest, TheFormHasItsNamesTextsAndSizes) {
  EXPECT_EQ(QStringLiteral("SideDeviceView"), view_.objectName());
  struct Case {
    const char* name;
    const char* text;
  };
  const Case kCases[] = {{"turnLeft45", ""},  {"turnRight45", ""},  {"turnLeft90", "90"},
                         {"turnRight90", "90"}, {"turnLeft135", ""}, {"turn180", "180"},
                         {"turnRight135", ""}};
  for (const Case& c : kCases) {
    QPushButton* b = button(c.name);
    ASSERT_NE(nullptr, b) << c.name;
    EXPECT_EQ(QString::fromLatin1(c.text), b->text()) << c.name;
    // The form's 44 x 38 gives way to the frame's style sheet once shown.
    EXPECT_EQ(QSize(40, 40), b->size()) << c.name;
  }
  auto* frame = view_.findChild<QFrame*>(QStringLiteral("frame"));
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(QSize(128, 128), frame->size());
  EXPECT_TRUE(frame->styleSheet().contains(QLatin1String(":/MoxDesktop/Resources/PivotPie.svg")));
  EXPECT_FALSE(QPixmap(QStringLiteral(":/MoxDesktop/Resources/PivotPie.svg")).isNull())
      << "the pie is drawn by QtSvg";
  QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
  view_.grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/sidedeviceview.png"));
}

TEST_F(SideDeviceViewTest, PivotClicksTurnOnlyWhileBoundAndHoldingMotion) {
  Chat* robot = call("c1", "mirla-r1@tovo.test/robot");
  ASSERT_NE(nullptr, robot);
  ASSERT_TRUE(robot->hasMotionControl());

  clickAll();
  EXPECT_TRUE(turns().empty()) << "not bound yet";

  view_.setChat(&session_, robot);
  clickAll();
  EXPECT_TRUE(turns().empty()) << "no motion access yet";

  root_.motionControl()->MotionControlGranted("c1", true);
  ASSERT_TRUE(robot->motionControl()->hasAccess());
  clickAll();
  EXPECT_EQ((std::vector<std::string>{"StartTurnInPlace c1 -0.5", "StartTurnInPlace c1 -1",
                                      "StartTurnInPlace c1 -1.5", "StartTurnInPlace c1 2",
                                      "StartTurnInPlace c1 0.5", "StartTurnInPlace c1 1",
                                      "StartTurnInPlace c1 1.5"}),
            turns());

  policy_.ClearCalls();
  view_.clearChat();
  clickAll();
  EXPECT_TRUE(turns().empty()) << "after clearChat";
}

TEST_F(SideDeviceViewTest, ACallWithoutMotionControlAndADeletedChatIgnoreClicks) {
  Chat* person = call("c2", "hana@tovo.test/pc");
  ASSERT_NE(nullptr, person);
  ASSERT_FALSE(person->hasMotionControl());
  view_.setChat(&session_, person);
  clickAll();
  EXPECT_TRUE(turns().empty());

  Chat* robot = call("c3", "mirla-r1@tovo.test/robot");
  root_.motionControl()->MotionControlGranted("c3", true);
  view_.setChat(&session_, robot);
  session_.chatManager()->reset();  // Deletes the chats.
  EXPECT_EQ(nullptr, view_.chat());
  clickAll();
  EXPECT_TRUE(turns().empty());
}

}  // namespace
