// The video jitter buffer's optional trace: one comma-separated row per
// packet, frame, decode, drop, key-frame request and clock-skew step, in
// "VideoJitterBuffer.csv". It is on when "TOVO_VIDEOJB_TRACE" holds a
// nonzero decimal number at the buffer's construction, and off otherwise:
// then no file is made and no row is formatted (VIDEOJB_TRACE tests the
// level before it builds its text).
//
// The file lives in the folder "USERPROFILE" names, else in the XDG state
// folder ($XDG_STATE_HOME, default ~/.local/state). It is opened with
// O_NOFOLLOW and mode 0600 by a writer of its own (no logger's settings
// change), and once it reaches 10 MiB it is renamed to
// "VideoJitterBuffer.csv.1" (replacing the older one) and started again.
//
// One writer per jitter buffer; its rows come under the buffer's lock.
#ifndef MEDIACORE_VIDEOJBTRACE_H_
#define MEDIACORE_VIDEOJBTRACE_H_

#include <cstdint>
#include <sstream>
#include <string>

#include "mediacore/mediacoreexport.h"

constexpr uint64_t kVideoTraceRollBytes = 10485760;
constexpr const char* kVideoTraceFileName = "VideoJitterBuffer.csv";

// T(x): "h,mm,ss.nnnnnnnnn" of a nanosecond count; "99,99,99.999999999"
// for -1 (not set).
MEDIACORE_HIDDEN std::string TraceTime(uint64_t ns);
// S(x): the same with a leading '+' or '-', of the magnitude.
MEDIACORE_HIDDEN std::string TraceSignedTime(int64_t ns);

// The level "TOVO_VIDEOJB_TRACE" gives: its leading decimal digits, 0 when
// there are none or it is unset.
MEDIACORE_HIDDEN int VideoTraceLevelFromEnvironment();
// Where the trace goes: the folder of "USERPROFILE", else the XDG state
// folder, then the file name.
MEDIACORE_HIDDEN std::string VideoTracePath();

class MEDIACORE_HIDDEN VideoJitterTrace {
 public:
  // |level| 0: off. Otherwise opens |path| (default VideoTracePath()) and
  // writes "Log Started"; a path it may not open (a symbolic link, say) is
  // logged once and the trace stays off.
  explicit VideoJitterTrace(int level, const std::string& path = std::string(),
                            uint64_t rollBytes = kVideoTraceRollBytes);
  ~VideoJitterTrace();
  VideoJitterTrace(const VideoJitterTrace&) = delete;
  VideoJitterTrace& operator=(const VideoJitterTrace&) = delete;

  bool on() const { return fd_ >= 0; }
  // One row: "INFO: " and the text, then a newline.
  void Row(const std::string& text);
  // Rows formatted so far (tests: none while off).
  uint64_t rows() const { return rows_; }
  const std::string& path() const { return path_; }

 private:
  void Open();
  void Roll();

  std::string path_;
  uint64_t roll_bytes_;
  uint64_t size_ = 0;
  uint64_t rows_ = 0;
  int fd_ = -1;
};

// Writes one row built by streaming |expr| when the trace is on.
#define VIDEOJB_TRACE(trace, expr)    \
  do {                                \
    if ((trace).on()) {               \
      std::ostringstream trace_row_;  \
      trace_row_ << expr;             \
      (trace).Row(trace_row_.str());  \
    }                                 \
  } while (0)

#endif  // MEDIACORE_VIDEOJBTRACE_H_
