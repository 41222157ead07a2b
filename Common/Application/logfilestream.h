// The log file as an output stream of the process logger. The file is
// opened with write(2) semantics in append mode and created with mode 0600
// (the log can hold addresses and contact names). The stream can be
// switched into memory while the file is swapped underneath it ("bridged"):
// what is logged meanwhile is kept, in order, and written to the file that
// takes over. Writes never put the stream into a failed state (the logger
// would complain on every line); a failed write is remembered instead, for
// the owner to act on.
//
// Any thread may write (the logger does, under its own lock); every member
// takes the stream's lock, so a swap never interleaves with a line.
#ifndef COMMON_APPLICATION_LOGFILESTREAM_H_
#define COMMON_APPLICATION_LOGFILESTREAM_H_

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

class LogFileStream : public std::ostream {
 public:
  // |bridgeLimit| bounds what the bridge keeps; later bytes are dropped and
  // counted.
  explicit LogFileStream(size_t bridgeLimit);
  ~LogFileStream() override;
  LogFileStream(const LogFileStream&) = delete;
  LogFileStream& operator=(const LogFileStream&) = delete;

  // Opens |path| for appending (emptied first with |truncate|), creating it
  // with mode 0600; closes the file open before. False when it cannot be
  // opened; the stream then has no file. Clears the failed flag.
  bool Open(const std::string& path, bool truncate);
  void Close();
  bool IsOpen() const;
  // True when a write to the file failed since it was opened.
  bool Failed() const;
  // True when the open file is the file now at |path| (false once another
  // program removed or renamed it).
  bool IsFileAt(const std::string& path) const;

  // From now on writes collect in memory.
  void BeginBridge();
  // Writes what collected to the open file and sends writes to it again.
  // False (and still bridged) when no file is open.
  bool EndBridge();
  bool IsBridged() const;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(LogFileStream* owner) : owner_(owner) {}

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

   private:
    LogFileStream* const owner_;
  };

  void Write(const char* data, size_t size);
  // With mutex_ held.
  void WriteToFile(const char* data, size_t size);
  void CloseLocked();

  Buffer buffer_;
  const size_t bridgeLimit_;
  mutable std::mutex mutex_;  // Guards everything below.
  int fd_ = -1;               // Owned.
  bool failed_ = false;
  bool bridged_ = false;
  std::string bridge_;        // What was logged while bridged.
  size_t dropped_ = 0;        // Bytes past bridgeLimit_.
};

#endif  // COMMON_APPLICATION_LOGFILESTREAM_H_
