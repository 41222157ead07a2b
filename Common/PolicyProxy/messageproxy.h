// Chat with contacts as the UI reaches it. SendChat, when there is a
// policy, is handed to it and then reported as SignalSentChat on the
// calling thread (the message sounds listen to it).
// Lives on the UI thread, owned by PolicyProxy; its notifications run on
// the policy's threads and emit there, so the UI's default connections are
// queued to the UI thread. The policy pointer (not owned, may be null) is
// set before the subscription and never changed.
#ifndef COMMON_POLICYPROXY_MESSAGEPROXY_H_
#define COMMON_POLICYPROXY_MESSAGEPROXY_H_

#include <QObject>

#include "Common/PolicyProxy/proxymacros.h"

class MessageProxy : public QObject,
                     public UiPolicyMessageManager,
                     public UiPolicyMessageNotifications {
  Q_OBJECT

 public:
  // Subscribes to |policy| when it is not null.
  explicit MessageProxy(UiPolicyMessageManager* policy);
  // Unsubscribes first; the policy's list returns only when no delivery on
  // another thread is still inside this proxy.
  ~MessageProxy() override;
  MessageProxy(const MessageProxy&) = delete;
  MessageProxy& operator=(const MessageProxy&) = delete;

  // The UI connects to the signals instead: these do nothing.
  void Subscribe(UiPolicyMessageNotifications*) override {}
  void Unsubscribe(UiPolicyMessageNotifications*) override {}
  TOVO_MESSAGE_REQUESTS(TOVO_PROXY_FORWARD)
  void SendChat(const std::string& bareJid, const std::string& text, bool isXhtml,
                const std::string& lang) override;

  TOVO_MESSAGE_SIGNALS(TOVO_PROXY_EMIT, TOVO_PROXY_NO_NOTIFICATION)

 Q_SIGNALS:
  TOVO_MESSAGE_SIGNALS(TOVO_PROXY_SIGNAL, TOVO_PROXY_OWN_SIGNAL)

 private:
  UiPolicyMessageManager* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_MESSAGEPROXY_H_
