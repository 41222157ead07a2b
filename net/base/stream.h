// Byte streams of the networking runtime. Every operation reports a result
// code; counts and error codes travel through optional out-parameters that
// callers may pass as null. State changes of streams that have them (sockets,
// channels) are announced through SignalEvent. Streams take no locks: each is
// used on one thread at a time, normally the one that owns what lies beneath.
#ifndef NET_BASE_STREAM_H_
#define NET_BASE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "net/base/logging.h"
#include "net/base/sigslot.h"

namespace netbase {

// Sizes and positions are size_t throughout; a file of several GiB must report
// its full size, so the runtime only builds where size_t is 64 bits wide.
static_assert(sizeof(size_t) >= 8, "stream sizes and positions must be 64-bit");

enum StreamState { SS_CLOSED = 0, SS_OPENING = 1, SS_OPEN = 2 };
enum StreamResult { SR_ERROR = 0, SR_SUCCESS = 1, SR_BLOCK = 2, SR_EOS = 3 };
enum StreamEvent { SE_OPEN = 1, SE_READ = 2, SE_WRITE = 4, SE_CLOSE = 8 };

class StreamInterface {
 public:
  // Frees the stream and what it owns (an adapter deletes the stream it
  // wraps); a file or socket still open is closed, with no SE_CLOSE. On the
  // stream's thread, never inside one of its own SignalEvent slots.
  virtual ~StreamInterface() {}

  // A stream lives on one thread (a socket stream on its socket's); none of
  // these may be called from another. The caller keeps what it passes in.

  // SS_CLOSED, SS_OPENING (a connection not yet up) or SS_OPEN.
  virtual StreamState GetState() const = 0;
  // Moves up to |buffer_len| bytes into |buffer|. SR_SUCCESS with at least
  // one byte in |*read| (|read| may be null); SR_BLOCK when nothing is there
  // yet (SE_READ follows when there is); SR_EOS at the end; SR_ERROR with a
  // code in |*error| (may be null). SR_BLOCK, SR_EOS and SR_ERROR move
  // nothing.
  virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) = 0;
  // Takes up to |data_len| bytes of |data|, perhaps fewer: SR_SUCCESS with
  // the count in |*written|; SR_BLOCK when it can take none now (SE_WRITE
  // follows); SR_ERROR with a code in |*error|.
  virtual StreamResult Write(const void* data, size_t data_len, size_t* written,
                             int* error) = 0;
  // Ends the stream (SS_CLOSED); a second call does nothing more. No
  // SE_CLOSE is signalled for a close the caller makes itself.
  virtual void Close() = 0;
  // True with the total size in |*size| when it is known.
  virtual bool GetSize(size_t* size) const = 0;
  // True when room for |size| bytes was made or is not needed.
  virtual bool ReserveSize(size_t size) = 0;
  // True when the read position went back to the start; false for streams
  // that cannot (sockets).
  virtual bool Rewind() = 0;

  // (stream, StreamEvent bits, error), on the stream's thread: SE_OPEN once
  // opened, SE_READ / SE_WRITE after a read or write blocked and can go on,
  // SE_CLOSE with the error (0 for a clean end). A slot may call back into
  // the stream, including Close; a slot that deletes the stream must do so
  // after its last use of it.
  sigs::signal3<StreamInterface*, int, int> SignalEvent;

 protected:
  StreamInterface() {}

 private:
  StreamInterface(const StreamInterface&) = delete;
  StreamInterface& operator=(const StreamInterface&) = delete;
};

// Reads one line into |line| (appended to), a byte at a time, up to and
// consuming "\n", which is not stored; a "\r" before it stays. SR_SUCCESS for
// a whole line, or for the last bytes of a stream that ended without "\n".
// When a read blocks or fails in the middle of a line, that result is returned
// and the bytes read so far stay in |line|, so a caller that blocked can call
// again with the same string and get the rest.
StreamResult ReadLine(StreamInterface* stream, std::string* line);

// Reads until |buffer_len| bytes arrived or a read does not succeed.
StreamResult ReadAll(StreamInterface* stream, void* buffer, size_t buffer_len, size_t* read,
                     int* error);
// Writes until all of |data| went out or a write does not succeed.
StreamResult WriteAll(StreamInterface* stream, const void* data, size_t data_len,
                      size_t* written, int* error);

// Copies |source| into |sink| through the caller's buffer until the source
// ends (SR_SUCCESS). Bytes already read are always written before a read
// failure or block is returned. When the sink blocks, the bytes not yet
// written are kept at the front of |buffer| and their count stored in
// |*data_len|; calling Flow again with the same buffer and |data_len| writes
// them first, so nothing is lost. On entry |*data_len| is the count of such
// pending bytes (0 for a fresh copy). Without |data_len| a sink that blocks
// with bytes pending cannot be resumed: that is reported as SR_ERROR.
StreamResult Flow(StreamInterface* source, char* buffer, size_t buffer_len,
                  StreamInterface* sink, size_t* data_len = nullptr);

