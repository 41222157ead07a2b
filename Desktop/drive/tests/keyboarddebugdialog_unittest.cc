/*
 * Loads a KeyboardDebugDialog with values, then moves its sliders one by one and checks that the
 * matching signal carries the value in the keyboard source's units. The sliders are found by the
 * title in their row, and the two tips, worked out from several sliders together, are read before
 * and after the moves.
 */
#include "Desktop/drive/keyboarddebugdialog.h"

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>

#include "Common/Application/testing/guiapplication.h"
#include "gtest/gtest.h"

namespace {

// Compares the title exactly and skips rows with no label in the first column; null when no row
// matches. The panel's layout must be a QGridLayout, since the cast does not check it.
QSlider* sliderAfter(QWidget& panel, const QString& title) {
  // Each slider sits in the row of its title.
  auto* grid = static_cast<QGridLayout*>(panel.layout());
  for (int row = 0; row < grid->rowCount(); ++row) {
    auto* item = grid->itemAtPosition(row, 0);
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    if (label && label->text() == title) {
      return qobject_cast<QSlider*>(grid->itemAtPosition(row, 1)->widget());
    }
  }
  return nullptr;
}

TEST(KeyboardDebugDialogTest, ShowsTheTuningWithItsTipsAndReportsEachSlider) {
  tovo_test::GuiApplication();
  KeyboardDebugDialog panel;
  EXPECT_EQ(panel.windowTitle(), QStringLiteral("Keyboard Debug"));
  EXPECT_EQ(panel.minimumWidth(), 500);
  EXPECT_EQ(panel.maximumWidth(), 500);
  EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(panel.windowFlags() & Qt::WindowContextHelpButtonHint);

  // The keyboard source's own tuning.
  panel.setValues(0.1f, 400, 0.02f, 250, 50, 530, 0.0f, 0.775f, -0.5f);
  panel.setReceived(0.4f, -0.1f);
  // The top speed 0.775 counts as 78 hundredths: 78 / 10 steps x 400 ms = 3.12 s. Rotation runs to
  // 100: 100 / 2 x 250 ms = 12.5 s.
  EXPECT_EQ(panel.maxSpeedTip(), QStringLiteral("Max speed after 3.12 seconds"));
  EXPECT_EQ(panel.maxRotationTip(), QStringLiteral("Max rotation after 12.5 seconds"));

  // A slider signals only a change, so each value here differs from the one setValues() gave. The
  // signals are kept as strings so that one table can hold those with a float and those with an
  // int.
  struct Case {
    const char* title;
    int value;
    const char* signal;
  } const kCases[] = {
      {"Acceleration Step", 20, SIGNAL(accelStepChanged(float))},
      {"Acceleration Interval", 500, SIGNAL(accelIntervalChanged(int))},
      {"Rotation Step", 5, SIGNAL(rotationStepChanged(float))},
      {"Rotation Interval", 300, SIGNAL(rotationIntervalChanged(int))},
      {"Poll Interval", 100, SIGNAL(pollIntervalChanged(int))},
      {"Deceleration Duration", 800, SIGNAL(decelDurationChanged(int))},
      {"Speed Decay", 30, SIGNAL(speedDecayChanged(float))},
      {"Max Speed", 90, SIGNAL(maxSpeedChanged(float))},
      {"Max Reverse Speed", 40, SIGNAL(maxReverseSpeedChanged(float))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    QSlider* slider = sliderAfter(panel, QString::fromUtf8(c.title));
    ASSERT_NE(slider, nullptr);
    QSignalSpy spy(&panel, c.signal);
    slider->setValue(c.value);
    ASSERT_EQ(spy.size(), 1);
    const QVariant sent = spy.at(0).at(0);
    // This slider holds a positive size but reports a negative speed: 40 is sent as -0.4. The
    // other float signals are plain hundredths, and the int ones send the slider's value as it is.
    if (QString::fromUtf8(c.title) == QStringLiteral("Max Reverse Speed")) {
      EXPECT_FLOAT_EQ(sent.toFloat(), -0.4f);
    } else if (sent.userType() == QMetaType::Float) {
      EXPECT_FLOAT_EQ(sent.toFloat(), c.value / 100.0f);
    } else {
      EXPECT_EQ(sent.toInt(), c.value);
    }
  }
  // 78 / 20 x 500 ms (the tip follows the step and interval, not the top
  // speed) and 100 / 5 x 300 ms.
  EXPECT_EQ(panel.maxSpeedTip(), QStringLiteral("Max speed after 1.95 seconds"));
  EXPECT_EQ(panel.maxRotationTip(), QStringLiteral("Max rotation after 6 seconds"));

  // Puts the first values back, so that the picture shows them and not the loop's.
  panel.setValues(0.1f, 400, 0.02f, 250, 50, 530, 0.0f, 0.775f, -0.5f);
  panel.adjustSize();
  panel.show();
  QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
  EXPECT_TRUE(panel.grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/keyboarddebugdialog.png")));
}

}  // namespace
