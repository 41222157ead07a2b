#include "mediacore/videopreview.h"

#include <QPainter>

#include <algorithm>

namespace {

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// BT.601 studio range to RGB.
QRgb Rgb(int y, int u, int v) {
  const int c = 298 * (y - 16), d = u - 128, e = v - 128;
  return qRgb(Clamp((c + 409 * e + 128) >> 8), Clamp((c - 100 * d - 208 * e + 128) >> 8),
              Clamp((c + 516 * d + 128) >> 8));
}

}  // namespace

void Yuy2ToRgb32(const uint8_t* yuy2, int width, int height, QImage* out) {
  if (out->width() != width || out->height() != height || out->format() != QImage::Format_RGB32) {
    *out = QImage(width, height, QImage::Format_RGB32);
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = yuy2 + static_cast<size_t>(y) * width * 2;
    QRgb* row = reinterpret_cast<QRgb*>(out->scanLine(y));
    for (int x = 0; x + 1 < width; x += 2, in += 4) {
      row[x] = Rgb(in[0], in[1], in[3]);
      row[x + 1] = Rgb(in[2], in[1], in[3]);
    }
  }
}

VideoPreviewWidget::VideoPreviewWidget(QWidget* parent)
    : QWidget(parent), image_(kOutputWidth, kOutputHeight, QImage::Format_RGB32) {
  image_.fill(Qt::black);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

VideoPreviewWidget::~VideoPreviewWidget() {
  if (detach_) detach_();
}

void VideoPreviewWidget::ShowFrame(const uint8_t* yuy2) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    Yuy2ToRgb32(yuy2, kOutputWidth, kOutputHeight, &image_);
    ++shown_;
  }
  QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

int VideoPreviewWidget::frames_shown() const {
  std::lock_guard<std::mutex> lock(lock_);
  return shown_;
}

QImage VideoPreviewWidget::CurrentImage() const {
  std::lock_guard<std::mutex> lock(lock_);
  return image_.copy();
}

void VideoPreviewWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  std::lock_guard<std::mutex> lock(lock_);
  painter.drawImage(rect(), image_);
}
