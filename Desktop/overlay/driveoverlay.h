// The click-and-drag driving surface over the robot's video, the layer
// "Drive": a half-disc drive area near the bottom of the window, three
// buttons below it (turn left, back up, turn right) and two camera-tilt
// buttons at the top left, all drawn from
// ":/MoxDesktop/Resources/DriveOverlay.svg" and laid out from the window's
// size. A press in the area starts a drive (activated(true), then drive()),
// every move of the drag drives again with the pointer's speed and angle
// (clamped to the rim outside the area), the release ends it
// (activated(false) only). The pointer it asks for (setCursor) is an arrow
// turned toward the drive direction. A motion source whose drives the
// manager filters and ramps. UI thread only; a Qt child of the video window.
#ifndef DESKTOP_OVERLAY_DRIVEOVERLAY_H_
#define DESKTOP_OVERLAY_DRIVEOVERLAY_H_

#include <memory>
#include <string>

#include <QCursor>
#include <QRect>

#include "Desktop/drive/imotioncontrol.h"
#include "Desktop/overlay/videooverlay.h"

class QSvgRenderer;

class DriveOverlay : public VideoOverlay, public IMotionControl {
  Q_OBJECT
  Q_INTERFACES(IMotionControl)

 public:
  explicit DriveOverlay(QObject* parent = nullptr);
  DriveOverlay(int referenceWidth, int referenceHeight, QObject* parent = nullptr);
  ~DriveOverlay() override;

  bool bypassesFilter() const override { return false; }

  using VideoOverlay::mouseMoved;
  using VideoOverlay::mousePressed;
  using VideoOverlay::mouseReleased;
  using VideoOverlay::repaint;
  // Hiding also asks for the normal arrow.
  void setVisible(bool visible, bool update) override;
  void mousePressed(const QPoint& mousePos, bool update) override;
  void mouseReleased(const QPoint& mousePos, bool update) override;
  void mouseMoved(const QPoint& mousePos, bool mouseDown, bool update) override;
  // Lays the items out for the window's current size, then repaints.
  void repaint(bool force) override;

  // The half-disc's bounding rectangle in window pixels.
  virtual QRect driveArea();
  // Inside the rectangle (edges included) and no farther than the radius
  // from the centre of its bottom edge.
  virtual bool isInDriveArea(const QPoint& p);
  // Speed and angle for window pixel |p|: dead bands around the centre
  // line and the bottom edge, values clamped to the rim, a turn in place
  // (angle -1 or 1, speed from the sideways distance) along the bottom.
  virtual void pointToDrive(const QPoint& p, float& speed, float& angle, QPoint* clamped = nullptr);

  // Back to plain driving: the normal arrow, and a drive in progress is
  // reported ended (its drag goes on driving until its release).
  void resetDriveMode();

  float speed() const { return speed_; }
  float angle() const { return angle_; }
  bool isPressed() const { return pressed_; }

 public Q_SLOTS:
  // The robot's turbo state (the call id is not used): selects the pointer.
  virtual void turboModeActive(std::string callId, bool active);

 protected Q_SLOTS:
  void leftPressed();
  void leftReleased();
  void rightPressed();
  void rightReleased();
  void downPressed();
  void downReleased();
  void cameraUpPressed();
  void cameraUpReleased();
  void cameraDownPressed();
  void cameraDownReleased();

 Q_SIGNALS:
  void turn(float speed);
  void move(float speed);
  void drive(float speed, float angle, bool autoCamera);
  void activated(bool active);
  void cameraUp();
  void cameraDown();
  void cameraTilt(float value);
  void cameraLight(bool on, bool wickedBright);
  void setCursorVisible(bool visible);
  void setCursor(QCursor cursor);
  void dock(bool enabled);

 private:
  struct Layout {
    QRect area;
    int radius;
    QPoint centre;
    int dead_x, dead_y;
  };
  Layout layout();
  void buildItems();
  void layoutItems();
  void updateCursor(float speed, float angle);

  float speed_ = 0;
  float angle_ = 0;
  bool pressed_ = false;
  bool turbo_active_ = false;
  // The two pointer pictures, read once: the pointer is drawn at every move.
  std::unique_ptr<QSvgRenderer> drive_cursor_, turbo_cursor_;
};

#endif  // DESKTOP_OVERLAY_DRIVEOVERLAY_H_
