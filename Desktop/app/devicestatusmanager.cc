/*
 * Turns flag changes into one sliding notice. setStatus() edits the bit mask, then updateStatus()
 * picks a kind, fills the bar and slides it in. With nothing left to show, the timer leads to
 * clearTimeout(), which wipes the flags and slides the bar out. slideFinished() covers a notice
 * chosen while the bar was still moving out.
 */
#include "Desktop/app/devicestatusmanager.h"

#include <QEvent>
#include <QPixmap>
#include <QWidget>

#include "Desktop/app/statuswidget.h"

namespace {

QString orange(const char* text) {
  return QStringLiteral("<font color='#f7a32b'>%1</font>").arg(QLatin1String(text));
}

// The key is both the flag's bit and its rank: with kinds 1 and 10 set, the tall object is shown
// and the battery waits. Kinds 8 and 9 look alike but still count as different kinds.
QMap<int, DeviceStatusManager::Notice> buildNotices() {
  const QString icons = QStringLiteral(":/MoxDesktop/Resources/");
  QMap<int, DeviceStatusManager::Notice> t;
  t[0] = {orange("Network Issues - Please wait..."), icons + "warningIcon.png", false};
  t[1] = {orange("Tall Object"), icons + "LargeObjectIcon.png", false};
  t[2] = {orange("Stair Detected - You must drive forward"), icons + "RearCliffIcon.png", false};
  t[3] = {orange("Rear Object"), icons + "RearObjectIcon.png", false};
  t[4] = {orange("Left Floor Object"), icons + "SmallObjectIcon.png", false};
  t[5] = {orange("Right Floor Object"), icons + "SmallObjectIcon.png", false};
  t[6] = {orange("Left Bumper"), QString(), true};
  t[7] = {orange("Right Bumper"), QString(), true};
  t[8] = {orange("Stair Detected - You must reverse"), icons + "CliffIcon.png", false};
  t[9] = {orange("Stair Detected - You must reverse"), icons + "CliffIcon.png", false};
  t[10] = {orange("Your battery is low."), QString(), false};
  t[11] = {orange("Your WiFi signal is low."), QString(), false};
  return t;
}

}  // namespace

const QMap<int, DeviceStatusManager::Notice>& DeviceStatusManager::notices() {
  static const QMap<int, Notice> table = buildNotices();
  return table;
}

DeviceStatusManager::DeviceStatusManager(QWidget* parent)
    : QObject(parent), parentWidget_(parent), bar_(new StatusWidget(parent)) {
  bar_->hide();
  if (parent) {
    bar_->resize(parent->width(), StatusWidget::kHeight);
    parent->installEventFilter(this);
  }
  clearTimer_.setSingleShot(true);
  clearTimer_.setInterval(kClearMilliseconds);
  connect(&clearTimer_, &QTimer::timeout, this, &DeviceStatusManager::clearTimeout);
  connect(bar_, &StatusWidget::slideFinished, this, &DeviceStatusManager::slideFinished);
}

void DeviceStatusManager::setStatus(int kind, bool on) {
  if (!enabled_) return;
  // The unsigned conversion keeps the shift within 0 to 31 for any int: 33 gives bit 1, and -1
  // gives bit 31. Bits from 12 up are stored, but updateStatus() does not look at them.
  const uint32_t bit = 1u << (static_cast<unsigned>(kind) % 32u);
  if (on) {
    bits_ |= bit;
  } else {
    bits_ &= ~bit;
  }
  updateStatus();
}

void DeviceStatusManager::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (!enabled) clearTimer_.start();
}

void DeviceStatusManager::refresh() { clearTimer_.start(); }

void DeviceStatusManager::updateStatus() {
  const QMap<int, Notice>& table = notices();
  int kind = -1;
  for (int k = 0; k < kKinds; ++k) {
    if ((bits_ & (1u << k)) && !table[k].silent) {
      kind = k;
      break;
    }
  }
  if (kind < 0) {
    // Each call that finds nothing to show restarts the 750 ms, so a bumper change in that time
    // keeps the old notice up longer.
    clearTimer_.start();
    return;
  }
  clearTimer_.stop();
  if (kind == currentKind_) return;
  currentKind_ = kind;
  const Notice& notice = table[kind];
  bar_->setGeometry(0, 0, parentWidget_ ? parentWidget_->width() : bar_->width(),
                    StatusWidget::kHeight);
  bar_->raise();
  // The same notice again (after the bar was cleared) keeps its picture
  // and text: loading and laying them out is most of a slide's start.
  if (shownIcon_.isNull() || notice.iconPath != shownIcon_) {
    bar_->setIcon(notice.iconPath.isEmpty() ? QPixmap() : QPixmap(notice.iconPath));
    shownIcon_ = notice.iconPath.isEmpty() ? QStringLiteral("-") : notice.iconPath;
  }
  if (bar_->text() != notice.text) bar_->setText(notice.text);
  // While the bar still slides out this does nothing; slideFinished then
  // brings the new notice in.
  bar_->slide(true);
}

// Resetting currentKind_ lets the same kind count as new next time. With the flags dropped, a
// condition that persists must be reported again to reappear.
void DeviceStatusManager::clearTimeout() {
  currentKind_ = -1;
  bits_ = 0;
  bar_->slide(false);
}

// currentKind_ is tested before the shift, because shifting by -1 is undefined. Text and icon were
// already set by updateStatus().
void DeviceStatusManager::slideFinished(bool shown) {
  // A notice chosen during a slide-out would otherwise stay unshown until
  // another kind is chosen: bring it in now, if it is still set.
  if (shown || currentKind_ < 0 || !(bits_ & (1u << currentKind_))) return;
  bar_->setGeometry(0, 0, parentWidget_ ? parentWidget_->width() : bar_->width(),
                    StatusWidget::kHeight);
  bar_->slide(true);
}

// Returns false so that the parent still handles its own resize.
bool DeviceStatusManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget_ && event->type() == QEvent::Resize) {
    bar_->resize(parentWidget_->width(), StatusWidget::kHeight);
  }
  return false;
}
