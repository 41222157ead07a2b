// What every source of driving input (keys, the drag overlay, a gamepad,
// local automation) is besides a QObject. Driving values are floats: linear
// speed and turn in -1 to 1, positive forward and right; a drive gesture is
// bracketed by activated(true) and activated(false).
//
// By convention a source declares some of these Qt signals, which
// MotionManager connects by name:
//   turn(float) move(float) drive(float,float,bool) activated(bool)
//   cameraUp() cameraDown() cameraTilt(float) cameraLight(bool,bool)
//   dock(bool) setCamera(QString)
#ifndef DESKTOP_DRIVE_IMOTIONCONTROL_H_
#define DESKTOP_DRIVE_IMOTIONCONTROL_H_

#include <QtPlugin>

class IMotionControl {
 public:
  virtual ~IMotionControl() {}
  // True when the source's speeds are final: neither filtered by the drive
  // script nor ramped after an activation.
  virtual bool bypassesFilter() const { return false; }
};

Q_DECLARE_INTERFACE(IMotionControl, "com.tovo.IMotionControl")

#endif  // DESKTOP_DRIVE_IMOTIONCONTROL_H_
