#include "Common/Application/resource.h"

#include <chrono>

#include "net/xmpp/moxconstants.h"

namespace {

class SystemResourceClock : public ResourceClock {
 public:
  qint64 monotonicNanoseconds() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  QTime timeOfDay() const override { return QTime::currentTime(); }
};

const SystemResourceClock kSystemClock;
const ResourceClock* g_clock = &kSystemClock;

}  // namespace

Resource::Resource(const Jid& fullJid, const QString& status, int priority, int presence)
    : jid_(fullJid), statusMessage_(status), priority_(priority), presence_(presence) {
  touch();
}

void Resource::setClock(const ResourceClock* clock) { g_clock = clock ? clock : &kSystemClock; }

QString Resource::statusMessage() const {
  if (presence_ == Offline || presence_ == Unknown) return QString();
  return statusMessage_;
}

void Resource::setPriority(int priority) {
  if (priority == priority_) return;
  priority_ = priority;
  Q_EMIT priorityChanged(priority);
}

void Resource::setCallSupport(int support) {
  if (support == callSupport_) return;
  callSupport_ = support;
  Q_EMIT callSupportChanged(static_cast<CallSupport>(support));
}

void Resource::setPresence(int presence, const QString& status) {
  if (presence == presence_ && status == statusMessage_) return;
  presence_ = presence;
  statusMessage_ = status;
  Q_EMIT presenceChanged(static_cast<Presence>(presence), status);
}

void Resource::setCapabilities(const QStringList& caps) {
  capabilities_ = caps;
  Q_EMIT capabilitiesChanged(caps);
}

void Resource::touch() {
  lastUpdate_ = g_clock->timeOfDay();
  updateStamp_ = g_clock->monotonicNanoseconds();
}

bool Resource::hasMotion() const {
  return capabilities_.contains(QString::fromStdString(jabber::NS_MOX_MOTION.str()));
}

bool Resource::hasAudioMute() const {
  return capabilities_.contains(QString::fromStdString(jabber::NS_CAPS_AUDIO_MUTE.str()));
}

bool Resource::ranksBelow(const Resource& a, const Resource& b) {
  if (a.priority_ != b.priority_) return a.priority_ < b.priority_;
  if (a.presence_ != b.presence_) return a.presence_ > b.presence_;
  return a.updateStamp_ < b.updateStamp_;
}
