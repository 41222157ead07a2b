// Servers of the probe tests on loopback: a TCP server that runs a script
// on each connection (well-behaved and hostile: silent, slow, endless,
// oversized), a UDP responder, and TLS identities made in memory (a good
// one, one for another name, an expired one and one that nothing trusts).
#ifndef DESKTOP_DIAG_TESTS_PROBESERVERS_H_
#define DESKTOP_DIAG_TESTS_PROBESERVERS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace probetest {

inline int Listen(int type, int backlog, uint16_t* port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  if (type == SOCK_STREAM) ::listen(fd, backlog);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A loopback port on which nothing listens (bound, then closed).
inline uint16_t UnusedPort(int type) {
  uint16_t port = 0;
  ::close(Listen(type, 1, &port));
  return port;
}

// Waits up to |ms| for |fd| to be readable; false on a time-out.
inline bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// Reads until the peer closes (the end of a silent server's connection).
inline void DrainUntilClosed(int fd) {
  char buf[4096];
  while (::recv(fd, buf, sizeof(buf), 0) > 0) {
  }
}

// Reads until |end| has come (or the peer closed); what came.
inline std::string ReadUntil(int fd, const std::string& end, size_t limit = 65536) {
  std::string got;
  char c;
  while (got.size() < limit && got.find(end) == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
    got.push_back(c);
  return got;
}

inline bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Sends |text| one byte a second until it is out or the peer goes.
inline void SendSlowly(int fd, const std::string& text) {
  for (char c : text) {
    if (WaitReadable(fd, 1000) || !SendAll(fd, std::string(1, c))) return;
  }
}

// Sends |chunk| again and again until the peer goes: the bytes sent.
inline size_t SendEndlessly(int fd, const std::string& chunk) {
  size_t sent = 0;
  while (SendAll(fd, chunk)) sent += chunk.size();
  return sent;
}

// A TCP server on 127.0.0.1 that runs |script| on each accepted connection,
// each on a thread of its own, and shuts the connection down after it. The
// destructor stops accepting, shuts every connection down and joins every
// script: a script must end when its connection does.
class TcpServer {
 public:
  typedef std::function<void(int fd)> Script;
  explicit TcpServer(Script script, int backlog = 8) : script_(std::move(script)) {
    listen_fd_ = Listen(SOCK_STREAM, backlog, &port_);
    accept_thread_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        accepted_++;
        std::lock_guard<std::mutex> hold(lock_);
        fds_.push_back(fd);
        scripts_.emplace_back([this, fd] {
          script_(fd);
          ::shutdown(fd, SHUT_RDWR);
        });
      }
    });
  }
  ~TcpServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    accept_thread_.join();
    // Ends the scripts still waiting on their clients.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& t : scripts_) t.join();
    for (int fd : fds_) ::close(fd);
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  Script script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex lock_;
  std::vector<int> fds_;  // The connections; closed by the destructor.
  std::vector<std::thread> scripts_;
  std::thread accept_thread_;
};

// A listener that never accepts, whose queue is full: new connections'
// SYNs are dropped, as by a black hole.
class BlackHole {
 public:
  BlackHole() {
    fd_ = Listen(SOCK_STREAM, 0, &port_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    for (int i = 0; i < 4; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      fillers_.push_back(c);
    }
  }
  ~BlackHole() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// A UDP responder on 127.0.0.1: |answer| is called with each datagram and
// the socket to answer from. |stray| is a second socket on another port.
class UdpServer {
 public:
  typedef std::function<void(int fd, int stray, const sockaddr_in& from, const std::string& datagram)>
      Answer;
  explicit UdpServer(Answer answer) : answer_(std::move(answer)) {
    fd_ = Listen(SOCK_DGRAM, 0, &port_);
    uint16_t stray_port;
    stray_ = Listen(SOCK_DGRAM, 0, &stray_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        if (!WaitReadable(fd_, 50)) continue;
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n = ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        received_++;
        answer_(fd_, stray_, from, std::string(buf, n));
      }
    });
  }
  ~UdpServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(stray_);
  }
  uint16_t port() const { return port_; }
  int received() const { return received_; }
  static void SendTo(int fd, const sockaddr_in& to, const std::string& datagram) {
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof(to));
  }

 private:
  Answer answer_;
  int fd_ = -1, stray_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

// A self-signed server identity for |dns_name| (subject and DNS name),
// valid from a minute ago for an hour, or expired a minute ago.
struct Identity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  Identity(const std::string& dns_name, bool expired) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), expired ? -7200 : -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), expired ? -60 : 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(dns_name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    std::string san = "DNS:" + dns_name;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert, key, EVP_sha256());
  }
  ~Identity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;
};

// The identities of the tests: "localhost" (trusted), "other.test"
// (trusted, for a wrong name), "localhost" expired (trusted), and
// "localhost" that the CA file leaves out.
struct Identities {
  Identity good{"localhost", false};
  Identity other_name{"other.test", false};
  Identity expired{"localhost", true};
  Identity untrusted{"localhost", false};
  std::string ca_file;
  Identities() {
    char path[] = "/tmp/tovo-probe-ca-XXXXXX";
    FILE* f = fdopen(mkstemp(path), "w");
    PEM_write_X509(f, good.cert);
    PEM_write_X509(f, other_name.cert);
    PEM_write_X509(f, expired.cert);
    fclose(f);
    ca_file = path;
  }
  ~Identities() { unlink(ca_file.c_str()); }
};

// A TCP script that accepts TLS with |identity| and then runs |script|
// with blocking OpenSSL. |tickets| session tickets (TLS 1.3) are sent.
inline TcpServer::Script TlsScript(const Identity& identity, std::function<void(SSL*, int fd)> script,
                                   int tickets = 2) {
  return [&identity, script, tickets](int fd) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_num_tickets(ctx, tickets);
    SSL_CTX_use_certificate(ctx, identity.cert);
    SSL_CTX_use_PrivateKey(ctx, identity.key);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) script(ssl, fd);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  };
}

// Reads one HTTP request header block over TLS.
inline std::string TlsReadRequest(SSL* ssl) {
  std::string got;
  char c;
  while (got.size() < 8192 && got.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1)
    got.push_back(c);
  return got;
}

inline bool TlsWriteAll(SSL* ssl, const std::string& data) {
  return data.empty() || SSL_write(ssl, data.data(), static_cast<int>(data.size())) > 0;
}

// The resident memory of this process, in bytes.
inline long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace probetest

#endif  // DESKTOP_DIAG_TESTS_PROBESERVERS_H_
