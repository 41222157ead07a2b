#include "net/base/asynchttprequest.h"

#include <chrono>
#include <memory>

#include "net/base/asyncsocket.h"
#include "net/base/firewallsocketserver.h"
#include "net/base/logging.h"
#include "net/base/socketadapters.h"
#include "net/base/socketpool.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"

namespace netbase {

namespace {

// A reusing pool whose new connections run TLS exactly when asked, for the
// server they are made for, so a redirect to another host or scheme gets a
// connection of its own.
class SecureReusePool : public ReuseSocketPool {
 public:
  explicit SecureReusePool(SslSocketFactory* factory)
      : ReuseSocketPool(factory), ssl_factory_(factory) {}

 protected:
  AsyncSocket* CreateConnectionSocket(const SocketAddress& remote, bool secure) override {
    ssl_factory_->SetSslHost(secure ? remote.IPAsString() : std::string());
    return ssl_factory_->CreateAsyncSocket(SOCK_STREAM);
  }

 private:
  SslSocketFactory* ssl_factory_;  // Not owned.
};

}  // namespace

//
// HttpMonitor
//

HttpMonitor::HttpMonitor(SocketServer* ss)
    : done_(false), err_(0), ss_(ss), thread_(Thread::Current()) {
  ASSERT(netbase::Thread::Current() != NULL);
}

void HttpMonitor::Connect(HttpClient* client) {
  client->SignalHttpClientComplete.connect(this, &HttpMonitor::OnHttpClientComplete);
}

void HttpMonitor::OnHttpClientComplete(HttpClient* client, int err) {
  done_ = true;
  err_ = err;
  ss_->WakeUp();
  if (thread_) thread_->Post(this);
}

//
// SslSocketFactory
//

SslSocketFactory::SslSocketFactory(SocketFactory* factory, const std::string& user_agent)
    : factory_(factory), agent_(user_agent) {}

SslSocketFactory::~SslSocketFactory() {}

Socket* SslSocketFactory::CreateSocket(int type) { return factory_->CreateSocket(type); }

AsyncSocket* SslSocketFactory::CreateAsyncSocket(int type) {
  AsyncSocket* socket = factory_->CreateAsyncSocket(type);
  if (!socket) return nullptr;
  if (proxy_.type == PROXY_SOCKS5) {
    socket = new AsyncSocksProxySocket(socket, proxy_.address, proxy_.username, proxy_.password);
  } else if (proxy_.type != PROXY_NONE) {
    socket = new AsyncHttpsProxySocket(socket, agent_, proxy_.address, proxy_.username,
                                       proxy_.password);
  }
  if (!hostname_.empty()) {
    SSLAdapter* ssl = SSLAdapter::Create(socket);
    if (!ca_file_.empty()) ssl->SetCaFile(ca_file_);
    if (ssl->StartHandshake(hostname_.c_str(), true) != 0) {
      delete ssl;
      return nullptr;
    }
    socket = ssl;
  }
  return socket;
}

//
// AsyncHttpRequest
//

AsyncHttpRequest::AsyncHttpRequest(const std::string& user_agent, const std::string& thread_name)
    : SignalThread(thread_name),
      firewall_(nullptr),
      port_(80),
      secure_(false),
      timeout_(30000),
      fail_redirect_(false),
      client_(user_agent, nullptr),
      error_(HE_NONE) {}

AsyncHttpRequest::~AsyncHttpRequest() {}

void AsyncHttpRequest::DoWork() {
  // The worker thread's own socket server is private to this request; the
  // wait below runs the thread's queue on it.
  Thread* thread = Thread::Current();
  SocketServer* physical = thread->socketserver();
  std::unique_ptr<FirewallSocketServer> firewall;
  SocketFactory* sockets = physical;
  if (firewall_) {
    firewall.reset(new FirewallSocketServer(physical, firewall_));
    sockets = firewall.get();
  }
  std::unique_ptr<SslSocketFactory> factory(new SslSocketFactory(sockets, client_.agent()));
  factory->SetProxy(proxy_);
  factory->SetCaFile(ca_file_);
  if (secure_) factory->SetSslHost(host_);
  std::unique_ptr<SecureReusePool> pool(new SecureReusePool(factory.get()));
  client_.set_pool(pool.get());
  if (port_ == 80 && IsHttpProxy(proxy_.type)) client_.set_proxy(proxy_);
  client_.set_fail_redirect(fail_redirect_);
  client_.set_secure(secure_);
  SocketAddress server(host_, port_, true);
  client_.set_server(server);

  {
    HttpMonitor monitor(physical);
    monitor.Connect(&client_);
    client_.start();
    // Serve this thread's queue (socket events, and the TLS adapter's
    // deferred notifications) until the monitor's message says the client
    // is done, the time is up, or the owner stopped the worker (a stopped
    // queue serves nothing more, so waiting on would only spin).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_);
    bool stopped = false;
    while (!monitor.done()) {
      if (thread->IsStopping()) {
        stopped = true;
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) break;
      Message msg;
      if (thread->Get(&msg, static_cast<int>(left))) thread->Dispatch(&msg);
    }
    if (!monitor.done()) {
      if (stopped) {
        LOG(LS_INFO) << "AsyncHttpRequest request cancelled";
      } else {
        LOG(LS_INFO) << "AsyncHttpRequest request timed out";
      }
      client_.reset();
      error_ = HE_OPERATION_CANCELLED;
    } else if (monitor.error()) {
      LOG(LS_INFO) << "AsyncHttpRequest request error: " << monitor.error();
      error_ = monitor.error();
    } else {
      error_ = HE_NONE;
      std::string value;
      if (client_.response().hasHeader(HH_LOCATION, &value)) response_redirect_ = value;
    }
  }
  client_.set_pool(nullptr);
}

}  // namespace netbase
