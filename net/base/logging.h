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

// What a traffic dump carries from one call to the next for one connection;
// the logging adapters keep one each and pass it for both directions, on the
// adapter's thread. A read or write may end inside a secret (a SASL payload,
// a header line), so each direction remembers where its bytes stand, and the
// next call does not show the rest.
struct LogMultilineState {
  // One direction's position with respect to a secret; touched only by
  // LogMultiline. Every text it keeps has a small bound.
  struct Redaction {
    enum Secret {
      NONE,          // Nothing secret is open.
      HEADER_VALUE,  // The value of an Authorization or cookie header, to the line's end.
      FIELD_VALUE,   // What follows "Email" or "Passwd", to the end of the field.
      SASL_ELEMENT,  // Inside a SASL <auth> or <response>, to its end tag.
    };
    Secret secret = NONE;
    std::string sasl_name;     // The qualified name whose end tag closes SASL_ELEMENT.
    std::string tag;           // The markup tag being read, from its '<'.
    bool in_tag = false;
    bool line_start = true;    // Only blanks so far on this line.
    bool header_open = true;   // |header| may still grow into a secret header's name.
    std::string header;        // This line's first characters, lowercase, while header_open.
    std::string recent;        // This line's last few characters.
  };
  size_t unprintable = 0;  // The open run of unprintable bytes (both directions).
  Redaction input;
  Redaction output;
};

// Dumps traffic line by line (text) or as 24-byte hex rows. |state| carries
// the count of an open run of unprintable bytes and the redaction of each
// direction between calls; may be null for a dump that stands alone.
// Secrets are never logged, also when they are split between calls: SASL
// auth and response elements, Authorization, Proxy-Authorization and cookie
// header values, and lines naming "Email" or "Passwd" become
// "## omitted for privacy ##"; a hex dump holding any of them is omitted whole.
void LogMultiline(int level, const char* label, bool input, const void* data, size_t length,
                  bool hexMode, LogMultilineState* state);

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
