/*
 * Rethrows the exception in flight to tell its type, then logs one record for it.
 */
#include "libmoxxmpp/guardedcall.h"

namespace mox {

void LogGuardedException(const char* unknown, const char* file, int line, const char* function) {
  if (!logger::get().IsLevelEnabled(4)) return;
  logger::LogMessage record(file, line, function, 4, kLibMoxXmppCategory);
  try {
    // With no exception in flight, this would end the process.
    throw;
  } catch (const std::exception& e) {
    record.stream() << "threw exception: " << e.what();
  } catch (...) {
    record.stream() << unknown;
  }
}

}  // namespace mox
