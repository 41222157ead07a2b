// The layer "CallStatus", the top one over the robot's video: the call
// notices (1 far end muted over the whole picture, 2 far end muted in a
// centred pane, 3 roaming between Wi-Fi access points, 4 connection
// problem, 5 camera switch). Each stays until it is cleared; the roaming
// notice hides every other one. The far end's name is drawn as plain
// text, shortened to fit its pane. UI thread only; a Qt child of the video
// window.
#ifndef DESKTOP_OVERLAY_CALLSTATUSOVERLAY_H_
#define DESKTOP_OVERLAY_CALLSTATUSOVERLAY_H_

#include <QFont>

#include "Desktop/overlay/videooverlay.h"

class TextOverlayItem;

class CallStatusOverlay : public VideoOverlay {
  Q_OBJECT

 public:
  explicit CallStatusOverlay(QObject* parent = nullptr);
  CallStatusOverlay(int referenceWidth, int referenceHeight, QObject* parent = nullptr);

  // The notices' face: Arial, 24 points, bold, where fontconfig finds a
  // sans-serif face when Arial itself is missing.
  static QFont noticeFont();

  // Kinds below 1 are ignored; above 5 show nothing.
  void showStatus(int kind);
  void clearStatus(int kind);
  void clearAllStatus();
  void setRemoteName(const QString& name);
  int currentStatus() const { return current_kind_; }
  void layoutItems();

  using VideoOverlay::repaint;
  void repaint(bool force) override;

 private:
  void build();
  void refreshPanes();
  // "%1 has Muted" with the name shortened to one line of |pane|.
  QString mutedText(const TextOverlayItem* pane) const;
  void applyName();

  int current_kind_ = -1;
  bool mute_ = false;
  bool network_switch_ = false;
  bool optimizing_ = false;
  bool camera_switch_ = false;
  QString remote_name_;  // Empty until set; plain text.
};

#endif  // DESKTOP_OVERLAY_CALLSTATUSOVERLAY_H_
