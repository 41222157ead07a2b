#include "mediacore/sehguard.h"

#include <stdexcept>

#include "logger/logmessage.h"

void LogCaughtException(const char* source, int line, const char* function) {
  if (!mox::logger::get().IsLevelEnabled(4)) return;
  mox::logger::LogMessage record(source, line, function, 4, "Mediacore");
  try {
    throw;
  } catch (const std::exception& e) {
    record.stream() << "threw exception: " << e.what();
  } catch (...) {
    record.stream() << "threw unknown exception";
  }
}

// A program of Mediacore alone (its own tests, the boundary test) has no
// fault handling of the runtime: there a thread's first guard only counts,
// and a fault takes the signal's ordinary course. In TovoApp, and in every
// program linking the runtime, the runtime's definition displaces this one.
__attribute__((weak)) void mox::Win32_SEH_Handler::PrepareThread() {}
