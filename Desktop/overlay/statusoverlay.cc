/*
 * Runs both fades on one time line whose value sets the window's alpha, forward to show and
 * backward to hide, with the real hide left to the end of the backward run.
 */
#include "Desktop/overlay/statusoverlay.h"

#include "ui_statusoverlay.h"

StatusOverlay::StatusOverlay(QWidget* parent)
    : OverlayWidget(parent), ui_(new Ui::StatusOverlayClass), fade_(75) {
  ui_->setupUi(this);
  ui_->callMessage->setTextFormat(Qt::PlainText);
  setAlpha(255);
  connect(&fade_, &QTimeLine::valueChanged, this, &StatusOverlay::fadeChanged);
  connect(&fade_, &QTimeLine::finished, this, &StatusOverlay::fadeFinished);
}

StatusOverlay::~StatusOverlay() = default;

QString StatusOverlay::message() const { return ui_->callMessage->text(); }

void StatusOverlay::showStatus(const QPixmap& picture, const QString& text) {
  hide_pending_ = false;
  ui_->callAvatar->setPixmap(picture);
  ui_->callMessage->setText(text);
  if (!isVisible()) fadeIn();
}

void StatusOverlay::hideStatus() {
  hide_pending_ = true;
  fadeOut();
}

void StatusOverlay::reshow() {
  // dismiss() leaves the flag alone, so a bar it hid can return here, while one hidden by
  // hideStatus() stays away until the next showStatus().
  if (!hide_pending_) fadeIn();
}

void StatusOverlay::dismiss() { hide(); }

void StatusOverlay::fadeIn() {
  // Stopping emits no finished(), so an interrupted fade-out cannot hide the bar.
  fade_.stop();
  setAlpha(0);
  show();
  fade_.setEasingCurve(QEasingCurve::InCurve);
  fade_.setDirection(QTimeLine::Forward);
  fade_.start();
}

void StatusOverlay::fadeOut() {
  fade_.stop();
  fade_.setEasingCurve(QEasingCurve::OutCurve);
  fade_.setDirection(QTimeLine::Backward);
  fade_.start();
}

// The cast truncates: 0.5 gives 127.
void StatusOverlay::fadeChanged(qreal value) { setAlpha(static_cast<quint8>(value * 255)); }

void StatusOverlay::fadeFinished() {
  if (fade_.direction() == QTimeLine::Backward) hide();
}
