// The named stack of a video window's overlay layers, composited into one
// premultiplied ARGB image the size of the window (its Qt parent): layers
// added later lie over earlier ones; hidden or disabled layers are left
// out. The window forwards its mouse events here, in its own widget
// coordinates, and every layer sees each of them. UI thread only; the
// layers are the window's children, the group only refers to them.
#ifndef DESKTOP_OVERLAY_OVERLAYGROUP_H_
#define DESKTOP_OVERLAY_OVERLAYGROUP_H_

#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QMouseEvent;
class VideoOverlay;

class OverlayGroup : public QObject {
  Q_OBJECT

 public:
  explicit OverlayGroup(QObject* parent = nullptr);

  void addOverlay(const QString& name, VideoOverlay* overlay);
  // The layer, disconnected and not deleted, or null when none has |name|.
  VideoOverlay* removeOverlay(const QString& name);
  VideoOverlay* findOverlay(const QString& name) const;

  void mousePressEvent(QMouseEvent* event);
  void mouseReleaseEvent(QMouseEvent* event);
  void mouseMoveEvent(QMouseEvent* event);

 public Q_SLOTS:
  QImage* overlay() { return &image_; }
  void reset();
  // Recomposites every enabled, visible layer in the order added.
  void overlayChangedHandler();

 Q_SIGNALS:
  void overlayChanged();

 private:
  QList<QPair<QString, VideoOverlay*>> overlays_;  // Not owned.
  QImage image_;
};

#endif  // DESKTOP_OVERLAY_OVERLAYGROUP_H_
