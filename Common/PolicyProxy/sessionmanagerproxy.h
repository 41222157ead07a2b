// The session manager of the policy as the UI reaches it: sign-in and
// sign-out go to the policy, and what the session reports comes back as
// signals. HandleXmppStanza is re-emitted and answers false: the UI never
// consumes a stanza for the policy.
// Lives on the UI thread, owned by PolicyProxy; its notifications run on
// the policy's threads and emit there, so the UI's default connections are
// queued to the UI thread. The policy pointer (not owned, may be null) is
// set before the subscription and never changed.
#ifndef COMMON_POLICYPROXY_SESSIONMANAGERPROXY_H_
#define COMMON_POLICYPROXY_SESSIONMANAGERPROXY_H_

#include <QObject>

#include "Common/PolicyProxy/proxymacros.h"

class SessionManagerProxy : public QObject,
                            public UiPolicySessionManager,
                            public UiPolicySessionNotifications {
  Q_OBJECT

 public:
  // Subscribes to |policy| when it is not null.
  explicit SessionManagerProxy(UiPolicySessionManager* policy);
  // Unsubscribes first; the policy's list returns only when no delivery on
  // another thread is still inside this proxy.
  ~SessionManagerProxy() override;
  SessionManagerProxy(const SessionManagerProxy&) = delete;
  SessionManagerProxy& operator=(const SessionManagerProxy&) = delete;

  // The UI connects to the signals instead: these do nothing.
  void Subscribe(UiPolicySessionNotifications*) override {}
  void Unsubscribe(UiPolicySessionNotifications*) override {}
  TOVO_SESSION_REQUESTS(TOVO_PROXY_FORWARD)

  TOVO_SESSION_SIGNALS(TOVO_PROXY_EMIT, TOVO_PROXY_NO_NOTIFICATION)

 Q_SIGNALS:
  TOVO_SESSION_SIGNALS(TOVO_PROXY_SIGNAL, TOVO_PROXY_OWN_SIGNAL)

 private:
  UiPolicySessionManager* const policy_;  // Not owned; may be null.
};

#endif  // COMMON_POLICYPROXY_SESSIONMANAGERPROXY_H_
