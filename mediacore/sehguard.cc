#include "mediacore/sehguard.h"

#include <stdexcept>

#include "logger/logmessage.h"

namespace mox {

namespace {
thread_local int depth = 0;
}  // namespace

Win32_SEH_Handler::Win32_SEH_Handler() { ++depth; }
Win32_SEH_Handler::~Win32_SEH_Handler() { --depth; }
int Win32_SEH_Handler::Depth() { return depth; }

}  // namespace mox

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
