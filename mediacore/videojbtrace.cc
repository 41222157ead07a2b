/*
 * Turns nanosecond counts into trace text, reads the trace level and folder from the environment,
 * and appends rows to a file that rolls over by size. The constructor fixes path_ and opens the
 * file; from then on fd_ alone says whether the trace is on, and a failure in Open leaves it at
 * -1. Row drives the rest: it may call Roll, which renames the file and calls Open again. Nothing
 * here locks, so calls on one object must not overlap.
 */
#include "mediacore/videojbtrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mediacore/mediacorelog.h"

namespace {
const char kSource[] = "VideoJitterBuffer";
const char kUnset[] = "99,99,99.999999999";

// Hours are not wrapped into days; minutes and seconds are. With an empty sign, 3725000000042
// gives "1,02,05.000000042".
std::string FormatMagnitude(uint64_t x, const char* sign) {
  char text[64];
  std::snprintf(text, sizeof(text), "%s%" PRIu64 ",%02" PRIu64 ",%02" PRIu64 ".%09" PRIu64, sign,
                x / uint64_t{3600000000000}, x / uint64_t{60000000000} % 60, x / uint64_t{1000000000} % 60,
                x % uint64_t{1000000000});
  return text;
}
}  // namespace

std::string TraceTime(uint64_t ns) {
  if (ns == UINT64_MAX) return kUnset;
  return FormatMagnitude(ns, "");
}

std::string TraceSignedTime(int64_t ns) {
  if (ns == -1) return kUnset;
  // Negated as unsigned, so that INT64_MIN, whose magnitude does not fit int64_t, is still well
  // defined.
  const uint64_t magnitude = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  return FormatMagnitude(magnitude, ns < 0 ? "-" : "+");
}

int VideoTraceLevelFromEnvironment() {
  const char* value = std::getenv("TOVO_VIDEOJB_TRACE");
  if (!value) return 0;
  int level = 0;
  // The bound is tested before each multiplication, so at most nine digits are taken and the int
  // cannot overflow. "12ab" gives 12.
  for (const char* c = value; std::isdigit(static_cast<unsigned char>(*c)) && level < 100000000;
       ++c)
    level = level * 10 + (*c - '0');
  return level;
}

std::string VideoTracePath() {
  const char* profile = std::getenv("USERPROFILE");
  std::string folder;
  if (profile && *profile) {
    folder = profile;
  } else {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state) {
      folder = state;
    } else {
      const char* home = std::getenv("HOME");
      folder = std::string(home ? home : "") + "/.local/state";
    }
    // The state folder may not exist yet; the profile folder must.
    ::mkdir(folder.c_str(), 0700);
  }
  return folder + "/" + kVideoTraceFileName;
}

VideoJitterTrace::VideoJitterTrace(int level, const std::string& path, uint64_t rollBytes)
    : roll_bytes_(rollBytes) {
  if (level == 0) return;
  path_ = path.empty() ? VideoTracePath() : path;
  Open();
  if (on()) Row("Log Started");
}

VideoJitterTrace::~VideoJitterTrace() {
  if (fd_ >= 0) ::close(fd_);
}

void VideoJitterTrace::Open() {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    MEDIACORE_LOG(kSource, 4) << "video jitter trace not written: cannot open " << path_ << ": "
                              << std::strerror(errno);
    return;
  }
  struct stat info;
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    MEDIACORE_LOG(kSource, 4) << "video jitter trace not written: " << path_
                              << " is not a plain file";
    ::close(fd_);
    // Keeps on() false and stops the destructor from closing the descriptor a second time.
    fd_ = -1;
    return;
  }
  // The file is appended to, so rows of earlier runs count towards the roll limit.
  size_ = static_cast<uint64_t>(info.st_size);
}

void VideoJitterTrace::Roll() {
  ::close(fd_);
  fd_ = -1;
  const std::string older = path_ + ".1";
  ::rename(path_.c_str(), older.c_str());
  Open();
}

void VideoJitterTrace::Row(const std::string& text) {
  if (fd_ < 0) return;
  ++rows_;
  std::string line = "INFO: " + text + "\n";
  // Tested before the write, so a row is not split between two files.
  if (size_ + line.size() > roll_bytes_) Roll();
  // Roll may have failed to open the new file.
  if (fd_ < 0) return;
  const char* at = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // A full disk loses rows, never the buffer's work.
    at += n;
    left -= static_cast<size_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
}
