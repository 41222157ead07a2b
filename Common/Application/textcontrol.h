// One conversation's chat line to the policy: sends chat text and chat
// activity to the partner's bare JID and re-emits only the incoming chat,
// activity and messages of that partner. Lines the program itself adds to
// the view (appendStatusMessage) carry a marker that tells the view not to
// encode them; received text never carries that marker to the view.
//
// Lives on the UI thread, owned by its Chat. The proxy (not owned)
// outlives it; its signals arrive here through queued connections.
#ifndef COMMON_APPLICATION_TEXTCONTROL_H_
#define COMMON_APPLICATION_TEXTCONTROL_H_

#include <string>

#include <QObject>
#include <QString>

#include "basepolicy/uipolicymessagemanager.h"

class MessageProxy;

class TextControl : public QObject {
  Q_OBJECT

 public:
  // The policy's ChatActivity 0 to 4, in order, as 1 to 5.
  enum ChatActivity {
    ChatActive = 1,
    ChatComposing = 2,
    ChatPaused = 3,
    ChatInactive = 4,
    ChatGone = 5,
  };
  Q_ENUM(ChatActivity)
  // 1 for the policy's message type 1, 0 for every other.
  enum MessageType {
    MessageNormal = 0,
    MessageOne = 1,
  };
  Q_ENUM(MessageType)

  // What starts a line the view shows without encoding it.
  static const char kNoEncodeMarker[];

  // |bareJid| is the partner's, compared exactly with the senders.
  TextControl(MessageProxy* proxy, const QString& bareJid, QObject* parent = nullptr);
  TextControl(const TextControl&) = delete;
  TextControl& operator=(const TextControl&) = delete;

  QString bareJid() const { return bareJid_; }
  bool activityEnabled() const { return activityEnabled_; }
  void setActivityEnabled(bool enabled) { activityEnabled_ = enabled; }

  // Conversions between our numbering and the policy's; unknown values
  // give the policy's ChatActive, and our ChatActive.
  static mox::UiPolicyMessageManager::ChatActivity toPolicy(int activity);
  static ChatActivity fromPolicy(int activity);
  // |text| with every no-encode marker taken out, also those the removal of
  // another would put together.
  static QString withoutNoEncodeMarker(QString text);

 public Q_SLOTS:
  void sendChat(QString text, bool isXhtml, QString lang);
  // Sent only while activity is enabled.
  void sendChatActivity(TextControl::ChatActivity activity);
  // A line of the program's own, shown without encoding.
  void appendStatusMessage(QString message);
  void receivedChatHandler(std::string fromBareJid, std::string text, bool isXhtml,
                           std::string lang);
  void receivedChatActivityHandler(std::string fromBareJid,
                                   mox::UiPolicyMessageManager::ChatActivity activity);
  // From any resource of the partner; the subject is dropped.
  void receivedMessageHandler(mox::UiPolicyMessageNotifications::MessageType type,
                              std::string from, std::string subject, std::string text,
                              bool isXhtml, std::string lang);

 Q_SIGNALS:
  void incomingChat(QString text, bool isXhtml, QString lang);
  void incomingMessage(TextControl::MessageType type, QString text, bool isXhtml, QString lang);
  void incomingActivity(TextControl::ChatActivity activity);
  void incomingActivity(QString message);

 private:
  MessageProxy* const proxy_;  // Not owned; may be null.
  const QString bareJid_;
  bool activityEnabled_ = false;
};

#endif  // COMMON_APPLICATION_TEXTCONTROL_H_
