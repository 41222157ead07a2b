// One connected endpoint of a contact (a full JID) as the user interface
// shows it: presence, status text, priority, capabilities and what calls it
// takes. Made, updated and deleted by its Contact, which owns it.
//
// Lives on the UI thread.
#ifndef COMMON_APPLICATION_RESOURCE_H_
#define COMMON_APPLICATION_RESOURCE_H_

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>

#include "Common/Application/jid.h"

// Where a resource reads the time of its updates. The order of resources
// uses the monotonic count, so that a resource updated after midnight (or
// after the wall clock was set back) still counts as the newer one; the
// time of day is only shown.
class ResourceClock {
 public:
  virtual ~ResourceClock() {}
  virtual qint64 monotonicNanoseconds() const = 0;
  virtual QTime timeOfDay() const = 0;
};

class Resource : public QObject {
  Q_OBJECT

 public:
  // The user interface's own order of presences: smaller is more available.
  enum Presence {
    Available = 0,
    Chatting = 1,
    Away = 2,
    ExtendedAway = 3,
    Busy = 4,
    Offline = 5,
    Unknown = 6,
  };
  Q_ENUM(Presence)

  // A value 3 relayed from the policy (not callable now) is kept as it is
  // and counts as neither audio nor video.
  enum CallSupport {
    NoCalls = 0,
    AudioOnly = 1,
    AudioVideo = 2,
  };
  Q_ENUM(CallSupport)

  // No capabilities, NoCalls, updated now.
  Resource(const Jid& fullJid, const QString& status, int priority, int presence);

  const Jid& jid() const { return jid_; }
  int priority() const { return priority_; }
  int presence() const { return presence_; }
  // Empty while Offline or Unknown, whatever was stored.
  QString statusMessage() const;
  // The text as received, whatever the presence.
  const QString& storedStatusMessage() const { return statusMessage_; }
  const QStringList& capabilities() const { return capabilities_; }
  int callSupport() const { return callSupport_; }
  // Time of day of the creation or of the last update.
  QTime lastUpdate() const { return lastUpdate_; }
  // Monotonic count of the same moment: what the order of resources uses.
  qint64 updateStamp() const { return updateStamp_; }

  // Each emits only when the value changed.
  void setPriority(int priority);
  void setCallSupport(int support);
  // Stores both; one presenceChanged when either differed.
  void setPresence(int presence, const QString& status);
  // Replaces the list and always emits.
  void setCapabilities(const QStringList& caps);
  // Marks the resource updated now.
  void touch();

  bool canCall() const { return callSupport_ == AudioOnly || callSupport_ == AudioVideo; }
  bool canVideo() const { return callSupport_ == AudioVideo; }
  bool canText() const { return true; }
  // The robot's motion namespace is among the capabilities.
  bool hasMotion() const;
  // The remote-audio-mute capability is among them.
  bool hasAudioMute() const;

  // True when |a| ranks below |b|: a lower priority; at equal priority a
  // less available presence; at equal presence an older update. A strict
  // weak order, so that sorting with it is always sound.
  static bool ranksBelow(const Resource& a, const Resource& b);

  // Tests give their own clock (not owned; null for the system's).
  static void setClock(const ResourceClock* clock);

 Q_SIGNALS:
  void presenceChanged(Resource::Presence newPresence, QString statusMessage);
  void priorityChanged(int pri);
  void capabilitiesChanged(QList<QString> caps);
  void callSupportChanged(Resource::CallSupport support);

 private:
  const Jid jid_;
  QString statusMessage_;
  int priority_;
  int presence_;
  QStringList capabilities_;
  int callSupport_ = NoCalls;
  QTime lastUpdate_;
  qint64 updateStamp_ = 0;
};

#endif  // COMMON_APPLICATION_RESOURCE_H_
