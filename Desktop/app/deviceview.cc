#include "Desktop/app/deviceview.h"

#include <QHBoxLayout>
#include <QLabel>

DeviceView::DeviceView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DeviceView"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(5, 2, 5, 2);
  healthIcon_ = new QLabel(this);
  healthIcon_->setObjectName(QStringLiteral("networkHealth"));
  speedLabel_ = new QLabel(this);
  speedLabel_->setObjectName(QStringLiteral("currentSpeed"));
  layout->addWidget(healthIcon_);
  layout->addStretch(1);
  layout->addWidget(speedLabel_);
  setNetworkHealth(kHealthGood);
}

void DeviceView::setChat(MoxSession* session, Chat* chat) {
  session_ = session;
  chat_ = chat;
}

void DeviceView::reset() {
  chat_ = nullptr;
  setActive(false);
  setNetworkHealth(kHealthGood);
  setCurrentSpeed(0.f);
  focus_ = false;
  cliffDetection_ = true;
}

void DeviceView::setActive(bool active) { active_ = active; }

void DeviceView::setNetworkHealth(int health) {
  health_ = (health == kHealthPoor || health == kHealthBad) ? health : kHealthGood;
  static const char* const kIcons[] = {"connectionGood.png", "connectionPoor.png",
                                       "connectionBad.png"};
  healthIcon_->setPixmap(
      QPixmap(QStringLiteral(":/MoxDesktop/Resources/") + QLatin1String(kIcons[health_])));
  healthIcon_->setToolTip(networkHealthToolTip());
}

QString DeviceView::networkHealthToolTip() const {
  switch (health_) {
    case kHealthPoor: return tr("Your connection is poor.\nYou may experience problems.");
    case kHealthBad: return tr("Your connection is bad.\nYou may lose your connection.");
    default: return tr("Your connection is good.");
  }
}

void DeviceView::setFocusIndicator(bool on) { focus_ = on; }

void DeviceView::setCurrentSpeed(float speed) {
  speed_ = speed;
  speedLabel_->setText(QString::number(static_cast<double>(speed), 'f', 1));
}

void DeviceView::setCameraLightsState(bool front, bool rear) {
  frontLight_ = front;
  rearLight_ = rear;
}
