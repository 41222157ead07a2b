// Test support for the overlays: a plain widget standing where the video
// window will, which owns an OverlayGroup, paints the group's composite over
// a dark grey "video" and forwards its mouse events to the group; and
// helpers that save pictures into the build tree.
#ifndef DESKTOP_OVERLAY_TESTING_OVERLAYHOST_H_
#define DESKTOP_OVERLAY_TESTING_OVERLAYHOST_H_

#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "Desktop/overlay/overlaygroup.h"

namespace tovo_test {

class OverlayHost : public QWidget {
 public:
  explicit OverlayHost(int w = 640, int h = 480) : group(this) {
    resize(w, h);
    setMouseTracking(true);
    QObject::connect(&group, &OverlayGroup::overlayChanged, this, qOverload<>(&QWidget::update));
  }
  OverlayGroup group;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(40, 40, 40));
    p.drawImage(0, 0, *group.overlay());
  }
  void mousePressEvent(QMouseEvent* e) override { group.mousePressEvent(e); }
  void mouseReleaseEvent(QMouseEvent* e) override { group.mouseReleaseEvent(e); }
  void mouseMoveEvent(QMouseEvent* e) override { group.mouseMoveEvent(e); }
};

inline QString screenshotPath(const QString& name) {
  QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
  return QStringLiteral(TOVO_SCREENSHOT_DIR "/") + name;
}

inline bool saveImage(const QImage& image, const QString& name) { return image.save(screenshotPath(name)); }

inline int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

}  // namespace tovo_test

#endif  // DESKTOP_OVERLAY_TESTING_OVERLAYHOST_H_
