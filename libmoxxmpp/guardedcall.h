// Runs a call into code that may fail (a subscriber, a slot, a handler)
// under the fault guard, logging what it throws and going on: nothing thrown
// leaves the library's message handlers and notification loops.
#ifndef LIBMOXXMPP_GUARDEDCALL_H_
#define LIBMOXXMPP_GUARDEDCALL_H_

#include <exception>

#include "libmoxxmpp/moxlog.h"
#include "net/base/sehexception.h"

namespace mox {

// |unknown| is the line for a throw that is no std::exception.
template <class Call>
void GuardedCall(Call call, const char* unknown = "threw unknown exception") {
  try {
    Win32_SEH_Handler guard;
    call();
  } catch (const std::exception& e) {
    MOXLOG(4) << "threw exception: " << e.what();
  } catch (...) {
    MOXLOG(4) << unknown;
  }
}

}  // namespace mox

#endif  // LIBMOXXMPP_GUARDEDCALL_H_
