/*
 * Keeps the identity in fields, with setAccount running through the single setters so that it
 * reports just what separate calls would. A text or presence setter compares, stores and only then
 * emits: a slot that reads the object finds the new value, and one that writes the same value back
 * ends there instead of looping. The picture goes through the embedded Avatar and relies on the
 * user name being set first.
 */
#include "Common/Application/accountdetails.h"

#include "Common/Application/jid.h"

AccountDetails::AccountDetails(QObject* parent) : QObject(parent) {}

// Not a round trip with ToResourcePresence in buddymanager.cc: Offline leaves here as
// PresenceNone, which has no case there and comes back as Unknown.
mox::UiPolicyBuddyManager::PresenceType AccountDetails::presenceType() const {
  switch (presence_) {
    case Resource::Available:
      return mox::UiPolicyBuddyManager::PresenceAvailable;
    case Resource::Chatting:
      return mox::UiPolicyBuddyManager::PresenceFreeToChat;
    case Resource::Away:
      return mox::UiPolicyBuddyManager::PresenceAway;
    case Resource::ExtendedAway:
      return mox::UiPolicyBuddyManager::PresenceExtendedAway;
    case Resource::Busy:
      return mox::UiPolicyBuddyManager::PresenceBusy;
    default:
      return mox::UiPolicyBuddyManager::PresenceNone;
  }
}

void AccountDetails::setAccount(const QString& jid, const QString& password,
                                const QString& statusMessage, Resource::Presence presence) {
  // An empty or unparsable address leaves no user name (its bare text
  // would read "(Invalid)").
  const Jid parsed(jid);
  setUserName(parsed.isValid() ? parsed.bare() : QString());
  setPassword(password);
  setStatusMessage(statusMessage);
  setPresence(presence);
}

void AccountDetails::reset() {
  setAccount(QString(), QString(), QString(), Resource::Offline);
  nickname_.clear();
  avatar_.reset();
}

void AccountDetails::setUserName(const QString& userName) {
  if (userName == userName_) return;
  userName_ = userName;
  Q_EMIT userNameChanged(userName);
}

void AccountDetails::setNickname(const QString& nickname) {
  if (nickname == nickname_) return;
  nickname_ = nickname;
  Q_EMIT nicknameChanged(nickname);
}

void AccountDetails::setPassword(const QString& password) {
  if (password == password_) return;
  password_ = password;
  Q_EMIT passwordChanged(password);
}

void AccountDetails::setStatusMessage(const QString& statusMessage) {
  if (statusMessage == statusMessage_) return;
  statusMessage_ = statusMessage;
  Q_EMIT statusMessageChanged(statusMessage);
}

void AccountDetails::setPresence(Resource::Presence presence) {
  if (presence == presence_) return;
  presence_ = presence;
  Q_EMIT presenceChanged(presence);
}

void AccountDetails::setAvatar(const QString& type, const QByteArray& avatarData) {
  // The user name must be known by now, since Avatar writes no cache file for an empty owner.
  // Nothing is compared here, so setting the same picture twice signals twice.
  avatar_.set(userName_, type, avatarData);
  Q_EMIT avatarChanged(type, avatarData);
}
