#include "net/base/stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "net/base/logging.h"

namespace netbase {

///////////////////////////////////////////////////////////////////////////////
// Free operations
///////////////////////////////////////////////////////////////////////////////

StreamResult ReadLine(StreamInterface* stream, std::string* line) {
  StreamResult result = SR_SUCCESS;
  while (true) {
    char ch = 0;
    size_t count = 0;
    result = stream->Read(&ch, 1, &count, nullptr);
    // A stream that claims success without a byte gave nothing to store;
    // taken as a block, like Flow does, rather than storing an unset byte.
    if (result == SR_SUCCESS && count == 0) result = SR_BLOCK;
    if (result != SR_SUCCESS) break;
    if (ch == '\n') return SR_SUCCESS;
    line->push_back(ch);
  }
  // The last line of a stream may end without a line feed; a line cut by a
  // block or an error is not a line and is reported with that result.
  if (result == SR_EOS && !line->empty()) return SR_SUCCESS;
  return result;
}

StreamResult ReadAll(StreamInterface* stream, void* buffer, size_t buffer_len, size_t* read,
                     int* error) {
  StreamResult result = SR_SUCCESS;
  size_t total = 0, current = 0;
  char* p = static_cast<char*>(buffer);
  while (total < buffer_len) {
    result = stream->Read(p + total, buffer_len - total, &current, error);
    if (result != SR_SUCCESS) break;
    total += current;
  }
  if (read) *read = total;
  return result;
}

StreamResult WriteAll(StreamInterface* stream, const void* data, size_t data_len,
                      size_t* written, int* error) {
  StreamResult result = SR_SUCCESS;
  size_t total = 0, current = 0;
  const char* p = static_cast<const char*>(data);
  while (total < data_len) {
    result = stream->Write(p + total, data_len - total, &current, error);
    if (result != SR_SUCCESS) break;
    total += current;
  }
  if (written) *written = total;
  return result;
}

namespace {

// Writes buffer[0, *pending) to |sink|. On anything but success the bytes not
// yet written are moved to the front of the buffer and *pending says how many.
// A write that succeeds without taking a byte is taken as a block: looping on
// it would never end.
StreamResult Drain(char* buffer, size_t* pending, StreamInterface* sink) {
  size_t pos = 0;
  do {
    size_t count = 0;
    StreamResult result = sink->Write(buffer + pos, *pending - pos, &count, nullptr);
    if (result == SR_SUCCESS && count == 0 && *pending > pos) result = SR_BLOCK;
    if (result != SR_SUCCESS) {
      if (pos > 0) memmove(buffer, buffer + pos, *pending - pos);
      *pending -= pos;
      return result;
    }
    pos += count;
  } while (pos < *pending);
  *pending = 0;
  return SR_SUCCESS;
}

}  // namespace

StreamResult Flow(StreamInterface* source, char* buffer, size_t buffer_len,
                  StreamInterface* sink, size_t* data_len) {
  ASSERT(buffer_len > 0);
  size_t pending = data_len ? *data_len : 0;
  if (pending > buffer_len) {
    LOG(LS_ERROR) << "Flow: " << pending << " pending bytes do not fit a buffer of "
                  << buffer_len;
    return SR_ERROR;
  }
  bool end_of_stream = false;
  StreamResult result = SR_SUCCESS;
  do {
    // Fill. A source that blocks or fails still has its bytes written below
    // before that result is returned.
    StreamResult read_result = SR_SUCCESS;
    size_t got = 0;
    while (pending < buffer_len) {
      size_t count = 0;
      read_result = source->Read(buffer + pending, buffer_len - pending, &count, nullptr);
      if (read_result == SR_EOS) {
        end_of_stream = true;
        read_result = SR_SUCCESS;
        break;
      }
      if (read_result != SR_SUCCESS) break;
      if (count == 0) {
        // Success without a byte: the source has nothing now. Write what we
        // have; a pass that got nothing ends as a block, since going round
        // again would never end.
        if (got == 0) read_result = SR_BLOCK;
        break;
      }
      pending += count;
      got += count;
    }
    // Drain, at least once even when nothing was filled (a zero-length write
    // at the end of the source).
    result = Drain(buffer, &pending, sink);
    if (result != SR_SUCCESS) {
      if (data_len) {
        *data_len = pending;
      } else if (pending > 0) {
        LOG(LS_ERROR) << "Flow: the sink blocked with " << pending
                      << " bytes that cannot be kept";
        return SR_ERROR;
      }
      return result;
    }
    if (read_result != SR_SUCCESS) {
      if (data_len) *data_len = 0;
      return read_result;
    }
  } while (!end_of_stream);
  if (data_len) *data_len = 0;
  return SR_SUCCESS;
}

///////////////////////////////////////////////////////////////////////////////
// FileStream
///////////////////////////////////////////////////////////////////////////////

FileStream::FileStream() : file_(nullptr) {}

FileStream::~FileStream() { FileStream::Close(); }

bool FileStream::Open(const std::string& filename, const char* mode) {
  Close();
  // Descriptors of the program's files are never inherited by children.
  std::string m = mode ? mode : "";
  if (m.find('e') == std::string::npos) m += 'e';
  file_ = fopen(filename.c_str(), m.c_str());
  return file_ != nullptr;
}

bool FileStream::OpenShare(const std::string& filename, const char* mode, int /*shflag*/) {
  return Open(filename, mode);
}

bool FileStream::DisableBuffering() {
  if (!file_) return false;
  return setvbuf(file_, nullptr, _IONBF, 0) == 0;
}

StreamState FileStream::GetState() const { return file_ ? SS_OPEN : SS_CLOSED; }

StreamResult FileStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (!file_) return SR_EOS;
  errno = 0;
  size_t result = fread(buffer, 1, buffer_len, file_);
  if (result == 0 && buffer_len > 0) {
    if (feof(file_)) return SR_EOS;
    if (error) *error = errno;
    return SR_ERROR;
  }
  if (read) *read = result;
  return SR_SUCCESS;
}

