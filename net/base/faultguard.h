// The fault guard, mox::Win32_SEH_Handler: one class for the runtime and for
// Mediacore, which includes it alone (it may not reach the rest of the
// runtime). Guards open once per received datagram and per task step, so
// what a guard does per scope is inline: two thread-local counts. Only a
// thread's first guard leaves the header, to have the thread's fault
// handling set up (net/base/faulthandler_posix.cc).
#ifndef NET_BASE_FAULTGUARD_H_
#define NET_BASE_FAULTGUARD_H_

namespace mox {

// A guard around work whose hardware faults must be logged with their name
// and stack trace. The first guard of a thread installs the process's fault
// handler (once) and gives the thread an alternate signal stack, so that a
// stack overflow is reported too. Guards nest; each affects only its own
// thread.
class Win32_SEH_Handler {
 public:
  // The thread-local is named directly, never through a reference: the
  // sanitizers' null check on a reference to it relies on the flags of the
  // instruction that forms its address, which the linker rewrites (to one
  // that sets none) when it resolves the initial-exec access in a program.
  Win32_SEH_Handler() {
    if (__builtin_expect(!state_.prepared, 0)) {
      PrepareThread();
      state_.prepared = true;
    }
    ++state_.depth;
  }
  virtual ~Win32_SEH_Handler() { --state_.depth; }
  Win32_SEH_Handler(const Win32_SEH_Handler&) = delete;
  Win32_SEH_Handler& operator=(const Win32_SEH_Handler&) = delete;

  // The number of guards open on the calling thread.
  static int Depth() { return state_.depth; }

 private:
  struct ThreadState {
    int depth;
    bool prepared;  // PrepareThread ran on this thread.
  };

  // Sets up the calling thread's fault handling. Defined by the runtime;
  // Mediacore's shared library carries a fallback for a program without
  // the runtime, which the program's own definition displaces. Visible from
  // Mediacore's hidden build, so that it binds to the program's.
  __attribute__((visibility("default"))) static void PrepareThread();

  // Initial-exec: one %fs-relative access, no __tls_get_addr call, in the
  // position-independent code that every library here is built as. The
  // libraries that hold guards are all loaded at program start.
  static inline thread_local ThreadState state_ __attribute__((tls_model("initial-exec"))) = {0,
                                                                                             false};
};

}  // namespace mox

#endif  // NET_BASE_FAULTGUARD_H_
