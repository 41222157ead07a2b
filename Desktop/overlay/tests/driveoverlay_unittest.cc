/*
 * Checks where DriveOverlay puts its controls, how it turns pointer positions into speed and
 * angle, and which signals and cursors it sends. The fixture adds the overlay to the host's group,
 * records its signals in out_ and keeps the cursors it asks for in cursors_. Most tests call the
 * mouse methods directly with window positions; the last one sends real window events, because it
 * needs Qt itself to hold the button down. Both records grow until cleared, so a test clears them
 * before the step whose signals it counts.
 */
#include "Desktop/overlay/driveoverlay.h"

#include <cmath>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "Common/Application/testing/guiapplication.h"
#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/testing/motionsources.h"
#include "Desktop/overlay/overlayitem.h"
#include "Desktop/overlay/testing/overlayhost.h"
#include "gtest/gtest.h"

namespace {

using tovo_test::OverlayHost;
using tovo_test::SignalRecorder;

// Radius in pixels of the half-disc around (320, 445) in the 640 x 480 window. Speeds are
// fractions of it: 145 pixels above the centre gives 145 / 310 = 0.468.
constexpr float kR = 310.0f;

// The host widget is a fixture member: the application comes first.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

class DriveOverlayTest : public ::testing::Test {
 protected:
  DriveOverlayTest() {
    // setPath() affects only QSettings objects created after it, so it has to run before a test
    // first touches the user's settings.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    host_.group.addOverlay(QStringLiteral("Drive"), &drive_);
    QObject::connect(&drive_, &DriveOverlay::setCursor, [this](const QCursor& c) { cursors_.push_back(c); });
  }
  // Decides whether a press in the drive area starts from the neutral point or from where the
  // pointer is.
  void setSnap(bool on) { DriveSettings::userSettings()->setValue(QStringLiteral("driving/snapToNeutral"), on); }
  QRect geometryOf(const char* name) { return drive_.item(QLatin1String(name))->geometry(); }
  // Needs at least one cursor in cursors_: back() on an empty vector is undefined.
  QImage lastPointer() { return cursors_.back().pixmap().toImage(); }

