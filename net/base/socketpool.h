// Pools of connected streams for the HTTP client: it asks a pool for a stream
// to a server, runs one transaction over it and gives it back.
//
// StreamCache keeps streams given back open and hands them out again for the
// same endpoint; NewSocketPool connects a new socket per request;
// ReuseSocketPool owns one connection and reconnects when the endpoint
// changes; LoggingPoolAdapter wraps another pool's streams in logging
// adapters. A pool, its streams and their events belong to one networking
// thread; there are no locks.
//
// An endpoint is the host name (or the address when there is none), the port
// and whether the connection runs TLS: a TLS stream opened for one name is
// never handed out for another name that resolves to the same address.
#ifndef NET_BASE_SOCKETPOOL_H_
#define NET_BASE_SOCKETPOOL_H_

#include <deque>
#include <list>
#include <string>
#include <utility>

#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"

namespace netbase {

class AsyncSocket;
class LoggingAdapter;
class SocketFactory;
class SocketStream;
class StreamInterface;

// True when |a| and |b| name the same server: the same host name (without
// regard to case) when either has one, else the same address; and the same
// port.
bool SameEndpoint(const SocketAddress& a, const SocketAddress& b);

// Returns false when |stream| can no longer carry a fresh exchange: it is
// closed, its peer has ended it, or bytes nobody asked for are waiting on
// it. Such a stream is closed. May consume one byte of a stream it closes.
bool StreamIsReusable(StreamInterface* stream);

class StreamPool {
 public:
  virtual ~StreamPool() {}

  // A stream connected, or being connected, to |remote|; null on failure
  // with |err| (when given) set to an error number, 0 on success.
  virtual StreamInterface* RequestConnectedStream(const SocketAddress& remote, int* err) = 0;
  // Gives back a stream obtained from this pool; the caller no longer uses it.
  virtual void ReturnConnectedStream(StreamInterface* stream) = 0;

  // As above, for a connection that runs TLS when |secure| is set. A pool
  // that cannot make TLS connections refuses secure requests, so that a
  // request meant for TLS never goes out in the clear.
  virtual StreamInterface* RequestConnectedStream(const SocketAddress& remote, bool secure,
                                                  int* err);
};

class StreamCache : public StreamPool, public sigs::has_slots<> {
 public:
  explicit StreamCache(StreamPool* pool);  // |pool| is not owned.
  ~StreamCache() override;

  StreamInterface* RequestConnectedStream(const SocketAddress& remote, int* err) override;
  StreamInterface* RequestConnectedStream(const SocketAddress& remote, bool secure,
                                          int* err) override;
  void ReturnConnectedStream(StreamInterface* stream) override;

  size_t cached_count() const { return cached_.size(); }

 private:
  struct ConnectedStream {
    SocketAddress remote;
    bool secure;
    StreamInterface* stream;
  };
  typedef std::list<ConnectedStream> ConnectedList;

  void OnStreamEvent(StreamInterface* stream, int events, int error);
  void ReturnToPool(ConnectedList::iterator it, ConnectedList& list);

  StreamPool* pool_;
  ConnectedList active_;
  ConnectedList cached_;
};

class NewSocketPool : public StreamPool {
 public:
  explicit NewSocketPool(SocketFactory* factory);  // |factory| is not owned.
  ~NewSocketPool() override;

  using StreamPool::RequestConnectedStream;
  StreamInterface* RequestConnectedStream(const SocketAddress& remote, int* err) override;
  void ReturnConnectedStream(StreamInterface* stream) override;

 private:
  SocketFactory* factory_;
  std::list<StreamInterface*> used_;  // Owned; freed as soon as they are closed.
};

class ReuseSocketPool : public StreamPool {
 public:
  // Takes ownership of |socket| (may be null).
  explicit ReuseSocketPool(SocketFactory* factory, AsyncSocket* socket = nullptr);
  ~ReuseSocketPool() override;

  StreamInterface* RequestConnectedStream(const SocketAddress& remote, int* err) override;
  StreamInterface* RequestConnectedStream(const SocketAddress& remote, bool secure,
                                          int* err) override;
  void ReturnConnectedStream(StreamInterface* stream) override;

 protected:
  // Makes the socket of a new connection to |remote|. The default makes a
  // plain TCP socket and refuses secure connections; a pool over a TLS
  // socket stack overrides it to name the TLS server.
  virtual AsyncSocket* CreateConnectionSocket(const SocketAddress& remote, bool secure);

  SocketFactory* factory() { return factory_; }

 private:
  SocketFactory* factory_;
  SocketStream* stream_;  // Owned; null until needed.
  // A replaced stream, kept until the next request or the pool's end: the
  // request that replaces it may come from inside its own event handler.
  SocketStream* retired_;
  SocketAddress remote_;  // What stream_ was connected to.
  bool secure_;
  bool remote_known_;     // False for a socket handed to the constructor.
};

class LoggingPoolAdapter : public StreamPool {
 public:
  // |pool| is not owned.
  LoggingPoolAdapter(StreamPool* pool, int level, const std::string& label, bool binary_mode);
  ~LoggingPoolAdapter() override;

  StreamInterface* RequestConnectedStream(const SocketAddress& remote, int* err) override;
  StreamInterface* RequestConnectedStream(const SocketAddress& remote, bool secure,
                                          int* err) override;
  void ReturnConnectedStream(StreamInterface* stream) override;

 private:
  StreamInterface* Wrap(StreamInterface* stream);

  StreamPool* pool_;
  int level_;
  std::string label_;
  bool binary_mode_;
  std::deque<LoggingAdapter*> recycle_bin_;  // Owned, idle.
};

}  // namespace netbase

#endif  // NET_BASE_SOCKETPOOL_H_
