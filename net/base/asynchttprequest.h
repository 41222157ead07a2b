// Runs one HTTP request to completion on a worker thread of its own, so the
// owner's thread never blocks on name resolution, connection set-up, TLS or
// the transfer. The owner configures it, starts it and reads the response
// (and error()) after SignalWorkDone, on its own thread.
//
// On the worker, the request drives an HttpClient over a reusing stream pool
// whose sockets are stacked by SslSocketFactory (proxy, TLS), all on the
// worker thread's own socket server; the worker runs its message queue while
// it waits, so adapters that post deferred notifications to their thread
// (TLS) are served.
#ifndef NET_BASE_ASYNCHTTPREQUEST_H_
#define NET_BASE_ASYNCHTTPREQUEST_H_

#include <string>

#include "net/base/httpclient.h"
#include "net/base/messagequeue.h"
#include "net/base/proxyinfo.h"
#include "net/base/signalthread.h"
#include "net/base/sigslot.h"
#include "net/base/socketfactory.h"

namespace netbase {

class FirewallManager;
class SocketServer;

// Waits for one client's completion and wakes a socket server then. It
// also posts itself a message on the thread it was made on, so that a wait
// for the next message of that thread's queue ends at the completion.
class HttpMonitor : public sigs::has_slots<>, public MessageHandler {
 public:
  explicit HttpMonitor(SocketServer* ss);
  void Connect(HttpClient* client);
  void OnHttpClientComplete(HttpClient* client, int err);
  bool done() const { return done_; }
  int error() const { return err_; }

 private:
  void OnMessage(Message* msg) override {}

  bool done_;
  int err_;
  SocketServer* ss_;  // Not owned.
  Thread* thread_;    // Not owned; the thread that waits.
};

// Makes sockets wrapped, innermost first, in a proxy socket and in TLS.
class SslSocketFactory : public SocketFactory {
 public:
  SslSocketFactory(SocketFactory* factory, const std::string& user_agent);
  ~SslSocketFactory() override;

  void SetProxy(const ProxyInfo& proxy) { proxy_ = proxy; }
  // Non-empty: new sockets run TLS and expect a certificate for |hostname|.
  void SetSslHost(const std::string& hostname) { hostname_ = hostname; }
  // A CA file trusted besides the system store (a test or private server).
  void SetCaFile(const std::string& path) { ca_file_ = path; }

  Socket* CreateSocket(int type) override;
  AsyncSocket* CreateAsyncSocket(int type) override;

 private:
  SocketFactory* factory_;  // Not owned.
  ProxyInfo proxy_;
  std::string hostname_;
  std::string ca_file_;
  std::string agent_;
};

// Built with new on the owner's (runtime) thread; Start, Release and Destroy
// come from SignalThread, and it deletes itself. The setters and client()'s
// request are for before Start; the response, response_redirect() and
// error() for after SignalWorkDone. All on the owner's thread.
class AsyncHttpRequest : public SignalThread, public sigs::has_slots<> {
 public:
  // |user_agent| goes out as the User-Agent (and in a proxy's CONNECT);
  // |thread_name| names the worker thread. No proxy, port 80, plain, a
  // 30000 ms deadline; nothing runs until Start.
  AsyncHttpRequest(const std::string& user_agent, const std::string& thread_name = "AsyncHttp");

  // A copy of |proxy|. Every connection goes through it (SOCKS5, or the
  // CONNECT tunnel for any other non-zero type, PROXY_UNKNOWN included);
  // to port 80 an HTTP proxy also gets absolute request URIs.
  void set_proxy(const ProxyInfo& proxy) { proxy_ = proxy; }
  // Not owned; it must outlive the work. Null: no firewall rules.
  void set_firewall(FirewallManager* firewall) { firewall_ = firewall; }
  // The server to connect to; the request's URL path goes in client()'s
  // request. TLS with |secure| (the certificate checked for |host|).
  void set_host(const std::string& host) { host_ = host; }
  // The server's port (80 by default).
  void set_port(int port) { port_ = port; }
  // True: TLS to the server inside any proxy tunnel.
  void set_secure(bool secure) { secure_ = secure; }
  // A deadline for the whole exchange (connection, TLS, redirects and the
  // body), not a limit on silence: a peer that trickles bytes is cut there.
  void set_timeout(int timeout_ms) { timeout_ = timeout_ms; }
  // Handed to the client (HttpClient::set_fail_redirect): a redirect is
  // not followed but left in response_redirect().
  void set_fail_redirect(bool fail_redirect) { fail_redirect_ = fail_redirect; }
  // A CA file trusted besides the system store (a test or private server);
  // the certificate and host name are checked either way.
  void set_ca_file(const std::string& path) { ca_file_ = path; }
  // The largest response body kept (HttpClient::set_max_response_size).
  void set_max_response_size(size_t bytes) { client_.set_max_response_size(bytes); }

  // The client that runs the request, owned by this object; its request is
  // prepared before Start, its response read after SignalWorkDone.
  HttpClient* client() { return &client_; }
  // The Location of the answer the request ended with (a redirect it did
  // not follow); empty otherwise. After SignalWorkDone.
  const std::string& response_redirect() const { return response_redirect_; }
  // The client's completion error (HttpError), HE_OPERATION_CANCELLED after
  // a time-out or when the worker was told to stop; meaningful after
  // SignalWorkDone.
  int error() const { return error_; }

 protected:
  ~AsyncHttpRequest() override;
  void DoWork() override;

 private:
  ProxyInfo proxy_;
  FirewallManager* firewall_;  // Not owned.
  std::string host_;
  int port_;
  bool secure_;
  int timeout_;
  bool fail_redirect_;
  std::string ca_file_;
  HttpClient client_;
  std::string response_redirect_;
  int error_;
};

}  // namespace netbase

#endif  // NET_BASE_ASYNCHTTPREQUEST_H_