StreamResult FileStream::Write(const void* data, size_t data_len, size_t* written,
                               int* error) {
  if (!file_) return SR_EOS;
  errno = 0;
  size_t result = fwrite(data, 1, data_len, file_);
  if (result == 0 && data_len > 0) {
    if (error) *error = errno;
    return SR_ERROR;
  }
  if (written) *written = result;
  return SR_SUCCESS;
}

void FileStream::Close() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
}

bool FileStream::GetSize(size_t* size) const {
  ASSERT(size != NULL);
  if (!file_ || !size) return false;
  struct stat st;
  if (fstat(fileno(file_), &st) != 0) return false;
  *size = static_cast<size_t>(st.st_size);
  return true;
}

bool FileStream::ReserveSize(size_t /*size*/) { return true; }

bool FileStream::Rewind() { return SetPosition(0); }

bool FileStream::SetPosition(size_t position) {
  if (!file_) return false;
  if (position > static_cast<size_t>(std::numeric_limits<off_t>::max())) return false;
  return fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool FileStream::GetPosition(size_t* position) const {
  ASSERT(position != NULL);
  if (!file_ || !position) return false;
  off_t result = ftello(file_);
  if (result < 0) return false;
  *position = static_cast<size_t>(result);
  return true;
}

int FileStream::Flush() {
  if (file_) return fflush(file_);
  ASSERT(false);
  return 0;
}

bool FileStream::GetFileSize(const std::string& filename, size_t* size) {
  struct stat st;
  if (stat(filename.c_str(), &st) != 0) return false;
  if (size) *size = static_cast<size_t>(st.st_size);
  return true;
}

///////////////////////////////////////////////////////////////////////////////
// MemoryStream
///////////////////////////////////////////////////////////////////////////////

MemoryStream::MemoryStream()
    : allocated_length_(0), buffer_(nullptr), data_length_(0), seek_position_(0) {}

MemoryStream::MemoryStream(const char* data)
    : allocated_length_(0), buffer_(nullptr), data_length_(0), seek_position_(0) {
  SetContents(data, data ? strlen(data) : 0);
}

MemoryStream::MemoryStream(const char* data, size_t length)
    : allocated_length_(0), buffer_(nullptr), data_length_(0), seek_position_(0) {
  SetContents(data, length);
}

MemoryStream::~MemoryStream() { free(buffer_); }

void MemoryStream::SetContents(const char* data, size_t length) {
  free(buffer_);
  buffer_ = nullptr;
  allocated_length_ = data_length_ = 0;
  if (length == 0) return;
  buffer_ = static_cast<char*>(malloc(length));
  if (!buffer_) {
    LOG(LS_ERROR) << "MemoryStream: out of memory for " << length << " bytes";
    return;
  }
  memcpy(buffer_, data, length);
  allocated_length_ = data_length_ = length;
}

StreamState MemoryStream::GetState() const { return SS_OPEN; }

StreamResult MemoryStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (seek_position_ >= data_length_) {
    if (error) *error = -1;
    return SR_EOS;
  }
  size_t available = data_length_ - seek_position_;
  size_t count = buffer_len < available ? buffer_len : available;
  memcpy(buffer, buffer_ + seek_position_, count);
  seek_position_ += count;
  if (read) *read = count;
  return SR_SUCCESS;
}

