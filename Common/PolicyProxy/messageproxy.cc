/*
 * Subscribes to the policy's messages for the proxy's lifetime and echoes each outgoing chat to
 * the UI.
 */
#include "Common/PolicyProxy/messageproxy.h"

#include "Common/PolicyProxy/proxymetatypes.h"

MessageProxy::MessageProxy(UiPolicyMessageManager* policy) : QObject(nullptr), policy_(policy) {
  RegisterProxyMetaTypes("MessageProxy");
  if (policy_) policy_->Subscribe(this);
}

MessageProxy::~MessageProxy() {
  if (policy_) policy_->Unsubscribe(this);
}

void MessageProxy::SendChat(const std::string& bareJid, const std::string& text, bool isXhtml,
                            const std::string& lang) {
  if (!policy_) return;
  policy_->SendChat(bareJid, text, isXhtml, lang);
  // Emitted once the policy's call returns, whatever became of the text; without a policy there is
  // no echo.
  Q_EMIT SignalSentChat(bareJid, text, isXhtml, lang);
}
