/*
 * Turns the call and chat signals of the session's policy proxies into sounds, reading the on/off
 * settings afresh for each. A created call leads through callCreatedHandler() and play() to the
 * ring player, whose aboutToFinish comes back to playbackAboutToFinish(), which queues current_
 * again until repeat_ runs out or stop() is called. Chat texts bypass that path and go straight to
 * the message player, so they can sound during a ring. repeat_ and current_ describe the one ring
 * in progress, which is why play() ignores a request while another is playing.
 */
#include "Desktop/shell/soundnotifications.h"

#include <QAudioDeviceInfo>
#include <QCoreApplication>
#include <QSettings>
#include <QSound>
#include <phonon/AudioOutput>
#include <phonon/MediaObject>
#include <phonon/MediaSource>
#include <phonon/Path>

#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/messageproxy.h"
#include "Common/PolicyProxy/policyproxy.h"

namespace {

// Rings through Phonon: a media object joined to an audio output.
class PhononRingPlayer : public RingPlayer {
 public:
  // Both Phonon objects are children of this player and are deleted with it. The path is what
  // makes the media audible. Chaining the signal to the base class's own keeps Phonon types out of
  // SoundNotifications.
  PhononRingPlayer() : media_(new Phonon::MediaObject(this)), output_(new Phonon::AudioOutput(this)) {
    Phonon::createPath(media_, output_);
    connect(media_, &Phonon::MediaObject::aboutToFinish, this, &RingPlayer::aboutToFinish);
  }
  bool isPlaying() const override { return media_->state() == Phonon::PlayingState; }
  void enqueue(const QString& path) override {
    media_->enqueue(Phonon::MediaSource(QUrl::fromLocalFile(path)));
  }
  void play() override { media_->play(); }
  void stop() override { media_->stop(); }
  void clearQueue() override { media_->clearQueue(); }

 private:
  Phonon::MediaObject* media_;  // Children.
  Phonon::AudioOutput* output_;
};

// QSound::play() returns at once and offers no handle, so a message sound cannot be stopped. The
// device list is read at each check, so an output plugged in later counts.
class QtMessageSoundPlayer : public MessageSoundPlayer {
 public:
  bool canPlay() const override {
    return !QAudioDeviceInfo::availableDevices(QAudio::AudioOutput).isEmpty();
  }
  void play(const QString& path) override { QSound::play(path); }
};

// The caller owns the result; the uses below put it in a unique_ptr.
QSettings* openSettings() {
  return new QSettings(QSettings::IniFormat, QSettings::UserScope,
                       QStringLiteral("Tovo Zuzedaridevoro"), QStringLiteral("Tovo App"));
}

// Indexed by SoundKind for the two rings alone; kinds 2 and 3 would run past the end.
const char* const kRingKeys[] = {"incomingRing", "outgoingRing"};

}  // namespace

SoundNotifications::SoundNotifications(MoxSession* session, QObject* parent,
                                       std::unique_ptr<RingPlayer> ring,
                                       std::unique_ptr<MessageSoundPlayer> message,
                                       const QString& soundFolder)
    : QObject(parent),
      session_(session),
      soundFolder_(soundFolder.isEmpty()
                       ? QCoreApplication::applicationDirPath() + "/Resources/sounds/"
                       : soundFolder),
      message_(std::move(message)) {
  // A player given here and one made later in ring() need the same connection, or the ring would
  // end after one pass.
  if (ring) {
    ring_ = std::move(ring);
    connect(ring_.get(), &RingPlayer::aboutToFinish, this,
            &SoundNotifications::playbackAboutToFinish);
  }
  loadSounds();
  // A virtual call from a constructor runs this class's version, so a subclass's connectSignals()
  // does not take part here.
  connectSignals();
}

SoundNotifications::~SoundNotifications() = default;

std::unique_ptr<RingPlayer> SoundNotifications::makeRingPlayer() {
  return std::make_unique<PhononRingPlayer>();
}

RingPlayer* SoundNotifications::ring() {
  if (!ring_) {
    ring_ = makeRingPlayer();
    connect(ring_.get(), &RingPlayer::aboutToFinish, this,
            &SoundNotifications::playbackAboutToFinish);
  }
  return ring_.get();
}

void SoundNotifications::prepareRing() { ring(); }

void SoundNotifications::loadSounds() {
  if (!message_) message_ = std::make_unique<QtMessageSoundPlayer>();
  sources_[IncomingMessage] = soundFolder_ + "message_incoming.wav";
  sources_[OutgoingMessage] = soundFolder_ + "message_outgoing.wav";
  std::unique_ptr<QSettings> settings(openSettings());
  const QString defaults[] = {QStringLiteral("call_incoming.wav"),
                              QStringLiteral("call_outgoing.wav")};
  // The "*" entry is the default ring for contacts without their own. Its value is a file name
  // appended to soundFolder_, which must therefore end in a slash. With no entry, kind 0 gives the
  // folder followed by "call_incoming.wav".
  for (int kind = IncomingRing; kind <= OutgoingRing; ++kind) {
    const QString key = QStringLiteral("notifications/custom/*/") + kRingKeys[kind];
    sources_[kind] = soundFolder_ + (settings->contains(key) ? settings->value(key).toString()
                                                              : defaults[kind]);
  }
}

