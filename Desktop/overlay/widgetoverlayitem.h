// An overlay item that mirrors a live widget: at every paint the part of
// the widget that lies inside the reference widget (the video window whose
// coordinates the layer uses) is rendered afresh and the item moves to
// where that part is. It follows the widget's stateChanged() signal (shown,
// hidden, enabled, disabled, each animation step). Neither widget is owned;
// the mirrored one is forgotten when it is destroyed.
#ifndef DESKTOP_OVERLAY_WIDGETOVERLAYITEM_H_
#define DESKTOP_OVERLAY_WIDGETOVERLAYITEM_H_

#include <QPointer>
#include <QWidget>

#include "Desktop/overlay/overlayitem.h"

class WidgetOverlayItem : public OverlayItem {
  Q_OBJECT

 public:
  explicit WidgetOverlayItem(const QString& name, QObject* parent = nullptr);

  // Connects |widget|'s destroyed() and, when it declares one, its
  // stateChanged() signal; the previous widget is disconnected.
  void setWidget(QWidget* widget);
  QWidget* widget() const { return widget_; }
  void setReferenceWidget(QWidget* reference) { reference_ = reference; }
  QPixmap statePixmap(State state) override;

 public Q_SLOTS:
  void widgetDeletedHandler();
  void widgetStateChanged();

 private:
  QWidget* widget_ = nullptr;
  QPointer<QWidget> reference_;
  QPixmap picture_;
};

#endif  // DESKTOP_OVERLAY_WIDGETOVERLAYITEM_H_
