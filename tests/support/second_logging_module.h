// A module of its own that logs, to show that every module reaches the one logger.
#ifndef TESTS_SUPPORT_SECOND_LOGGING_MODULE_H_
#define TESTS_SUPPORT_SECOND_LOGGING_MODULE_H_

namespace second_module {
void LogFromSecondModule(int line_number);
}

#endif
