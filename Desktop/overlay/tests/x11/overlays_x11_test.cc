// The overlays on a real X server without a compositing manager: the
// pointer and its button driven by xdotool through XTest, the pointer's
// position read back from the server, the overlay window's mask and the
// clicks that pass through it.
#include <chrono>

#include <QApplication>
#include <QBitmap>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/testing/motionsources.h"
#include "Desktop/overlay/driveoverlay.h"
#include "Desktop/overlay/overlaywidget.h"
#include "Desktop/overlay/testing/overlayhost.h"
#include "Desktop/overlay/testing/x11tools.h"
#include "gtest/gtest.h"

namespace {

using tovo_test::OverlayHost;
using tovo_test::ProcessEventsUntil;
using tovo_test::SignalRecorder;

// Registered before main runs, so the application is set up ahead of the first fixture. Googletest
// owns the object.
auto* const kApp = ::testing::AddGlobalTestEnvironment(new tovo_test::X11Application);

QString xdotool(const QStringList& args) { return tovo_test::Xdotool(args); }

// Where the X server has the pointer.
QPoint pointerOnServer() {
  // Stays at (-1, -1) if the tool prints nothing usable. Its output is a line such as "x:420 y:400
  // screen:0", split at the spaces, with the two-character label cut off.
  QPoint at(-1, -1);
  for (const QString& field : xdotool({QStringLiteral("getmouselocation")}).split(QLatin1Char(' '))) {
    if (field.startsWith(QLatin1String("x:"))) at.setX(field.mid(2).toInt());
    if (field.startsWith(QLatin1String("y:"))) at.setY(field.mid(2).toInt());
  }
  return at;
}

// The move is made by another process through the server, so Qt hears of it later; callers that
// depend on it poll first.
void pointerTo(const QPoint& global) {
  xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

// Puts the overlay in a host window on the server and records its signals. Input goes out through
// xdotool and comes back as ordinary X events, so tests poll for the signal they expect.
class DriveX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    host_.setGeometry(100, 100, 640, 480);
    host_.group.addOverlay(QStringLiteral("Drive"), &drive_);
    QObject::connect(&drive_, &DriveOverlay::setCursor, &host_, &QWidget::setCursor);
    host_.show();
    // The window must be on the screen before the server can send it pointer events.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
    drive_.repaint(true);
  }
  // Releases the button even when a fatal assertion ended the test between press and release;
  // otherwise the server would hold it down into the next test.
  void TearDown() override { xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}); }
  void setSnap(bool on) {
    DriveSettings::userSettings()->setValue(QStringLiteral("driving/snapToNeutral"), on);
  }
  QPoint global(int x, int y) { return host_.mapToGlobal(QPoint(x, y)); }

  QTemporaryDir config_;
  OverlayHost host_;
  // Declared after its parent host_, so it is destroyed first and the host does not try to delete
  // a member.
  DriveOverlay drive_{&host_};
  SignalRecorder out_{&drive_};
};

// The speed is the height above y = 445 divided by 310. Unsnapped, 445 - 300 = 145; snapped, the
// pointer moves to the middle column at 428, which leaves 17 and an angle of 0. The unsnapped
// angle matches atan(80 / 145) as a share of a quarter turn, 0.321.
TEST_F(DriveX11Test, APressSnapsThePointerToNeutralOnTheServer) {
  struct Case {
    const char* name;
    bool snap;
    QPoint press, pointerAfter;
    float speed, angle;
  } const kCases[] = {
      {"snap on", true, {400, 300}, {320, 428}, 17 / 310.0f, 0},
      {"snap off", false, {400, 300}, {400, 300}, 145 / 310.0f, 0.3210f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    setSnap(c.snap);
    out_.clear();
    pointerTo(global(c.press.x(), c.press.y()));
    // The press must not overtake the move, so Qt has to see the pointer in place first.
    ASSERT_TRUE(ProcessEventsUntil([&] { return host_.mapFromGlobal(QCursor::pos()) == c.press; }));
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    ASSERT_TRUE(ProcessEventsUntil([&] { return out_.count("drive") >= 1; }));
    EXPECT_NEAR(out_.named("drive")[0].a, c.speed, 1e-3);
    EXPECT_NEAR(out_.named("drive")[0].b, c.angle, 1e-3);
    EXPECT_EQ(pointerOnServer(), global(c.pointerAfter.x(), c.pointerAfter.y()));
    EXPECT_FALSE(host_.cursor().pixmap().isNull());  // the drive arrow
    EXPECT_TRUE(host_.grab().save(tovo_test::screenshotPath(QStringLiteral("x11_drive_%1.png").arg(c.snap))));
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    // The press gives the first activated signal and the release the second, whose flag is false.
    ASSERT_TRUE(ProcessEventsUntil([&] { return out_.count("activated") == 2; }));
    EXPECT_FALSE(out_.named("activated")[1].flag);
    EXPECT_FALSE(drive_.isPressed());
  }
}

TEST_F(DriveX11Test, TheLeftButtonTurnsAndDisablingWhileHeldEndsTheDrive) {
  setSnap(true);
  pointerTo(global(113, 458));  // the left arrow button
  xdotool({QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(ProcessEventsUntil([&] { return out_.count("activated") == 2; }));
  ASSERT_EQ(out_.count("turn"), 1u);
  EXPECT_NEAR(out_.named("turn")[0].a, -0.3f, 1e-6);

  out_.clear();
  pointerTo(global(320, 300));
  xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
  // Waits for both the overlay and Qt to know of the held button, so that disabling falls within a
  // drag.
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return drive_.isPressed() && QApplication::mouseButtons() != Qt::NoButton; }));
  drive_.setEnabled(false);
  // Checked without polling: disabling ends the drive before setEnabled returns.
  ASSERT_EQ(out_.count("activated"), 2u);
  EXPECT_FALSE(out_.named("activated")[1].flag);
  EXPECT_FALSE(drive_.isVisible());
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

// The widget below the overlay window: counts the presses that reach it.
class Below : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(OverlayWidgetX11Test, IsMaskedToItsCanvasAndClicksPassThrough) {
  Below below;
  below.setGeometry(200, 150, 400, 300);
  below.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
  // Declared after its parent for the order of destruction.
  OverlayWidget overlay(&below);
  // Without translucency the mask has to cut the window to its content.
  ASSERT_FALSE(overlay.usesTranslucency());  // no compositing manager on this server
  auto* label = new QLabel(QStringLiteral("status"), &overlay);
  label->setStyleSheet(QStringLiteral("background: rgb(200, 30, 30); color: white;"));
  label->setGeometry(100, 100, 120, 40);
  overlay.show();
  overlay.updatePosition();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
  ASSERT_TRUE(ProcessEventsUntil([&] { return overlay.canvas().size() == QSize(400, 300); }));
  overlay.repaint();
  EXPECT_EQ(overlay.mask(), QRegion(overlay.canvas().mask()));
  // The mask is exactly the label's rectangle, so the empty canvas around it is not part of the
  // window.
  EXPECT_EQ(overlay.mask(), QRegion(100, 100, 120, 40));

  // The label spans x 100 to 219 and y 100 to 139, so this point is inside the mask and the click
  // has to pass through the overlay itself.
  pointerTo(below.mapToGlobal(QPoint(150, 120)));  // on the label
  xdotool({QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(ProcessEventsUntil([&] { return below.presses == 1; }, std::chrono::seconds(5)));
}

}  // namespace
