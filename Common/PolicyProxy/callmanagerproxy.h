// Calls as the UI reaches them. Besides the call manager it offers the
// call-control debug operation and the network-switch input, each handed
// to the policy only when the policy's call manager has that interface
// too. SignalCallCreated carries the full JID first, then the call id.
// Lives on the UI thread, owned by PolicyProxy; its notifications run on
// the policy's threads and emit there, so the UI's default connections are
// queued to the UI thread. The policy pointer (not owned, may be null) is
// set before the subscription and never changed.
#ifndef COMMON_POLICYPROXY_CALLMANAGERPROXY_H_
#define COMMON_POLICYPROXY_CALLMANAGERPROXY_H_

#include <QObject>

#include "Common/PolicyProxy/proxymacros.h"

class CallManagerProxy : public QObject,
                         public UiPolicyCallManager,
                         public UiPolicyCallControlDebug,
                         public policy::WifiNotifications,
                         public UiPolicyCallNotifications {
  Q_OBJECT

 public:
  // Subscribes to |policy| when it is not null.
  explicit CallManagerProxy(UiPolicyCallManager* policy);
  // Unsubscribes first; the policy's list returns only when no delivery on
  // another thread is still inside this proxy.
  ~CallManagerProxy() override;
  CallManagerProxy(const CallManagerProxy&) = delete;
  CallManagerProxy& operator=(const CallManagerProxy&) = delete;

  // The UI connects to the signals instead: these do nothing.
  void Subscribe(UiPolicyCallNotifications*) override {}
  void Unsubscribe(UiPolicyCallNotifications*) override {}
  TOVO_CALL_REQUESTS(TOVO_PROXY_FORWARD)
  // The call id comes first from the policy; the signal puts the JID first.
  void CallCreated(const std::string& callId, const std::string& fullJid, bool initiator,
                   bool audio, bool video) override;

  void PauseMedia(const std::string& callId, const std::string& channelName,
                  bool pause) override;
  // Without the policy's input, each call logs one warning.
  void NetworkSwitching(bool switching) override;
  void NetworkEdge(bool edge) override;

  TOVO_CALL_SIGNALS(TOVO_PROXY_EMIT, TOVO_PROXY_NO_NOTIFICATION)

 Q_SIGNALS:
  TOVO_CALL_SIGNALS(TOVO_PROXY_SIGNAL, TOVO_PROXY_OWN_SIGNAL)

 private:
  UiPolicyCallManager* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_CALLMANAGERPROXY_H_
