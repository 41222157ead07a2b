#include "Desktop/app/devicestatusmanager.h"

#include <memory>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "Common/Application/testing/guiapplication.h"
#include "Desktop/app/statuswidget.h"
#include "gtest/gtest.h"

namespace {

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

constexpr int kDeadlineMs = 3000;

QString orange(const char* text) { return QStringLiteral("<font color='#f7a32b'>%1</font>").arg(text); }

class DeviceStatusManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    video_.setStyleSheet(QStringLiteral("background: rgb(0, 0, 0);"));
    video_.resize(800, 480);
    video_.show();
    manager_ = new DeviceStatusManager(&video_);
    bar_ = manager_->statusWidget();
    QObject::connect(bar_->timeLine(), &QTimeLine::stateChanged, [this](QTimeLine::State s) {
      if (s == QTimeLine::Running) ++slides_;
    });
    QObject::connect(bar_, &StatusWidget::stateChanged, [this] { ys_.push_back(bar_->y()); });
  }
  bool waitForRest() {
    return QTest::qWaitFor([this] { return !bar_->sliding(); }, kDeadlineMs);
  }
  // Sets the kinds and waits until the bar stands still.
  void show(std::initializer_list<int> kinds) {
    for (int k : kinds) manager_->setStatus(k, true);
    ASSERT_TRUE(waitForRest());
  }
  bool shownAtRest() const {
    return !bar_->isHidden() && !bar_->sliding() && bar_->y() == 0 && bar_->textLabel()->isVisible();
  }
  void screenshot(const char* name) {
    QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
    video_.grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/%1.png").arg(name));
  }

  // Before video_: the bar's last signals reach them while it goes.
  int slides_ = 0;
  std::vector<int> ys_;  // The bar's y at each stateChanged.
  QWidget video_;
  DeviceStatusManager* manager_;  // Qt child of video_.
  StatusWidget* bar_;             // Qt child of video_.
};

TEST_F(DeviceStatusManagerTest, EachKindShowsItsNoticeOrNothing) {
  struct Case {
    const char* name;
    int kind;
    const char* text;  // Null: a silent kind.
    bool icon;
  };
  const Case kCases[] = {
      {"network issues", 0, "Network Issues - Please wait...", true},
      {"table", 1, "Tall Object", true},
      {"rear cliff", 2, "Stair Detected - You must drive forward", true},
      {"rear wall", 3, "Rear Object", true},
      {"left wall", 4, "Left Floor Object", true},
      {"right wall", 5, "Right Floor Object", true},
      {"left bumper", 6, nullptr, false},
      {"right bumper", 7, nullptr, false},
      {"left cliff", 8, "Stair Detected - You must reverse", true},
      {"right cliff", 9, "Stair Detected - You must reverse", true},
      {"battery", 10, "Your battery is low.", false},
      {"wifi", 11, "Your WiFi signal is low.", false},
  };
  for (const Case& c : kCases) {
    manager_->setStatus(c.kind, true);
    ASSERT_TRUE(waitForRest()) << c.name;
    if (!c.text) {
      EXPECT_TRUE(bar_->isHidden()) << c.name;
      EXPECT_EQ(-1, manager_->currentKind()) << c.name;
      EXPECT_TRUE(manager_->clearPending()) << c.name << ": a silent kind alone starts the clearing";
      ASSERT_TRUE(QTest::qWaitFor([this] { return manager_->statusBits() == 0; }, kDeadlineMs))
          << c.name << ": cleared by the timer";
      continue;
    }
    EXPECT_TRUE(shownAtRest()) << c.name;
    EXPECT_EQ(orange(c.text), bar_->text()) << c.name;
    EXPECT_EQ(c.icon, !bar_->iconLabel()->pixmap(Qt::ReturnByValue).isNull()) << c.name;
    EXPECT_TRUE(bar_->iconLabel()->isVisible()) << c.name << ": the icon space stays";
    if (c.kind == 10) screenshot("notice_battery");
    manager_->setStatus(c.kind, false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return bar_->isHidden(); }, kDeadlineMs)) << c.name;
  }
}