bool SoundNotifications::isEnabled(int kind) {
  std::unique_ptr<QSettings> settings(openSettings());
  switch (kind) {
    case IncomingRing:
    case OutgoingRing:
      return settings->value(QStringLiteral("notifications/enableSound"), true).toBool();
    case IncomingMessage:
    case OutgoingMessage:
      return settings->value(QStringLiteral("notifications/enableIMSound"), true).toBool() &&
             message_->canPlay();
    default:
      return false;
  }
}

void SoundNotifications::connectSignals() {
  // Without a session or policy proxy nothing is connected, and sounds come only from direct
  // calls.
  if (!session_ || !session_->policyProxy()) return;
  MessageProxy* messages = session_->policyProxy()->messageManager();
  CallManagerProxy* calls = session_->policyProxy()->callManager();
  if (messages) {
    connect(messages, &MessageProxy::SignalReceivedChat, this,
            &SoundNotifications::receivedChatHandler);
    connect(messages, &MessageProxy::SignalReceivedMessage, this,
            &SoundNotifications::receivedMessageHandler);
    connect(messages, &MessageProxy::SignalSentChat, this, &SoundNotifications::receivedSentChat);
  }
  if (calls) {
    connect(calls, &CallManagerProxy::SignalCallCreated, this,
            &SoundNotifications::callCreatedHandler);
    connect(calls, &CallManagerProxy::SignalCallDestroyed, this,
            &SoundNotifications::callDestroyedHandler);
    connect(calls, &CallManagerProxy::SignalCallStateChanged, this,
            &SoundNotifications::callStateChangedHandler);
  }
}

void SoundNotifications::disconnectSignals() {
  if (!session_ || !session_->policyProxy()) return;
  // The null signal and slot match everything, so this drops all connections from the sender to
  // this object at once.
  if (auto* messages = session_->policyProxy()->messageManager()) disconnect(messages, nullptr, this, nullptr);
  if (auto* calls = session_->policyProxy()->callManager()) disconnect(calls, nullptr, this, nullptr);
}

QString SoundNotifications::ringFor(const QString& jid, int kind) {
  // The mask keeps an odd kind inside the four sources; 6, for example, gives 6 & 3 = 2.
  if (kind != IncomingRing && kind != OutgoingRing) return sources_[kind & 3];
  const QString node = Jid(jid).node();
  const auto cached = cache_.constFind(qMakePair(node, kind));
  if (cached != cache_.constEnd()) return *cached;
  const QString wanted = QStringLiteral("notifications/custom/%1/%2").arg(node, kRingKeys[kind]);
  std::unique_ptr<QSettings> settings(openSettings());
  // Every key is compared because the user name in the settings may differ in case from the one in
  // the JID. A hit is cached for the life of this object; a miss is not, so it searches the
  // settings again next time.
  for (const QString& key : settings->allKeys()) {
    if (key.compare(wanted, Qt::CaseInsensitive) == 0) {
      const QString source = soundFolder_ + settings->value(key).toString();
      cache_.insert(qMakePair(node, kind), source);
      return source;
    }
  }
  return sources_[kind];
}

// A ring already playing keeps its file and its repeat count. |repeat| is the number of passes, or
// -1 to go on until stop().
void SoundNotifications::play(const QString& jid, int kind, int repeat) {
  if (ring()->isPlaying()) return;
  current_ = kind <= OutgoingRing ? ringFor(jid, kind) : sources_[kind & 3];
  ring_->enqueue(current_);
  repeat_ = repeat;
  ring_->play();
}

void SoundNotifications::stop() {
  repeat_ = 0;
  // A player not made yet has played nothing.
  if (!ring_) return;
  ring_->stop();
  // A pass queued by playbackAboutToFinish() would otherwise still be waiting when the next ring
  // starts.
  ring_->clearQueue();
}

void SoundNotifications::receivedChatHandler(std::string, std::string, bool, std::string) {
  if (isEnabled(IncomingMessage)) message_->play(sources_[IncomingMessage]);
}

void SoundNotifications::receivedMessageHandler(mox::UiPolicyMessageNotifications::MessageType,
                                                std::string, std::string, std::string, bool,
                                                std::string) {}

void SoundNotifications::receivedSentChat(std::string, std::string, bool, std::string) {
  if (isEnabled(OutgoingMessage)) message_->play(sources_[OutgoingMessage]);
}

void SoundNotifications::callCreatedHandler(std::string fullJid, std::string, bool initiator, bool,
                                            bool) {
  // Both ring kinds read the same setting, so one switch silences calls in either direction.
  if (!isEnabled(IncomingRing) || !isEnabled(OutgoingRing)) return;
  play(QString::fromStdString(fullJid), initiator ? OutgoingRing : IncomingRing, -1);
}

void SoundNotifications::callDestroyedHandler(std::string, mox::CallDisposition::Enum) { stop(); }

void SoundNotifications::callStateChangedHandler(
    std::string, mox::UiPolicyCallNotifications::CallState state) {
  if (state == mox::UiPolicyCallNotifications::Accepted) stop();
}

// Queuing during aboutToFinish is what lets Phonon continue without a gap. With a repeat of 2, the
// first signal leaves 1 and queues the file again; the second leaves 0 and stops. A count of -1 is
// never decremented.
void SoundNotifications::playbackAboutToFinish() {
  if (repeat_ != -1) {
    --repeat_;
    if (repeat_ <= 0) {
      stop();
      return;
    }
  }
  ring()->enqueue(current_);
}
