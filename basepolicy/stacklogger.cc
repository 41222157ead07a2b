// The only user of glibc's backtrace in the policy.
#include "basepolicy/stacklogger.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

namespace mox {
namespace policy {

namespace {
const int kMaxFrames = 64;
// CaptureFrames and ShowCallstack themselves.
const int kOwnFrames = 2;
}  // namespace

void StackLogger::ShowCallstack(const void* context) {
  (void)context;
  void* frames[kMaxFrames];
  int count = CaptureFrames(frames, kMaxFrames);
  if (count <= 0) return;
  int first = count > kOwnFrames ? kOwnFrames : 0;
  char** symbols = backtrace_symbols(frames + first, count - first);
  for (int i = first; i < count; ++i) {
    char number[24];
    std::snprintf(number, sizeof(number), "#%d ", i - first);
    std::string line(number);
    if (symbols) {
      line += symbols[i - first];
    } else {
      char address[32];
      std::snprintf(address, sizeof(address), "%p", frames[i]);
      line += address;
    }
    OnOutput(line);
  }
  std::free(symbols);
}

void StackLogger::OnOutput(const std::string& line) {
  text_ += '\t';
  text_ += line;
  text_ += '\n';
}

int StackLogger::CaptureFrames(void** frames, int max) { return backtrace(frames, max); }

}  // namespace policy
}  // namespace mox
