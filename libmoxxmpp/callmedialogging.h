// The log statement of the call and media-channel records and counters: the
// category "LibMoxXmpp" at a numeric level (2 information, 3 warning, 4 error).
#ifndef LIBMOXXMPP_CALLMEDIALOGGING_H_
#define LIBMOXXMPP_CALLMEDIALOGGING_H_

#include "logger/logmessage.h"

#define CALLMEDIA_LOG(level) MOX_LOG("LibMoxXmpp", (level))

#endif  // LIBMOXXMPP_CALLMEDIALOGGING_H_