TEST_F(DeviceStatusManagerTest, TheHigherPriorityWinsAndClearingItSwapsTheTextInPlace) {
  show({8, 1});
  EXPECT_EQ(orange("Tall Object"), bar_->text());
  EXPECT_EQ(1, slides_);
  EXPECT_EQ(800, bar_->width());
  screenshot("notice_tall_object");
  manager_->setStatus(1, false);
  EXPECT_EQ(orange("Stair Detected - You must reverse"), bar_->text());
  EXPECT_FALSE(bar_->sliding());
  EXPECT_EQ(1, slides_) << "no new slide for a swap";
  EXPECT_TRUE(shownAtRest());
  screenshot("notice_stair_reverse");
}

TEST_F(DeviceStatusManagerTest, ClearingTheLastKindLeavesTheBarForThreeQuartersOfASecond) {
  show({4});
  manager_->setStatus(4, false);
  EXPECT_TRUE(manager_->clearPending());
  EXPECT_TRUE(shownAtRest()) << "still shown while the clearing waits";
  manager_->setStatus(4, true);
  EXPECT_FALSE(manager_->clearPending());
  EXPECT_EQ(1, slides_) << "set again in time: no new animation";
  QElapsedTimer clock;
  clock.start();
  manager_->setStatus(4, false);
  ASSERT_TRUE(QTest::qWaitFor([this] { return bar_->sliding(); }, kDeadlineMs));
  // Qt's coarse timers may fire up to 5 % early.
  EXPECT_GE(clock.elapsed(), DeviceStatusManager::kClearMilliseconds * 95 / 100 - 5);
  ASSERT_TRUE(QTest::qWaitFor([this] { return bar_->isHidden(); }, kDeadlineMs));
  EXPECT_EQ(-1, manager_->currentKind());
}

TEST_F(DeviceStatusManagerTest, DisablingClearsAndNothingIsTakenWhileDisabled) {
  show({10, 6});
  manager_->setEnabled(false);
  EXPECT_TRUE(manager_->clearPending());
  ASSERT_TRUE(QTest::qWaitFor([this] { return bar_->isHidden(); }, kDeadlineMs));
  EXPECT_EQ(0u, manager_->statusBits()) << "silent kinds too";
  manager_->setStatus(1, true);
  EXPECT_EQ(0u, manager_->statusBits());
  manager_->setEnabled(true);
  EXPECT_TRUE(bar_->isHidden()) << "enabling shows nothing by itself";
  manager_->refresh();
  EXPECT_TRUE(manager_->clearPending());
}

TEST_F(DeviceStatusManagerTest, KindsAreTakenModuloThirtyTwo) {
  show({32 + 3});
  EXPECT_EQ(orange("Rear Object"), bar_->text());
  manager_->setStatus(-1, true);  // Bit 31: no notice, nothing breaks.
  EXPECT_EQ(3, manager_->currentKind());
}