StreamResult MemoryStream::Write(const void* data, size_t data_len, size_t* written,
                                 int* error) {
  if (data_len > std::numeric_limits<size_t>::max() - seek_position_ - 0x100) {
    if (written) *written = 0;
    if (error) *error = ENOMEM;
    return SR_ERROR;
  }
  size_t new_end = seek_position_ + data_len;
  if (new_end > allocated_length_) {
    size_t new_capacity = (new_end | 0xFF) + 1;
    if (allocated_length_ <= std::numeric_limits<size_t>::max() / 2 &&
        allocated_length_ * 2 > new_capacity) {
      new_capacity = allocated_length_ * 2;
    }
    char* grown = static_cast<char*>(malloc(new_capacity));
    if (!grown) {
      if (written) *written = 0;
      if (error) *error = ENOMEM;
      return SR_ERROR;
    }
    if (data_length_) memcpy(grown, buffer_, data_length_);
    free(buffer_);
    buffer_ = grown;
    allocated_length_ = new_capacity;
  }
  // A write that starts beyond the data leaves a gap; it reads back as zeros.
  if (seek_position_ > data_length_) memset(buffer_ + data_length_, 0, seek_position_ - data_length_);
  if (data_len) memcpy(buffer_ + seek_position_, data, data_len);
  seek_position_ = new_end;
  if (data_length_ < new_end) data_length_ = new_end;
  if (written) *written = data_len;
  if (error) *error = 0;
  return SR_SUCCESS;
}

void MemoryStream::Close() {}

bool MemoryStream::GetSize(size_t* size) const {
  if (!size) return false;
  *size = data_length_;
  return true;
}

bool MemoryStream::ReserveSize(size_t size) {
  if (allocated_length_ >= size) return true;
  char* grown = static_cast<char*>(realloc(buffer_, size));
  if (!grown) return false;
  buffer_ = grown;
  allocated_length_ = size;
  return true;
}

bool MemoryStream::Rewind() { return SetPosition(0); }

bool MemoryStream::SetPosition(size_t position) {
  if (position > data_length_) return false;
  seek_position_ = position;
  return true;
}

bool MemoryStream::GetPosition(size_t* position) const {
  if (!position) return false;
  *position = seek_position_;
  return true;
}

///////////////////////////////////////////////////////////////////////////////
// StringStream
///////////////////////////////////////////////////////////////////////////////

StringStream::StringStream(std::string& str) : str_(str), read_pos_(0), read_only_(false) {}

StringStream::StringStream(const std::string& str)
    : str_(const_cast<std::string&>(str)), read_pos_(0), read_only_(true) {}

StreamState StringStream::GetState() const { return SS_OPEN; }

StreamResult StringStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  size_t available = read_pos_ < str_.size() ? str_.size() - read_pos_ : 0;
  size_t count = buffer_len < available ? buffer_len : available;
  if (count == 0) return SR_EOS;
  memcpy(buffer, str_.data() + read_pos_, count);
  read_pos_ += count;
  if (read) *read = count;
  return SR_SUCCESS;
}

StreamResult StringStream::Write(const void* data, size_t data_len, size_t* written,
                                 int* error) {
  if (read_only_) {
    if (error) *error = -1;
    return SR_ERROR;
  }
  str_.append(static_cast<const char*>(data), data_len);
  if (written) *written = data_len;
  return SR_SUCCESS;
}

void StringStream::Close() {}

bool StringStream::GetSize(size_t* size) const {
  ASSERT(size != NULL);
  if (!size) return false;
  *size = str_.size();
  return true;
}

bool StringStream::ReserveSize(size_t size) {
  if (read_only_) return false;
  str_.reserve(size);
  return true;
}

bool StringStream::Rewind() {
  read_pos_ = 0;
  return true;
}

///////////////////////////////////////////////////////////////////////////////
// NullStream
///////////////////////////////////////////////////////////////////////////////

StreamState NullStream::GetState() const { return SS_OPEN; }

StreamResult NullStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (error) *error = -1;
  return SR_ERROR;
}

StreamResult NullStream::Write(const void* data, size_t data_len, size_t* written,
                               int* error) {
  if (written) *written = data_len;
  return SR_SUCCESS;
}

void NullStream::Close() {}

bool NullStream::GetSize(size_t* size) const {
  if (size) *size = 0;
  return true;
}

bool NullStream::ReserveSize(size_t size) { return true; }

bool NullStream::Rewind() { return false; }

///////////////////////////////////////////////////////////////////////////////
// StreamAdapterInterface
///////////////////////////////////////////////////////////////////////////////

StreamAdapterInterface::StreamAdapterInterface(StreamInterface* stream) : stream_(nullptr) {
  Attach(stream);
}

StreamAdapterInterface::~StreamAdapterInterface() {
  delete stream_;
  stream_ = nullptr;
  disconnect_all();
}

void StreamAdapterInterface::Attach(StreamInterface* stream) {
  if (stream_ == stream) return;
  if (stream_) {
    stream_->SignalEvent.disconnect(this);
    delete stream_;
  }
  stream_ = stream;
  if (stream_) stream_->SignalEvent.connect(this, &StreamAdapterInterface::OnEvent);
}

