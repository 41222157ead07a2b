// Measures the process's peak resident memory while a peer of the same
// process streams at full speed for a fixed time: an endless chunked HTTP
// body to an AsyncHttpRequest (body counted, not kept), or an endless run of
// stanzas to an XMPP client socket, each over TLS or plain TCP. Run one
// scenario per process, so that each peak is its own:
//   flood_rss http-tls|http-tcp|xmpp-tls|xmpp-tcp [seconds]
// Prints the peak RSS and the bytes the client took.
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "net/base/asynchttprequest.h"
#include "net/base/openssltls.h"
#include "net/base/stream.h"
#include "net/base/tests/adaptertestutil.h"
#include "net/base/tests/tlstestidentity.h"
#include "net/base/thread.h"
#include "net/examples/login/xmppsocket.h"

namespace {

// A document that counts what is written to it and keeps nothing.
class CountingStream : public netbase::NullStream {
 public:
  explicit CountingStream(size_t* count) : count_(count) {}
  netbase::StreamResult Write(const void* data, size_t len, size_t* written, int* error) override {
    *count_ += len;
    if (written) *written = len;
    return netbase::SR_SUCCESS;
  }

 private:
  size_t* count_;
};

// One connection on loopback, served on its own thread: the HTTP peer reads
// the request head and answers with an endless chunked body; the XMPP peer
// sends stanzas without end. Either stops when the client goes.
class FloodPeer {
 public:
  FloodPeer(bool tls, bool http, netbase::testing::TestIdentity* identity) {
    fd_ = netbase::testing::ListenOnLoopback(1, &port_);
    thread_ = std::thread([this, tls, http, identity] { Serve(tls, http, identity); });
  }
  ~FloodPeer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  size_t sent() const { return sent_.load(); }

 private:
  void Serve(bool tls, bool http, netbase::testing::TestIdentity* identity) {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    if (tls) {
      ctx = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate(ctx, identity->cert);
      SSL_CTX_use_PrivateKey(ctx, identity->key);
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        close(c);
        return;
      }
    }
    auto read_byte = [&](char* b) {
      return tls ? SSL_read(ssl, b, 1) == 1 : recv(c, b, 1, 0) == 1;
    };
    auto write_all = [&](const std::string& s) {
      if (tls) return SSL_write(ssl, s.data(), static_cast<int>(s.size())) > 0;
      return send(c, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    };
    std::string block;
    if (http) {
      std::string head;
      char b;
      while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n")) {
        if (!read_byte(&b)) break;
        head.push_back(b);
      }
      write_all("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      block = "3e80\r\n" + std::string(16000, 'x') + "\r\n";
    } else {
      const std::string stanza = "<message to='a@tovo.test'><body>flood</body></message>";
      while (block.size() < 16000) block += stanza;
    }
    while (write_all(block)) sent_ += block.size();
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    close(c);
  }

  int fd_;
  int port_;
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// Reads as the XMPP client does: everything there is, on each read signal.
class XmppReader : public sigs::has_slots<> {
 public:
  XmppReader(XmppSocket* socket, bool tls) : socket_(socket), tls_(tls) {
    socket->SignalConnected.connect(this, &XmppReader::OnConnected);
    socket->SignalRead.connect(this, &XmppReader::OnRead);
  }
  void OnConnected() {
    if (tls_) socket_->StartTls("localhost");
  }
  void OnRead() {
    char bytes[1024];
    size_t n = 0;
    while (socket_->Read(bytes, sizeof(bytes), &n) && n > 0) received += n;
  }
  size_t received = 0;

 private:
  XmppSocket* socket_;
  bool tls_;
};

class Done : public sigs::has_slots<> {
 public:
  void OnWorkDone(netbase::SignalThread*) { done = true; }
  bool done = false;
};

long PeakRssKb() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s http-tls|http-tcp|xmpp-tls|xmpp-tcp [seconds]\n", argv[0]);
    return 2;
  }
  const std::string scenario = argv[1];
  const int seconds = argc > 2 ? atoi(argv[2]) : 10;
  const bool http = scenario.compare(0, 4, "http") == 0;
  const bool tls = scenario.size() > 4 && scenario.compare(scenario.size() - 3, 3, "tls") == 0;
  netbase::testing::TestIdentity identity;
  netbase::SetTrustedCaFile(identity.ca_file);
  netbase::Thread* thread = netbase::Thread::Current();
  long before = PeakRssKb();
  size_t received = 0;
  FloodPeer peer(tls, http, &identity);
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(seconds);
  int error = 0;
  if (http) {
    Done done;
    netbase::AsyncHttpRequest* request = new netbase::AsyncHttpRequest("tovo-rss");
    request->set_host("localhost");
    request->set_port(peer.port());
    request->set_secure(tls);
    request->set_timeout(seconds * 1000);
    request->set_max_response_size(0);  // Counted, not kept: let it run.
    request->client()->request().path = "/endless";
    request->client()->response().document = new CountingStream(&received);
    request->SignalWorkDone.connect(&done, &Done::OnWorkDone);
    request->Start();
    while (!done.done) thread->ProcessMessages(100);
    error = request->error();
    request->Release();
  } else {
    XmppSocket socket(tls);
    XmppReader reader(&socket, tls);
    socket.Connect(netbase::SocketAddress("127.0.0.1", peer.port()));
    while (std::chrono::steady_clock::now() < deadline) thread->ProcessMessages(100);
    received = reader.received;
    socket.Close();
  }
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%s: peak RSS %.1f MB (%.1f MB at start), %.1f s, client took %.0f MB (%.0f MB/s), "
         "error %d\n",
         scenario.c_str(), PeakRssKb() / 1024.0, before / 1024.0, took, received / 1048576.0,
         received / 1048576.0 / took, error);
  return 0;
}
