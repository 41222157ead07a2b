// TLS throughput over loopback: the TLS adapter on the runtime's socket
// server against a plain blocking OpenSSL SSL_write loop, both talking to the
// same in-process OpenSSL server that acknowledges every block it receives.
// Both verify the server's certificate and name the same way.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/base/physicalsocketserver.h"
#include "net/base/schanneladapter.h"
#include "net/base/tests/tlstestidentity.h"
#include "net/base/thread.h"

namespace {

constexpr size_t kBlock = 4 << 20;  // Bytes per iteration, acknowledged by one byte.

using netbase::testing::TestIdentity;

// The certificate for "localhost" that the clients trust as the CA; its CA
// file goes when the program ends.
TestIdentity& Identity() {
  static TestIdentity identity;
  return identity;
}

// Accepts connections one after the other; reads blocks of kBlock bytes and
// answers each with one byte.
class SinkServer {
 public:
  SinkServer() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, Identity().cert);
    SSL_CTX_use_PrivateKey(ctx_, Identity().key);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd_, 4);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));  // The ack goes at once.
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
          std::vector<char> buf(1 << 20);
          size_t got = 0;
          int n;
          while ((n = SSL_read(ssl, buf.data(), buf.size())) > 0) {
            // Acknowledge at once, so that the client's last segment of a
            // block never waits for a delayed acknowledgement (Nagle).
            setsockopt(c, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
            got += n;
            while (got >= kBlock) {
              got -= kBlock;
              SSL_write(ssl, "k", 1);
            }
          }
        }
        SSL_free(ssl);
        close(c);
      }
    });
  }
  ~SinkServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }

 private:
  SSL_CTX* ctx_;
  int fd_;
  int port_;
  std::thread thread_;
};

SinkServer& Server() {
  static SinkServer* server = new SinkServer;
  return *server;
}

void BM_PlainOpenSSLLoop(benchmark::State& state) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_load_verify_locations(ctx, Identity().ca_file.c_str(), nullptr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(Server().port());
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set1_host(ssl, "localhost");
  SSL_set_tlsext_host_name(ssl, "localhost");
  if (SSL_connect(ssl) != 1) {
    state.SkipWithError("handshake failed");
    return;
  }
  std::vector<char> chunk(16384, 'x');
  for (auto _ : state) {
    size_t sent = 0;
    while (sent < kBlock) {
      int n = SSL_write(ssl, chunk.data(), std::min(chunk.size(), kBlock - sent));
      if (n <= 0) break;
      sent += n;
    }
    char ack;
    SSL_read(ssl, &ack, 1);
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
  SSL_free(ssl);
  close(fd);
  SSL_CTX_free(ctx);
}
BENCHMARK(BM_PlainOpenSSLLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

// Ends the socket server's wait on every event it cares about, as a user
// that sends from its write handler would.
class AdapterClient : public sigs::has_slots<> {
 public:
  explicit AdapterClient(netbase::SocketServer* ss) : ss_(ss) {}
  void OnConnect(netbase::AsyncSocket*) {
    connected = true;
    ss_->WakeUp();
  }
  void OnRead(netbase::AsyncSocket* s) {
    char buf[16];
    int n;
    while ((n = s->Recv(buf, sizeof(buf))) > 0) acks += n;
    ss_->WakeUp();
  }
  void OnWrite(netbase::AsyncSocket*) {
    writable = true;
    ss_->WakeUp();
  }
  void OnClose(netbase::AsyncSocket*, int err) {
    closed = true;
    ss_->WakeUp();
  }
  bool connected = false;
  bool closed = false;
  bool writable = false;
  int acks = 0;

 private:
  netbase::SocketServer* ss_;
};

void BM_TlsAdapter(benchmark::State& state) {
  netbase::Thread* thread = netbase::Thread::Current();
  netbase::SocketServer* ss = thread->socketserver();
  std::unique_ptr<netbase::SChannelAdapter> tls(
      new netbase::SChannelAdapter(ss->CreateAsyncSocket(SOCK_STREAM)));
  AdapterClient client(ss);
  tls->SignalConnectEvent.connect(&client, &AdapterClient::OnConnect);
  tls->SignalWriteEvent.connect(&client, &AdapterClient::OnWrite);
  tls->SignalReadEvent.connect(&client, &AdapterClient::OnRead);
  tls->SignalCloseEvent.connect(&client, &AdapterClient::OnClose);
  tls->SetCaFile(Identity().ca_file);
  tls->StartHandshake("localhost", false);
  tls->Connect(netbase::SocketAddress(0x7F000001u, Server().port()));
  while (!client.connected && !client.closed) thread->ProcessMessages(100);
  if (!client.connected) {
    state.SkipWithError("handshake failed");
    return;
  }
  std::vector<char> chunk(16384, 'x');
  for (auto _ : state) {
    const int want = client.acks + 1;
    size_t sent = 0;
    while (sent < kBlock) {
      int n = tls->Send(chunk.data(), std::min(chunk.size(), kBlock - sent));
      if (n > 0) {
        sent += n;
      } else if (tls->IsBlocking()) {
        client.writable = false;
        while (!client.writable && !client.closed) ss->Wait(netbase::kForever, true);
      } else {
        state.SkipWithError("send failed");
        return;
      }
    }
    while (client.acks < want && !client.closed) ss->Wait(netbase::kForever, true);
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
  tls->Close();
}
BENCHMARK(BM_TlsAdapter)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
