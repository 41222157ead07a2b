// Moves one HTTP message at a time over a byte stream: HttpParser splits the
// bytes of an incoming message into leader, headers and body (declared
// length, chunked, or running to the close); HttpBase binds a parser to one
// stream, sends HttpRequestData/HttpResponseData records and receives them.
//
// Everything runs on the thread that owns the stream and delivers its
// SignalEvent; there are no locks. The owner (HTTP client, server connection)
// implements IHttpNotify and is called from inside the stream's event
// handlers and from inside send/recv.
#ifndef NET_BASE_HTTPBASE_H_
#define NET_BASE_HTTPBASE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "net/base/httpcommon.h"
#include "net/base/sigslot.h"

namespace netbase {

class StreamInterface;

static_assert(sizeof(size_t) >= 8, "body sizes are 64-bit");

// A push parser for one incoming message.
class HttpParser {
 public:
  enum ProcessResult { PR_CONTINUE, PR_BLOCK, PR_COMPLETE };

  HttpParser();
  virtual ~HttpParser();

  void reset();
  // Consumes complete lines and body bytes from the front of |buffer|. True
  // when more input is needed; false when parsing stopped, with |err|
  // HE_NONE for a complete message. Bytes behind a complete message are not
  // consumed: they belong to the next one.
  bool process(const char* buffer, size_t len, size_t& processed, HttpError& err);
  void complete(HttpError err);
  // The input ended: a body that runs to the close is complete, anything
  // else was cut off.
  void end_of_input();

  // Largest total of leader, header and trailer bytes one message may carry;
  // more ends the message with HE_OVERFLOW.
  void set_max_header_size(size_t size) { max_header_size_ = size; }
  size_t max_header_size() const { return max_header_size_; }

  static const size_t kDefaultMaxHeaderSize = 64 * 1024;

 protected:
  virtual HttpError onHttpRecvLeader(const char* line, size_t len) = 0;
  virtual HttpError onHttpRecvHeader(const char* name, size_t nlen, const char* value,
                                     size_t vlen) = 0;
  virtual HttpError onHttpRecvHeaderComplete(bool chunked, size_t& data_size) = 0;
  virtual HttpError onHttpRecvData(const char* data, size_t len, size_t& read) = 0;
  virtual void onHttpRecvComplete(HttpError err) = 0;

 private:
  enum State {
    ST_LEADER,
    ST_HEADERS,
    ST_CHUNKSIZE,
    ST_CHUNKTERM,
    ST_TRAILERS,
    ST_DATA,
    ST_COMPLETE
  };

  bool ProcessLine(const char* line, size_t len, HttpError& err);
  HttpError ProcessHeaderLine(const char* line, size_t len);

  State state_;
  bool chunked_;
  size_t data_size_;
  // Framing headers seen so far, checked together when the headers end.
  bool has_content_length_;
  bool has_transfer_encoding_;
  size_t codings_;           // Transfer codings named, over every header.
  bool last_coding_chunked_;  // The final coding named is "chunked".
  bool is_response_;         // The leader is a status line.
  size_t content_length_;
  size_t header_bytes_;
  size_t max_header_size_;
};

enum HttpMode { HM_NONE, HM_CONNECT, HM_RECV, HM_SEND };

// The owner's side of an HttpBase.
class IHttpNotify {
 public:
  virtual ~IHttpNotify() {}
  // The headers of an incoming message are complete; the owner may change
  // the expected body size or refuse the message with an error.
  virtual HttpError onHttpHeaderComplete(bool chunked, size_t& data_size) = 0;
  virtual void onHttpComplete(HttpMode mode, HttpError err) = 0;
  // The stream closed while no transfer was running.
  virtual void onHttpClosed(HttpError err) = 0;
};

class HttpBase : public HttpParser, public sigs::has_slots<> {
 public:
  HttpBase();
  ~HttpBase() override;

  void notify(IHttpNotify* notify) { notify_ = notify; }
  bool attach(StreamInterface* stream);
  StreamInterface* stream() { return stream_; }
  // Hands the stream back. A stream that still holds bytes nobody read (the
  // start of a message behind the last one, or data that arrived while
  // idle) is closed first: reusing it would hand those bytes to the next
  // exchange.
  StreamInterface* detach();
  bool isConnected() const;

  void send(HttpData* data);
  void recv(HttpData* data);
  void abort(HttpError err);

  HttpMode mode() const { return mode_; }

  // The most body bytes one received message writes into its document (0:
  // no limit); a body that grows past it ends with HE_OVERFLOW before the
  // excess is written. Bodies that are ignored or have no document are not
  // counted. Checking a declared length against it is the owner's part,
  // from onHttpHeaderComplete.
  void set_max_body_size(size_t bytes) { max_body_size_ = bytes; }
  size_t max_body_size() const { return max_body_size_; }

  void set_ignore_data(bool ignore) { ignore_data_ = ignore; }
  bool ignore_data() const { return ignore_data_; }

  // True when bytes of a following message arrived with the last one.
  bool has_pending_data() const { return !pending_.empty(); }

  static const size_t kBufferSize = 32768;

 protected:
  void flush_data();
  void queue_headers();
  void do_complete(HttpError err = HE_NONE);
  void OnEvent(StreamInterface* stream, int events, int error);

  HttpError onHttpRecvLeader(const char* line, size_t len) override;
  HttpError onHttpRecvHeader(const char* name, size_t nlen, const char* value,
                             size_t vlen) override;
  HttpError onHttpRecvHeaderComplete(bool chunked, size_t& data_size) override;
  HttpError onHttpRecvData(const char* data, size_t len, size_t& read) override;
  void onHttpRecvComplete(HttpError err) override;

 private:
  // The receive work of a read event. Re-entered from a callback (the owner
  // answering and receiving again), it only marks itself to run once more,
  // so that pipelined messages are handled in a loop, not by recursion.
  void ReceiveWork();
  // Returns false when the object was destroyed or the transfer ended.
  bool ReadAndProcess();
  bool ProcessBuffered();
  // Begins a transfer of |data| in |mode|. False when one is already under
  // way (the caller's fault) or the stream is gone, which completes with
  // HE_DISCONNECTED.
  bool StartTransfer(HttpMode mode, HttpData* data);
  void HandleClose(int error);
  void CloseStream();

  HttpMode mode_;
  HttpData* data_;          // Not owned.
  IHttpNotify* notify_;     // Not owned.
  StreamInterface* stream_; // Not owned.
  char buffer_[kBufferSize];
  size_t len_;
  bool ignore_data_;
  bool chunk_data_;
  HttpData::const_iterator header_;

  std::string pending_;    // Bytes received behind the last message.
  bool unread_;            // A read event arrived while not receiving.
  size_t send_remaining_;  // Declared body bytes still to send, or SIZE_UNKNOWN.
  size_t max_body_size_;   // 0: no limit.
  size_t body_stored_;     // Body bytes of the message being received, written so far.
  bool in_receive_;
  bool receive_again_;
  std::shared_ptr<bool> alive_;  // Set false by the destructor.
};

}  // namespace netbase

#endif  // NET_BASE_HTTPBASE_H_
