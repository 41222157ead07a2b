// The Linux side of fault handling and thread names: POSIX signal handlers for
// the hardware faults, an alternate signal stack per guarded thread, glibc
// backtraces, and pthread/proc thread names. Nothing else in the runtime
// touches these facilities.
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "net/base/logging.h"
#include "net/base/sehexception.h"

namespace mox {

namespace {

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
const size_t kAltStackSize = 256 * 1024;  // Room for the logger as well.
const int kMaxFrames = 64;
// The kernel keeps 15 bytes of a thread's name (16 with the terminator).
const size_t kMaxSystemThreadName = 15;

std::once_flag g_installOnce;

// The calling thread's stored name; freed when the thread ends.
thread_local std::string t_threadName;

// The calling thread's stack, for telling a stack overflow from another
// access violation.
thread_local uintptr_t t_stackLow = 0;
thread_local uintptr_t t_stackHigh = 0;

// An alternate signal stack given to a thread by its first guard; released
// when the thread ends.
struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    stack_t ss = {};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(memory, kAltStackSize);
  }
};
thread_local AltStack t_altStack;

void PrepareThread() {
  if (t_stackHigh == 0) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        t_stackLow = reinterpret_cast<uintptr_t>(addr);
        t_stackHigh = t_stackLow + size;
      }
      pthread_attr_destroy(&attr);
    }
  }
  if (t_altStack.memory) return;
  stack_t current = {};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
    return;  // The thread has one already (a sanitizer's, for example).
  }
  void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t ss = {};
  ss.ss_sp = memory;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(memory, kAltStackSize);
    return;
  }
  t_altStack.memory = memory;
}

bool IsStackOverflow(const siginfo_t* info) {
  if (t_stackHigh == 0) return false;
  uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
  // The guard area lies just below the lowest usable stack address.
  const uintptr_t kSlack = 1024 * 1024;
  return addr < t_stackLow + 64 * 1024 && addr + kSlack >= t_stackLow;
}

uint32_t CodeForSignal(int sig, const siginfo_t* info) {
  switch (sig) {
    case SIGSEGV:
      return IsStackOverflow(info) ? kExceptionStackOverflow : kExceptionAccessViolation;
    case SIGBUS:
      return info->si_code == BUS_ADRALN ? 0x80000002u : kExceptionInPageError;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: return kExceptionIntDivideByZero;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000090u;
      }
    case SIGILL:
      return (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG)
                 ? 0xC0000096u
                 : kExceptionIllegalInstruction;
    default:
      return 0;
  }
}

// Seconds the logger gets to report a fault before the process ends anyway.
const unsigned kReportSeconds = 5;

// The exit status of the fault being reported, for the fallback below.
volatile sig_atomic_t g_faultExitCode = 0;

// Everything from here to the logger's turn runs inside a fault: only
// async-signal-safe calls (write, no allocation, no lock, no stdio).
void WriteRaw(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// |value| in hexadecimal, at least |digits| digits, lowercase, no prefix.
void WriteHex(uintptr_t value, int digits) {
  char text[2 * sizeof(uintptr_t) + 1];
  int at = sizeof(text) - 1;
  text[at] = '\0';
  do {
    text[--at] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
    --digits;
  } while (value != 0 || digits > 0);
  WriteRaw(text + at);
}

void WriteDecimal(unsigned value) {
  char text[16];
  int at = sizeof(text) - 1;
  text[at] = '\0';
  do {
    text[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  WriteRaw(text + at);
}

// The logger did not finish in time (a fault inside the allocator, or while
// another thread holds the logger's lock): end with the fault's own status,
// as the report would have.
void OnReportTimeout(int) { _exit(g_faultExitCode); }

void OnFault(int sig, siginfo_t* info, void* context) {
  uint32_t code = CodeForSignal(sig, info);
  g_faultExitCode = static_cast<int>(code);
  struct sigaction timeout = {};
  timeout.sa_handler = OnReportTimeout;
  sigemptyset(&timeout.sa_mask);
  sigaction(SIGALRM, &timeout, nullptr);
  alarm(kReportSeconds);
  ExceptionPointers pointers = {info, context};
  SehFilterInfo filterInfo = {code, &pointers};
  if (SehFilterList::Instance().Claims(filterInfo, false)) {
    // Claimed: the fault takes its ordinary course. The handler was reset
    // on entry, so the signal's default action follows.
    alarm(0);
    raise(sig);
    return;
  }

  // "Fatal hardware fault %s (0x%08x), signal %d, address %p", written by hand.
  WriteRaw("Fatal hardware fault ");
  WriteRaw(SehCodeName(code));
  WriteRaw(" (0x");
  WriteHex(code, 8);
  WriteRaw("), signal ");
  WriteDecimal(static_cast<unsigned>(sig));
  WriteRaw(", address ");
  if (info->si_addr) {
    WriteRaw("0x");
    WriteHex(reinterpret_cast<uintptr_t>(info->si_addr), 1);
  } else {
    WriteRaw("(nil)");
  }
  WriteRaw("\n");
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);

  // Now the logger, which allocates and locks: should it not come back, the
  // alarm ends the process with the same status.

  char** symbols = backtrace_symbols(frames, count);
  {
    std::string trace;
    for (int i = 0; i < count; ++i) {
      char line[32];
      std::snprintf(line, sizeof(line), "\n  #%d ", i);
      trace += line;
      trace += symbols ? symbols[i] : "?";
    }
    char address[32];
    std::snprintf(address, sizeof(address), "%p", info->si_addr);
    char codeText[16];
    std::snprintf(codeText, sizeof(codeText), "0x%08x", code);
    LOG(LS_ERROR) << "Unhandled structured exception: " << SehCodeName(code) << " (" << codeText
                  << ") at address " << address << " in thread [" << t_threadName
                  << "]\nStack trace:" << trace;
  }
  _exit(static_cast<int>(code));
}

void InstallHandlers() {
  // The first backtrace loads the unwinder; do it now rather than in a
  // fault, where loading a library may not work.
  void* frames[2];
  backtrace(frames, 2);
  for (int sig : kFaultSignals) {
    struct sigaction action = {};
    action.sa_sigaction = OnFault;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: a fault inside the handler itself ends the process with
    // the default action instead of recursing.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigaction(sig, &action, nullptr);
  }
}

// Cuts a name to what the kernel keeps, without splitting a UTF-8 sequence.
std::string SystemThreadName(const std::string& name) {
  if (name.size() <= kMaxSystemThreadName) return name;
  size_t cut = kMaxSystemThreadName;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace

void InstallFaultHandler() {
  std::call_once(g_installOnce, InstallHandlers);
  PrepareThread();
}

// A thread's first guard: the handlers, once for the process, and the
// thread's own stack; its later guards only count (net/base/faultguard.h).
void Win32_SEH_Handler::PrepareThread() { InstallFaultHandler(); }

void SetCurrentThreadName(uint32_t threadId, const char* name) {
  t_threadName = name ? name : "";
  if (threadId == 0) return;
  std::string systemName = SystemThreadName(t_threadName);
  if (threadId == static_cast<uint32_t>(gettid())) {
    pthread_setname_np(pthread_self(), systemName.c_str());
  } else {
    // Another thread of this process: its name lives in its comm file.
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%u/comm", threadId);
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t ignored = write(fd, systemName.data(), systemName.size());
      (void)ignored;
      close(fd);
    }
  }
  LOG(LS_VERBOSE) << "Thread " << threadId << " is named \"" << t_threadName << "\"";
}

std::string GetCurrentThreadName() { return t_threadName; }

}  // namespace mox
