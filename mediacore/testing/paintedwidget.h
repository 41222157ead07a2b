// Test support: a widget that paints what it is told to, the plain QPainter
// way to the screen that a picture's path is measured beside.
#ifndef MEDIACORE_TESTING_PAINTEDWIDGET_H_
#define MEDIACORE_TESTING_PAINTEDWIDGET_H_

#include <functional>

#include <QPainter>
#include <QWidget>

namespace tovo_test {

class PaintedWidget : public QWidget {
 public:
  std::function<void(QPainter*)> paint;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint(&painter);
  }
};

}  // namespace tovo_test

#endif  // MEDIACORE_TESTING_PAINTEDWIDGET_H_
