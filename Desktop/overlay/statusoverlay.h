// A small status bar over a widget: a 20 x 20 picture and a message on a
// dark strip, faded in and out over 75 ms by the overlay window's alpha.
// UI thread only; a Qt child of the widget it covers.
#ifndef DESKTOP_OVERLAY_STATUSOVERLAY_H_
#define DESKTOP_OVERLAY_STATUSOVERLAY_H_

#include <memory>

#include <QTimeLine>

#include "Desktop/overlay/overlaywidget.h"

namespace Ui {
class StatusOverlayClass;
}

class StatusOverlay : public OverlayWidget {
  Q_OBJECT

 public:
  explicit StatusOverlay(QWidget* parent);
  ~StatusOverlay() override;

  // Shows |picture| and |text| (plain text), fading in when hidden.
  void showStatus(const QPixmap& picture, const QString& text);
  // Fades out, then hides.
  void hideStatus();
  // Fades in again unless a hide is pending.
  virtual void reshow();
  // Hides at once.
  virtual void dismiss();

  QTimeLine* fade() { return &fade_; }
  QString message() const;

 private Q_SLOTS:
  void fadeChanged(qreal value);
  void fadeFinished();

 private:
  void fadeIn();
  void fadeOut();

  std::unique_ptr<Ui::StatusOverlayClass> ui_;
  QTimeLine fade_;
  bool hide_pending_ = false;
};

#endif  // DESKTOP_OVERLAY_STATUSOVERLAY_H_
