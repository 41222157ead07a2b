/*
 * Writes failures to the error log under the call site handed in, so the entry names the caller's
 * file, line and function.
 */
#include "basepolicy/guardedcall.h"

namespace mox {
namespace policy {

namespace {
void LogError(const CallSite& site, const char* first, const char* second, const char* third) {
  if (!logger::get().IsLevelEnabled(logger::LEVEL_ERROR)) return;
  logger::LogMessage(site.file, site.line, site.function, logger::LEVEL_ERROR, site.category)
          .stream()
      << first << second << third;
}
}  // namespace

// Only logs; execution goes on, so the caller must leave by itself.
void LogAssertion(const CallSite& site, const char* expression) {
  LogError(site, "ASSERTION FAILED!: (", expression, ")");
}

void LogCurrentException(const CallSite& site) {
  try {
    // Rethrows to learn the exception's type. Call this only while an exception is being handled:
    // otherwise a bare throw ends the program through std::terminate().
    throw;
  } catch (const std::exception& e) {
    LogError(site, "threw exception: ", e.what(), "");
  } catch (...) {
    LogError(site, "threw unknown exception", "", "");
  }
}

}  // namespace policy
}  // namespace mox
