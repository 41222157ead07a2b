/*
 * Writes one warning per call, tagged SecondModule and ending in the caller's number.
 */
#include "tests/support/second_logging_module.h"

#include "logger/logmessage.h"

namespace second_module {

void LogFromSecondModule(int line_number) {
  MOX_LOG("SecondModule", mox::logger::LEVEL_WARNING) << "from the second module " << line_number;
}

}  // namespace second_module
