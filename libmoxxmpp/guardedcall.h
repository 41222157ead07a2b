// Runs a call into code that may fail (a subscriber, a slot, a handler)
// under the fault guard, logging what it throws and going on: nothing thrown
// leaves the library's message handlers and notification loops.
#ifndef LIBMOXXMPP_GUARDEDCALL_H_
#define LIBMOXXMPP_GUARDEDCALL_H_

#include <exception>

#include "libmoxxmpp/moxlog.h"
#include "net/base/sehexception.h"

namespace mox {

// Logs the exception being handled (call from a catch block) as
// GuardedCall's catch blocks would, with |function| as the record's origin.
// Out of line and cold: inline catch blocks would widen the frame of every
// guarded call, the receive path's once per datagram among them.
[[gnu::cold, gnu::noinline]] void LogGuardedException(const char* unknown, const char* file,
                                                        int line, const char* function);

// |unknown| is the line for a throw that is no std::exception.
template <class Call>
void GuardedCall(Call call, const char* unknown = "threw unknown exception") {
  try {
    Win32_SEH_Handler guard;
    call();
  } catch (...) {
    LogGuardedException(unknown, __FILE__, __LINE__, __PRETTY_FUNCTION__);
  }
}

}  // namespace mox

#endif  // LIBMOXXMPP_GUARDEDCALL_H_
