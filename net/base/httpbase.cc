#include "net/base/httpbase.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "net/base/logging.h"
#include "net/base/neterrors.h"
#include "net/base/secstatus.h"
#include "net/base/stream.h"

namespace netbase {

namespace {

const int kMaxReadsPerEvent = 21;
// Reads that drain a closing stream before its end is handled.
const int kMaxDrainReads = 4096;

bool MatchesHeader(const char* name, size_t nlen, HttpHeader header) {
  const char* text = ToString(header);
  return strlen(text) == nlen && strncasecmp(name, text, nlen) == 0;
}

bool IsBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Reads a chunk-size line: hexadecimal digits, optionally followed by chunk
// extensions (";name[=value]"), which carry nothing this system uses.
bool ParseChunkSize(const char* line, size_t len, size_t* size) {
  size_t end = 0;
  while (end < len && line[end] != ';') ++end;
  while (end > 0 && IsBlank(line[end - 1])) --end;
  if (end == 0 || end > 15) return false;  // 15 hex digits stay below SIZE_UNKNOWN.
  size_t value = 0;
  for (size_t i = 0; i < end; ++i) {
    char c = line[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * 16 + static_cast<size_t>(digit);
  }
  *size = value;
  return true;
}

}  // namespace

//
// HttpParser
//

HttpParser::HttpParser() : max_header_size_(kDefaultMaxHeaderSize) { reset(); }

HttpParser::~HttpParser() {}

void HttpParser::reset() {
  state_ = ST_LEADER;
  chunked_ = false;
  data_size_ = SIZE_UNKNOWN;
  has_content_length_ = false;
  has_transfer_encoding_ = false;
  codings_ = 0;
  last_coding_chunked_ = false;
  is_response_ = false;
  content_length_ = 0;
  header_bytes_ = 0;
}

bool HttpParser::process(const char* buffer, size_t len, size_t& processed, HttpError& err) {
  processed = 0;
  err = HE_NONE;
  if (state_ == ST_COMPLETE) {
    ASSERT(false);
    return false;
  }
  while (true) {
    if (state_ < ST_DATA) {
      const char* lf = static_cast<const char*>(memchr(buffer + processed, '\n', len - processed));
      if (!lf) {
        if (header_bytes_ + (len - processed) > max_header_size_ && state_ != ST_CHUNKSIZE &&
            state_ != ST_CHUNKTERM) {
          err = HE_OVERFLOW;
          return false;
        }
        return true;
      }
      const char* line = buffer + processed;
      size_t line_len = static_cast<size_t>(lf - line);
      processed += line_len + 1;
      if (state_ != ST_CHUNKSIZE && state_ != ST_CHUNKTERM) {
        header_bytes_ += line_len + 1;
        if (header_bytes_ > max_header_size_) {
          err = HE_OVERFLOW;
          return false;
        }
      }
      if ((state_ == ST_HEADERS || state_ == ST_TRAILERS) && line_len > 0 &&
          (line[0] == ' ' || line[0] == '\t')) {
        // Obsolete folding, also a line of blanks alone, which trimmed
        // would read as the end of the headers.
        err = HE_PROTOCOL;
        return false;
      }
      while (line_len > 0 && IsBlank(line[line_len - 1])) --line_len;
      if (!ProcessLine(line, line_len, err)) return false;
    } else if (data_size_ == 0) {
      if (chunked_) {
        state_ = ST_CHUNKTERM;
      } else {
        return false;  // Complete.
      }
    } else {
      size_t available = len - processed;
      if (available == 0) return true;
      if (data_size_ != SIZE_UNKNOWN && data_size_ < available) available = data_size_;
      size_t read = 0;
      err = onHttpRecvData(buffer + processed, available, read);
      if (err != HE_NONE) return false;
      if (read == 0 || read > available) {
        // A sink that takes nothing would keep this loop spinning.
        err = HE_STREAM;
        return false;
      }
      processed += read;
      if (data_size_ != SIZE_UNKNOWN) data_size_ -= read;
    }
  }
}

bool HttpParser::ProcessLine(const char* line, size_t len, HttpError& err) {
  // A CR that ends no line is refused: readers that take it for a line end
  // would see other headers than we do.
  if (memchr(line, '\0', len) || memchr(line, '\r', len)) {
    err = HE_PROTOCOL;
    return false;
  }
  switch (state_) {
    case ST_LEADER:
      if (len == 0) return true;  // Blank lines before a message are skipped.
      state_ = ST_HEADERS;
      is_response_ = len >= 5 && memcmp(line, "HTTP/", 5) == 0;
      err = onHttpRecvLeader(line, len);
      break;

    case ST_HEADERS:
      if (len > 0) {
        err = ProcessHeaderLine(line, len);
      } else {
        // Length and chunking together, or a length with any other transfer
        // coding, let two readers see two different messages.
        if (has_content_length_ && has_transfer_encoding_) {
          LOG(LS_WARNING) << "HTTP message with both Content-Length and Transfer-Encoding";
          err = HE_PROTOCOL;
          return false;
        }
        // Only "chunked" alone frames a body. A request with any other
        // coding has no length one can trust; a response with codings that
        // do not end in "chunked" runs to the close.
        chunked_ = has_transfer_encoding_ && codings_ == 1 && last_coding_chunked_;
        if (has_transfer_encoding_ && !chunked_ && (!is_response_ || last_coding_chunked_)) {
          LOG(LS_WARNING) << "Unsupported Transfer-Encoding in an HTTP "
                          << (is_response_ ? "response" : "request");
          err = HE_PROTOCOL;
          return false;
        }
        data_size_ = chunked_ ? SIZE_UNKNOWN : (has_content_length_ ? content_length_ : SIZE_UNKNOWN);
        state_ = chunked_ ? ST_CHUNKSIZE : ST_DATA;
        err = onHttpRecvHeaderComplete(chunked_, data_size_);
        if (err == HE_NONE && data_size_ == 0 && chunked_) {
          // The owner knows there is no body (an answer to HEAD, a 1xx, 204
          // or 304): the message ends here whatever its headers say.
          chunked_ = false;
          state_ = ST_DATA;
        }
      }
      break;

    case ST_CHUNKSIZE: {
      size_t size = 0;
      if (!ParseChunkSize(line, len, &size)) {
        err = HE_PROTOCOL;
        return false;
      }
      data_size_ = size;
      state_ = size != 0 ? ST_DATA : ST_TRAILERS;
      break;
    }

    case ST_CHUNKTERM:
      if (len != 0) {
        err = HE_PROTOCOL;
      } else {
        state_ = ST_CHUNKSIZE;
      }
      break;

    case ST_TRAILERS:
      if (len == 0) return false;  // Complete; trailers are not kept.
      break;

    default:
      ASSERT(false);
      break;
  }
  return err == HE_NONE;
}

HttpError HttpParser::ProcessHeaderLine(const char* line, size_t len) {
  const char* colon = static_cast<const char*>(memchr(line, ':', len));
  if (!colon || colon == line) return HE_PROTOCOL;
  // "Content-Length : 4" is no header named Content-Length to some readers
  // and one to others: refused.
  if (IsBlank(colon[-1])) {
    LOG(LS_WARNING) << "HTTP header with a blank before its colon";
    return HE_PROTOCOL;
  }
  // A line that starts with a blank continues the previous header (obsolete
  // folding); it is refused rather than guessed at.
  if (IsBlank(line[0])) return HE_PROTOCOL;
  size_t nlen = static_cast<size_t>(colon - line);
  const char* value = colon + 1;
  const char* end = line + len;
  while (value < end && IsBlank(*value)) ++value;
  size_t vlen = static_cast<size_t>(end - value);

  if (MatchesHeader(line, nlen, HH_CONTENT_LENGTH)) {
    uint64_t length = 0;
    if (!HttpStringToUInt64(std::string(value, vlen), &length) || length >= SIZE_UNKNOWN) {
      LOG(LS_WARNING) << "Bad Content-Length: " << std::string(value, vlen);
      return HE_PROTOCOL;
    }
    if (has_content_length_ && content_length_ != static_cast<size_t>(length)) {
      LOG(LS_WARNING) << "Conflicting Content-Length headers";
      return HE_PROTOCOL;
    }
    has_content_length_ = true;
    content_length_ = static_cast<size_t>(length);
  } else if (MatchesHeader(line, nlen, HH_TRANSFER_ENCODING)) {
    // The codings of every Transfer-Encoding header, in order; which of
    // them frame the body is decided when the headers end.
    has_transfer_encoding_ = true;
    size_t pos = 0;
    while (pos <= vlen) {
      size_t end = pos;
      while (end < vlen && value[end] != ',') ++end;
      size_t b = pos, e = end;
      while (b < e && IsBlank(value[b])) ++b;
      while (e > b && IsBlank(value[e - 1])) --e;
      if (e > b) {
        ++codings_;
        last_coding_chunked_ = e - b == 7 && strncasecmp(value + b, "chunked", 7) == 0;
      }
      pos = end + 1;
    }
  }
  return onHttpRecvHeader(line, nlen, value, vlen);
}

void HttpParser::complete(HttpError err) {
  if (state_ < ST_COMPLETE) {
    state_ = ST_COMPLETE;
    onHttpRecvComplete(err);
  }
}

void HttpParser::end_of_input() {
  if (state_ == ST_DATA && data_size_ == SIZE_UNKNOWN) {
    complete(HE_NONE);
  } else {
    complete(HE_DISCONNECTED);
  }
}

//
// HttpBase
//

HttpBase::HttpBase()
    : mode_(HM_NONE),
      data_(nullptr),
      notify_(nullptr),
      stream_(nullptr),
      len_(0),
      ignore_data_(false),
      chunk_data_(false),
      unread_(false),
      send_remaining_(SIZE_UNKNOWN),
      max_body_size_(0),
      body_stored_(0),
      in_receive_(false),
      receive_again_(false),
      alive_(std::make_shared<bool>(true)) {}

HttpBase::~HttpBase() { *alive_ = false; }

bool HttpBase::isConnected() const { return stream_ && stream_->GetState() == SS_OPEN; }

bool HttpBase::attach(StreamInterface* stream) {
  if (mode_ != HM_NONE || stream_ || !stream) {
    ASSERT(false);
    return false;
  }
  stream_ = stream;
  stream_->SignalEvent.connect(this, &HttpBase::OnEvent);
  mode_ = (stream_->GetState() == SS_OPENING) ? HM_CONNECT : HM_NONE;
  pending_.clear();
  unread_ = false;
  return true;
}

StreamInterface* HttpBase::detach() {
  if (mode_ != HM_NONE) {
    ASSERT(false);
    return nullptr;
  }
  StreamInterface* stream = stream_;
  stream_ = nullptr;
  if (stream) {
    stream->SignalEvent.disconnect(this);
    if (!pending_.empty() || unread_) stream->Close();
  }
  pending_.clear();
  unread_ = false;
  return stream;
}

void HttpBase::CloseStream() {
  if (stream_) stream_->Close();
  pending_.clear();
}

bool HttpBase::StartTransfer(HttpMode mode, HttpData* data) {
  if (mode_ != HM_NONE) {
    ASSERT(false);
    return false;
  }
  if (!isConnected()) {
    HandleClose(HE_DISCONNECTED);
    return false;
  }
  mode_ = mode;
  data_ = data;
  ignore_data_ = false;
  chunk_data_ = false;
  return true;
}

void HttpBase::send(HttpData* data) {
  if (!StartTransfer(HM_SEND, data)) return;
  len_ = 0;
  send_remaining_ = SIZE_UNKNOWN;

  std::string encoding, length;
  bool has_encoding = data_->hasHeader(HH_TRANSFER_ENCODING, &encoding);
  bool has_length = data_->hasHeader(HH_CONTENT_LENGTH, &length);
  if (has_encoding && encoding == "chunked") chunk_data_ = true;
  uint64_t declared = 0;
  if ((has_encoding && has_length) ||
      (has_length && (!HttpStringToUInt64(length, &declared) || declared >= SIZE_UNKNOWN))) {
    LOG(LS_ERROR) << "Refusing to send a message with a bad body length";
    do_complete(HE_PROTOCOL);
    return;
  }
  if (has_length && data_->document) send_remaining_ = static_cast<size_t>(declared);

  len_ = data_->formatLeader(buffer_, sizeof(buffer_));
  if (len_ == 0) {
    LOG(LS_ERROR) << "Refusing to send a message with a malformed first line";
    do_complete(HE_PROTOCOL);
    return;
  }
  len_ += strcpyn(buffer_ + len_, sizeof(buffer_) - len_, "\r\n");

  header_ = data_->begin();
  queue_headers();
  flush_data();
}

void HttpBase::recv(HttpData* data) {
  if (!StartTransfer(HM_RECV, data)) return;
  reset();
  body_stored_ = 0;
  // Bytes that came behind the last message start this one.
  len_ = pending_.size();
  if (len_) memcpy(buffer_, pending_.data(), len_);
  pending_.clear();
  ReceiveWork();
}

void HttpBase::abort(HttpError err) {
  if (mode_ == HM_NONE) return;
  CloseStream();
  do_complete(err);
}

void HttpBase::queue_headers() {
  while (header_ != data_->end()) {
    if (!HttpIsSafeHeaderText(header_->first) || !HttpIsSafeHeaderText(header_->second)) {
      LOG(LS_WARNING) << "discarding header with a line break or NUL";
      ++header_;
      continue;
    }
    size_t len = sprintfn(buffer_ + len_, sizeof(buffer_) - len_, "%.*s: %.*s\r\n",
                          static_cast<int>(header_->first.size()), header_->first.data(),
                          static_cast<int>(header_->second.size()), header_->second.data());
    size_t line_len = header_->first.size() + header_->second.size() + 4;
    if (len == line_len && len_ + len <= sizeof(buffer_) - 4) {
      len_ += len;
      ++header_;
    } else if (len_ == 0) {
      LOG(LS_WARNING) << "discarding header that is too long: " << header_->first;
      ++header_;
    } else {
      return;  // Sent after the buffer has been written.
    }
  }
  len_ += strcpyn(buffer_ + len_, sizeof(buffer_) - len_, "\r\n");
}

void HttpBase::flush_data() {
  while (true) {
    // Put the start of an identity body behind the headers, so that a small
    // message leaves in one segment instead of waiting on the peer's ACK.
    if (header_ == data_->end() && len_ > 0 && data_->document && !chunk_data_ &&
        send_remaining_ != 0 && len_ < sizeof(buffer_)) {
      size_t want = sizeof(buffer_) - len_;
      if (send_remaining_ != SIZE_UNKNOWN && send_remaining_ < want) want = send_remaining_;
      size_t read = 0;
      if (data_->document->Read(buffer_ + len_, want, &read, nullptr) == SR_SUCCESS) {
        len_ += read;
        if (send_remaining_ != SIZE_UNKNOWN) send_remaining_ -= read;
      }
    }
    for (size_t start = 0; start < len_;) {
      size_t written = 0;
      int error = 0;
      StreamResult result = stream_->Write(buffer_ + start, len_ - start, &written, &error);
      if (result == SR_SUCCESS) {
        start += written;
        continue;
      }
      if (result == SR_BLOCK) {
        memmove(buffer_, buffer_ + start, len_ - start);
        len_ -= start;
        return;
      }
      ASSERT(result == SR_ERROR);
      LOG(LS_ERROR) << "netbase::HttpBase::flush_data: error";
      HandleClose(error);
      return;
    }
    len_ = 0;

    if (header_ != data_->end()) {
      queue_headers();
      continue;
    }
    if (!data_->document) {
      if (chunk_data_) {
        // A chunked message without a body still needs its last chunk.
        len_ = strcpyn(buffer_, sizeof(buffer_), "0\r\n\r\n");
        chunk_data_ = false;
        continue;
      }
      break;
    }

    size_t offset = 0, reserve = 0;
    size_t want = sizeof(buffer_);
    if (chunk_data_) {
      offset = 10;
      reserve = 12;
      want = sizeof(buffer_) - reserve;
    } else if (send_remaining_ != SIZE_UNKNOWN) {
      // Read one byte past the declared end to learn whether the document is
      // longer than its header says.
      want = send_remaining_ == 0 ? 1 : (send_remaining_ < want ? send_remaining_ : want);
    }
    size_t read = 0;
    int error = 0;
    StreamResult result = data_->document->Read(buffer_ + offset, want, &read, &error);
    if (result == SR_SUCCESS && !chunk_data_ && send_remaining_ != SIZE_UNKNOWN) {
      if (send_remaining_ == 0 || read > send_remaining_) {
        LOG(LS_ERROR) << "netbase::HttpBase::flush_data: document longer than its Content-Length";
        CloseStream();
        do_complete(HE_STREAM);
        return;
      }
      send_remaining_ -= read;
    }
    if (result == SR_SUCCESS) {
      if (!chunk_data_) {
        len_ = read;
      } else if (read > 0) {
        char size_line[11];
        sprintfn(size_line, sizeof(size_line), "%.*zx", 8, read);
        memcpy(buffer_, size_line, 8);
        memcpy(buffer_ + 8, "\r\n", 2);
        memcpy(buffer_ + offset + read, "\r\n", 2);
        len_ = read + reserve;
      }
      continue;
    }
    if (result == SR_EOS) {
      if (chunk_data_) {
        len_ = strcpyn(buffer_, sizeof(buffer_), "0\r\n\r\n");
        chunk_data_ = false;
        continue;
      }
      if (send_remaining_ != SIZE_UNKNOWN && send_remaining_ != 0) {
        LOG(LS_ERROR) << "netbase::HttpBase::flush_data: document shorter than its Content-Length";
        CloseStream();
        do_complete(HE_STREAM);
        return;
      }
      break;
    }
    LOG(LS_ERROR) << "netbase::HttpBase::flush_data: Read error: " << error;
    do_complete(HE_STREAM);
    return;
  }
  do_complete(HE_NONE);
}

void HttpBase::do_complete(HttpError err) {
  ASSERT(mode_ != HM_NONE);
  HttpMode mode = mode_;
  mode_ = HM_NONE;
  data_ = nullptr;
  if (notify_) notify_->onHttpComplete(mode, err);
}

void HttpBase::OnEvent(StreamInterface* stream, int events, int error) {
  if ((events & SE_OPEN) && mode_ == HM_CONNECT) {
    do_complete(HE_NONE);
    return;
  }
  if ((events & SE_WRITE) && mode_ == HM_SEND) {
    flush_data();
    return;
  }
  if (events & SE_READ) {
    if (mode_ == HM_RECV) {
      ReceiveWork();
      return;
    }
    unread_ = true;
  }
  if (events & SE_CLOSE) HandleClose(error);
}

void HttpBase::ReceiveWork() {
  if (in_receive_) {
    receive_again_ = true;
    return;
  }
  std::shared_ptr<bool> alive = alive_;
  in_receive_ = true;
  do {
    receive_again_ = false;
    if (!ReadAndProcess() && !*alive) return;
  } while (receive_again_ && mode_ == HM_RECV);
  in_receive_ = false;
}

bool HttpBase::ProcessBuffered() {
  size_t processed = 0;
  HttpError err = HE_NONE;
  bool more = process(buffer_, len_, processed, err);
  len_ -= processed;
  memmove(buffer_, buffer_ + processed, len_);
  if (more) return true;
  if (err == HE_NONE) {
    pending_.assign(buffer_, len_);  // The start of the next message.
  }
  len_ = 0;
  complete(err);
  return false;
}

bool HttpBase::ReadAndProcess() {
  std::shared_ptr<bool> alive = alive_;
  if (len_ > 0 && !ProcessBuffered()) return false;
  for (int reads = 0;; ++reads) {
    if (len_ >= sizeof(buffer_)) {
      do_complete(HE_OVERFLOW);
      return false;
    }
    if (reads >= kMaxReadsPerEvent) {
      LOG(LS_WARNING) << "netbase::HttpBase::OnEvent: danger of starvation";
      return true;
    }
    size_t read = 0;
    int error = 0;
    StreamResult result = stream_->Read(buffer_ + len_, sizeof(buffer_) - len_, &read, &error);
    if (result == SR_BLOCK || result == SR_EOS) return true;
    if (result == SR_ERROR) {
      HandleClose(error);
      return false;
    }
    unread_ = false;
    len_ += read;
    if (!ProcessBuffered()) return false;
  }
}

void HttpBase::HandleClose(int error) {
  std::shared_ptr<bool> alive = alive_;
  StreamInterface* closing = stream_;
  // A reset, or a TLS connection closed without the peer's close_notify:
  // the message may have been cut, so it is never complete, not even one
  // whose body runs to the close.
  const bool cut = error == WSAECONNRESET;
  if (mode_ == HM_RECV && (error == 0 || cut) && stream_) {
    // Data that arrived before the close belongs to the message: read it
    // before deciding whether the message was cut off.
    for (int i = 0; i < kMaxDrainReads && mode_ == HM_RECV; ++i) {
      if (len_ >= sizeof(buffer_)) break;
      size_t read = 0;
      if (stream_->Read(buffer_ + len_, sizeof(buffer_) - len_, &read, nullptr) != SR_SUCCESS) {
        break;
      }
      len_ += read;
      if (!ProcessBuffered()) {
        // A whole message was delivered. The close still stands for this
        // stream (the stream gives no second close event): go on with it
        // unless the owner is gone or has let the stream go.
        if (!*alive || stream_ != closing) return;
      }
    }
  }
  CloseStream();
  HttpError err;
  if (error == 0 || (cut && mode_ == HM_RECV)) {
    err = HE_DISCONNECTED;
  } else if (error == WSAEACCES) {
    err = HE_AUTH;
  } else if (error == SEC_E_CERT_EXPIRED) {
    err = HE_CERTIFICATE_EXPIRED;
  } else {
    LOG(LS_ERROR) << "netbase::HttpBase::OnEvent: SE_CLOSE error: " << error;
    err = HE_SOCKET_ERROR;
  }
  if (mode_ == HM_RECV && error == 0) {
    end_of_input();
  } else if (mode_ != HM_NONE) {
    do_complete(err);
  } else if (notify_) {
    notify_->onHttpClosed(err);
  }
}

HttpError HttpBase::onHttpRecvLeader(const char* line, size_t len) {
  return data_->parseLeader(line, len);
}

HttpError HttpBase::onHttpRecvHeader(const char* name, size_t nlen, const char* value,
                                     size_t vlen) {
  std::string sname(name, nlen), svalue(value, vlen);
  if (!data_->addHeader(sname, svalue, true)) return HE_PROTOCOL;
  return HE_NONE;
}

HttpError HttpBase::onHttpRecvHeaderComplete(bool chunked, size_t& data_size) {
  return notify_ ? notify_->onHttpHeaderComplete(chunked, data_size) : HE_NONE;
}

HttpError HttpBase::onHttpRecvData(const char* data, size_t len, size_t& read) {
  if (ignore_data_ || !data_->document) {
    read = len;
    return HE_NONE;
  }
  if (max_body_size_ && len > max_body_size_ - body_stored_) {
    LOG(LS_WARNING) << "netbase::HttpBase::onHttpRecvData: body exceeds the limit of "
                    << max_body_size_ << " bytes";
    return HE_OVERFLOW;
  }
  int error = 0;
  StreamResult result = data_->document->Write(data, len, &read, &error);
  if (result == SR_SUCCESS) {
    body_stored_ += read;
    return HE_NONE;
  }
  if (result == SR_ERROR) {
    LOG(LS_ERROR) << "netbase::HttpBase::onHttpRecvData: Write error: " << error;
  } else {
    LOG(LS_ERROR) << "netbase::HttpBase::onHttpRecvData: Write EOS or block";
  }
  return HE_STREAM;
}

void HttpBase::onHttpRecvComplete(HttpError err) { do_complete(err); }

}  // namespace netbase