TEST_F(DeviceStatusManagerTest, SlidesFollowTheirCurvesAndASlideOutDuringASlideInStartsAtTheTop) {
  ys_.clear();
  manager_->setStatus(2, true);
  ASSERT_TRUE(bar_->sliding());
  EXPECT_EQ(-StatusWidget::kHeight, bar_->y());
  EXPECT_FALSE(bar_->textLabel()->isVisible()) << "labels hide while sliding";
  ASSERT_TRUE(waitForRest());
  ASSERT_GE(ys_.size(), 3u);
  for (size_t i = 1; i < ys_.size(); ++i) {
    EXPECT_GE(ys_[i], ys_[i - 1]) << "step " << i;
    EXPECT_GE(ys_[i], -StatusWidget::kHeight);
    EXPECT_LE(ys_[i], 0);
  }
  EXPECT_EQ(0, ys_.back());

  // Out, then at once in again while sliding out, then out while sliding in.
  manager_->clearTimeout();
  ASSERT_TRUE(QTest::qWaitFor([this] { return bar_->y() < -5; }, kDeadlineMs));
  bar_->slide(true);
  EXPECT_TRUE(bar_->sliding()) << "still visible: sliding out goes on";
  ASSERT_TRUE(QTest::qWaitFor([this] { return bar_->isHidden(); }, kDeadlineMs));
  bar_->slide(true);
  ASSERT_TRUE(QTest::qWaitFor([this] { return bar_->y() > -30; }, kDeadlineMs));
  ys_.clear();
  bar_->slide(false);
  ASSERT_FALSE(ys_.empty());
  EXPECT_EQ(0, ys_.front()) << "the slide-out starts from y 0";
  ASSERT_TRUE(QTest::qWaitFor([this] { return bar_->isHidden(); }, kDeadlineMs));
  for (size_t i = 1; i < ys_.size(); ++i) EXPECT_LE(ys_[i], ys_[i - 1]) << "step " << i;
}

TEST_F(DeviceStatusManagerTest, AParentResizeKeepsTheBarAsWideAsTheParent) {
  show({5});
  const int widths[] = {640, 1023, 200, 800};
  for (int w : widths) {
    video_.resize(w, 480);
    EXPECT_EQ(w, bar_->width()) << w;
    EXPECT_EQ(StatusWidget::kHeight, bar_->height()) << w;
  }
  video_.resize(500, 300);
  manager_->setStatus(5, false);
  manager_->clearTimeout();
  ASSERT_TRUE(QTest::qWaitFor([this] { return bar_->isHidden(); }, kDeadlineMs));
  video_.resize(700, 300);
  EXPECT_EQ(700, bar_->width()) << "hidden bars follow too";
}

TEST_F(DeviceStatusManagerTest, TheBarSaysEveryChangeOfItsState) {
  QSignalSpy state(bar_, &StatusWidget::stateChanged);
  show({11});
  const int slideIn = state.size();
  EXPECT_GE(slideIn, 4) << "start, show, steps, end";
  state.clear();
  bar_->setEnabled(false);
  EXPECT_EQ(1, state.size());
  bar_->setEnabled(true);
  EXPECT_EQ(2, state.size());
  bar_->hide();
  EXPECT_EQ(3, state.size());
  bar_->show();
  EXPECT_EQ(4, state.size());
}

// A stair report just after the clear timer fired (the bar still sliding
// out) must end on the bar, not be left unshown.
TEST_F(DeviceStatusManagerTest, AStairReportDuringTheSlideOutEndsOnTheBar) {
  show({1});
  manager_->setStatus(1, false);
  ASSERT_TRUE(QTest::qWaitFor([this] { return bar_->sliding(); }, kDeadlineMs));
  manager_->setStatus(8, true);
  EXPECT_EQ(8, manager_->currentKind());
  ASSERT_TRUE(QTest::qWaitFor([this] { return shownAtRest(); }, kDeadlineMs))
      << "hidden: " << bar_->isHidden() << " y " << bar_->y();
  EXPECT_EQ(orange("Stair Detected - You must reverse"), bar_->text());
  EXPECT_EQ(3, slides_) << "in, out, in";
}

TEST_F(DeviceStatusManagerTest, AKindSetAndClearedDuringTheSlideOutStaysAway) {
  show({1});
  manager_->clearTimeout();
  ASSERT_TRUE(bar_->sliding());
  manager_->setStatus(9, true);
  manager_->setStatus(9, false);
  ASSERT_TRUE(QTest::qWaitFor([this] { return bar_->isHidden() && !bar_->sliding(); }, kDeadlineMs));
  EXPECT_EQ(2, slides_);
}

}  // namespace
