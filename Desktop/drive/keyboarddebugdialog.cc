/*
 * Builds a grid with one row per tuning value, each holding a title, a slider and a value label.
 * Sliders hold integers, hundredths for fractions and milliseconds for times, and their
 * valueChanged handlers convert the number, show it and emit the matching signal. Step and
 * interval changes also refresh two estimates of the time needed to reach full speed and full
 * rotation.
 */
#include "Desktop/drive/keyboarddebugdialog.h"

#include <algorithm>

#include <QGridLayout>
#include <QLabel>
#include <QSlider>

namespace {

QString fraction(float value) { return QString::number(value, 'f', 2); }
QString milliseconds(int value) { return QStringLiteral("%1 ms").arg(value); }

}  // namespace

KeyboardDebugDialog::KeyboardDebugDialog(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint) {
  setWindowTitle(QStringLiteral("Keyboard Debug"));
  setFixedWidth(500);
  grid_ = new QGridLayout(this);
  sentSpeed_ = new QLabel(this);
  sentAngle_ = new QLabel(this);
  recvSpeed_ = new QLabel(this);
  recvAngle_ = new QLabel(this);
  grid_->addWidget(sentSpeed_, 0, 0);
  grid_->addWidget(sentAngle_, 0, 1);
  grid_->addWidget(recvSpeed_, 1, 0);
  grid_->addWidget(recvAngle_, 1, 1);
  setSent(0, 0);
  setReceived(0, 0);

  // One variable is reused for every row. Each handler captures the pointer by value, so it must
  // be connected before the next addSlider() call overwrites the variable; capturing it by
  // reference would leave the handlers with a dead local.
  QLabel* label = nullptr;
  accelStep_ = addSlider(QStringLiteral("Acceleration Step"), 100, &label);
  connect(accelStep_, &QSlider::valueChanged, this, [this, label](int v) {
    label->setText(fraction(v / 100.0f));
    Q_EMIT accelStepChanged(v / 100.0f);
    updateTips();
  });
  accelInterval_ = addSlider(QStringLiteral("Acceleration Interval"), 1000, &label);
  connect(accelInterval_, &QSlider::valueChanged, this, [this, label](int v) {
    label->setText(milliseconds(v));
    Q_EMIT accelIntervalChanged(v);
    updateTips();
  });
  rotationStep_ = addSlider(QStringLiteral("Rotation Step"), 100, &label);
  connect(rotationStep_, &QSlider::valueChanged, this, [this, label](int v) {
    label->setText(fraction(v / 100.0f));
    Q_EMIT rotationStepChanged(v / 100.0f);
    updateTips();
  });
  rotationInterval_ = addSlider(QStringLiteral("Rotation Interval"), 1000, &label);
  connect(rotationInterval_, &QSlider::valueChanged, this, [this, label](int v) {
    label->setText(milliseconds(v));
    Q_EMIT rotationIntervalChanged(v);
    updateTips();
  });
  pollInterval_ = addSlider(QStringLiteral("Poll Interval"), 5000, &label);
  connect(pollInterval_, &QSlider::valueChanged, this, [this, label](int v) {
    label->setText(milliseconds(v));
    Q_EMIT pollIntervalChanged(v);
  });
  decelDuration_ = addSlider(QStringLiteral("Deceleration Duration"), 10000, &label);
  connect(decelDuration_, &QSlider::valueChanged, this, [this, label](int v) {
    label->setText(milliseconds(v));
    Q_EMIT decelDurationChanged(v);
  });
  speedDecay_ = addSlider(QStringLiteral("Speed Decay"), 100, &label);
  connect(speedDecay_, &QSlider::valueChanged, this, [this, label](int v) {
    label->setText(fraction(v / 100.0f));
    Q_EMIT speedDecayChanged(v / 100.0f);
  });
  maxSpeed_ = addSlider(QStringLiteral("Max Speed"), 100, &label);
  connect(maxSpeed_, &QSlider::valueChanged, this, [this, label](int v) {
    label->setText(fraction(v / 100.0f));
    Q_EMIT maxSpeedChanged(v / 100.0f);
  });
  maxReverseSpeed_ = addSlider(QStringLiteral("Max Reverse Speed"), 100, &label);
  // Reverse speed is negative outside the panel but positive on the slider: position 50 shows and
  // emits -0.50, and setValues() flips the sign back.
  connect(maxReverseSpeed_, &QSlider::valueChanged, this, [this, label](int v) {
    label->setText(fraction(-v / 100.0f));
    Q_EMIT maxReverseSpeedChanged(-v / 100.0f);
  });

  maxSpeedTip_ = new QLabel(this);
  maxRotationTip_ = new QLabel(this);
  // Read once, before either tip is added, because adding the first one raises the row count.
  const int row = grid_->rowCount();
  grid_->addWidget(maxSpeedTip_, row, 0, 1, 3);
  grid_->addWidget(maxRotationTip_, row + 1, 0, 1, 3);
  // Must come after the tip labels exist, since updateTips() writes to them. No slider has moved
  // by this point, so no handler has called it earlier.
  updateTips();
}

