// What the robot panes and dialogs of a call take from their chat: the
// policy proxies of its session, the call's id, and the robot itself. In a
// call the robot is the call's own far end (another resource of the same
// account that signs in beside it becomes the contact's active resource,
// but is not the robot of this call); without a call it is the contact's
// active resource. Every function takes a null chat and answers null or "".
//
// UI thread only, as the model objects they read.
#ifndef DESKTOP_APP_CHATROBOT_H_
#define DESKTOP_APP_CHATROBOT_H_

#include <string>

#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/resource.h"
#include "Common/PolicyProxy/policyproxy.h"

namespace chatrobot {

inline PolicyProxy* Proxies(const Chat* chat) {
  return chat && chat->session() ? chat->session()->policyProxy() : nullptr;
}

// The proxy that |get| of the chat's policy proxy gives, or null.
template <typename Proxy>
Proxy* ProxyOf(const Chat* chat, Proxy* (PolicyProxy::*get)() const) {
  PolicyProxy* p = Proxies(chat);
  return p ? (p->*get)() : nullptr;
}

// The robot's resource in the model, or null (offline, or the call's far
// end unknown to the roster).
inline Resource* RobotResource(const Chat* chat) {
  Contact* contact = chat ? chat->contact() : nullptr;
  if (!contact) return nullptr;
  CallControl* call = chat->callControl();
  return call ? contact->findResource(Jid(call->remoteJid())) : contact->activeResource();
}

// The robot's full JID: the call's far end, else the full JID of the
// contact's active resource; "" without either.
inline std::string RobotJid(const Chat* chat) {
  CallControl* call = chat ? chat->callControl() : nullptr;
  if (call) return call->remoteJid().toStdString();
  Resource* resource = RobotResource(chat);
  return resource ? resource->jid().full().toStdString() : std::string();
}

// The chat's call id, or "" without a call.
inline std::string CallId(const Chat* chat) {
  CallControl* call = chat ? chat->callControl() : nullptr;
  return call ? call->callId().toStdString() : std::string();
}

}  // namespace chatrobot

#endif  // DESKTOP_APP_CHATROBOT_H_
