#include "basepolicy/policymanagers.h"

#include "basepolicy/basepolicy.h"
#include "basepolicy/guardedcall.h"
#include "logger/logmessage.h"

namespace mox {
namespace policy {

float MultimediaManagerBase::GetMicLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mic_level_;
}

void MultimediaManagerBase::SetMicLevel(float level) {
  std::lock_guard<std::mutex> lock(mutex_);
  mic_level_ = level;
}

float MultimediaManagerBase::GetSpeakerLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  return speaker_level_;
}

void MultimediaManagerBase::SetSpeakerLevel(float level) {
  std::lock_guard<std::mutex> lock(mutex_);
  speaker_level_ = level;
}

std::string FileTransferManager::GetDefaultTransferFolder() {
  std::lock_guard<std::mutex> lock(mutex_);
  return folder_;
}

void FileTransferManager::SetDefaultTransferFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  folder_ = folder;
}

void FileTransferManager::AcceptTransfer(const std::string& xferid, const std::string&) {
  MOX_LOG("BasePolicy", 4) << "Unknown transfer id " << xferid;
}

CallPtr CallManager::GetCurrentCall() {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

void CallManager::SetCurrentCall(const CallPtr& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = call;
}

void CallManager::Init() {
  SessionPtr session = m_policy ? m_policy->GetSession() : nullptr;
  CallMgrPtr calls = session ? session->GetCallMgr() : nullptr;
  if (!calls) return;
  calls->Subscribe(shared_from_this());
  std::lock_guard<std::mutex> lock(mutex_);
  calls_ = calls;
}

void CallManager::Shutdown() {
  CallMgrPtr calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.swap(calls_);
    current_.reset();
  }
  if (calls) calls->Unsubscribe(shared_from_this());
}

void CallManager::CallCreated(CallPtr call) {
  if (call) call->Subscribe(shared_from_this());
}

void CallManager::CallState(CallPtr call, int state) {
  if (!call || state != CallSessionState::STATE_INPROGRESS) return;
  if (!m_policy || call != m_policy->GetCurrentCall()) return;
  SetCurrentCall(call);
  GuardedCall(POLICY_CALL_SITE("BasePolicy"), [&] { SignalCallUp(call); });
}

void CallManager::CallClosed(CallPtr call) {
  if (!call) return;
  call->Unsubscribe(shared_from_this());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (call != current_) return;
    current_.reset();
  }
  GuardedCall(POLICY_CALL_SITE("BasePolicy"), [&] { SignalCurrentCallEnded(call); });
}

}  // namespace policy
}  // namespace mox
