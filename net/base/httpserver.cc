/*
 * Runs HTTP exchanges on connected streams. A map from id to connection owns the connections, and
 * each connection drives one HttpBase that alternates between receiving a request and sending a
 * response. The transaction passes to the owner when a request is complete and comes back through
 * Respond; the connection's null transaction pointer marks the time in between. Apart from the
 * destructor, connections end in Remove, which deletes the connection object, so code that may
 * reach it must not touch the connection afterwards. One timer message, posted anew after each
 * sweep, finds connections that are idle or slow with a header.
 */
#include "net/base/httpserver.h"

#include <chrono>
#include <vector>

#include "net/base/asyncsocket.h"
#include "net/base/logging.h"
#include "net/base/socketaddress.h"
#include "net/base/socketstream.h"
#include "net/base/stream.h"
#include "net/base/thread.h"

namespace netbase {

namespace {

// Monotonic milliseconds cut to 32 bits, so the value wraps after about 49.7 days. Times must be
// compared by subtracting them, not by ordering the raw values.
uint32_t NowMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// A request body collected in memory, refused past the server's limit.
class CappedMemoryStream : public MemoryStream {
 public:
  explicit CappedMemoryStream(size_t cap) : cap_(cap) {}
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override {
    // Subtracting from the cap avoids the overflow that total_ + data_len could have. With cap_
    // 100 and total_ 90, a write of 10 bytes passes and one of 11 is refused whole. A cap_ of 0
    // turns the check off.
    if (cap_ && data_len > cap_ - total_) {
      LOG(LS_WARNING) << "HTTP request body exceeds the limit of " << cap_ << " bytes";
      if (error) *error = -1;
      return SR_ERROR;
    }
    size_t count = 0;
    StreamResult result = MemoryStream::Write(data, data_len, &count, error);
    if (result == SR_SUCCESS) total_ += count;
    if (written) *written = count;
    return result;
  }