// Appends a row below those already in the grid and hands its value label back through
// |valueLabel|. The label reads a plain 0 until the caller's handler first runs, which takes a
// change of value.
QSlider* KeyboardDebugDialog::addSlider(const QString& title, int maximum, QLabel** valueLabel) {
  const int row = grid_->rowCount();
  auto* slider = new QSlider(Qt::Horizontal, this);
  slider->setRange(0, maximum);
  *valueLabel = new QLabel(QStringLiteral("0"), this);
  grid_->addWidget(new QLabel(title, this), row, 0);
  grid_->addWidget(slider, row, 1);
  grid_->addWidget(*valueLabel, row, 2);
  return slider;
}

void KeyboardDebugDialog::setValues(float accelStep, int accelInterval, float rotationStep,
                                    int rotationInterval, int pollInterval, int decelDuration,
                                    float speedDecay, float maxSpeed, float maxReverseSpeed) {
  // The tips follow the step and interval sliders, so the top speed first.
  maxSpeed_->setValue(qRound(maxSpeed * 100));
  // Rounds to the nearest hundredth, so 0.126 becomes 13. QSlider limits values to its range and
  // signals only a real change, so each setter here can emit the panel's own signal, while setting
  // the current value again emits nothing.
  accelStep_->setValue(qRound(accelStep * 100));
  accelInterval_->setValue(accelInterval);
  rotationStep_->setValue(qRound(rotationStep * 100));
  rotationInterval_->setValue(rotationInterval);
  pollInterval_->setValue(pollInterval);
  decelDuration_->setValue(decelDuration);
  speedDecay_->setValue(qRound(speedDecay * 100));
  maxReverseSpeed_->setValue(qRound(-maxReverseSpeed * 100));
  setSent(0, 0);
}

void KeyboardDebugDialog::setSent(float speed, float angle) {
  sentSpeed_->setText(QStringLiteral("Sent Speed: %1").arg(fraction(speed)));
  sentAngle_->setText(QStringLiteral("Sent Angle: %1").arg(fraction(angle)));
}

void KeyboardDebugDialog::setReceived(float speed, float angle) {
  recvSpeed_->setText(QStringLiteral("Recv Speed: %1").arg(fraction(speed)));
  recvAngle_->setText(QStringLiteral("Recv Angle: %1").arg(fraction(angle)));
}

QString KeyboardDebugDialog::maxSpeedTip() const { return maxSpeedTip_->text(); }
QString KeyboardDebugDialog::maxRotationTip() const { return maxRotationTip_->text(); }

void KeyboardDebugDialog::updateTips() {
  // Hundredths divided by hundredths give the number of steps, and the interval turns them into
  // time: a top speed of 100 with a step of 5 every 100 ms takes 20 steps, or 2 seconds. The cast
  // avoids integer division, and a step or interval of 0 counts as 1, which also prevents dividing
  // by zero.
  const double maxSpeedSeconds = maxSpeed_->value() / static_cast<double>(std::max(1, accelStep_->value())) *
                                 std::max(1, accelInterval_->value()) / 1000.0;
  maxSpeedTip_->setText(QStringLiteral("Max speed after %1 seconds").arg(maxSpeedSeconds));
  // Full rotation is fixed at 100 hundredths rather than read from a slider: a step of 10 every 50
  // ms gives 0.5 seconds. With both sliders still at 0 the tip shows 0.1.
  const double maxRotationSeconds = 100.0 / std::max(1, rotationStep_->value()) *
                                    std::max(1, rotationInterval_->value()) / 1000.0;
  maxRotationTip_->setText(QStringLiteral("Max rotation after %1 seconds").arg(maxRotationSeconds));
}
