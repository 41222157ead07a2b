// The message that every log statement builds on its own stack. Each module
// compiles this class from this header; only LogMessageInterface crosses into
// MoxLogger. The destructor hands the finished message to the logger.
#ifndef LOGGER_LOGMESSAGE_H_
#define LOGGER_LOGMESSAGE_H_

#include <cstring>
#include <ostream>
#include <string>

#include "logger/loggerinterface.h"

namespace mox {
namespace logger {

// Cuts a compiler's pretty function signature down to the qualified name:
// "void netbase::Thread::Run(int)" gives "netbase::Thread::Run".
inline std::string QualifiedFunctionName(const char* pretty) {
  if (!pretty) return std::string();
  std::string s(pretty);
  // The parameter list starts at the first '(' outside template brackets
  // that does not belong to "operator()".
  int depth = 0;
  size_t end = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (c == '(' && depth == 0) {
      if (i >= 8 && s.compare(i - 8, 8, "operator") == 0 && i + 1 < s.size() && s[i + 1] == ')') {
        ++i;
        continue;
      }
      end = i;
      break;
    }
  }
  if (end != std::string::npos) s.resize(end);
  // The return type ends at the last space outside template brackets.
  depth = 0;
  size_t begin = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (c == ' ' && depth == 0) begin = i + 1;
  }
  return s.substr(begin);
}

class LogMessage : public LogMessageData {
 public:
  // |file| and |function| are literals; |function| may be a pretty signature,
  // which is cut to the qualified name.
  LogMessage(const char* file, int line, const char* function, int level, const char* category)
      : LogMessageData(0, 0, file, line, nullptr, level, category), pretty_(function) {
    uint16_t milliseconds = 0;
    int64_t now = get().GetCurrentTime(&milliseconds);
    SetTime(now, milliseconds);
  }
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  ~LogMessage() override {
    if (!suffix.empty()) stream() << " : " << suffix;
    // The text lives in memory: there is nothing to flush.
    stream() << '\n';
    get().Log(*this);
  }

  // Cut on first use: most lines never show their function.
  const char* GetFunction() const override {
    if (pretty_) {
      functionName_ = QualifiedFunctionName(pretty_);
      pretty_ = nullptr;
    }
    return functionName_.c_str();
  }

  std::string suffix;  // Written after " : " at the end of the text.

 private:
  mutable const char* pretty_;  // The signature not yet cut; null once it is.
  mutable std::string functionName_;
};

// Turns a log statement's stream into void, so that both arms of MOX_LOG's
// conditional have one type. '&' binds looser than '<<' and tighter than '?:'.
struct LogStatementVoidify {
  void operator&(std::ostream&) const {}
};

}  // namespace logger
}  // namespace mox

// The shape of every log statement: the level test comes first, so that a
// disabled statement costs one virtual call and formats nothing. An
// expression, not an if-else, so that "if (c) LOG(...) << x; else ..." means
// what it says and draws no dangling-else warning.
#define MOX_LOG(category, level)                                            \
  !::mox::logger::get().IsLevelEnabled(level)                               \
      ? (void)0                                                             \
      : ::mox::logger::LogStatementVoidify() &                              \
            ::mox::logger::LogMessage(__FILE__, __LINE__, __PRETTY_FUNCTION__, (level), (category)).stream()

#endif  // LOGGER_LOGMESSAGE_H_
