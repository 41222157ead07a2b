// Log statements of the bitrate managers: category "BITRATE". The _AS form
// names the operation a line is logged for (a guarded emission or dispatch
// logs under the operation that ran it).
#ifndef LIBMOXXMPP_BITRATELOGGING_H_
#define LIBMOXXMPP_BITRATELOGGING_H_

#include "logger/logmessage.h"

#define BITRATE_LOG(level) MOX_LOG("BITRATE", (level))

#define BITRATE_LOG_AS(function, level)                                      \
  !::mox::logger::get().IsLevelEnabled(level)                                \
      ? (void)0                                                              \
      : ::mox::logger::LogStatementVoidify() &                               \
            ::mox::logger::LogMessage(__FILE__, __LINE__, (function), (level), "BITRATE").stream()

#endif  // LIBMOXXMPP_BITRATELOGGING_H_