StreamInterface* StreamAdapterInterface::Detach() {
  StreamInterface* stream = stream_;
  if (stream) stream->SignalEvent.disconnect(this);
  stream_ = nullptr;
  return stream;
}

StreamState StreamAdapterInterface::GetState() const {
  return stream_ ? stream_->GetState() : SS_CLOSED;
}

StreamResult StreamAdapterInterface::Read(void* buffer, size_t buffer_len, size_t* read,
                                          int* error) {
  if (!stream_) return SR_EOS;
  return stream_->Read(buffer, buffer_len, read, error);
}

StreamResult StreamAdapterInterface::Write(const void* data, size_t data_len, size_t* written,
                                           int* error) {
  if (!stream_) return SR_EOS;
  return stream_->Write(data, data_len, written, error);
}

void StreamAdapterInterface::Close() {
  if (stream_) stream_->Close();
}

bool StreamAdapterInterface::GetSize(size_t* size) const {
  return stream_ && stream_->GetSize(size);
}

bool StreamAdapterInterface::ReserveSize(size_t size) {
  return stream_ && stream_->ReserveSize(size);
}

bool StreamAdapterInterface::Rewind() { return stream_ && stream_->Rewind(); }

void StreamAdapterInterface::OnEvent(StreamInterface* /*stream*/, int events, int err) {
  SignalEvent.emit(this, events, err);
}

///////////////////////////////////////////////////////////////////////////////
// StreamTap
///////////////////////////////////////////////////////////////////////////////

StreamTap::StreamTap(StreamInterface* stream, StreamInterface* tap)
    : StreamAdapterInterface(stream), tap_(tap), tap_result_(SR_SUCCESS), tap_error_(0) {}

StreamTap::~StreamTap() { delete tap_; }

void StreamTap::AttachTap(StreamInterface* tap) {
  if (tap == tap_) return;
  delete tap_;
  tap_ = tap;
}

StreamInterface* StreamTap::DetachTap() {
  StreamInterface* tap = tap_;
  tap_ = nullptr;
  return tap;
}

StreamResult StreamTap::GetTapResult(int* error) {
  if (error) *error = tap_error_;
  return tap_result_;
}

StreamResult StreamTap::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  size_t backup;
  if (!read) read = &backup;
  StreamResult res = StreamAdapterInterface::Read(buffer, buffer_len, read, error);
  if (res == SR_SUCCESS && tap_result_ == SR_SUCCESS && tap_) {
    tap_result_ = WriteAll(tap_, buffer, *read, nullptr, &tap_error_);
  }
  return res;
}

StreamResult StreamTap::Write(const void* data, size_t data_len, size_t* written, int* error) {
  size_t backup;
  if (!written) written = &backup;
  StreamResult res = StreamAdapterInterface::Write(data, data_len, written, error);
  if (res == SR_SUCCESS && tap_result_ == SR_SUCCESS && tap_) {
    tap_result_ = WriteAll(tap_, data, *written, nullptr, &tap_error_);
  }
  return res;
}

///////////////////////////////////////////////////////////////////////////////
// LoggingAdapter
///////////////////////////////////////////////////////////////////////////////

LoggingAdapter::LoggingAdapter(StreamInterface* stream, int level, const std::string& label,
                               bool hex_mode)
    : StreamAdapterInterface(stream),
      level_(level),
      label_("[" + label + "]"),
      hex_mode_(hex_mode),
      lms_() {}

StreamResult LoggingAdapter::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  size_t local_read;
  if (!read) read = &local_read;
  StreamResult result = StreamAdapterInterface::Read(buffer, buffer_len, read, error);
  if (result == SR_SUCCESS) {
    LogMultiline(level_, label_.c_str(), true, buffer, *read, hex_mode_, &lms_);
  }
  return result;
}

StreamResult LoggingAdapter::Write(const void* data, size_t data_len, size_t* written,
                                   int* error) {
  size_t local_written;
  if (!written) written = &local_written;
  StreamResult result = StreamAdapterInterface::Write(data, data_len, written, error);
  if (result == SR_SUCCESS) {
    LogMultiline(level_, label_.c_str(), false, data, *written, hex_mode_, &lms_);
  }
  return result;
}

void LoggingAdapter::Close() {
  LOG_V(level_) << label_ << " Closed locally";
  StreamAdapterInterface::Close();
}

void LoggingAdapter::OnEvent(StreamInterface* stream, int events, int err) {
  if (events & SE_OPEN) {
    LOG_V(level_) << label_ << " Open";
  } else if (events & SE_CLOSE) {
    LOG_V(level_) << label_ << " Closed with error: " << err;
  }
  StreamAdapterInterface::OnEvent(stream, events, err);
}

}  // namespace netbase
