// A small HTTP/1.x server core. HttpServer owns no listening socket: its
// owner hands it connected streams, it reads requests from each with an
// HttpBase, hands every complete request to the owner through
// SignalHttpRequest and sends the response once the owner gives the
// transaction back with Respond. HttpListenServer adds a listening socket.
//
// Everything runs on the one thread that delivers the streams' events (the
// thread that owns the server); there are no locks. The server protects
// itself from its peers: it caps the header and body size of a request and
// the number of connections, and closes connections that stay idle.
#ifndef NET_BASE_HTTPSERVER_H_
#define NET_BASE_HTTPSERVER_H_

#include <cstdint>
#include <map>

#include "net/base/httpbase.h"
#include "net/base/httpcommon.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"

namespace netbase {

class AsyncSocket;
class SocketAddress;
class StreamInterface;

const int HTTP_INVALID_CONNECTION_ID = 0;

// One request/response exchange on one connection. The server holds it
// while receiving and sending; the owner holds it between SignalHttpRequest
// and Respond.
class HttpTransaction {
 public:
  explicit HttpTransaction(int connection_id) : connection_id_(connection_id) {}
  ~HttpTransaction() {}

  int connection_id() const { return connection_id_; }
  HttpRequestData* request() { return &request_; }
  HttpResponseData* response() { return &response_; }

 private:
  int connection_id_;
  HttpRequestData request_;
  HttpResponseData response_;
};

class HttpServer {
 public:
  HttpServer();
  virtual ~HttpServer();

  // Takes the stream over; returns the new connection's id, or
  // HTTP_INVALID_CONNECTION_ID when the connection limit is reached (the
  // stream is then deleted).
  int HandleConnection(StreamInterface* stream);
  // Sends the response of a transaction that came with SignalHttpRequest.
  void Respond(HttpTransaction* transaction);
  void Close(int connection_id, bool force);
  void CloseAll(bool force);

  // Limits; 0 means no limit. Defaults: 64 KB of header bytes, 8 MB of body,
  // 64 connections, 60 s without traffic while waiting for a request, and
  // 10 s from a request's first byte to the end of its header, so that a
  // peer trickling bytes cannot hold a connection for ever.
  void set_max_header_size(size_t bytes) { max_header_size_ = bytes; }
  void set_header_timeout(int ms);
  void set_max_body_size(size_t bytes) { max_body_size_ = bytes; }
  void set_max_connections(size_t count) { max_connections_ = count; }
  void set_idle_timeout(int ms);
  size_t connection_count() const { return connections_.size(); }

  sigs::signal3<HttpServer*, int, StreamInterface*> SignalConnectionClosed;
  sigs::signal2<HttpServer*, HttpTransaction*> SignalHttpRequest;
  sigs::signal3<HttpServer*, HttpTransaction*, int> SignalHttpRequestComplete;

  static const size_t kDefaultMaxBodySize = 8 * 1024 * 1024;
  static const size_t kDefaultMaxConnections = 64;
  static const int kDefaultIdleTimeoutMs = 60000;
  static const int kDefaultHeaderTimeoutMs = 10000;

 private:
  class Connection : private IHttpNotify, public sigs::has_slots<> {
   public:
    Connection(int connection_id, HttpServer* server);
    ~Connection() override;

    void BeginProcess(StreamInterface* stream);
    StreamInterface* EndProcess();
    void Respond(HttpTransaction* transaction);
    void InitiateClose(bool force);
    // True when the connection waits for its peer and has seen no traffic
    // for longer than |timeout_ms|.
    bool IsIdle(uint32_t now, int timeout_ms) const;
    // True when a request's header has been arriving for longer than
    // |timeout_ms| without ending.
    bool IsHeaderLate(uint32_t now, int timeout_ms) const;

   private:
    HttpError onHttpHeaderComplete(bool chunked, size_t& data_size) override;
    void onHttpComplete(HttpMode mode, HttpError err) override;
    void onHttpClosed(HttpError err) override;
    void OnStreamEvent(StreamInterface* stream, int events, int error);
    void StartReceiving();

    int connection_id_;
    HttpServer* server_;
    HttpBase base_;
    HttpTransaction* current_;  // Owned while held; null while the owner holds it.
    bool signalling_;
    bool close_;
    uint32_t last_activity_;
    bool awaiting_header_;   // Receiving, and the request's header has not ended.
    bool header_started_;    // A byte of that header has come.
    uint32_t header_start_;  // When it came.
    StreamInterface* stream_;  // The attached stream, for activity tracking.
  };

  // Sweeps idle connections on the server's thread.
  class IdleTimer : public MessageHandler {
   public:
    explicit IdleTimer(HttpServer* server) : server_(server) {}
    void OnMessage(Message* msg) override;
    HttpServer* server_;
  };

  Connection* Find(int connection_id);
  void Remove(int connection_id);
  void ScheduleIdleCheck();
  void CheckIdle();

  typedef std::map<int, Connection*> ConnectionMap;
  ConnectionMap connections_;
  int next_connection_id_;
  size_t max_header_size_;
  size_t max_body_size_;
  size_t max_connections_;
  int idle_timeout_ms_;
  int header_timeout_ms_;
  bool idle_check_pending_;
  IdleTimer idle_timer_;
};

// An HttpServer on a listening socket: each accepted TCP connection becomes
// a connection of the server.
class HttpListenServer : public HttpServer, public sigs::has_slots<> {
 public:
  // |listener| is not owned; the server neither closes nor deletes it.
  explicit HttpListenServer(AsyncSocket* listener);
  ~HttpListenServer() override;

  int Listen(const SocketAddress& address);
  bool GetAddress(SocketAddress& address) const;

 private:
  void OnReadEvent(AsyncSocket* socket);

  AsyncSocket* listener_;
};

}  // namespace netbase

#endif  // NET_BASE_HTTPSERVER_H_
