// The networking runtime's side of logging: the log statement macros, the
// non-fatal assertion, error-code naming and the traffic dump LogMultiline.
// Everything ends in mox::logger::get().Log; the runtime has no sink of its own.
#ifndef NET_BASE_LOGGING_H_
#define NET_BASE_LOGGING_H_

#include <cstddef>
#include <string>

#include "logger/logmessage.h"

namespace netbase {

enum LoggingSeverity {
  LS_SENSITIVE = mox::logger::LEVEL_SENSITIVE,
  LS_VERBOSE = mox::logger::LEVEL_VERBOSE,
  LS_INFO = mox::logger::LEVEL_INFO,
  LS_WARNING = mox::logger::LEVEL_WARNING,
  LS_ERROR = mox::logger::LEVEL_ERROR,
};

// The category of every log line of the runtime and the HTTP layer.
extern const char kNetStackCategory[];

// True when |level| reaches the logger's minimum level: a traffic dump does
// no formatting work when no sink would take it.
bool PassesMinimumLevel(int level);

struct ConstantLabel {
  long value;
  const char* label;
};
#define KLABEL(x) { x, #x }
#define LASTLABEL { 0, nullptr }

// The label of |value| in a table ended by a null label, or null.
const char* LookupCodeLabel(long value, const ConstantLabel* table);
// "No error" for 0, the table's label, or "0x%08lx".
std::string DescribeErrorCode(long err, const ConstantLabel* table);

// The names of the security status codes that TLS and HTTP authentication log.
extern const ConstantLabel SECURITY_ERRORS[];

// Dumps traffic line by line (text) or as 24-byte hex rows. |state| carries
// the count of an open run of unprintable bytes between calls; may be null.
// Secrets are never logged: SASL auth and response payloads, Authorization,
// Proxy-Authorization and cookie header values, and lines naming "Email" or
// "Passwd" become "## omitted for privacy ##".
void LogMultiline(int level, const char* label, bool input, const void* data, size_t length,
                  bool hexMode, size_t* state);

}  // namespace netbase

// A log statement of the runtime: LOG(LS_INFO) << "text";
#define LOG(sev) MOX_LOG(::netbase::kNetStackCategory, ::netbase::sev)
// A log statement with a level held in a variable.
#define LOG_V(level) MOX_LOG(::netbase::kNetStackCategory, (level))

// A failed assertion logs one Error line and execution goes on.
#define ASSERT(x)                                                          \
  do {                                                                     \
    if (!(x)) {                                                            \
      LOG(LS_ERROR) << "ASSERTION FAILED!: (" #x ")";                      \
    }                                                                      \
  } while (0)
// Like ASSERT, but the expression is evaluated in every build.
#define VERIFY(x) ASSERT(x)

#endif  // NET_BASE_LOGGING_H_
