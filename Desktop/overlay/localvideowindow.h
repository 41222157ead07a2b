// A self-view window: the local camera's picture, which the media engine
// paints into this window, with a white frame over it (FrameOverlay,
// rendered off screen and handed to the engine as its capture overlay
// image). Starting, stopping and resizing follow the widget 10 ms later,
// so that a burst of changes reaches the engine once. No window of the
// program makes one at present.
//
// UI thread only. Owns its frame widget (no Qt parent, never shown).
#ifndef DESKTOP_OVERLAY_LOCALVIDEOWINDOW_H_
#define DESKTOP_OVERLAY_LOCALVIDEOWINDOW_H_

#include <memory>

#include <QImage>

#include "Desktop/overlay/videowindow.h"

class FrameOverlay;

class LocalVideoWindow : public VideoWindow {
  Q_OBJECT

 public:
  static constexpr int kDeferMs = 10;

  explicit LocalVideoWindow(QWidget* parent = nullptr);
  ~LocalVideoWindow() override;

  // Schedules the start or the stop.
  void setVideoActive(bool active) override;
  // The image last handed to the engine (premultiplied ARGB).
  const QImage& overlayImage() const { return canvas_; }

 public Q_SLOTS:
  void startVideo() override;
  void stopVideo() override;
  void resizeVideo();

 protected:
  void applyOverlay(float alpha) override;
  void removeOverlay() override;
  void paintEvent(QPaintEvent*) override {}
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::unique_ptr<FrameOverlay> frame_;
  // The frame rendered at the window's size; the engine copies it.
  QImage canvas_;
};

#endif  // DESKTOP_OVERLAY_LOCALVIDEOWINDOW_H_
