// The layer "DriveStatus", between the drive controls and the call
// notices: notification 1 shows the bump picture, 2 the edge-of-Wi-Fi-
// range notice (0 neither; -1 none set yet), and a mirror of the call
// view's device status widget follows that widget wherever it is visible
// over the video. UI thread only; a Qt child of the video window.
#ifndef DESKTOP_OVERLAY_DRIVESTATUSOVERLAY_H_
#define DESKTOP_OVERLAY_DRIVESTATUSOVERLAY_H_

#include "Desktop/overlay/videooverlay.h"

class QWidget;

class DriveStatusOverlay : public VideoOverlay {
  Q_OBJECT

 public:
  explicit DriveStatusOverlay(QObject* parent = nullptr);
  DriveStatusOverlay(int referenceWidth, int referenceHeight, QObject* parent = nullptr);

  // Nothing when |kind| is the current notification.
  void setNotification(int kind);
  int notification() const { return notification_; }
  // Mirrors |widget| (not owned; declares stateChanged()) in the
  // coordinates of |reference|, the video window.
  void setNotificationWidget(QWidget* widget, QWidget* reference);
  void layoutItems();

  using VideoOverlay::repaint;
  void repaint(bool force) override;

 private:
  void build();
  // The mirror counts once it has a widget that is showing.
  bool mirrorVisible() const;

  int notification_ = -1;
};

#endif  // DESKTOP_OVERLAY_DRIVESTATUSOVERLAY_H_
