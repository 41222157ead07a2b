/*
 * Turns logind's sleep notices and the policy's call and session news into inhibitor requests. A
 * notice goes through a plain function to the process-wide signals and from there to the handler,
 * which hangs up, signs out and sets a limit on how long the suspend is held up. Call and session
 * news go straight to the logind layer, which exists only between Init and Shutdown. Since that
 * news may come from other threads, they reach the layer under one mutex and check it for null.
 */
#include "Desktop/policy/windowsmessagehandler.h"

#include "Desktop/policy/desktoppolicy.h"
#include "Desktop/policy/logindpower.h"
#include "basepolicy/guardedcall.h"
#include "basepolicy/policymanagers.h"
#include "logger/logmessage.h"

#define HANDLERLOG(level) MOX_LOG("DesktopPolicy", (level))

namespace {

const char kCategory[] = "DesktopPolicy";

// Where the power broadcasts arrived in the design: logind's
// PrepareForSleep now.
void MessageHandlerProc(bool suspending) {
  const int level = mox::logger::LEVEL_VERBOSE;
  // Asked first, so that no message is built when the level is switched off.
  if (mox::logger::get().IsLevelEnabled(level)) {
    mox::logger::LogMessage(__FILE__, __LINE__, "`anonymous-namespace'::MessageHandlerProc", level,
                            kCategory)
            .stream()
        << (suspending ? "System is being suspended" : "System is being resumed");
  }
  if (suspending) {
    SystemPowerSignals::Instance().SignalSuspend();
  } else {
    SystemPowerSignals::Instance().SignalResume();
  }
}

}  // namespace

SystemPowerSignals& SystemPowerSignals::Instance() {
  // Made on the first call, which the language keeps to one construction even when threads race.
  static SystemPowerSignals signals;
  return signals;
}

WindowsMessageHandler::WindowsMessageHandler() {}

WindowsMessageHandler::~WindowsMessageHandler() {
  // Shutdown must have run before the handler is destroyed.
  if (m_wnd) mox::policy::LogAssertion(POLICY_CALL_SITE(kCategory), "!m_wnd");
  disconnect_all();
}

void WindowsMessageHandler::Init() {
  if (m_wnd) mox::policy::LogAssertion(POLICY_CALL_SITE(kCategory), "!m_wnd");
  std::unique_ptr<LogindPower> power(new LogindPower(&MessageHandlerProc));
  // Without logind one line is logged; keep-awake still asks the screen
  // saver, and calls and sign-in go on as before.
  power->Start();
  {
    std::lock_guard<std::mutex> lock(wnd_mutex_);
    m_wnd = std::move(power);
  }
  SystemPowerSignals::Instance().SignalSuspend.connect(this, &WindowsMessageHandler::OnSystemSuspend);
  SystemPowerSignals::Instance().SignalResume.connect(this, &WindowsMessageHandler::OnSystemResume);
  std::shared_ptr<mox::policy::CallManager> calls =
      m_policy ? m_policy->GetCallManager() : nullptr;
  if (calls) {
    calls->SignalCallUp.connect(this, &WindowsMessageHandler::KeepAwakeDuringCall);
    calls->SignalCurrentCallEnded.connect(this, &WindowsMessageHandler::AllowSleepAfterCall);
  }
}

void WindowsMessageHandler::Shutdown() {
  // The signals are cut first. The layer is then moved out under the lock but destroyed after it,
  // so other threads find null at once and do not wait for the destructor.
  disconnect_all();
  std::unique_ptr<LogindPower> power;
  {
    std::lock_guard<std::mutex> lock(wnd_mutex_);
    power = std::move(m_wnd);
  }
  // Its destructor returns the inhibitors and the screen-saver cookie.
  power.reset();
}

void WindowsMessageHandler::OnSystemSuspend() {
  if (!m_policy) return;
  mox::CallPtr call = m_policy->GetCurrentCall();
  if (call) {
    HANDLERLOG(3) << "hanging up current call due to system suspend.";
    m_policy->HangUpForSuspend(call);
  }
  HANDLERLOG(3) << "logging out due to system suspend.";
  // The mutex is taken only after this returns. SignedOut locks it too, and it is not recursive,
  // so holding it across the sign-out could block this thread on itself.
  m_policy->Logout();
  // The sign-out's SessionClosed releases the delay inhibitor; if it is
  // late, the suspend is not held up longer than this.
  std::lock_guard<std::mutex> lock(wnd_mutex_);
  if (m_wnd) m_wnd->ReleaseDelayInhibitorWithin(release_after_suspend_ms_);
}

void WindowsMessageHandler::OnSystemResume() {}

void WindowsMessageHandler::KeepAwakeDuringCall(mox::CallPtr) {
  std::lock_guard<std::mutex> lock(wnd_mutex_);
  // Null before Init and after Shutdown; call news that comes then is dropped.
  if (m_wnd) m_wnd->KeepAwake();
}

void WindowsMessageHandler::AllowSleepAfterCall(mox::CallPtr) {
  std::lock_guard<std::mutex> lock(wnd_mutex_);
  if (m_wnd) m_wnd->AllowSleep();
}

void WindowsMessageHandler::SignedIn() {
  std::lock_guard<std::mutex> lock(wnd_mutex_);
  if (m_wnd) m_wnd->HoldDelayInhibitor();
}

void WindowsMessageHandler::SignedOut() {
  std::lock_guard<std::mutex> lock(wnd_mutex_);
  if (m_wnd) m_wnd->ReleaseDelayInhibitor();
}
