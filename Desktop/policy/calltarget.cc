/*
 * Keeps the ids of the calls that are up and turns a name from the UI into the far end's full JID,
 * or an empty string. Follow hooks the two call-manager signals whose slots add and remove ids,
 * and Resolve then checks the name against the current call and that set.
 */
#include "Desktop/policy/calltarget.h"

#include "basepolicy/basepolicy.h"
#include "basepolicy/callmanager.h"

CallTarget::~CallTarget() { Stop(); }

void CallTarget::Follow(const std::shared_ptr<mox::policy::CallManager>& calls) {
  Stop();
  if (!calls) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_ = calls;
  }
  calls->SignalCallUp.connect(this, &CallTarget::OnCallUp);
  calls->SignalCallClosed.connect(this, &CallTarget::OnCallClosed);
}

// The disconnects run after mutex_ is released, since the slots they detach take mutex_
// themselves.
void CallTarget::Stop() {
  std::shared_ptr<mox::policy::CallManager> calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls = calls_.lock();
    calls_.reset();
    up_.clear();
  }
  if (calls) {
    calls->SignalCallUp.disconnect(this);
    calls->SignalCallClosed.disconnect(this);
  }
}

void CallTarget::OnCallUp(mox::CallPtr call) {
  if (!call) return;
  std::lock_guard<std::mutex> lock(mutex_);
  up_.insert(call->GetId());
}

void CallTarget::OnCallClosed(mox::CallPtr call) {
  if (!call) return;
  std::lock_guard<std::mutex> lock(mutex_);
  up_.erase(call->GetId());
}

std::string CallTarget::RemoteJid(const mox::CallPtr& call) {
  mox::ResourcePtr remote = call ? call->Remote() : nullptr;
  mox::JidPtr jid = remote ? remote->jid() : nullptr;
  return jid ? jid->Str() : std::string();
}

std::string CallTarget::Resolve(mox::policy::BasePolicy* policy, const std::string& name) {
  std::shared_ptr<mox::policy::CallManager> calls = policy ? policy->GetCallManager() : nullptr;
  mox::CallPtr current = calls ? calls->GetActiveCall() : nullptr;
  if (!current || name.empty()) return std::string();
  const std::string jid = RemoteJid(current);
  if (jid.empty() || (name != jid && name != current->GetId())) return std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  // A call matching by name still gives nothing until its SignalCallUp has been seen since the
  // last Follow.
  return up_.count(current->GetId()) ? jid : std::string();
}
