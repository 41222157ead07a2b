/*
 * Checks the way from a Windows style exception code to a thrown C++ object, and from a real
 * hardware fault to a log line and an exit status. The first tests call ThrowSehException in the
 * test process and look at the class, the text and the filters asked. The death tests let a child
 * process fault under a Win32_SEH_Handler guard and match its standard error and the way it ends.
 * The filter list is one shared instance, so filters added in the test process are removed before
 * the test returns.
 */
#include "net/base/sehexception.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger/logmessage.h"

namespace mox {
namespace {

TEST(SehExceptionTest, CodesBecomeTheirClasses) {
  enum Kind { kSpecific, kFloatingPoint, kPlain };
  struct Case {
    const char* name;
    uint32_t code;
    Kind kind;
    const char* what;
  };
  const Case kCases[] = {
      {"int divide", 0xC0000094u, kSpecific, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {"access violation", 0xC0000005u, kSpecific, "EXCEPTION_ACCESS_VIOLATION"},
      {"stack overflow", 0xC00000FDu, kSpecific, "EXCEPTION_STACK_OVERFLOW"},
      {"float invalid", 0xC0000090u, kFloatingPoint, "EXCEPTION_FLT_INVALID_OPERATION"},
      {"float denormal", 0xC000008Du, kFloatingPoint, "EXCEPTION_FLT_DENORMAL_OPERAND"},
      {"float underflow", 0xC0000093u, kFloatingPoint, "EXCEPTION_FLT_UNDERFLOW"},
      {"array bounds", 0xC000008Cu, kPlain, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
      {"int overflow", 0xC0000095u, kPlain, "EXCEPTION_INT_OVERFLOW"},
      {"control c", 0xC000013Au, kPlain, "CONTROL_C_EXIT"},
      {"unknown", 0x12345678u, kPlain, "Unknown exception type"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int dummy = 0;
    // The address of dummy is only a marker: the test compares the pointer and never reads through
    // it.
    ExceptionPointers pointers = {&dummy, nullptr};
    try {
      ThrowSehException(c.code, &pointers);
      // Reached if the call returns, as it does when a filter claims the code. ADD_FAILURE lets
      // the remaining rows run.
      ADD_FAILURE() << "nothing thrown";
    } catch (const Win32SehException& e) {
      EXPECT_STREQ(c.what, e.what());
      EXPECT_EQ(c.code, static_cast<uint32_t>(e.code()));
      EXPECT_EQ(&dummy, e.exceptionPointers()->ExceptionRecord);
      // Binding this reference compiles only while Win32SehException derives publicly from
      // std::runtime_error.
      const std::runtime_error& base = e;
      EXPECT_STREQ(c.what, base.what());  // what() is the name, not the message.
      bool fp = dynamic_cast<const FloatingPointException*>(&e) != nullptr;
      EXPECT_EQ(c.kind == kFloatingPoint, fp);
      // A template argument must be a compile time constant, so c.code cannot be used in the cast
      // and this one code is spelled out.
      if (c.code == 0xC0000094u) {
        EXPECT_NE(nullptr, dynamic_cast<const SpecificWin32SehException<0xC0000094u>*>(&e));
      }
    }
  }
}

// The return inside the handler is the passing path; FAIL is reached only when nothing was thrown.
// The null pointers show that a caller may have no exception details to give.
TEST(SehExceptionTest, SpecificExceptionIsAlsoAStdException) {
  try {
    ThrowSehException(kExceptionIntDivideByZero, nullptr);
  } catch (const std::exception& e) {
    EXPECT_STREQ("EXCEPTION_INT_DIVIDE_BY_ZERO", e.what());
    return;
  }
  FAIL();
}

// The filters receive nothing but the SehFilterInfo, so they record their calls through this
// pointer. Both write through it unchecked, so it must be set before either can run.
std::vector<std::string>* g_asked = nullptr;
// Returning true claims the exception, and ThrowSehException then returns without throwing.
bool ClaimDivide(const SehFilterInfo* info) {
  g_asked->push_back("first");
  return info->code == kExceptionIntDivideByZero;
}
bool ClaimAll(const SehFilterInfo*) {
  g_asked->push_back("second");
  return true;
}

TEST(SehExceptionTest, FiltersAreAskedInOrderAndTheFirstClaimWins) {
  std::vector<std::string> asked;
  g_asked = &asked;
  SehFilterList::Instance().Add(ClaimDivide);
  // A double entry would show in the access violation below, which the first filter declines:
  // asked would be first, first, second. It would also survive the single Remove.
  SehFilterList::Instance().Add(ClaimDivide);  // Listed once.
  SehFilterList::Instance().Add(ClaimAll);
  EXPECT_NO_THROW(ThrowSehException(kExceptionIntDivideByZero, nullptr));
  EXPECT_EQ((std::vector<std::string>{"first"}), asked);
  asked.clear();
  EXPECT_NO_THROW(ThrowSehException(kExceptionAccessViolation, nullptr));
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), asked);
  // A filter left in the list would claim exceptions in later tests and write through g_asked
  // after the vector is gone.
  SehFilterList::Instance().Remove(ClaimDivide);
  SehFilterList::Instance().Remove(ClaimAll);
  EXPECT_THROW(ThrowSehException(kExceptionIntDivideByZero, nullptr), Win32SehException);
  g_asked = nullptr;
}

TEST(SehExceptionTest, GuardsNest) {
  EXPECT_EQ(0, Win32_SEH_Handler::Depth());
  {
    Win32_SEH_Handler outer;
    {
      Win32_SEH_Handler inner;
      EXPECT_EQ(2, Win32_SEH_Handler::Depth());
    }
    EXPECT_EQ(1, Win32_SEH_Handler::Depth());
  }
  EXPECT_EQ(0, Win32_SEH_Handler::Depth());
}

std::string SystemName() {
  // Linux limits a thread name to 15 bytes and a terminator, so the buffer is large enough.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(ThreadNameTest, StoredPerThreadAndGivenToTheSystem) {
  std::thread([] {
    EXPECT_EQ("", GetCurrentThreadName());  // Never named.
    std::string before = SystemName();
    SetCurrentThreadName(0, "StunProbe");
    EXPECT_EQ("StunProbe", GetCurrentThreadName());
    EXPECT_EQ(before, SystemName());  // Id 0 only stores the name.

    SetCurrentThreadName(static_cast<uint32_t>(gettid()), "SignalThread: 0x0badf00d id=42");
    EXPECT_EQ("SignalThread: 0x0badf00d id=42", GetCurrentThreadName());
    EXPECT_EQ("SignalThread: 0", SystemName());  // Cut to the kernel's 15 bytes.

    SetCurrentThreadName(static_cast<uint32_t>(gettid()), "Zürich-Worker-Ü");  // Ü at 15-16.
    EXPECT_EQ("Zürich-Worker-", SystemName());  // Not cut inside a character.

    SetCurrentThreadName(0, nullptr);
    EXPECT_EQ("", GetCurrentThreadName());
  }).join();
  std::thread([] { EXPECT_EQ("", GetCurrentThreadName()); }).join();
}

// Death tests: the child sends its log lines to standard error, so that the
// expected text is the logger's own line.
void LogToStderr() {
  // Has to run inside the death test statement: the threadsafe style starts the child as a new run
  // of the test binary, where a stream added by the parent does not exist.
  mox::logger::get().AddStream(&std::cerr);
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_ERROR);
}

// The sanitizers would report the store themselves; the test wants the fault.
__attribute__((no_sanitize_address, no_sanitize_undefined, noinline)) void Store(
    volatile int* p) {
  *p = 1;
}
void NullWrite() {
  Win32_SEH_Handler guard;
  // Must come before the fault, because the expected log line quotes this name.
  SetCurrentThreadName(0, "FaultyWorker");
  Store(nullptr);
}

// The volatile parameters make both operands run time values, so the compiler cannot fold 1 / 0.
// On x86 the divide instruction then raises SIGFPE.
__attribute__((no_sanitize_undefined, noinline)) int Divide(volatile int a, volatile int b) {
  return a / b;
}
void DivideByZero() {
  Win32_SEH_Handler guard;
  std::cerr << Divide(1, 0);
}

void IllegalInstruction() {
  Win32_SEH_Handler guard;
  __builtin_trap();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
// The volatile array takes stack in each call, and adding pad[0] after the call returns keeps the
// compiler from turning the recursion into a loop that uses no more stack.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop
void OverflowTheStack() {
  Win32_SEH_Handler guard;
  std::cerr << Recurse(0);
}

bool ClaimEverything(const SehFilterInfo*) { return true; }

// An exit status keeps only the low eight bits, so 0xC0000005 arrives as 5. The pattern accepts
// both usual spellings of a null pointer and asks for at least one stack frame.
TEST(FaultHandlerDeathTest, AccessViolationIsLoggedWithTraceAndCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LogToStderr();
        NullWrite();
      },
      ::testing::ExitedWithCode(0xC0000005u & 0xFF),
      "Unhandled structured exception: EXCEPTION_ACCESS_VIOLATION \\(0xc0000005\\) at address "
      "(0x0|\\(nil\\)) in thread \\[FaultyWorker\\]\nStack trace:\n  #0 ");
}

// The low bytes are 0x94, or 148, and 0x1D, or 29. The pattern skips the rest of the first line,
// where address and thread vary.
TEST(FaultHandlerDeathTest, FaultsMapToTheirNamesAndCodes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LogToStderr();
        DivideByZero();
      },
      ::testing::ExitedWithCode(0xC0000094u & 0xFF),
      "EXCEPTION_INT_DIVIDE_BY_ZERO \\(0xc0000094\\)[^\n]*\nStack trace:");
  EXPECT_EXIT(
      {
        LogToStderr();
        IllegalInstruction();
      },
      ::testing::ExitedWithCode(0xC000001Du & 0xFF),
      "EXCEPTION_ILLEGAL_INSTRUCTION \\(0xc000001d\\)[^\n]*\nStack trace:");
}

