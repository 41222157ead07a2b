/*
 * Checks the Joystick widget in two ways that share one geometry, the 300 x 300 size set in the
 * fixture. First map() is called with bare points and its speed, angle and knob position are
 * compared; then mouse events go to the shown widget, and the recorded signals, the knob and the
 * painted pixels must agree with that mapping. A drag has to begin with a press on the knob, so
 * the order of press, move and release matters.
 */
#include "Desktop/drive/joystick.h"

#include <cmath>

#include <QDir>
#include <QImage>
#include <QtTest/QTest>

#include "Common/Application/testing/guiapplication.h"
#include "Desktop/drive/testing/motionsources.h"
#include "gtest/gtest.h"

namespace {

using tovo_test::SignalRecorder;

// A 300 x 300 pad: the area inside the 10-pixel margin has R = 140 around
// (150, 150).
constexpr float kR = 140.0f;

class JoystickTest : public ::testing::Test {
 protected:
  JoystickTest() {
    tovo_test::GuiApplication();
    stick_.resize(300, 300);
  }
  // mkpath() comes first because saving an image does not create its directory; it also succeeds
  // when the directory is already there.
  void save(const char* name) {
    QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
    EXPECT_TRUE(stick_.grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/") + QLatin1String(name)));
  }

  Joystick stick_;
  SignalRecorder out_{&stick_};
};

TEST_F(JoystickTest, MapsTheKnobToSpeedAndAngle) {
  // Speed is the height over R, and the angle is the share of a quarter turn from straight up:
  // (220, 80) is 70 across and 70 up, so 70 / 140 = 0.5 and 45 / 90 = 0.5. With no height left,
  // the sideways distance gives the speed. Small offsets snap to 0 first, so (220, 155) counts as
  // level. Past the rim the direction is kept: (400, -100) lands near (249, 51).
  struct Case {
    const char* name;
    QPointF at;
    float speed, angle;
    QPointF knob;
  } const kCases[] = {
      {"3 sideways and 50 up is straight ahead", {153, 100}, 50 / kR, 0, {150, 100}},
      {"straight down reverses", {150, 220}, -70 / kR, 0, {150, 220}},
      {"a little off the centre is rest", {154, 159}, 0, 0, {150, 150}},
      {"right alone turns in place", {220, 155}, 70 / kR, 1, {220, 150}},
      {"left alone turns in place", {80, 152}, 70 / kR, -1, {80, 150}},
      {"half way up and right", {220, 80}, static_cast<float>(70 / kR), 0.5f, {220, 80}},
      {"past the rim stays on it", {150, -200}, 1, 0, {150, 10}},
      {"past the rim at an angle", {400, -100}, static_cast<float>(std::sin(3.14159265 / 4)), 0.5f,
       {150 + kR * std::cos(3.14159265 / 4), 150 - kR * std::sin(3.14159265 / 4)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Joystick::Mapping m = stick_.map(c.at);
    EXPECT_NEAR(m.speed, c.speed, 1e-4);
    EXPECT_NEAR(m.angle, c.angle, 1e-4);
    EXPECT_NEAR(m.knob.x(), c.knob.x(), 1e-3);
    EXPECT_NEAR(m.knob.y(), c.knob.y(), 1e-3);
    EXPECT_LE(std::hypot(m.knob.x() - 150, m.knob.y() - 150), kR + 1e-3);
  }
}

TEST_F(JoystickTest, ADragFromTheKnobDrivesAndTheReleaseEndsIt) {
  stick_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&stick_));
  save("joystick-released.png");
  QTest::mousePress(&stick_, Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
  ASSERT_TRUE(stick_.isPressed());
  ASSERT_EQ(out_.count("activated"), 1u);
  EXPECT_TRUE(out_.events[0].flag);
  QMouseEvent move(QEvent::MouseMove, QPointF(153, 100), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&stick_, &move);
  // One in total, so the press itself sent no drive.
  ASSERT_EQ(out_.count("drive"), 1u);
  EXPECT_NEAR(out_.named("drive")[0].a, 50 / kR, 1e-4);
  EXPECT_EQ(out_.named("drive")[0].b, 0.0f);
  EXPECT_FALSE(out_.named("drive")[0].flag);
  EXPECT_EQ(stick_.knob().center(), QPoint(150, 100));
  QMouseEvent far(QEvent::MouseMove, QPointF(150, -300), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&stick_, &far);
  EXPECT_EQ(stick_.knob().center(), QPoint(150, 10));
  stick_.repaint();
  save("joystick-pressed.png");
  // The pressed knob is orange where the released one is yellow.
  const QImage pressed = stick_.grab().toImage();
  EXPECT_EQ(pressed.pixelColor(150, 10), QColor(255, 128, 0));

  QTest::mouseRelease(&stick_, Qt::LeftButton, Qt::NoModifier, QPoint(150, 0));
  ASSERT_EQ(out_.count("activated"), 2u);
  EXPECT_FALSE(out_.events.back().flag);
  EXPECT_FALSE(stick_.isPressed());
  EXPECT_EQ(stick_.knob().center(), QPoint(150, 150));
  const QImage released = stick_.grab().toImage();
  EXPECT_EQ(released.pixelColor(150, 150), QColor(255, 230, 0));

  // A press beside the knob is no drag.
  out_.clear();
  // (60, 60) is about 127 from the centre, inside the pad's 140 but off the knob. The same move
  // event that drove before must now do nothing.
  QTest::mousePress(&stick_, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
  QCoreApplication::sendEvent(&stick_, &move);
  EXPECT_EQ(out_.count("activated"), 0u);
  EXPECT_EQ(out_.count("drive"), 0u);
}

}  // namespace
