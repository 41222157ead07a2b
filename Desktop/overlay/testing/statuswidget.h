// Test support: a device status widget as the call view has one, a green
// box that says through stateChanged() when it shows, hides or moves.
#ifndef DESKTOP_OVERLAY_TESTING_STATUSWIDGET_H_
#define DESKTOP_OVERLAY_TESTING_STATUSWIDGET_H_

#include <QPainter>
#include <QWidget>

namespace tovo_test {

class StatusWidget : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  void setShown(bool shown) {
    setVisible(shown);
    emit stateChanged();
  }
  void slideTo(const QPoint& at) {
    move(at);
    emit stateChanged();
  }

 Q_SIGNALS:
  void stateChanged();

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 160, 0));
  }
};

}  // namespace tovo_test

#endif  // DESKTOP_OVERLAY_TESTING_STATUSWIDGET_H_
