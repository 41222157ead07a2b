// The local view: a Qt widget that paints the newest 320 x 240 YUY2 frame
// of the colour stage, scaled to its own size. Frames arrive on the capture
// thread; the widget keeps a copy under its lock and repaints on the UI
// thread, so a frame that never comes leaves the last one shown.
#ifndef MEDIACORE_VIDEOPREVIEW_H_
#define MEDIACORE_VIDEOPREVIEW_H_

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <mutex>

#include "mediacore/colorspace.h"

// Converts a |width| x |height| YUY2 picture (BT.601 studio range, rows of
// width x 2 bytes) into |out|, made RGB32 of that size when it is not.
void Yuy2ToRgb32(const uint8_t* yuy2, int width, int height, QImage* out);

class VideoPreviewWidget : public QWidget, public FramePreview {
 public:
  explicit VideoPreviewWidget(QWidget* parent);
  // Runs |detach| first thing when the widget goes (with its window, say),
  // so that the frame source lets go of it before any member is freed.
  ~VideoPreviewWidget() override;
  void SetDetach(std::function<void()> detach) { detach_ = std::move(detach); }
  void ShowFrame(const uint8_t* yuy2) override;
  int frames_shown() const;
  // What is painted now, 320 x 240.
  QImage CurrentImage() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  mutable std::mutex lock_;
  QImage image_;  // RGB32; guarded by lock_.
  int shown_ = 0;
  std::function<void()> detach_;
};

#endif  // MEDIACORE_VIDEOPREVIEW_H_
