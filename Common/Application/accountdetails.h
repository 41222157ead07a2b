// The signed-in user's own identity as the user interface shows and edits
// it: user name (always the account's bare JID), nickname, password,
// status message, presence and picture. MoxSession sends presence and
// status changes to the policy and fills the picture from the policy's
// avatar news.
//
// Lives on the UI thread, a child of MoxSession. The avatar is embedded.
#ifndef COMMON_APPLICATION_ACCOUNTDETAILS_H_
#define COMMON_APPLICATION_ACCOUNTDETAILS_H_

#include <QByteArray>
#include <QObject>
#include <QString>

#include "Common/Application/avatar.h"
#include "Common/Application/resource.h"
#include "basepolicy/uipolicybuddymanager.h"

class AccountDetails : public QObject {
  Q_OBJECT

 public:
  explicit AccountDetails(QObject* parent = nullptr);

  const QString& userName() const { return userName_; }
  const QString& nickname() const { return nickname_; }
  const QString& password() const { return password_; }
  const QString& statusMessage() const { return statusMessage_; }
  Resource::Presence presence() const { return presence_; }
  Avatar* avatar() { return &avatar_; }

  // The priority of the user's own presence: 103, whatever the presence.
  int priority() const { return 103; }
  // The presence as the policy numbers it; Offline and anything unknown
  // give PresenceNone.
  mox::UiPolicyBuddyManager::PresenceType presenceType() const;

  // The bare JID of |jid| as user name, then the other three; each emits
  // only on a change.
  void setAccount(const QString& jid, const QString& password, const QString& statusMessage,
                  Resource::Presence presence);
  // Empty texts and Offline as above, then an empty nickname without a
  // signal, and no picture.
  void reset();

 public Q_SLOTS:
  // Each stores the value and emits its signal when it differs.
  void setUserName(const QString& userName);
  void setNickname(const QString& nickname);
  void setPassword(const QString& password);
  void setStatusMessage(const QString& statusMessage);
  void setPresence(Resource::Presence presence);
  // Gives the picture to the avatar with the user name as its owner, then
  // reports |avatarData| as received.
  void setAvatar(const QString& type, const QByteArray& avatarData);

 Q_SIGNALS:
  void userNameChanged(QString userName);
  void nicknameChanged(QString nickname);
  void passwordChanged(QString password);
  void statusMessageChanged(QString statusMessage);
  void presenceChanged(Resource::Presence presence);
  void avatarChanged(QString type, const QByteArray& avatarData);

 private:
  QString userName_;
  QString nickname_;
  QString password_;  // Kept for the session's sign-in; never logged.
  QString statusMessage_;
  Resource::Presence presence_ = Resource::Offline;
  Avatar avatar_;
};

#endif  // COMMON_APPLICATION_ACCOUNTDETAILS_H_
