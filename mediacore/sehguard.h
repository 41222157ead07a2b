// Mediacore's exception boundary around its entry points, under the
// program's fault guard mox::Win32_SEH_Handler (net/base/faultguard.h).
//
// A hardware fault (SIGSEGV and the like) is never turned into an exception
// here: the process state after it cannot be trusted, so the guard leaves
// the signal to the program's fault handler, which logs it and ends the
// process. What the guard's users catch are C++ exceptions, logged at level
// 4 as "threw exception: " with their text, or "threw unknown exception".
#ifndef MEDIACORE_SEHGUARD_H_
#define MEDIACORE_SEHGUARD_H_

#include <exception>

#include "mediacore/mediacoreexport.h"
#include "net/base/faultguard.h"

// Logs the exception being handled (call from a catch block) with |source|,
// |line| and |function| as the record's origin.
MEDIACORE_HIDDEN void LogCaughtException(const char* source, int line, const char* function);

// Runs |work| under a guard. False when it threw; the exception is logged.
template <typename Work>
bool RunGuarded(const char* source, int line, const char* function, Work&& work) {
  mox::Win32_SEH_Handler guard;
  try {
    work();
    return true;
  } catch (...) {
    LogCaughtException(source, line, function);
    return false;
  }
}

#endif  // MEDIACORE_SEHGUARD_H_
