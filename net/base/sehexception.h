// Hardware faults and thread names.
//
// The exception classes name a hardware fault by its structured-exception
// code (0xC0000005 access violation ...), so that logs and callers speak one
// vocabulary. Thread loops and task steps open a Win32_SEH_Handler guard
// around their work and catch mox::OsException at their boundaries.
//
// On this platform a hardware fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) is not
// turned into an exception: the process state after an access violation
// cannot be trusted, so the guard's fault handler logs the fault's name and a
// stack trace and ends the process with the fault's code as exit status
// (the status seen by the parent is its low byte). A filter of SehFilterList
// that claims the fault leaves it to its ordinary course (the default action
// of the signal). ThrowSehException turns a code into the exception class the
// code belongs to, for code that reports a fault it detected itself.
#ifndef NET_BASE_SEHEXCEPTION_H_
#define NET_BASE_SEHEXCEPTION_H_

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/base/faultguard.h"

namespace mox {

// The two pointers a fault report carries: here the signal's siginfo_t and
// ucontext_t, or null when a code was raised by ThrowSehException.
struct ExceptionPointers {
  void* ExceptionRecord;
  void* ContextRecord;
};

// A failure of the operating system, with its code.
class OsException : public std::runtime_error {
 public:
  OsException(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ~OsException() override = default;
  virtual int code() const { return code_; }

 private:
  int code_;
};

// A hardware fault. what() is the code's name ("EXCEPTION_ACCESS_VIOLATION").
class Win32SehException : public OsException {
 public:
  Win32SehException(uint32_t code, ExceptionPointers* pointers,
                    const std::string& message = "SEH Error Ocurred");
  const char* what() const noexcept override;
  virtual const ExceptionPointers* exceptionPointers() const { return &pointers_; }

 private:
  ExceptionPointers pointers_;
};

// A floating-point fault (codes 0xC000008D to 0xC0000093).
class FloatingPointException : public Win32SehException {
 public:
  FloatingPointException(uint32_t code, ExceptionPointers* pointers)
      : Win32SehException(code, pointers) {}
};

// One class per code that callers catch by itself.
template <uint32_t kCode>
class SpecificWin32SehException : public Win32SehException {
 public:
  explicit SpecificWin32SehException(ExceptionPointers* pointers)
      : Win32SehException(kCode, pointers) {}
};

constexpr uint32_t kExceptionAccessViolation = 0xC0000005u;
constexpr uint32_t kExceptionInPageError = 0xC0000006u;
constexpr uint32_t kExceptionIllegalInstruction = 0xC000001Du;
constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094u;
constexpr uint32_t kExceptionStackOverflow = 0xC00000FDu;

// The standard name of a structured-exception code, or
// "Unknown exception type".
const char* SehCodeName(uint32_t code);

// What a filter is asked about.
struct SehFilterInfo {
  uint32_t code;
  ExceptionPointers* pointers;
};
typedef bool (*SehFilter)(const SehFilterInfo* info);

// The process's filters, asked in order before a fault is handled; the first
// that returns true claims it. Built on first use.
class SehFilterList {
 public:
  static SehFilterList& Instance();
  // Appends |filter| unless it is already listed.
  void Add(SehFilter filter);
  void Remove(SehFilter filter);
  // True when a filter claims the fault; later filters are not asked. From
  // the fault handler |blocking| is false: a list that is being changed at
  // that moment is passed over rather than waited for.
  bool Claims(const SehFilterInfo& info, bool blocking = true);

 private:
  SehFilterList() = default;
  std::mutex mutex_;  // Guards filters_.
  std::vector<SehFilter> filters_;
};

// Asks the filters about |code|; returns when one claims it, otherwise throws
// SpecificWin32SehException<code> for the five specific codes,
// FloatingPointException for 0xC000008D..0xC0000093 and Win32SehException
// for every other code.
void ThrowSehException(uint32_t code, ExceptionPointers* pointers);

// Installs the process's fault handler without opening a guard (the program
// calls it once at start-up, so faults outside any guard are logged too).
void InstallFaultHandler();

// Names the calling thread. With a non-zero |threadId| (the kernel's thread
// id, gettid) the name is also given to the system, cut to the 15 bytes that
// the kernel keeps, so that debuggers, ps and top show it; with 0 it is only
// stored. A null |name| stores an empty name.
void SetCurrentThreadName(uint32_t threadId, const char* name);
// The calling thread's stored name, or an empty string.
std::string GetCurrentThreadName();

}  // namespace mox

#endif  // NET_BASE_SEHEXCEPTION_H_
