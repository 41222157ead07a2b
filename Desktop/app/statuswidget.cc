/*
 * Shows an icon and a line of text in a bar that slides down from its parent's top edge and back
 * up. slide() sets the starting place and starts the time line, whose values move the bar and
 * whose end reveals the contents or hides the widget. The easing curve doubles as the record of
 * direction, which slidingIn() reads back. stateChanged goes out at every step so that others can
 * follow the bar.
 */
#include "Desktop/app/statuswidget.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

const char kFrameStyle[] =
    "#FrameWrapper {\n"
    "  border: 1px solid black;\n"
    "  border-top: none;\n"
    "  background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1,"
    " stop:0 rgba(5, 5, 5, 255), stop:0.0625 rgba(15, 15, 15, 255),"
    " stop:1 rgba(30, 30, 30, 255));\n"
    "}\n"
    "QLabel {\n"
    "  background: transparent;\n"
    "  font-size: 18px;\n"
    "  font-weight: bold;\n"
    "  color: white;\n"
    "}\n";

}  // namespace

StatusWidget::StatusWidget(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("FrameWrapper"));
  frame->setStyleSheet(QLatin1String(kFrameStyle));
  outer->addWidget(frame);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(2, 2, 2, 2);
  icon_ = new QLabel(frame);
  icon_->setFixedSize(22, 22);
  icon_->setScaledContents(true);
  text_ = new QLabel(frame);
  // The text is taken as markup, so a literal "<" must be escaped by the caller.
  text_->setTextFormat(Qt::RichText);
  row->addStretch();
  row->addWidget(icon_);
  row->addWidget(text_);
  row->addStretch();

  timeLine_.setDuration(kSlideMilliseconds);
  timeLine_.setDirection(QTimeLine::Forward);
  connect(&timeLine_, &QTimeLine::valueChanged, this, &StatusWidget::timelineValueChanged);
  connect(&timeLine_, &QTimeLine::finished, this, &StatusWidget::timelineFinished);
}

void StatusWidget::setText(const QString& text) { text_->setText(text); }

QString StatusWidget::text() const { return text_->text(); }

void StatusWidget::setIcon(const QPixmap& icon) {
  icon_->setPixmap(icon);
  icon_->setVisible(!icon.isNull());
}

// Tells the direction of the latest slide, also after it has ended; false before the first one.
bool StatusWidget::slidingIn() const {
  return timeLine_.easingCurve().type() == QEasingCurve::InCurve;
}

void StatusWidget::slide(bool show) {
  // isHidden, not isVisible: the bar's own flag, whatever its parent does.
  if (show == !isHidden()) return;
  // Stopping does not emit finished, so a slide that is cut short sends no slideFinished.
  if (timeLine_.state() == QTimeLine::Running) timeLine_.stop();
  slideHeight_ = maximumHeight();
  text_->hide();
  icon_->hide();
  if (show) {
    timeLine_.setEasingCurve(QEasingCurve::InCurve);
    // Placed above the parent's top edge before it is shown, so it does not flash at its old
    // place.
    setGeometry(0, -slideHeight_, width(), slideHeight_);
    this->show();
    raise();
  } else {
    timeLine_.setEasingCurve(QEasingCurve::OutCurve);
    setGeometry(0, 0, width(), slideHeight_);
  }
  timeLine_.start();
  emit stateChanged();
}

void StatusWidget::timelineValueChanged(qreal value) {
  // With a height of 30 and a value of 0.25, travelled is 7: sliding in gives y = -23, sliding out
  // y = -7.
  const int travelled = static_cast<int>(slideHeight_ * value);  // Toward zero.
  const int y = slidingIn() ? -slideHeight_ + travelled : -travelled;
  setGeometry(0, y, width(), slideHeight_);
  emit stateChanged();
}

void StatusWidget::timelineFinished() {
  // Read before the signals, since a receiver of stateChanged may start another slide and change
  // the curve.
  const bool shown = slidingIn();
  if (shown) {
    text_->show();
    icon_->show();
  } else {
    hide();
  }
  emit stateChanged();
  emit slideFinished(shown);
}

// Also reports showing, hiding and enabling done outside slide(); the event still goes on to
// QWidget.
bool StatusWidget::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
      emit stateChanged();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}
