/*
 * Points the media engine's capture picture at this window and hands it the rendered frame as an
 * overlay. setVideoActive() and resizeEvent() only set a timer; startVideo(), stopVideo() and
 * resizeVideo() do the work, and each looks at the proxies and the active flag again, since both
 * may have changed in the meantime.
 */
#include "Desktop/overlay/localvideowindow.h"

#include <QPainter>
#include <QTimer>

#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Desktop/overlay/frameoverlay.h"

LocalVideoWindow::LocalVideoWindow(QWidget* parent)
    : VideoWindow(parent), frame_(std::make_unique<FrameOverlay>()) {
  frame_->resize(320, 240);
  setOverlayEnabled(true);
}

LocalVideoWindow::~LocalVideoWindow() = default;

void LocalVideoWindow::setVideoActive(bool active) {
  // The window is the timer's context object, so a window destroyed within the delay gets no late
  // call.
  QTimer::singleShot(kDeferMs, this, active ? &LocalVideoWindow::startVideo
                                            : &LocalVideoWindow::stopVideo);
}

void LocalVideoWindow::resizeEvent(QResizeEvent* event) {
  VideoWindow::resizeEvent(event);
  QTimer::singleShot(kDeferMs, this, &LocalVideoWindow::resizeVideo);
}

void LocalVideoWindow::startVideo() {
  PolicyProxy* p = proxies();
  // A second start that was queued before the first one ran ends here.
  if (!p || isVideoActive()) return;
  p->multimediaManager()->SetCaptureWindow(windowHandle(), 0, 0, static_cast<uint16_t>(width()),
                                           static_cast<uint16_t>(height()));
  // The base class is named on purpose: the override in this class would only schedule another
  // start.
  VideoWindow::setVideoActive(true);
  if (isOverlayEnabled()) applyOverlay(1.0f);
}

void LocalVideoWindow::stopVideo() {
  PolicyProxy* p = proxies();
  if (!p || !isVideoActive()) return;
  p->multimediaManager()->SetCaptureWindow(nullptr, 0, 0, 0, 0);
  VideoWindow::setVideoActive(false);
}

void LocalVideoWindow::resizeVideo() {
  PolicyProxy* p = proxies();
  if (!p || !isVideoActive()) return;
  p->multimediaManager()->SetCaptureWindowPosition(0.0f, 0.0f, static_cast<float>(width()),
                                                   static_cast<float>(height()));
  if (isOverlayEnabled()) applyOverlay(1.0f);
}

void LocalVideoWindow::applyOverlay(float alpha) {
  PolicyProxy* p = proxies();
  if (!p || !isOverlayEnabled()) return;
  // A new QImage holds undefined pixels, so the fill has to come before the render; it also keeps
  // whatever the frame does not paint transparent.
  canvas_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
  canvas_.fill(QColor(0, 0, 0, 0));
  frame_->render(&canvas_, QPoint(), QRegion(),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);
  // The engine's overlay handle is an image of its toolkit: it copies it.
  p->multimediaManager()->SetCaptureWindowOverlay(nullptr, &canvas_, nullptr, 0, 0,
                                                  static_cast<uint16_t>(width()),
                                                  static_cast<uint16_t>(height()), 0, 32, alpha);
  setOverlayShown(true);
}

void LocalVideoWindow::removeOverlay() {
  if (PolicyProxy* p = proxies()) {
    p->multimediaManager()->SetCaptureWindowOverlay(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 32,
                                                    1.0f);
  }
  setOverlayShown(false);
}
