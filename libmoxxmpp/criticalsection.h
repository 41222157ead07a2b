// The recursive lock of the IM library: the owning thread may enter it again
// and leaves it as often. It is the runtime's own lock under the library's
// names, so that one class decides what a lock is.
#ifndef LIBMOXXMPP_CRITICALSECTION_H_
#define LIBMOXXMPP_CRITICALSECTION_H_

#include "net/base/criticalsection.h"

namespace mox {

typedef netbase::CriticalSection CriticalSection;
typedef netbase::CritScope CritScope;

}  // namespace mox

#endif  // LIBMOXXMPP_CRITICALSECTION_H_
