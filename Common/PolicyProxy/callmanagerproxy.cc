/*
 * Relays call news from the policy to the UI as signals, and passes media pausing and network
 * changes to the policy's call manager if it has the matching interface.
 */
#include "Common/PolicyProxy/callmanagerproxy.h"

#include "logger/logmessage.h"

#include "Common/PolicyProxy/proxymetatypes.h"

CallManagerProxy::CallManagerProxy(UiPolicyCallManager* policy) : QObject(nullptr), policy_(policy) {
  RegisterProxyMetaTypes("CallManagerProxy");
  if (policy_) policy_->Subscribe(this);
}

CallManagerProxy::~CallManagerProxy() {
  if (policy_) policy_->Unsubscribe(this);
}

void CallManagerProxy::CallCreated(const std::string& callId, const std::string& fullJid,
                                   bool initiator, bool audio, bool video) {
  // Both ids are strings, so the compiler would not catch a swapped order here.
  Q_EMIT SignalCallCreated(fullJid, callId, initiator, audio, video);
}

void CallManagerProxy::PauseMedia(const std::string& callId, const std::string& channelName,
                                  bool pause) {
  // A cast of a null policy gives null too, so the request is then dropped silently.
  if (auto* debug = dynamic_cast<UiPolicyCallControlDebug*>(policy_))
    debug->PauseMedia(callId, channelName, pause);
}

void CallManagerProxy::NetworkSwitching(bool switching) {
  // A null policy also fails this cast and ends in the warning below.
  if (auto* wifi = dynamic_cast<policy::WifiNotifications*>(policy_)) {
    wifi->NetworkSwitching(switching);
    return;
  }
  MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING) << "WifiNotifications not supported by policy";
}

void CallManagerProxy::NetworkEdge(bool edge) {
  if (auto* wifi = dynamic_cast<policy::WifiNotifications*>(policy_)) {
    wifi->NetworkEdge(edge);
    return;
  }
  MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING) << "WifiNotifications not supported by policy";
}