  // The order of these members matters: drive_ is given the address of host_, and out_ that of
  // drive_, so each is built after what it points to and destroyed before it.
  QTemporaryDir config_;
  OverlayHost host_;
  DriveOverlay drive_{&host_};
  SignalRecorder out_{&drive_};
  std::vector<QCursor> cursors_;
};

TEST_F(DriveOverlayTest, LaysTheControlsOutFromTheWindowsSize) {
  EXPECT_EQ(drive_.driveArea(), QRect(10, 135, 620, 310));
  EXPECT_EQ(geometryOf("DriveOverlayWidget"), QRect(10, 135, 620, 310));
  EXPECT_EQ(geometryOf("LeftArrowWidget"), QRect(10, 445, 206, 26));
  EXPECT_EQ(geometryOf("DownArrowWidget"), QRect(216, 445, 206, 26));
  EXPECT_EQ(geometryOf("RightArrowWidget"), QRect(422, 445, 206, 26));
  EXPECT_EQ(geometryOf("CameraUpWidget"), QRect(10, 30, 50, 24));
  EXPECT_EQ(geometryOf("CameraDownWidget"), QRect(10, 55, 50, 24));
  // The top of the radius, 445 - 310 = 135, and the last row, 444, both count as inside. (12, 140)
  // lies in the bounding rectangle, but 308 across and 305 up put it about 433 from the centre,
  // beyond 310.
  EXPECT_TRUE(drive_.isInDriveArea(QPoint(320, 135)));
  EXPECT_TRUE(drive_.isInDriveArea(QPoint(320, 444)));
  EXPECT_FALSE(drive_.isInDriveArea(QPoint(12, 140)));  // a corner outside the half-disc
  EXPECT_FALSE(drive_.isInDriveArea(QPoint(320, 446)));

  host_.resize(1280, 960);
  drive_.repaint(true);
  EXPECT_EQ(drive_.driveArea(), QRect(20, 270, 1240, 620));
  // Not simply twice the small layout: 891 and 413 against 2 x 445 = 890 and 2 x 206 = 412, so the
  // fractions must be kept until after scaling.
  EXPECT_EQ(geometryOf("LeftArrowWidget"), QRect(20, 891, 413, 52));
  // Centred on x 70 above and below the line at y 110 from the first layout on.
  EXPECT_EQ(geometryOf("CameraUpWidget"), QRect(20, 60, 100, 48));
  EXPECT_EQ(geometryOf("CameraDownWidget"), QRect(20, 110, 100, 48));
  tovo_test::saveImage(*host_.group.overlay(), QStringLiteral("drive_1280x960.png"));
  EXPECT_TRUE(host_.grab().save(tovo_test::screenshotPath(QStringLiteral("drive_host_1280x960.png"))));
  EXPECT_GT(tovo_test::alphaAt(*host_.group.overlay(), 640, 600), 0);
}

TEST_F(DriveOverlayTest, MapsPointsToSpeedAndAngle) {
  const float diag = static_cast<float>(std::sin(3.14159265358979 / 4));
  // Speed follows the height above the centre, and angle is the direction from straight up as a
  // fraction of 90 degrees: at (327, 300), atan(7 / 145) is 2.76 degrees, or 0.0307. Up to 6
  // pixels sideways count as straight. On the last row the sideways distance becomes the speed and
  // the angle is a full -1 or 1. Points beyond the rim are pulled back to it, so (620, 145) gives
  // sin 45 degrees.
  struct Case {
    const char* name;
    QPoint at;
    float speed, angle;
  } const kCases[] = {
      {"the neutral point", {320, 428}, 17 / kR, 0},
      {"6 right of the centre line drives straight", {326, 300}, 145 / kR, 0},
      {"7 right of it turns a little", {327, 300}, 145 / kR, 0.0307f},
      {"last row 100 left turns in place", {220, 444}, 100 / kR, -1},
      {"last row 100 right turns in place", {420, 444}, 100 / kR, 1},
      {"below the area is the bottom edge", {420, 470}, 100 / kR, 1},
      {"straight up at dy 400 is full speed", {320, 45}, 1, 0},
      {"45 degrees up-right beyond the rim", {620, 145}, diag, 0.5f},
      {"45 degrees up-left beyond the rim", {20, 145}, diag, -0.5f},
      {"the centre rests", {320, 445}, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Start values that no case expects, so an output left unwritten fails.
    float speed = -9, angle = -9;
    drive_.pointToDrive(c.at, speed, angle);
    EXPECT_NEAR(speed, c.speed, 1e-3);
    EXPECT_NEAR(angle, c.angle, 1e-3);
  }
}

TEST_F(DriveOverlayTest, APressSnapsToNeutralAndTheDragDrivesUntilTheRelease) {
  // With snap on, a press at (400, 300) is moved to the neutral point (320, 428), hence the
  // pointer shift of (-80, 128) and a speed of 17 / 310. With it off, the press drives at once
  // from its own place: atan(80 / 145) / 90 degrees = 0.3210.
  struct Case {
    const char* name;
    bool snap;
    QPoint press;
    float speed, angle;
    QPoint pointerMove;
  } const kCases[] = {
      {"snap on", true, {400, 300}, 17 / kR, 0, {-80, 128}},
      {"snap off", false, {400, 300}, 145 / kR, 0.3210f, {0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    setSnap(c.snap);
    out_.clear();
    // The press is a direct call, so the real pointer need not be at c.press. The shift is
    // therefore measured from this known screen position: with snap on, (500, 400) becomes (420,
    // 528).
    QCursor::setPos(QPoint(500, 400));
    drive_.mousePressed(c.press);
    EXPECT_EQ(QCursor::pos(), QPoint(500, 400) + c.pointerMove);
    ASSERT_EQ(out_.events.size(), 2u);
    EXPECT_EQ(out_.events[0].name, "activated");
    EXPECT_TRUE(out_.events[0].flag);
    EXPECT_EQ(out_.events[1].name, "drive");
    EXPECT_NEAR(out_.events[1].a, c.speed, 1e-3);
    EXPECT_NEAR(out_.events[1].b, c.angle, 1e-3);
    EXPECT_TRUE(out_.events[1].flag);

    drive_.mouseMoved(QPoint(320, 0), true);  // out of the area, on past the rim
    // 1680 pixels right on the centre's row: the speed is held at 1 and the angle is a full right
    // turn. The drag keeps driving although the pointer has left the area.
    drive_.mouseMoved(QPoint(2000, 445), true);
    ASSERT_EQ(out_.count("drive"), 3u);
    EXPECT_NEAR(out_.named("drive")[1].a, 1, 1e-4);
    EXPECT_NEAR(out_.named("drive")[1].b, 0, 1e-4);
    EXPECT_NEAR(out_.named("drive")[2].a, 1, 1e-4);
    EXPECT_NEAR(out_.named("drive")[2].b, 1, 1e-4);

    out_.clear();
    drive_.mouseReleased(QPoint(2000, 445));
    ASSERT_EQ(out_.events.size(), 1u);
    EXPECT_EQ(out_.events[0].name, "activated");
    EXPECT_FALSE(out_.events[0].flag);
    drive_.mouseMoved(QPoint(320, 300), false);  // hovering drives nothing
    EXPECT_EQ(out_.events.size(), 1u);
  }
}

TEST_F(DriveOverlayTest, TheButtonsTurnBackUpAndTiltTheCamera) {
  // Each point is about the middle of its button, for example 10 + 206 / 2 = 113 for the left
  // arrow. Turning and backing up are bracketed by "activated" true and false; the camera buttons
  // send their one signal and nothing on release.
  struct Case {
    const char* name;
    QPoint at;
    const char* signal;
    float value;
    bool activates;
  } const kCases[] = {
      {"left turns left", {113, 458}, "turn", -0.3f, true},
      {"right turns right", {525, 458}, "turn", 0.3f, true},
      {"back backs up", {319, 458}, "move", -0.1f, true},
      {"camera up", {35, 42}, "cameraUp", 0, false},
      {"camera down", {35, 67}, "cameraDown", 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    out_.clear();
    drive_.mousePressed(c.at);
    std::vector<std::string> expected;
    if (c.activates) expected.push_back("activated");
    expected.push_back(c.signal);
    ASSERT_EQ(out_.events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out_.events[i].name, expected[i]);
    EXPECT_NEAR(out_.events.back().a, c.value, 1e-6);
    out_.clear();
    // The button that was pressed gets the release wherever the pointer is; otherwise the turn or
    // the backing up would go on.
    drive_.mouseReleased(QPoint(600, 10));  // released off the button
    if (c.activates) {
      ASSERT_EQ(out_.events.size(), 1u);
      EXPECT_EQ(out_.events[0].name, "activated");
      EXPECT_FALSE(out_.events[0].flag);
    } else {
      EXPECT_TRUE(out_.events.empty());
    }
  }
}

TEST_F(DriveOverlayTest, ThePointerTurnsWithTheAngleAndIsTheTurboArrowInTurbo) {
  setSnap(false);
  drive_.mouseMoved(QPoint(320, 200), false);  // straight ahead: the arrow points up
  QImage up = lastPointer();
  ASSERT_EQ(up.size(), QSize(48, 48));
  // (24, 40) is 16 pixels below the centre, on the shaft of an arrow pointing up. A quarter turn
  // clockwise takes that spot to (8, 24), which is why the two probes swap results for the right
  // turn.
  EXPECT_GT(tovo_test::alphaAt(up, 24, 40), 200);
  EXPECT_EQ(tovo_test::alphaAt(up, 8, 24), 0);
  EXPECT_EQ(cursors_.back().hotSpot(), QPoint(24, 24));

  drive_.mouseMoved(QPoint(500, 444), false);  // a turn right in place: it points right
  const QImage right = lastPointer();
  EXPECT_EQ(tovo_test::alphaAt(right, 24, 40), 0);
  EXPECT_GT(tovo_test::alphaAt(right, 8, 24), 200);

  drive_.mouseMoved(QPoint(600, 10), false);  // outside the area: the normal arrow
  EXPECT_EQ(cursors_.back().shape(), Qt::ArrowCursor);

  drive_.mouseMoved(QPoint(500, 444), false);
  // No mouse move follows, so the call itself has to send the new cursor. Otherwise lastPointer()
  // would give the plain right arrow again and the comparison below would fail.
  drive_.turboModeActive("call", true);
  const QImage turbo = lastPointer();
  tovo_test::saveImage(up, QStringLiteral("drive_pointer.png"));
  tovo_test::saveImage(turbo, QStringLiteral("drive_pointer_turbo.png"));
  EXPECT_NE(turbo, right);
  const QColor shaft = turbo.pixelColor(40, 24);
  EXPECT_GT(shaft.red(), 200);
  EXPECT_LT(shaft.blue(), 80);  // orange, where the plain arrow is white
  EXPECT_GT(right.pixelColor(40, 24).blue(), 200);
}

TEST_F(DriveOverlayTest, ResetAndDisablingEndADriveInProgress) {
  setSnap(false);
  drive_.mousePressed(QPoint(320, 300));
  out_.clear();
  // Resetting reports the end of the drive once and restores the normal arrow, but does not end
  // the press: the next move with the button down drives again.
  drive_.resetDriveMode();
  EXPECT_EQ(cursors_.back().shape(), Qt::ArrowCursor);
  ASSERT_EQ(out_.events.size(), 1u);
  EXPECT_FALSE(out_.events[0].flag);
  drive_.mouseMoved(QPoint(320, 200), true);  // the drag still drives until released
  EXPECT_EQ(out_.count("drive"), 1u);

  drive_.setVisible(false, true);
  EXPECT_EQ(cursors_.back().shape(), Qt::ArrowCursor);
  drive_.mouseMoved(QPoint(320, 100), true);  // hidden: nothing
  EXPECT_EQ(out_.count("drive"), 1u);
}

TEST_F(DriveOverlayTest, DisablingWhileTheButtonIsHeldEndsTheDrive) {
  setSnap(false);
  host_.move(400, 300);  // the screen position (720, 600) lies outside the area
  host_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  // Sent through the window, so that Qt's own record of held buttons is set, which a direct call
  // to mousePressed() would not do.
  QTest::mousePress(host_.windowHandle(), Qt::LeftButton, {}, QPoint(320, 300));
  ASSERT_TRUE(drive_.isPressed());
  // The pointer rests inside the area, in the window's coordinates.
  QCursor::setPos(host_.mapToGlobal(QPoint(320, 300)));
  out_.clear();
  cursors_.clear();
  drive_.setEnabled(false);
  ASSERT_EQ(out_.events.size(), 1u);
  EXPECT_EQ(out_.events[0].name, "activated");
  EXPECT_FALSE(out_.events[0].flag);
  // The release landed inside the drive area, where the user sees it.
  ASSERT_GE(cursors_.size(), 1u);
  // A standard shape such as the arrow has no pixmap, so a pixmap here shows that the release used
  // window coordinates. Taken as a window position, (720, 600) would be outside the area.
  EXPECT_FALSE(cursors_.front().pixmap().isNull());
  EXPECT_FALSE(drive_.isVisible());
  // Lets go of the button in Qt's application-wide state, so that it is not still down in later
  // tests.
  QTest::mouseRelease(host_.windowHandle(), Qt::LeftButton, {}, QPoint(320, 300));
}

}  // namespace
