// "Keyboard Debug": a standalone panel of sliders for the keyboard source's
// tuning, with the speeds sent and received. Nothing opens it and its
// signals reach nothing: the keyboard source keeps its fixed tuning.
//
// UI thread only; an ordinary top-level widget.
#ifndef DESKTOP_DRIVE_KEYBOARDDEBUGDIALOG_H_
#define DESKTOP_DRIVE_KEYBOARDDEBUGDIALOG_H_

#include <QWidget>

class QLabel;
class QSlider;

class KeyboardDebugDialog : public QWidget {
  Q_OBJECT

 public:
  explicit KeyboardDebugDialog(QWidget* parent = nullptr);

  // Sets the nine sliders (speeds as fractions) and resets the sent labels.
  void setValues(float accelStep, int accelInterval, float rotationStep, int rotationInterval,
                 int pollInterval, int decelDuration, float speedDecay, float maxSpeed,
                 float maxReverseSpeed);
  void setSent(float speed, float angle);
  void setReceived(float speed, float angle);

  QString maxSpeedTip() const;
  QString maxRotationTip() const;

 Q_SIGNALS:
  void accelIntervalChanged(int value);
  void rotationIntervalChanged(int value);
  void accelStepChanged(float value);
  void speedDecayChanged(float value);
  void rotationStepChanged(float value);
  void maxSpeedChanged(float value);
  void maxReverseSpeedChanged(float value);
  void decelDurationChanged(int value);
  void pollIntervalChanged(int value);

 private:
  QSlider* addSlider(const QString& title, int maximum, QLabel** valueLabel);
  void updateTips();

  QLabel* sentSpeed_;  // Each widget here is owned by the panel.
  QLabel* sentAngle_;
  QLabel* recvSpeed_;
  QLabel* recvAngle_;
  QSlider* accelStep_;
  QSlider* accelInterval_;
  QSlider* rotationStep_;
  QSlider* rotationInterval_;
  QSlider* pollInterval_;
  QSlider* decelDuration_;
  QSlider* speedDecay_;
  QSlider* maxSpeed_;
  QSlider* maxReverseSpeed_;
  QLabel* maxSpeedTip_;
  QLabel* maxRotationTip_;
  class QGridLayout* grid_;
};

#endif  // DESKTOP_DRIVE_KEYBOARDDEBUGDIALOG_H_
