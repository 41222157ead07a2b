// Mediacore's log statement: the category "Mediacore" with the source name
// each file gives itself ("PlatformThreadManager", "JitterFifo" ...) in place
// of the file path, and the qualified function name of the caller.
#ifndef MEDIACORE_MEDIACORELOG_H_
#define MEDIACORE_MEDIACORELOG_H_

#include "logger/logmessage.h"

#define MEDIACORE_LOG(source, level)                                                  \
  !::mox::logger::get().IsLevelEnabled(level)                                         \
      ? (void)0                                                                       \
      : ::mox::logger::LogStatementVoidify() &                                        \
            ::mox::logger::LogMessage((source), __LINE__, __PRETTY_FUNCTION__, (level), \
                                      "Mediacore")                                    \
                .stream()

#endif  // MEDIACORE_MEDIACORELOG_H_
