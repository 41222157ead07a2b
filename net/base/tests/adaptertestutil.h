// Test helpers of the socket adapter tests: an event loop on the runtime's
// current thread, a recorder of an AsyncSocket's events, and scripted TCP
// peers (a blocking POSIX socket on its own thread) that play a proxy or a
// relay byte by byte.
#ifndef NET_BASE_TESTS_ADAPTERTESTUTIL_H_
#define NET_BASE_TESTS_ADAPTERTESTUTIL_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "net/base/asyncsocket.h"
#include "net/base/socketserver.h"
#include "net/base/physicalsocketserver.h"
#if __has_include("net/base/thread.h")
#include "net/base/thread.h"
#define NB_TEST_HAVE_THREAD 1
#endif

namespace netbase {
namespace testing {

#ifdef NB_TEST_HAVE_THREAD
// The socket server of the runtime thread that runs the test ("Main").
inline SocketServer* CurrentSocketServer() { return Thread::Current()->socketserver(); }
// Serves the current runtime thread (messages and sockets) until |done|
// holds or |ms| pass.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  Thread* thread = Thread::Current();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    thread->ProcessMessages(5);
  }
  return true;
}
#else
inline SocketServer* CurrentSocketServer() {
  static PhysicalSocketServer* server = new PhysicalSocketServer;
  return server;
}
inline bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    CurrentSocketServer()->Wait(5, true);
  }
  return true;
}
#endif

inline AsyncSocket* NewTcpSocket() {
  return CurrentSocketServer()->CreateAsyncSocket(SOCK_STREAM);
}

// A connect that is under way: 0, or -1 with a would-block error.
inline bool ConnectStarted(Socket* socket, const SocketAddress& addr) {
  return socket->Connect(addr) == 0 || socket->IsBlocking();
}

inline SocketAddress Loopback(int port) { return SocketAddress(0x7F000001u, port); }

// A blocking POSIX TCP socket bound to 127.0.0.1 at a port the kernel picks,
// which goes to |*port|; not listening yet.
inline int BindLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// A blocking POSIX TCP socket listening on 127.0.0.1; its port goes to |*port|.
inline int ListenOnLoopback(int backlog, int* port) {
  int fd = BindLoopback(port);
  ::listen(fd, backlog);
  return fd;
}

// A blocking POSIX TCP socket connected to 127.0.0.1:|port|, or -1 when the
// connect fails.
inline int ConnectToLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Records the events of one socket; on read events it drains the socket
// into |received|.
class EventRecorder : public sigs::has_slots<> {
 public:
  explicit EventRecorder(AsyncSocket* socket, bool read_on_event = true)
      : socket_(socket), read_on_event_(read_on_event) {
    socket->SignalConnectEvent.connect(this, &EventRecorder::OnConnect);
    socket->SignalReadEvent.connect(this, &EventRecorder::OnRead);
    socket->SignalWriteEvent.connect(this, &EventRecorder::OnWrite);
    socket->SignalCloseEvent.connect(this, &EventRecorder::OnClose);
  }

  void OnConnect(AsyncSocket* s) {
    ++connects;
    order += "C";
  }
  void OnRead(AsyncSocket* s) {
    ++reads;
    order += "R";
    if (!read_on_event_) return;
    char buf[8192];
    int n;
    while ((n = s->Recv(buf, sizeof(buf))) > 0) received.append(buf, n);
  }
  void OnWrite(AsyncSocket* s) { ++writes; }
  void OnClose(AsyncSocket* s, int err) {
    ++closes;
    order += "X";
    close_error = err;
  }

  int connects = 0;
  int reads = 0;
  int writes = 0;
  int closes = 0;
  int close_error = -1;
  std::string order;  // "C" connect, "R" read, "X" close, in arrival order.
  std::string received;

 private:
  AsyncSocket* socket_;
  bool read_on_event_;
};

// A blocking TCP peer on 127.0.0.1 that accepts |connections| connections,
// one after the other, and runs |script| on each (with its index).
class ScriptedPeer {
 public:
  typedef std::function<void(int fd, int index)> Script;

  explicit ScriptedPeer(Script script, int connections = 1) {
    listen_fd_ = ListenOnLoopback(4, &port_);
    thread_ = std::thread([this, script, connections] {
      for (int i = 0; i < connections; ++i) {
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        timeval tv = {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        script(fd, i);
        ::close(fd);
        accepted_.fetch_add(1);
      }
    });
  }
  ~ScriptedPeer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    thread_.join();
  }

  int port() const { return port_; }
  SocketAddress address() const { return Loopback(port_); }
  int finished() const { return accepted_.load(); }

  // Blocking helpers for scripts.
  static std::string ReadExactly(int fd, size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      ssize_t r = ::recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
      if (r <= 0) break;
      out.append(buf, r);
    }
    return out;
  }
  static std::string ReadUntil(int fd, const std::string& end) {
    std::string out;
    char c;
    while (out.size() < end.size() || out.compare(out.size() - end.size(), end.size(), end)) {
      if (::recv(fd, &c, 1, 0) != 1) break;
      out.push_back(c);
    }
    return out;
  }
  static void WriteAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      ssize_t w = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (w <= 0) return;
      sent += w;
    }
  }
  // Writes one byte at a time, each in its own TCP segment.
  static void WriteSlowly(int fd, const std::string& data) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof(one));
    for (char c : data) {
      ::send(fd, &c, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // Waits until the client closes; returns what it sent meanwhile.
  static std::string ReadToEnd(int fd) {
    std::string out;
    char buf[4096];
    ssize_t r;
    while ((r = ::recv(fd, buf, sizeof(buf), 0)) > 0) out.append(buf, r);
    return out;
  }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace testing
}  // namespace netbase

#endif  // NET_BASE_TESTS_ADAPTERTESTUTIL_H_
