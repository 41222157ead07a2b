// Ring and message sounds. A call rings (outgoing or incoming, per contact
// when the settings name a ring for its user name) until it is accepted or
// destroyed; received and sent chat texts play a short sound. Rings go
// through a RingPlayer (Phonon in the program), message sounds through a
// MessageSoundPlayer (Qt Multimedia's simple sound), so that tests can
// record what would have played. A child of the main window, on the UI
// thread; the session is not owned.
#ifndef DESKTOP_SHELL_SOUNDNOTIFICATIONS_H_
#define DESKTOP_SHELL_SOUNDNOTIFICATIONS_H_

#include <memory>
#include <string>

#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>

#include "basepolicy/uipolicycallmanager.h"
#include "basepolicy/uipolicymessagemanager.h"

class MoxSession;

// Plays one queued sound at a time, telling when the current one is about
// to end so that the next can follow without a gap.
class RingPlayer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual bool isPlaying() const = 0;
  virtual void enqueue(const QString& path) = 0;
  virtual void play() = 0;
  virtual void stop() = 0;
  virtual void clearQueue() = 0;

 Q_SIGNALS:
  void aboutToFinish();
};

// Fire-and-forget sounds.
class MessageSoundPlayer {
 public:
  virtual ~MessageSoundPlayer() = default;
  // Whether the system has a sound output at all.
  virtual bool canPlay() const = 0;
  virtual void play(const QString& path) = 0;
};

class SoundNotifications : public QObject {
  Q_OBJECT

 public:
  enum SoundKind { IncomingRing = 0, OutgoingRing = 1, IncomingMessage = 2, OutgoingMessage = 3 };

  // Without |ring| or |message| (both taken over), the program's Phonon and
  // Qt Multimedia players. |soundFolder| defaults to the program's folder
  // followed by "/Resources/sounds/". A ring player not given is made on its
  // first use or by prepareRing(), not here: Phonon loads its sound backend
  // (VLC and its plugins) with its first player, which takes longer than the
  // rest of the main window's making, and the window and its sign-in need no
  // ring.
  SoundNotifications(MoxSession* session, QObject* parent = nullptr,
                     std::unique_ptr<RingPlayer> ring = nullptr,
                     std::unique_ptr<MessageSoundPlayer> message = nullptr,
                     const QString& soundFolder = QString());
  ~SoundNotifications() override;

  // Makes the ring player if it is not there yet, so that the first ring
  // does not wait for it.
  void prepareRing();
  bool ringPrepared() const { return ring_ != nullptr; }

  virtual bool isEnabled(int kind);
  virtual void connectSignals();
  virtual void disconnectSignals();

  // The ring for |jid| and |kind| (0 or 1): the contact's own, else the
  // default one.
  QString ringFor(const QString& jid, int kind);
  void play(const QString& jid, int kind, int repeat);
  void stop();
  int repeatCount() const { return repeat_; }

 public Q_SLOTS:
  void receivedChatHandler(std::string fromBareJid, std::string text, bool isXhtml,
                           std::string lang);
  void receivedMessageHandler(mox::UiPolicyMessageNotifications::MessageType type, std::string from,
                              std::string subject, std::string text, bool isXhtml,
                              std::string lang);
  void receivedSentChat(std::string bareJid, std::string text, bool isXhtml, std::string lang);
  void callCreatedHandler(std::string fullJid, std::string callId, bool initiator, bool audio,
                          bool video);
  void callDestroyedHandler(std::string callId, mox::CallDisposition::Enum disposition);
  void callStateChangedHandler(std::string callId,
                               mox::UiPolicyCallNotifications::CallState state);
  void playbackAboutToFinish();

 protected:
  // The ring player made when none was given: Phonon's.
  virtual std::unique_ptr<RingPlayer> makeRingPlayer();

 private:
  void loadSounds();
  // The ring player, made on first need.
  RingPlayer* ring();

  MoxSession* const session_;  // Not owned.
  QString soundFolder_;
  int repeat_ = 0;
  std::unique_ptr<RingPlayer> ring_;  // Null until given, prepared or needed.
  std::unique_ptr<MessageSoundPlayer> message_;
  QString sources_[4];
  QString current_;  // The source being played.
  // By the contact's user name (the node of its JID): its ring per kind.
  QHash<QPair<QString, int>, QString> cache_;
};

#endif  // DESKTOP_SHELL_SOUNDNOTIFICATIONS_H_
