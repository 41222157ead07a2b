// libFuzzer target of the HTTP layer's readers of network and file input.
// The first byte picks the reader (and, above the reader, options of it), the
// second the size of the pieces in which the rest arrives and a flag:
//   0  a response through HttpBase (leader, headers, identity, chunked and
//      close-delimited bodies, pipelined messages), from an in-memory stream
//   1  the same for a request
//   2  Url (narrow and wide), HttpDateToSeconds, HttpParseAttributes,
//      HttpAuthenticate and the leader parsers, on the bytes as one text
//   3  the HTTPS proxy's CONNECT answer, over a scripted socket
//   4  the SOCKS5 proxy's answers, over a scripted socket
//   5  the disk cache's reading of a file name back into id and index
// Besides the sanitizers' findings it aborts when HTTP messages arriving in
// pieces are received differently from the same bytes in one piece, a URL
// that parsed does not read back the same, an answer to a challenge or a
// proxy request is not well-formed, or a cache file name does not name the
// file it came from.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/base/diskcache.h"
#include "net/base/httpbase.h"
#include "net/base/httpcommon.h"
#include "net/base/neterrors.h"
#include "net/base/socketadapters.h"
#include "net/base/socketaddress.h"
#include "net/base/stream.h"

using namespace netbase;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// Hands out the input in pieces of |step| bytes, one piece per read event.
// Like a socket's receive buffer, bytes nobody read stay readable.
class Pieces {
 public:
  Pieces(const char* data, size_t len, size_t step) : data_(data), len_(len), step_(step) {}
  // Makes the next |count| pieces readable; false when all of the input is.
  bool Next(size_t count = 1) {
    if (pos_ + piece_ >= len_) return false;
    size_t more = piece_ + count * step_;
    piece_ = len_ - pos_ < more ? len_ - pos_ : more;
    return true;
  }
  size_t Take(void* buffer, size_t size) {
    size_t n = size < piece_ ? size : piece_;
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    piece_ -= n;
    return n;
  }
  size_t available() const { return piece_; }
  size_t step() const { return step_; }
  bool last() const { return pos_ + piece_ >= len_; }

 private:
  const char* data_;
  size_t len_;
  size_t step_;
  size_t pos_ = 0;
  size_t piece_ = 0;
};

class PieceStream : public StreamInterface {
 public:
  explicit PieceStream(Pieces* pieces) : pieces_(pieces) {}
  StreamState GetState() const override { return state_; }
  StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override {
    if (state_ == SS_CLOSED) return SR_EOS;
    if (pieces_->available() == 0) return closing_ ? SR_EOS : SR_BLOCK;
    // A piece at a time, so that many pieces can wait behind one event.
    size_t n = pieces_->Take(buffer, len < pieces_->step() ? len : pieces_->step());
    if (read) *read = n;
    return SR_SUCCESS;
  }
  StreamResult Write(const void*, size_t len, size_t* written, int*) override {
    if (written) *written = len;
    return SR_SUCCESS;
  }
  void Close() override { state_ = SS_CLOSED; }
  bool GetSize(size_t*) const override { return false; }
  bool ReserveSize(size_t) override { return true; }
  bool Rewind() override { return false; }
  void set_closing() { closing_ = true; }

 private:
  Pieces* pieces_;
  StreamState state_ = SS_OPEN;
  bool closing_ = false;
};

// Receives messages one after another, as a keep-alive client or server
// connection does, until the stream or the input ends, and writes down what
// each one held.
class Receiver : public IHttpNotify {
 public:
  Receiver(HttpBase* base, bool request, bool no_body)
      : base_(base), request_(request), no_body_(no_body) {}
  void Start() {
    if (request_) {
      data_.reset(new HttpRequestData);
    } else {
      data_.reset(new HttpResponseData);
    }
    data_->document = new MemoryStream;
    base_->recv(data_.get());
  }
  HttpError onHttpHeaderComplete(bool chunked, size_t& data_size) override {
    // The answer to a HEAD request carries headers only.
    if (no_body_ && !chunked) data_size = 0;
    return HE_NONE;
  }
  void onHttpComplete(HttpMode, HttpError err) override {
    Record(err);
    if (err == HE_NONE && ++messages_ < 16 && base_->isConnected()) Start();
  }
  void onHttpClosed(HttpError err) override {
    transcript_ += "closed " + std::to_string(err) + "\n";
  }
  const std::string& transcript() const { return transcript_; }

 private:
  void Record(HttpError err) {
    std::string& t = transcript_;
    t += "message " + std::to_string(err) + " " + ToString(data_->version) + "\n";
    if (request_) {
      const HttpRequestData& r = static_cast<const HttpRequestData&>(*data_);
      t += std::string(ToString(r.verb)) + " " + r.path + "\n";
    } else {
      const HttpResponseData& r = static_cast<const HttpResponseData&>(*data_);
      t += std::to_string(r.scode) + " " + r.message + "\n";
    }
    for (const auto& header : *data_) t += header.first + ": " + header.second + "\n";
    const MemoryStream* body = static_cast<const MemoryStream*>(data_->document);
    size_t size = 0;
    body->GetSize(&size);
    t += "body " + std::string(body->GetBuffer() ? body->GetBuffer() : "", size) + "\n";
  }

