/*
 * Supplies connected streams under several policies: a new one per request, one kept for reuse, a
 * cache in front of another pool, and a wrapper that logs. Callers pair RequestConnectedStream
 * with ReturnConnectedStream and get back a stream that may still be connecting. SameEndpoint
 * decides whether a kept connection fits a request, and StreamIsReusable whether it is still
 * usable. Streams are often given back from inside their own event handlers, so the pools that own
 * them close them first and delete them on a later call.
 */
#include "net/base/socketpool.h"

#include <strings.h>

#include "net/base/asyncsocket.h"
#include "net/base/logging.h"
#include "net/base/neterrors.h"
#include "net/base/socketfactory.h"
#include "net/base/socketstream.h"
#include "net/base/stream.h"

namespace netbase {

// Once either side has a name, names decide and addresses are ignored. Example.org:80 matches
// example.org:80, but a named endpoint never matches a nameless one, even at the same address.
bool SameEndpoint(const SocketAddress& a, const SocketAddress& b) {
  if (a.port() != b.port()) return false;
  if (!a.hostname().empty() || !b.hostname().empty()) {
    return strcasecmp(a.hostname().c_str(), b.hostname().c_str()) == 0;
  }
  return a.ip() == b.ip();
}

// This is a probe with side effects, not a plain query: on an open stream it tries to read a byte
// and closes the stream unless the read would block. Do not call it while a response is still
// expected, since it would swallow the first byte.
bool StreamIsReusable(StreamInterface* stream) {
  if (!stream) return false;
  switch (stream->GetState()) {
    case SS_CLOSED:
      return false;
    case SS_OPENING:
      // A stream still connecting has nothing to read yet, so it passes without a probe.
      return true;
    case SS_OPEN:
      break;
  }
  char byte;
  size_t read = 0;
  if (stream->Read(&byte, 1, &read, nullptr) == SR_BLOCK) return true;
  // Data nobody asked for, or the peer's end of stream.
  stream->Close();
  return false;
}

// The base version refuses secure requests outright instead of quietly handing out a plain
// connection; others go to the two-argument form.
StreamInterface* StreamPool::RequestConnectedStream(const SocketAddress& remote, bool secure,
                                                    int* err) {
  if (secure) {
    LOG(LS_ERROR) << "This stream pool cannot make TLS connections: " << remote.ToString();
    if (err) *err = WSAEPROTONOSUPPORT;
    return nullptr;
  }
  return RequestConnectedStream(remote, err);
}

//
// StreamCache
//

StreamCache::StreamCache(StreamPool* pool) : pool_(pool) {}

// Handed-out streams in active_ are deleted as well, so no caller may use one after the cache is
// gone.
StreamCache::~StreamCache() {
  for (ConnectedStream& entry : active_) delete entry.stream;
  for (ConnectedStream& entry : cached_) delete entry.stream;
}

StreamInterface* StreamCache::RequestConnectedStream(const SocketAddress& remote, int* err) {
  return RequestConnectedStream(remote, false, err);
}

StreamInterface* StreamCache::RequestConnectedStream(const SocketAddress& remote, bool secure,
                                                     int* err) {
  LOG(LS_VERBOSE) << "netbase::StreamCache::RequestConnectedStream: (" << remote.ToString()
                  << ")";
  // cached_ has the latest return at its front, so among equal endpoints the most recently used
  // connection is tried first.
  for (ConnectedList::iterator it = cached_.begin(); it != cached_.end(); ++it) {
    if (it->secure != secure || !SameEndpoint(it->remote, remote)) continue;
    StreamInterface* stream = it->stream;
    // Disconnected before the probe, so that a close raised by it cannot reach OnStreamEvent,
    // which would erase the entry this iterator points to. The next holder also gets the stream
    // without the cache listening.
    stream->SignalEvent.disconnect(this);
    if (!StreamIsReusable(stream)) {
      // Went stale without an event; it cannot be handed out.
      ConnectedStream entry = *it;
      cached_.erase(it);
      LOG(LS_VERBOSE) << "netbase::StreamCache::RequestConnectedStream: Returning closed stream";
      pool_->ReturnConnectedStream(entry.stream);
      break;
    }
    // Splicing moves the list node itself, so the entry keeps its remote and secure values for the
    // next return.
    active_.splice(active_.begin(), cached_, it);
    if (err) *err = 0;
    LOG(LS_VERBOSE) << "netbase::StreamCache::RequestConnectedStream: Providing cached stream";
    return stream;
  }
  StreamInterface* stream = pool_->RequestConnectedStream(remote, secure, err);
  if (!stream) return nullptr;
  // Recorded under the requested endpoint, which is what later requests are compared with.
  active_.push_front(ConnectedStream{remote, secure, stream});
  LOG(LS_VERBOSE) << "netbase::StreamCache::RequestConnectedStream: Providing new stream";
  return stream;
}

// Accepts streams that are in active_; a stream that was never handed out, or was already given
// back, reaches the assertion at the end.
void StreamCache::ReturnConnectedStream(StreamInterface* stream) {
  for (ConnectedList::iterator it = active_.begin(); it != active_.end(); ++it) {
    if (it->stream != stream) continue;
    LOG(LS_VERBOSE) << "netbase::StreamCache::ReturnConnectedStream: (" << it->remote.ToString()
                    << ")";
    if (StreamIsReusable(stream)) {
      // Connected after the probe, so the cache listens only to streams that go into cached_.
      stream->SignalEvent.connect(this, &StreamCache::OnStreamEvent);
      LOG(LS_VERBOSE) << "netbase::StreamCache::ReturnConnectedStream: Caching stream";
      cached_.splice(cached_.begin(), active_, it);
    } else {
      LOG(LS_VERBOSE) << "netbase::StreamCache::ReturnConnectedStream: Returning closed stream";
      ConnectedStream entry = *it;
      active_.erase(it);
      pool_->ReturnConnectedStream(entry.stream);
    }
    return;
  }
  ASSERT(false);
}

void StreamCache::OnStreamEvent(StreamInterface* stream, int events, int error) {
  if (!(events & SE_CLOSE)) {
    // The probe runs just for a read event without a close. If it finds nothing to read, the event
    // was harmless and the stream stays cached; if it finds data or an end, it has closed the
    // stream and the entry is removed below.
    if (!(events & SE_READ) || StreamIsReusable(stream)) {
      LOG(LS_WARNING) << "netbase::StreamCache::OnStreamEvent: (" << events << ", " << error
                      << ") received non-close event";
      return;
    }
    // Bytes arrived on an idle connection: it is out of step with its peer.
  }
  for (ConnectedList::iterator it = cached_.begin(); it != cached_.end(); ++it) {
    if (it->stream != stream) continue;
    LOG(LS_VERBOSE) << "netbase::StreamCache::OnStreamEvent: (" << it->remote.ToString() << ")";
    stream->SignalEvent.disconnect(this);
    LOG(LS_VERBOSE) << "netbase::StreamCache::OnStreamEvent: Returning closed stream";
    ConnectedStream entry = *it;
    // The entry leaves the list before the pool is called, so the cache can no longer hand the
    // stream out.
    cached_.erase(it);
    pool_->ReturnConnectedStream(entry.stream);
    return;
  }
  ASSERT(false);
}

//
// NewSocketPool
//

NewSocketPool::NewSocketPool(SocketFactory* factory) : factory_(factory) {}

// Covers streams that were given back; one still held by a caller is not in used_.
NewSocketPool::~NewSocketPool() {
  for (StreamInterface* stream : used_) delete stream;
}

StreamInterface* NewSocketPool::RequestConnectedStream(const SocketAddress& remote, int* err) {
  AsyncSocket* socket = factory_->CreateAsyncSocket(SOCK_STREAM);
  if (!socket) {
    ASSERT(false);
    if (err) *err = -1;
    return nullptr;
  }
  // A blocking error means that the connect is under way, which counts as success; the caller
  // learns the outcome from the stream.
  if (socket->Connect(remote) != 0 && !IsBlockingError(socket->GetError())) {
    // The error has to be read before the socket is deleted.
    if (err) *err = socket->GetError();
    delete socket;
    return nullptr;
  }
  if (err) *err = 0;
  return new SocketStream(socket);
}

// Give each stream back once: on a second return the sweep would find it closed in used_ and
// delete it before the Close below.
void NewSocketPool::ReturnConnectedStream(StreamInterface* stream) {
  // Streams are never reused here. Closed ones given back earlier can go now
  // (not the one given back: its holder may still be inside its handler),
  // so a long-lived pool does not grow without bound.
  for (std::list<StreamInterface*>::iterator it = used_.begin(); it != used_.end();) {
    if ((*it)->GetState() == SS_CLOSED) {
      delete *it;
      it = used_.erase(it);
    } else {
      ++it;
    }
  }
  stream->Close();
  // Added after the sweep, so this stream is freed at the next return at the earliest, or by the
  // destructor.
  used_.push_back(stream);
}

//
// ReuseSocketPool
//

ReuseSocketPool::ReuseSocketPool(SocketFactory* factory, AsyncSocket* socket)
    : factory_(factory), stream_(nullptr), retired_(nullptr), secure_(false), remote_known_(false) {
  // remote_known_ stays false for a socket passed in, so requests are matched against its actual
  // peer address.
  if (socket) stream_ = new SocketStream(socket);
}

ReuseSocketPool::~ReuseSocketPool() {
  delete stream_;
  delete retired_;
}

AsyncSocket* ReuseSocketPool::CreateConnectionSocket(const SocketAddress& remote, bool secure) {
  if (secure) {
    LOG(LS_ERROR) << "This stream pool cannot make TLS connections: " << remote.ToString();
    return nullptr;
  }
  return factory_->CreateAsyncSocket(SOCK_STREAM);
}

StreamInterface* ReuseSocketPool::RequestConnectedStream(const SocketAddress& remote, int* err) {
  return RequestConnectedStream(remote, false, err);
}

// Keeps at most one current and one retired stream. With requests to A, B and C in turn, B closes
// A's stream, and C deletes it and closes B's. A stream that is still opening is not reused but
// replaced, even for the same endpoint.
StreamInterface* ReuseSocketPool::RequestConnectedStream(const SocketAddress& remote, bool secure,
                                                         int* err) {
  if (stream_ && stream_->GetState() == SS_OPEN) {
    // Before the first connection made here there is no recorded endpoint, so numeric address and
    // port are compared, and a secure request never matches.
    bool same = remote_known_
                    ? (secure == secure_ && SameEndpoint(remote_, remote))
                    : (!secure && stream_->GetSocket() &&
                       stream_->GetSocket()->GetRemoteAddress().ip() == remote.ip() &&
                       stream_->GetSocket()->GetRemoteAddress().port() == remote.port());
    if (same && StreamIsReusable(stream_)) {
      if (err) *err = 0;
      return stream_;
    }
  }
  // A new connection gets a new socket: a closed socket is not connected
  // again, and a TLS socket is made for the server it will talk to. The old
  // stream is closed now and freed on the next request: a client that
  // follows a redirect asks for the new connection from inside the old
  // one's read event.
  delete retired_;
  retired_ = stream_;
  stream_ = nullptr;
  if (retired_) retired_->Close();
  AsyncSocket* socket = CreateConnectionSocket(remote, secure);
  if (!socket) {
    // A refused secure request is an expected outcome; failing to get a plain socket is not.
    if (!secure) ASSERT(false);
    if (err) *err = secure ? WSAEPROTONOSUPPORT : -1;
    return nullptr;
  }
  stream_ = new SocketStream(socket);
  remote_ = remote;
  secure_ = secure;
  remote_known_ = true;
  if (socket->Connect(remote) != 0 && !IsBlockingError(socket->GetError())) {
    // The failed stream stays in stream_, so the pool still owns it and a later request retires
    // it.
    if (err) *err = socket->GetError();
    return nullptr;
  }
  if (err) *err = 0;
  return stream_;
}

void ReuseSocketPool::ReturnConnectedStream(StreamInterface* stream) {
  ASSERT(stream == stream_);
  // The stream stays with the pool; one that is out of step is closed now.
  if (stream == stream_) StreamIsReusable(stream_);
}

//
// LoggingPoolAdapter
//

LoggingPoolAdapter::LoggingPoolAdapter(StreamPool* pool, int level, const std::string& label,
                                       bool binary_mode)
    : pool_(pool), level_(level), label_(label), binary_mode_(binary_mode) {}

LoggingPoolAdapter::~LoggingPoolAdapter() {
  for (LoggingAdapter* adapter : recycle_bin_) delete adapter;
}

// Null passes through, so a failed request keeps the inner pool's error and uses no adapter.
// Adapters in the bin all share one level, label and mode, so any of them will do.
StreamInterface* LoggingPoolAdapter::Wrap(StreamInterface* stream) {
  if (!stream) return nullptr;
  if (!recycle_bin_.empty()) {
    LoggingAdapter* adapter = recycle_bin_.front();
    recycle_bin_.pop_front();
    adapter->Attach(stream);
    return adapter;
  }
  return new LoggingAdapter(stream, level_, label_, binary_mode_);
}

StreamInterface* LoggingPoolAdapter::RequestConnectedStream(const SocketAddress& remote,
                                                            int* err) {
  return Wrap(pool_->RequestConnectedStream(remote, err));
}

StreamInterface* LoggingPoolAdapter::RequestConnectedStream(const SocketAddress& remote,
                                                            bool secure, int* err) {
  return Wrap(pool_->RequestConnectedStream(remote, secure, err));
}

void LoggingPoolAdapter::ReturnConnectedStream(StreamInterface* stream) {
  // The cast is unchecked: the stream must be one that Wrap returned, not the inner pool's own.
  LoggingAdapter* adapter = static_cast<LoggingAdapter*>(stream);
  // The inner pool gets back the stream it handed out, since pools recognise streams by pointer.
  // Detaching first leaves the adapter empty for the next Attach.
  pool_->ReturnConnectedStream(adapter->Detach());
  recycle_bin_.push_back(adapter);
}

}  // namespace netbase