 private:
  size_t cap_;
  size_t total_ = 0;
};

const uint32_t kIdleTimerId = 1;

}  // namespace

//
// HttpServer
//

HttpServer::HttpServer()
    : next_connection_id_(1),
      max_header_size_(HttpParser::kDefaultMaxHeaderSize),
      max_body_size_(kDefaultMaxBodySize),
      max_connections_(kDefaultMaxConnections),
      idle_timeout_ms_(kDefaultIdleTimeoutMs),
      header_timeout_ms_(kDefaultHeaderTimeoutMs),
      idle_check_pending_(false),
      idle_timer_(this) {}

HttpServer::~HttpServer() {
  // A pending timer message points at idle_timer_, a member of this object, so it has to be
  // dropped before the memory goes.
  if (Thread* thread = Thread::Current()) thread->Clear(&idle_timer_);
  for (ConnectionMap::iterator it = connections_.begin(); it != connections_.end(); ++it) {
    // Unlike Remove, this sends no SignalConnectionClosed, so the stream that EndProcess gives
    // back is deleted here.
    StreamInterface* stream = it->second->EndProcess();
    delete stream;
    delete it->second;
  }
  connections_.clear();
}

void HttpServer::set_idle_timeout(int ms) {
  idle_timeout_ms_ = ms;
  // A sweep that is already pending keeps its old delay, at most a second; CheckIdle then reads
  // the new timeout.
  ScheduleIdleCheck();
}

void HttpServer::set_header_timeout(int ms) {
  header_timeout_ms_ = ms;
  ScheduleIdleCheck();
}

int HttpServer::HandleConnection(StreamInterface* stream) {
  if (max_connections_ && connections_.size() >= max_connections_) {
    LOG(LS_WARNING) << "HTTP server at its limit of " << max_connections_
                    << " connections; refusing one";
    delete stream;
    return HTTP_INVALID_CONNECTION_ID;
  }
  int connection_id = next_connection_id_++;
  ASSERT(connection_id != HTTP_INVALID_CONNECTION_ID);
  Connection* connection = new Connection(connection_id, this);
  connections_.insert(ConnectionMap::value_type(connection_id, connection));
  // The connection is in the map first, so that a callback during this call can find its id in
  // Remove. Such a callback deletes the connection, which is why the pointer is not used below.
  connection->BeginProcess(stream);
  ScheduleIdleCheck();
  return connection_id;
}

void HttpServer::Respond(HttpTransaction* transaction) {
  int connection_id = transaction->connection_id();
  // The connection may have gone while the owner held the transaction, so it is looked up by id;
  // with no connection left, the transaction is just freed.
  if (Connection* connection = Find(connection_id)) {
    connection->Respond(transaction);
  } else {
    delete transaction;
  }
}

void HttpServer::Close(int connection_id, bool force) {
  if (Connection* connection = Find(connection_id)) connection->InitiateClose(force);
}

void HttpServer::CloseAll(bool force) {
  std::vector<Connection*> connections;
  for (ConnectionMap::iterator it = connections_.begin(); it != connections_.end(); ++it) {
    connections.push_back(it->second);
  }
  for (Connection* connection : connections) connection->InitiateClose(force);
}

HttpServer::Connection* HttpServer::Find(int connection_id) {
  ConnectionMap::iterator it = connections_.find(connection_id);
  return it == connections_.end() ? nullptr : it->second;
}

void HttpServer::Remove(int connection_id) {
  ConnectionMap::iterator it = connections_.find(connection_id);
  if (it == connections_.end()) {
    ASSERT(false);
    return;
  }
  Connection* connection = it->second;
  // The entry is erased before the signal, so a handler that calls Close or Respond with this id
  // finds nothing and cannot start a second removal.
  connections_.erase(it);
  StreamInterface* stream = connection->EndProcess();
  SignalConnectionClosed(this, connection_id, stream);
  delete connection;
}

// Keeps at most one sweep message pending, due after a quarter of the shorter active timeout, held
// between 10 and 1000 ms. A shortest timeout of 200 ms gives 50; one of 10000 gives 2500, cut to
// 1000. A timeout of zero or less counts as off.
void HttpServer::ScheduleIdleCheck() {
  int shortest = idle_timeout_ms_;
  if (header_timeout_ms_ > 0 && (shortest <= 0 || header_timeout_ms_ < shortest)) {
    shortest = header_timeout_ms_;
  }
  if (idle_check_pending_ || shortest <= 0 || connections_.empty()) return;
  Thread* thread = Thread::Current();
  if (!thread) return;  // No message loop here: idle connections are not swept.
  int delay = shortest / 4;
  if (delay < 10) delay = 10;
  if (delay > 1000) delay = 1000;
  idle_check_pending_ = true;
  thread->PostDelayed(delay, &idle_timer_, kIdleTimerId);
}

void HttpServer::IdleTimer::OnMessage(Message* msg) { server_->CheckIdle(); }

void HttpServer::CheckIdle() {
  // Cleared first, or the ScheduleIdleCheck at the end would see a pending sweep and post no
  // further one.
  idle_check_pending_ = false;
  uint32_t now = NowMs();
  // Ids are collected first because Remove erases from the map being walked. Its signal also runs
  // owner code that may close other connections, hence the Find before each Remove.
  std::vector<int> idle, late;
  for (ConnectionMap::iterator it = connections_.begin(); it != connections_.end(); ++it) {
    if (idle_timeout_ms_ > 0 && it->second->IsIdle(now, idle_timeout_ms_)) {
      idle.push_back(it->first);
    } else if (header_timeout_ms_ > 0 && it->second->IsHeaderLate(now, header_timeout_ms_)) {
      late.push_back(it->first);
    }
  }
  for (int connection_id : idle) {
    LOG(LS_INFO) << "Closing idle HTTP connection " << connection_id;
    if (Find(connection_id)) Remove(connection_id);
  }
  for (int connection_id : late) {
    LOG(LS_INFO) << "Closing HTTP connection " << connection_id
                 << ": its request header did not end in time";
    if (Find(connection_id)) Remove(connection_id);
  }
  ScheduleIdleCheck();
}

//
// HttpServer::Connection
//

HttpServer::Connection::Connection(int connection_id, HttpServer* server)
    : connection_id_(connection_id),
      server_(server),
      current_(nullptr),
      signalling_(false),
      close_(false),
      last_activity_(NowMs()),
      awaiting_header_(false),
      header_started_(false),
      header_start_(0),
      stream_(nullptr) {}

HttpServer::Connection::~Connection() { delete current_; }

void HttpServer::Connection::BeginProcess(StreamInterface* stream) {
  base_.notify(this);
  base_.set_max_header_size(server_->max_header_size_);
  base_.attach(stream);
  stream_ = stream;
  stream_->SignalEvent.connect(this, &Connection::OnStreamEvent);
  current_ = new HttpTransaction(connection_id_);
  // While base_ is still connecting, receiving starts later, from onHttpComplete with HM_CONNECT.
  if (base_.mode() != HM_CONNECT) StartReceiving();
}

void HttpServer::Connection::StartReceiving() {
  // A new stream for each request starts the byte count at zero. It catches bodies that declared
  // no length, which onHttpHeaderComplete cannot refuse in advance.
  current_->request()->setDocument(new CappedMemoryStream(server_->max_body_size_));
  last_activity_ = NowMs();
  // Bytes behind the last request are the start of this one's header.
  awaiting_header_ = true;
  header_started_ = base_.has_pending_data();
  header_start_ = last_activity_;
  base_.recv(current_->request());
}

StreamInterface* HttpServer::Connection::EndProcess() {
  // Notification is switched off before the abort, so that aborting does not come back through
  // onHttpComplete or onHttpClosed and call Remove again.
  base_.notify(nullptr);
  base_.abort(HE_DISCONNECTED);
  if (stream_) stream_->SignalEvent.disconnect(this);
  stream_ = nullptr;
  return base_.detach();
}

void HttpServer::Connection::Respond(HttpTransaction* transaction) {
  if (current_) {
    // A second Respond: the connection already holds a transaction (the
    // engine may be sending or receiving with it), so the call is refused.
    // A stray transaction is freed; the held one is never displaced.
    ASSERT(current_ == NULL);
    if (transaction != current_) delete transaction;
    return;
  }
  current_ = transaction;
  // A response whose begin() equals its end() counts as not filled in by the owner and goes out as
  // an internal server error.
  if (current_->response()->begin() == current_->response()->end()) {
    current_->response()->set_error(HC_INTERNAL_SERVER_ERROR);
  }
  bool keep_alive = HttpShouldKeepAlive(*transaction->request());
  current_->response()->setHeader(HH_CONNECTION, keep_alive ? "Keep-Alive" : "Close", false);
  // Judged from the response as it will be sent, not from the request. onHttpComplete acts on it
  // once sending is over.
  close_ = !HttpShouldKeepAlive(*transaction->response());
  last_activity_ = NowMs();
  base_.send(current_->response());
}

void HttpServer::Connection::InitiateClose(bool force) {
  // Removal deletes this object, so even a forced close waits while SignalHttpRequestComplete is
  // being delivered, and an unforced one also waits for a running send. Both leave close_ for
  // onHttpComplete to act on.
  if (!signalling_ && (force || base_.mode() != HM_SEND)) {
    server_->Remove(connection_id_);
  } else {
    close_ = true;
  }
}

bool HttpServer::Connection::IsIdle(uint32_t now, int timeout_ms) const {
  if (!current_) return false;  // The owner is working on a request.
  // The unsigned difference stays right across the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
  // After the cast, a time slightly ahead of now comes out negative instead of huge.
  return static_cast<int32_t>(now - last_activity_) > timeout_ms;
}

bool HttpServer::Connection::IsHeaderLate(uint32_t now, int timeout_ms) const {
  // Later bytes move last_activity_ but not header_start_, so this catches a peer that keeps
  // IsIdle false. Before the first byte of a header, the idle timeout alone applies.
  if (!current_ || !awaiting_header_ || !header_started_) return false;
  return static_cast<int32_t>(now - header_start_) > timeout_ms;
}

void HttpServer::Connection::OnStreamEvent(StreamInterface* stream, int events, int error) {
  last_activity_ = NowMs();
  if ((events & SE_READ) && awaiting_header_ && !header_started_) {
    header_started_ = true;
    header_start_ = last_activity_;
  }
}

HttpError HttpServer::Connection::onHttpHeaderComplete(bool chunked, size_t& data_size) {
  awaiting_header_ = false;
  // No length and no chunking means no body, so the size becomes 0. A chunked body stays unknown
  // here and is limited by CappedMemoryStream while it is written.
  if (data_size == SIZE_UNKNOWN) {
    if (!chunked) data_size = 0;
  } else if (server_->max_body_size_ && data_size > server_->max_body_size_) {
    LOG(LS_WARNING) << "HTTP request body of " << data_size << " bytes exceeds the limit of "
                    << server_->max_body_size_;
    return HE_OVERFLOW;
  }
  return HE_NONE;
}

void HttpServer::Connection::onHttpComplete(HttpMode mode, HttpError err) {
  if (mode == HM_SEND) {
    ASSERT(current_ != NULL);
    signalling_ = true;
    server_->SignalHttpRequestComplete(server_, current_, err);
    signalling_ = false;
    // Listeners have already received the real result; the changed err just leads to the removal
    // below.
    if (close_) err = HE_DISCONNECTED;
  }
  if (err != HE_NONE) {
    server_->Remove(connection_id_);
    return;
  }
  last_activity_ = NowMs();
  if (mode == HM_CONNECT) {
    StartReceiving();
  } else if (mode == HM_RECV) {
    ASSERT(current_ != NULL);
    HttpTransaction* transaction = current_;
    // Cleared before the signal because the handler may call Respond at once, and Respond refuses
    // while current_ is set. The handler may also close the connection and so delete this object,
    // so nothing may follow the signal.
    current_ = nullptr;
    server_->SignalHttpRequest(server_, transaction);
  } else if (mode == HM_SEND) {
    // The same transaction serves the next request on this connection, so a listener must not keep
    // using the pointer after SignalHttpRequestComplete.
    current_->request()->clear(true);
    current_->response()->clear(true);
    StartReceiving();
  } else {
    ASSERT(false);
  }
}

void HttpServer::Connection::onHttpClosed(HttpError err) { server_->Remove(connection_id_); }

//
// HttpListenServer
//

HttpListenServer::HttpListenServer(AsyncSocket* listener) : listener_(listener) {
  listener_->SignalReadEvent.connect(this, &HttpListenServer::OnReadEvent);
}

HttpListenServer::~HttpListenServer() {}

int HttpListenServer::Listen(const SocketAddress& address) {
  if (listener_->Bind(address) == 0 && listener_->Listen(5) == 0) {
    return 0;
  }
  return listener_->GetError();
}

bool HttpListenServer::GetAddress(SocketAddress& address) const {
  // The caller's address is overwritten even when the result is false.
  address = listener_->GetLocalAddress();
  return !address.IsAny();
}

void HttpListenServer::OnReadEvent(AsyncSocket* socket) {
  ASSERT(socket == listener_);
  AsyncSocket* incoming = static_cast<AsyncSocket*>(listener_->Accept(nullptr));
  if (incoming) HandleConnection(new SocketStream(incoming));
}

}  // namespace netbase