  HttpBase* base_;
  bool request_;
  bool no_body_;
  int messages_ = 0;
  std::unique_ptr<HttpData> data_;
  std::string transcript_;
};

// |options| bit 0: a small header limit; bit 1: the last piece arrives with
// the close, unread; bit 2: the stream ends with a socket error instead of
// a close; bit 3: pieces arrive 32 to a read event, more than one event
// reads. Returns what was received.
std::string ReceiveHttp(const char* text, size_t len, size_t step, bool request, bool no_body,
                        int options, size_t header_limit) {
  Pieces pieces(text, len, step);
  PieceStream stream(&pieces);
  HttpBase base;
  if (options & 1) base.set_max_header_size(header_limit);
  Receiver receiver(&base, request, no_body);
  base.notify(&receiver);
  base.attach(&stream);
  receiver.Start();
  while (pieces.Next((options & 8) ? 32 : 1) && stream.GetState() == SS_OPEN) {
    if ((options & 2) && pieces.last()) break;
    stream.SignalEvent(&stream, SE_READ, 0);
  }
  if (stream.GetState() == SS_OPEN) {
    stream.set_closing();
    stream.SignalEvent(&stream, SE_CLOSE, (options & 4) ? ECONNRESET : 0);
  }
  if (base.mode() != HM_NONE) base.abort(HE_SHUTDOWN);
  base.detach();
  return receiver.transcript();
}

// The pieces in which the bytes arrive change nothing of what is received.
void FuzzHttpBase(const char* text, size_t len, size_t step, bool request, bool no_body,
                  int options) {
  size_t header_limit = 64 + 8 * step;
  std::string pieced = ReceiveHttp(text, len, step, request, no_body, options, header_limit);
  std::string whole =
      ReceiveHttp(text, len, len ? len : 1, request, no_body, options, header_limit);
  // A socket error loses what was not read yet, which differs with the pieces.
  if (!(options & 4) && pieced != whole) Fail("pieces are received differently from the whole", pieced + "---\n" + whole);
}

template <class CTYPE>
void CheckUrl(const std::basic_string<CTYPE>& text) {
  Url<CTYPE> url(text);
  if (!url.valid()) return;
  Url<CTYPE> again(url.url());
  if (!again.valid() || again.host() != url.host() || again.port() != url.port() ||
      again.secure() != url.secure() || again.path() != url.path() ||
      again.query() != url.query()) {
    Fail("URL reads back differently", std::string(text.begin(), text.end()));
  }
}

void FuzzText(const char* text, size_t len) {
  std::string s(text, len);
  CheckUrl(s);
  std::wstring wide;
  for (size_t i = 0; i + 1 < len; i += 2) {
    wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i]) |
                                        (static_cast<unsigned char>(text[i + 1]) << 8)));
  }
  CheckUrl(wide);

  unsigned long seconds = 0;
  HttpDateToSeconds(s, &seconds);

  HttpAttributeList attributes;
  HttpParseAttributes(text, len, attributes);

  HttpRequestData request;
  request.parseLeader(text, len);
  HttpResponseData response;
  response.parseLeader(text, len);

  SocketAddress server(0x7F000001u, 3128);
  CryptString password(InsecureCryptStringImpl("secret"));
  HttpAuthContext* context = nullptr;
  for (int round = 0; round < 2; ++round) {
    std::string answer, method;
    if (HttpAuthenticate(text, len, server, "CONNECT", "/", "user", password, context, answer,
                         method) == HAR_RESPONSE &&
        !HttpIsSafeHeaderText(answer)) {
      Fail("answer to a challenge cannot be sent as a header", answer);
    }
  }
  delete context;
}

