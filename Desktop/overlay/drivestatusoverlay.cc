/*
 * Switches between two notices and a mirrored widget, and keeps the layer itself visible while
 * there is something to show. setNotification() picks the notice by number and forces a repaint.
 * repaint() runs layoutItems() first, which sizes and centres both notices and works out the
 * layer's visibility again, so a mirror that has appeared or gone since is taken into account.
 */
#include "Desktop/overlay/drivestatusoverlay.h"

#include "Desktop/overlay/callstatusoverlay.h"
#include "Desktop/overlay/imageoverlayitem.h"
#include "Desktop/overlay/textoverlayitem.h"
#include "Desktop/overlay/widgetoverlayitem.h"

DriveStatusOverlay::DriveStatusOverlay(QObject* parent) : VideoOverlay(parent) { build(); }

DriveStatusOverlay::DriveStatusOverlay(int referenceWidth, int referenceHeight, QObject* parent)
    : VideoOverlay(referenceWidth, referenceHeight, parent) {
  build();
}

void DriveStatusOverlay::build() {
  auto* crash = new ImageOverlayItem(QStringLiteral("CrashWidget"),
                                     QStringLiteral(":/MoxDesktop/Resources/CrashNotification.png"), QSize(200, 150));
  crash->setEnabled(false);
  crash->setVisible(false);
  addItem(crash);
  auto* wifi = new TextOverlayItem(QStringLiteral("WiFiRangeWidget"),
                                   tr("Edge of WiFi range detected.\n\nDrive back or you may be disconnected."),
                                   QSize(350, 220), QColor(255, 255, 255, 255), QColor(0, 0, 0, 128),
                                   CallStatusOverlay::noticeFont());
  wifi->setEnabled(false);
  wifi->setVisible(false);
  addItem(wifi);
  // Has no widget until setNotificationWidget() supplies one; until then mirrorVisible() is false.
  addItem(new WidgetOverlayItem(QStringLiteral("DriveStatusNotification")));
  layoutItems();
  setEnabled(true);
}

bool DriveStatusOverlay::mirrorVisible() const {
  auto* mirror = qobject_cast<WidgetOverlayItem*>(item(QStringLiteral("DriveStatusNotification")));
  return mirror && mirror->widget() && mirror->isVisible();
}

void DriveStatusOverlay::setNotification(int kind) {
  if (kind == notification_) return;
  notification_ = kind;
  item(QStringLiteral("CrashWidget"))->setVisible(kind == 1);
  item(QStringLiteral("WiFiRangeWidget"))->setVisible(kind == 2);
  const bool mirror = mirrorVisible();
  // Both 0 and -1 mean no notice; the layer then stays up just for a visible mirror.
  setVisible((kind != 0 && kind != -1) || mirror, mirror);
  repaint(true);
}

// The layer's own visibility is not set here; layoutItems() derives it from the mirror at the next
// repaint.
void DriveStatusOverlay::setNotificationWidget(QWidget* widget, QWidget* reference) {
  auto* mirror = qobject_cast<WidgetOverlayItem*>(item(QStringLiteral("DriveStatusNotification")));
  if (!mirror) return;
  mirror->setWidget(widget);
  mirror->setReferenceWidget(reference);
  mirror->setEnabled(true);
  mirror->setVisible(true);
}

void DriveStatusOverlay::layoutItems() {
  const int w = parentWidth(), h = parentHeight();
  if (OverlayItem* crash = item(QStringLiteral("CrashWidget"))) {
    crash->resize(static_cast<int>(w * 0.3125), static_cast<int>(h * 0.3125));
    // Moved after the resize, since the centring reads the new size: in 1280 x 960 the picture is
    // 400 x 300 at (440, 330).
    crash->move(w / 2 - crash->size().width() / 2, h / 2 - crash->size().height() / 2);
  }
  if (OverlayItem* wifi = item(QStringLiteral("WiFiRangeWidget"))) {
    // 11/24 of the height in integers: as a decimal fraction it truncates
    // 960 x 0.4583333 to 439.
    wifi->resize(qMax(static_cast<int>(w * 0.546875), 350), h * 11 / 24);
    // In 1280 x 960 the notice is 700 x 440 at (290, 260). The 350-pixel minimum takes over below
    // a parent width of 640.
    wifi->move(w / 2 - wifi->size().width() / 2, h / 2 - wifi->size().height() / 2);
  }
  setVisible((notification_ != 0 && notification_ != -1) || mirrorVisible(), true);
}

void DriveStatusOverlay::repaint(bool force) {
  layoutItems();
  VideoOverlay::repaint(force);
}
