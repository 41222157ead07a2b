// The desktop policy's power component. What the design gets from Windows
// power broadcasts comes here from systemd-logind (LogindPower): before the
// computer suspends, the current call is hung up and the user signed out;
// while a call is up, neither the computer nor the display goes to sleep
// for lack of input. The design's blocking waits after the hang-up and the
// sign-out are replaced by logind's delay inhibitor, held while the user is
// signed in and released once signed out (at the latest a second after the
// suspend began), so the user-interface thread never sleeps.
//
// A policy component of DesktopPolicy, made by its CreateComponents on the
// user-interface thread. Init, Shutdown and the power slots run there; the
// keep-awake slots and the sign-in news may come from any thread.
#ifndef DESKTOP_POLICY_WINDOWSMESSAGEHANDLER_H_
#define DESKTOP_POLICY_WINDOWSMESSAGEHANDLER_H_

#include <memory>
#include <mutex>

#include "basepolicy/policycomponent.h"
#include "libmoxxmpp/callmgr.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"

class DesktopPolicy;
class LogindPower;

// The process-wide suspend and resume signals, made on first use.
class SystemPowerSignals {
 public:
  static SystemPowerSignals& Instance();
  sigs::signal0<sigs::multi_threaded_local> SignalSuspend;
  sigs::signal0<sigs::multi_threaded_local> SignalResume;
};

class WindowsMessageHandler
    : public mox::policy::PolicyComponent<WindowsMessageHandler, DesktopPolicy>,
      public sigs::has_slots<sigs::multi_threaded_local>,
      public netbase::MessageHandler {
 public:
  // How long after a suspend began the delay inhibitor is kept at most.
  static constexpr int kReleaseAfterSuspendMs = 1000;

  WindowsMessageHandler();
  ~WindowsMessageHandler() override;

  // Starts listening to logind and connects the power and call signals.
  void Init() override;
  // Cuts the connections and returns every inhibitor.
  void Shutdown() override;
  void OnMessage(netbase::Message*) override {}

  void OnSystemSuspend();
  // Nothing: after a resume the user signs in again by hand.
  void OnSystemResume();
  void KeepAwakeDuringCall(mox::CallPtr call);
  void AllowSleepAfterCall(mox::CallPtr call);

  // The policy's session news (any thread).
  void SignedIn();
  void SignedOut();

  // Tests shorten the release delay.
  void set_release_after_suspend_ms(int ms) { release_after_suspend_ms_ = ms; }
  // The logind layer, null outside Init and Shutdown (user-interface thread).
  LogindPower* power() const { return m_wnd.get(); }

 private:
  // What stands in for the hidden window: null until Init and after
  // Shutdown. Guarded by wnd_mutex_ against the threads of the call and
  // session news; made and deleted on the user-interface thread.
  std::unique_ptr<LogindPower> m_wnd;
  mutable std::mutex wnd_mutex_;
  int release_after_suspend_ms_ = kReleaseAfterSuspendMs;
};

#endif  // DESKTOP_POLICY_WINDOWSMESSAGEHANDLER_H_