// A stream over a standard I/O file. Closes the file on Close and when destroyed.
class FileStream : public StreamInterface {
 public:
  FileStream();
  ~FileStream() override;

  // Closes any open file and opens |filename| (UTF-8) with the fopen |mode|.
  // The file is opened close-on-exec. True when a file is open.
  virtual bool Open(const std::string& filename, const char* mode);
  // As Open; Linux has no share modes, so |shflag| has no effect.
  virtual bool OpenShare(const std::string& filename, const char* mode, int shflag);
  // Makes the file unbuffered; false without a file or when that fails.
  virtual bool DisableBuffering();

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t size) override;
  bool Rewind() override;

  bool SetPosition(size_t position);
  bool GetPosition(size_t* position) const;
  int Flush();

  // The size of the named file; false when it cannot be examined.
  static bool GetFileSize(const std::string& filename, size_t* size);

 private:
  FILE* file_;  // Owned; null when closed.
};

// A stream over an owned, growable buffer. One position serves reading and
// writing.
class MemoryStream : public StreamInterface {
 public:
  MemoryStream();
  explicit MemoryStream(const char* data);  // Its bytes without the terminator.
  MemoryStream(const char* data, size_t length);
  ~MemoryStream() override;

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t size) override;
  bool Rewind() override;

  bool SetPosition(size_t position);
  bool GetPosition(size_t* position) const;

  // Replaces the contents with a copy of |data|; the position stays.
  void SetContents(const char* data, size_t length);
  const char* GetBuffer() const { return buffer_; }
  size_t GetCapacity() const { return allocated_length_; }

 private:
  size_t allocated_length_;
  char* buffer_;  // Owned.
  size_t data_length_;
  size_t seek_position_;
};

// A stream over a string that belongs to the caller and must outlive it.
// Over a constant string it is read-only. Writes append and do not move the
// read position.
class StringStream : public StreamInterface {
 public:
  explicit StringStream(std::string& str);
  explicit StringStream(const std::string& str);

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t size) override;
  bool Rewind() override;

 private:
  std::string& str_;
  size_t read_pos_;
  bool read_only_;
};

// A sink that accepts everything and yields nothing.
class NullStream : public StreamInterface {
 public:
  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t size) override;
  bool Rewind() override;
};

// Wraps and owns another stream, forwards every operation to it and re-emits
// its events as its own.
class StreamAdapterInterface : public StreamInterface, public sigs::has_slots<> {
 public:
  explicit StreamAdapterInterface(StreamInterface* stream);  // Takes ownership.
  ~StreamAdapterInterface() override;

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t size) override;
  bool Rewind() override;

  // Replaces (and deletes) the wrapped stream; takes ownership of |stream|.
  void Attach(StreamInterface* stream);
  // Stops following the wrapped stream and hands it to the caller without
  // deleting it; the adapter then wraps nothing.
  StreamInterface* Detach();
  StreamInterface* stream() const { return stream_; }

 protected:
  virtual void OnEvent(StreamInterface* stream, int events, int err);

 private:
  StreamInterface* stream_;  // Owned.
};

// Copies everything read from or written to the wrapped stream into a second
// stream, the tap. Once the tap fails it is no longer written; the main stream
// goes on unaffected.
class StreamTap : public StreamAdapterInterface {
 public:
  StreamTap(StreamInterface* stream, StreamInterface* tap);  // Takes both.
  ~StreamTap() override;

  void AttachTap(StreamInterface* tap);  // Deletes the old tap.
  StreamInterface* DetachTap();           // The caller owns the result.
  StreamResult GetTapResult(int* error);

  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;

 private:
  StreamInterface* tap_;  // Owned.
  StreamResult tap_result_;
  int tap_error_;
};

// Logs the traffic of the wrapped stream with LogMultiline, and its opening
// and closing.
class LoggingAdapter : public StreamAdapterInterface {
 public:
  LoggingAdapter(StreamInterface* stream, int level, const std::string& label,
                 bool hex_mode = false);

  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;

 protected:
  void OnEvent(StreamInterface* stream, int events, int err) override;

 private:
  int level_;
  std::string label_;  // "[" + label + "]"
  bool hex_mode_;
  LogMultilineState lms_;  // The traffic log's state, carried between calls.
};

}  // namespace netbase

#endif  // NET_BASE_STREAM_H_
