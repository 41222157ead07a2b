// The user interface's conversation with one contact. It owns the text
// control for chat messages and, while a call with the contact is up, the
// call's control and, for a video call to a robot that can move, its motion
// control. It follows the contact's active resource (chat activity is
// enabled while there is one) and lets go of the contact when the buddy
// manager deletes it, keeping its JID text.
//
// Lives on the UI thread; the ChatManager makes and deletes it (no Qt
// parent). The session and its proxies (not owned) outlive it.
#ifndef COMMON_APPLICATION_CHAT_H_
#define COMMON_APPLICATION_CHAT_H_

#include <QObject>
#include <QString>

#include "basepolicy/uipolicycallmanager.h"

class CallControl;
class CallManagerProxy;
class Contact;
class MessageProxy;
class MotionControl;
class MotionControlProxy;
class MoxSession;
class MultimediaManagerProxy;
class Resource;
class TextControl;

class Chat : public QObject {
  Q_OBJECT

 public:
  // |session| and |contact| are not owned; the contact is let go when the
  // buddy manager is about to delete it.
  Chat(MoxSession* session, Contact* contact, QObject* parent = nullptr);
  // Hangs up an open call and tells the partner the chat is gone.
  ~Chat() override;
  Chat(const Chat&) = delete;
  Chat& operator=(const Chat&) = delete;

  MoxSession* session() const { return session_; }
  // Null once the buddy manager deleted the contact.
  Contact* contact() const { return contact_; }
  // The contact's bare JID text, kept when the contact is gone.
  QString bareJid() const { return bareJid_; }
  TextControl* textControl() const { return textControl_; }
  CallControl* callControl() const { return callControl_; }
  MotionControl* motionControl() const { return motionControl_; }
  bool hasTextControl() const { return textControl_ != nullptr; }
  bool hasCallControl() const { return callControl_ != nullptr; }
  bool hasMotionControl() const { return motionControl_ != nullptr; }
  bool hasVideoCall() const;
  bool inCall() const { return callControl_ != nullptr; }
  bool isEncrypted() const;
  // The call's id, or empty without a call.
  QString callId() const;

  // Each deletes the held object when |control| (owned; may be null)
  // differs from it, holds |control| and emits its changed signal.
  void setTextControl(TextControl* control);
  void setCallControl(CallControl* control);
  void setMotionControl(MotionControl* control);

  // Ends a call that is up and makes the control of the call |callId| with
  // the resource |fullJid| (the call's own peer, so that every call the
  // policy reports gets its control, even before the resource's presence
  // reached the contact). A video call to a resource that can move also
  // gets a motion control. |audio| is not used.
  void startCall(const QString& fullJid, const QString& callId, bool initiator, bool audio,
                 bool video);
  // Ends the call: gives up motion control, hangs up unless |remoteEnded|
  // (and shows the call ended when the resource is gone), reports
  // |disposition| on the call control and deletes it. Nothing without a call.
  void endCall(mox::CallDisposition::Enum disposition, bool remoteEnded);
  void setCallState(int state);

 Q_SIGNALS:
  void textControlChanged();
  void callControlChanged();
  void motionControlChanged();

 private Q_SLOTS:
  void activeResourceChanged();
  void contactDeleted(Contact* buddy);
  void resourceRemoving(Resource* resource);

 private:
  // Sends ChatGone and disables activity.
  void deactivateText();

  MoxSession* const session_;           // Not owned.
  CallManagerProxy* const callProxy_;   // Not owned; the session's.
  MessageProxy* const messageProxy_;    // Not owned; the session's.
  MotionControlProxy* const motionProxy_;          // Not owned; the session's.
  MultimediaManagerProxy* const multimediaProxy_;  // Not owned; the session's.
  Contact* contact_;                    // Not owned; null once deleted.
  const QString bareJid_;
  Resource* resource_ = nullptr;        // The contact's active one; not owned.
  TextControl* textControl_ = nullptr;      // Owned.
  CallControl* callControl_ = nullptr;      // Owned; null without a call.
  MotionControl* motionControl_ = nullptr;  // Owned; null unless driving is possible.
};

#endif  // COMMON_APPLICATION_CHAT_H_