// The guard is created on the new thread itself, so this covers an overflow of a stack other than
// the main thread's.
TEST(FaultHandlerDeathTest, StackOverflowIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LogToStderr();
        std::thread(OverflowTheStack).join();
      },
      ::testing::ExitedWithCode(0xC00000FDu & 0xFF),
      "EXCEPTION_STACK_OVERFLOW \\(0xc00000fd\\)");
}

// A listener that keeps the logger's lock, as a thread does while it writes
// a line, until the process ends.
class LockKeepingListener : public mox::logger::LogListener {
 public:
  void OnLogMessage(const mox::logger::LogMessageInterface&) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holding_ = true;
    }
    changed_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is never true, so even a spurious wakeup goes back to waiting and the call
    // never returns. Waiting releases mutex_, which lets WaitUntilHolding take it.
    changed_.wait(lock, [] { return false; });
  }
  void OnLoggerDestroyed() override {}
  bool WaitUntilHolding() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Testing the flag as well as the notification means that a call made after the listener has
    // already reported still succeeds. The result is false after ten seconds without a report.
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return holding_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
};

// The expected text is a different line from the logger's own, since the logger is blocked. The
// listener is static because the detached thread uses it until the process ends. Exit code 99
// marks a failed setup and cannot be confused with the expected 5.
TEST(FaultHandlerDeathTest, FaultWhileTheLoggerIsBusyStillEndsWithTheFaultsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LogToStderr();
        static LockKeepingListener listener;
        mox::logger::get().AddListener(&listener);
        std::thread([] { MOX_LOG("NetStack", mox::logger::LEVEL_ERROR) << "holding"; }).detach();
        if (!listener.WaitUntilHolding()) _exit(99);
        NullWrite();
      },
      ::testing::ExitedWithCode(0xC0000005u & 0xFF),
      "Fatal hardware fault EXCEPTION_ACCESS_VIOLATION \\(0xc0000005\\), signal 11, address "
      "\\(nil\\)\n.*netbase_unittests");
}

// With the fault claimed, the child must die of SIGSEGV itself instead of exiting with status 5.
// The filter is added only in the child, so nothing has to be removed.
TEST(FaultHandlerDeathTest, ClaimedFaultTakesItsOrdinaryCourse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SehFilterList::Instance().Add(ClaimEverything);
        NullWrite();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
}  // namespace mox
