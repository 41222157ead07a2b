// Test support: a log file of the process logger while an instance lives.
// The logger's stream output goes to a new file in /tmp at the level given;
// Close ends that and answers what the file holds. The file goes with the
// instance.
#ifndef LOGGER_TESTING_LOGFILE_H_
#define LOGGER_TESTING_LOGFILE_H_

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "logger/loggerinterface.h"

namespace mox {
namespace logger {
namespace testing {

class LogFile {
 public:
  explicit LogFile(int level) {
    char path[] = "/tmp/tovo-log-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    path_ = path;
    file_.open(path_);
    get().AddStream(&file_);
    get().SetStreamLevel(level);
  }
  ~LogFile() {
    Close();
    unlink(path_.c_str());
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::string Close() {
    if (open_) {
      get().SetStreamLevel(LEVEL_OFF);
      get().RemoveStream(&file_);
      file_.close();
      open_ = false;
    }
    std::stringstream text;
    text << std::ifstream(path_).rdbuf();
    return text.str();
  }

 private:
  std::string path_;
  std::ofstream file_;
  bool open_ = true;
};

}  // namespace testing
}  // namespace logger
}  // namespace mox

#endif  // LOGGER_TESTING_LOGFILE_H_
