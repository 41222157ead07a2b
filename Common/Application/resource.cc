#include "Common/Application/resource.h"

#include <atomic>
#include <chrono>
#include <limits>

#include <QDateTime>

#include "net/xmpp/moxconstants.h"

namespace {

class SystemResourceClock : public ResourceClock {
 public:
  qint64 monotonicNanoseconds() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // QTime::currentTime asks the C library for the local time, which looks
  // at the time-zone file again on every call (a stat of /etc/localtime at
  // the least): in a burst of 2,000 presences that was a third of the buddy
  // manager's work. The offset from UTC is read at most once a second, and
  // the time of day comes from the UTC clock and that offset.
  QTime timeOfDay() const override {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 read_at = offset_read_at_.load(std::memory_order_relaxed);
    if (now < read_at || now - read_at >= 1000) {
      offset_ms_.store(qint64(QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc()) * 1000,
                       std::memory_order_relaxed);
      offset_read_at_.store(now, std::memory_order_relaxed);
    }
    constexpr qint64 kDay = 24 * 3600 * 1000;
    const qint64 local = now + offset_ms_.load(std::memory_order_relaxed);
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(((local % kDay) + kDay) % kDay));
  }

 private:
  // The offset and when it was read (ms since the epoch; any thread).
  mutable std::atomic<qint64> offset_ms_{0};
  mutable std::atomic<qint64> offset_read_at_{std::numeric_limits<qint64>::min() / 2};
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
