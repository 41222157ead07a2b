// The call stack of the calling thread as text, for the log entry that the
// policy writes about a hardware fault. One StackLogger is made per logged
// fault, walked once, read and destroyed; it belongs to the thread that made
// it. The walk reads glibc's backtrace, which also crosses the signal frame
// when it runs inside the runtime's fault handler, so the faulting frames
// follow the handler's own.
#ifndef BASEPOLICY_STACKLOGGER_H_
#define BASEPOLICY_STACKLOGGER_H_

#include <string>

namespace mox {
namespace policy {

class StackLogger {
 public:
  StackLogger() = default;
  virtual ~StackLogger() = default;
  StackLogger(const StackLogger&) = delete;
  StackLogger& operator=(const StackLogger&) = delete;

  // Walks the calling thread's stack, innermost frame first, and reports one
  // line per frame. |context| is the fault's context record (the signal's
  // ucontext_t) or null; the walk always starts at the calling frame.
  void ShowCallstack(const void* context = nullptr);

  // Everything collected so far: each reported line as a tab, the line and a
  // line break. Empty when no walk reported anything.
  const std::string& text() const { return text_; }

 protected:
  // Appends one reported line.
  virtual void OnOutput(const std::string& line);
  // Fills |frames| with up to |max| return addresses of the calling thread,
  // innermost first; returns how many.
  virtual int CaptureFrames(void** frames, int max);

 private:
  std::string text_;
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_STACKLOGGER_H_
