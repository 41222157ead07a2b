// Log statements of the IM library: category "LibMoxXmpp", the levels of
// the logger (1 detail, 2 connection progress, 3 information, 4 errors).
// A failed assertion logs one error line and the code goes on.
#ifndef LIBMOXXMPP_MOXLOG_H_
#define LIBMOXXMPP_MOXLOG_H_

#include "logger/logmessage.h"

namespace mox {
extern const char kLibMoxXmppCategory[];  // "LibMoxXmpp"
}  // namespace mox

#define MOXLOG(level) MOX_LOG(::mox::kLibMoxXmppCategory, (level))

#define MOX_ASSERT(x)                                 \
  do {                                                \
    if (!(x)) {                                       \
      MOXLOG(4) << "ASSERTION FAILED!: (" #x ")";     \
    }                                                 \
  } while (0)

#endif  // LIBMOXXMPP_MOXLOG_H_