// The proxy's side of the connection: what it says comes from the input.
class ScriptedSocket : public AsyncSocket {
 public:
  explicit ScriptedSocket(Pieces* pieces) : pieces_(pieces) {}
  SocketAddress GetLocalAddress() const override { return SocketAddress(); }
  SocketAddress GetRemoteAddress() const override { return remote_; }
  int Bind(const SocketAddress&) override { return 0; }
  int Connect(const SocketAddress& addr) override {
    remote_ = addr;
    state_ = CS_CONNECTING;
    ++connects_;
    error_ = WSAEWOULDBLOCK;
    return -1;
  }
  // What the adapter sends must stay well-formed whatever the proxy said:
  // no NUL, and no CR but the one of a line end.
  int Send(const void* pv, size_t cb) override {
    if (state_ != CS_CONNECTED) {
      error_ = WSAENOTCONN;
      return -1;
    }
    const char* p = static_cast<const char*>(pv);
    if (http_) {
      for (size_t i = 0; i < cb; ++i) {
        if (p[i] == '\0' || (p[i] == '\r' && (i + 1 >= cb || p[i + 1] != '\n'))) {
          Fail("proxy request is not well-formed", std::string(p, cb));
        }
      }
    }
    return static_cast<int>(cb);
  }
  void set_http() { http_ = true; }
  int SendTo(const void* pv, size_t cb, const SocketAddress&) override { return Send(pv, cb); }
  int Recv(void* pv, size_t cb) override {
    if (state_ != CS_CONNECTED || pieces_->available() == 0) {
      error_ = WSAEWOULDBLOCK;
      return -1;
    }
    return static_cast<int>(pieces_->Take(pv, cb));
  }
  int RecvFrom(void* pv, size_t cb, SocketAddress*) override { return Recv(pv, cb); }
  int Listen(int) override { return -1; }
  Socket* Accept(SocketAddress*) override { return nullptr; }
  int Close() override {
    state_ = CS_CLOSED;
    return 0;
  }
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }
  ConnState GetState() const override { return state_; }
  int EstimateMTU(uint16_t*) override { return -1; }
  int SetOption(Option, void*, int) override { return 0; }
  using Socket::SetOption;

  void Established() {
    state_ = CS_CONNECTED;
    SignalConnectEvent(this);
  }
  int connects() const { return connects_; }

 private:
  Pieces* pieces_;
  SocketAddress remote_;
  ConnState state_ = CS_CLOSED;
  int error_ = 0;
  int connects_ = 0;
  bool http_ = false;
};

// The user of the tunnel: reads whatever the adapter hands out.
class TunnelUser : public sigs::has_slots<> {
 public:
  explicit TunnelUser(AsyncSocket* socket) : socket_(socket) {
    socket->SignalReadEvent.connect(this, &TunnelUser::OnRead);
    socket->SignalCloseEvent.connect(this, &TunnelUser::OnClose);
  }
  void OnRead(AsyncSocket*) {
    char buffer[512];
    for (int i = 0; i < 64 && socket_->Recv(buffer, sizeof(buffer)) > 0; ++i) {
    }
  }
  void OnClose(AsyncSocket*, int) { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  AsyncSocket* socket_;
  bool closed_ = false;
};

void FuzzProxy(const char* text, size_t len, size_t step, bool socks, bool with_user) {
  Pieces pieces(text, len, step);
  ScriptedSocket* inner = new ScriptedSocket(&pieces);
  SocketAddress proxy(0x7F000001u, 1080);
  CryptString password(InsecureCryptStringImpl("secret"));
  std::string user = with_user ? "user" : "";
  std::unique_ptr<AsyncSocket> outer;
  if (socks) {
    outer.reset(new AsyncSocksProxySocket(inner, proxy, user, password));
  } else {
    inner->set_http();
    outer.reset(new AsyncHttpsProxySocket(inner, kXmppProxyUserAgent, proxy, user, password));
  }
  TunnelUser tunnel(outer.get());
  outer->Connect(SocketAddress("xmpp.example", 5222, false));
  int connects_seen = 0;
  // A reconnect (the proxy closed after asking for credentials) gets a
  // fresh connection; the rest of the input is what the proxy says on it.
  while (!tunnel.closed() && connects_seen < 8) {
    if (inner->GetState() == Socket::CS_CONNECTING) {
      ++connects_seen;
      inner->Established();
      continue;
    }
    if (inner->GetState() != Socket::CS_CONNECTED || !pieces.Next()) break;
    inner->SignalReadEvent(inner);
  }
}

class NameCache : public DiskCache {
 public:
  NameCache() { folder_ = "/cache/"; }
  void Check(const std::string& name) {
    std::string id;
    size_t index = 0;
    if (!FilenameToId(name, &id, &index)) return;
    if (IdToFilename(id, index) != folder_ + name) {
      Fail("cache file name does not name its own file", name);
    }
  }

 protected:
  bool InitializeEntries() override { return true; }
  bool PurgeFiles() override { return true; }
  bool FileExists(const std::string&) const override { return false; }
  bool DeleteFile(const std::string&) const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int reader = data[0] % 6;
  int options = (data[0] / 6) ^ ('0' / 6);
  size_t step = 1 + data[1] % 128;
  bool flag = (data[1] & 0x80) != 0;
  const char* text = reinterpret_cast<const char*>(data + 2);
  size_t len = size - 2;
  switch (reader) {
    case 0: FuzzHttpBase(text, len, step, false, flag, options); break;
    case 1: FuzzHttpBase(text, len, step, true, flag, options); break;
    case 2: FuzzText(text, len); break;
    case 3: FuzzProxy(text, len, step, false, flag); break;
    case 4: FuzzProxy(text, len, step, true, flag); break;
    case 5: {
      // A file name has no NUL and no slash inside it.
      std::string name(text, len);
      if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos) break;
      NameCache cache;
      cache.Check(name);
      break;
    }
  }
  return 0;
}
