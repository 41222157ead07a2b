/*
 * Sends whatever is streamed into it to a file descriptor or, while bridged, to a bounded string.
 * Buffer sets up no put area, so characters pass straight on to Write, which picks the destination
 * under mutex_. A swap runs BeginBridge, Close, Open, EndBridge; bridging has to come first,
 * because an unbridged write without a file is lost and sets failed_.
 */
#include "Common/Application/logfilestream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LogFileStream::LogFileStream(size_t bridgeLimit)
    : std::ostream(nullptr), buffer_(this), bridgeLimit_(bridgeLimit) {
  // The base gets a null buffer because buffer_ is constructed after it; rdbuf installs the real
  // one and clears the bad state the null one caused.
  rdbuf(&buffer_);
}

LogFileStream::~LogFileStream() { Close(); }

bool LogFileStream::Open(const std::string& path, bool truncate) {
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  fd_ = fd;
  failed_ = false;
  return fd_ >= 0;
}

void LogFileStream::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

void LogFileStream::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LogFileStream::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

bool LogFileStream::Failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

bool LogFileStream::IsFileAt(const std::string& path) const {
  struct stat there;
  if (::stat(path.c_str(), &there) != 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  struct stat mine;
  if (fd_ < 0 || ::fstat(fd_, &mine) != 0) return false;
  // Device and inode together identify a file, so a renamed log no longer matches even though fd_
  // still writes to it.
  return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

void LogFileStream::BeginBridge() {
  std::lock_guard<std::mutex> lock(mutex_);
  bridged_ = true;
}

bool LogFileStream::EndBridge() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return false;
  if (dropped_) {
    bridge_ += std::to_string(dropped_) + " bytes of log lost while the log file was closed\n";
    dropped_ = 0;
  }
  // Written before bridged_ is cleared and under the same lock, so later lines land behind the
  // collected ones.
  WriteToFile(bridge_.data(), bridge_.size());
  bridge_.clear();
  bridge_.shrink_to_fit();
  bridged_ = false;
  return true;
}

bool LogFileStream::IsBridged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bridged_;
}

void LogFileStream::Write(const char* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!bridged_) {
    WriteToFile(data, size);
    return;
  }
  // With a limit of 10 and 8 bytes held, a write of 5 keeps 2 and adds 3 to dropped_.
  size_t room = bridgeLimit_ > bridge_.size() ? bridgeLimit_ - bridge_.size() : 0;
  size_t kept = size < room ? size : room;
  bridge_.append(data, kept);
  dropped_ += size - kept;
}

void LogFileStream::WriteToFile(const char* data, size_t size) {
  if (fd_ < 0) {
    failed_ = true;
    return;
  }
  // write may accept only part: if 60 of 100 bytes go out, the next round sends the other 40.
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

std::streamsize LogFileStream::Buffer::xsputn(const char* s, std::streamsize n) {
  if (n > 0) owner_->Write(s, static_cast<size_t>(n));
  // Reporting all n characters as taken, whatever Write did, keeps the ostream from setting its
  // bad state.
  return n;
}

LogFileStream::Buffer::int_type LogFileStream::Buffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    char ch = traits_type::to_char_type(c);
    owner_->Write(&ch, 1);
  }
  return traits_type::not_eof(c);
}
