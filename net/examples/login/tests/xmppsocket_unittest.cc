// The XMPP socket over real loopback TCP connections of the runtime: what it
// reports, what it keeps when the kernel takes only part of a write, how it
// closes, and how one object serves a second connection.
#include "net/examples/login/xmppsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "net/base/socketaddress.h"
#include "net/base/thread.h"
#include "net/xmpp/tests/logcapture.h"

namespace {

// A listening loopback socket of the test's own.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 4);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  // The next connection, non-blocking; -1 when none came within a while.
  int Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    int peer = accept(fd_, nullptr, nullptr);
    if (peer >= 0) fcntl(peer, F_SETFL, O_NONBLOCK);
    return peer;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class Events : public sigs::has_slots<> {
 public:
  explicit Events(XmppSocket* socket) {
    socket->SignalConnected.connect(this, &Events::OnConnected);
    socket->SignalClosed.connect(this, &Events::OnClosed);
    socket->SignalRead.connect(this, &Events::OnRead);
    socket->SignalError.connect(this, &Events::OnError);
    socket->SignalCloseEvent.connect(this, &Events::OnCloseEvent);
  }
  void OnConnected() { ++connected; }
  void OnClosed() { ++closed; }
  void OnRead() { ++reads; }
  void OnError() { ++errors; }
  void OnCloseEvent(int error) { close_errors.push_back(error); }
  int connected = 0, closed = 0, reads = 0, errors = 0;
  std::vector<int> close_errors;
};

// Runs the signalling thread (this test's main thread) until |done|.
bool RunUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    netbase::Thread::Current()->ProcessMessages(5);
  }
  return true;
}

netbase::SocketAddress Loopback(int port) { return netbase::SocketAddress("127.0.0.1", port); }

// The descriptor of this process connected from |port| to |server_port|; -1
// when there is none.
int OwnDescriptorFrom(int port, int server_port) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in local{}, remote{};
    socklen_t len = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    len = sizeof(remote);
    if (local.sin_family != AF_INET ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0)
      continue;
    if (ntohs(local.sin_port) == port && ntohs(remote.sin_port) == server_port) return fd;
  }
  return -1;
}

// A stanza goes out at once rather than waiting for the server to
// acknowledge the one before (Nagle's algorithm is off), with or without
// the TLS adapter in the chain.
TEST(XmppSocketTest, TheConnectionSendsSmallWritesAtOnce) {
  for (bool tls : {false, true}) {
    Listener server;
    XmppSocket socket(tls);
    Events events(&socket);
    ASSERT_TRUE(socket.Connect(Loopback(server.port()))) << tls;
    ASSERT_TRUE(RunUntil([&] { return events.connected == 1; })) << tls;
    int peer = server.Accept();
    ASSERT_GE(peer, 0) << tls;
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ASSERT_EQ(0, getpeername(peer, reinterpret_cast<sockaddr*>(&from), &len));
    int fd = OwnDescriptorFrom(ntohs(from.sin_port), server.port());
    ASSERT_GE(fd, 0) << tls;
    int nodelay = 0;
    len = sizeof(nodelay);
    ASSERT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len));
    EXPECT_EQ(1, nodelay) << (tls ? "with TLS" : "plain");
    socket.Close();
    close(peer);
  }
}

TEST(XmppSocketTest, KeepsWhatTheKernelDidNotTakeAndSendsItInOrder) {
  Listener server;
  XmppSocket socket(false);
  Events events(&socket);
  jabber::testing::LogCapture log;

  // Nothing is connected yet: refused and said so, never claimed as sent.
  EXPECT_FALSE(socket.Write("early", 5));
  EXPECT_TRUE(log.Has("XmppSocket::Write() - Socket is not connected"));
  uint16_t mtu = 77;
  socket.EstimateMTU(&mtu);
  EXPECT_EQ(77, mtu);

  ASSERT_TRUE(socket.Connect(Loopback(server.port())));
  EXPECT_TRUE(log.Has("XmppSocket::Connect() - Connection is in progress. errno ["));
  EXPECT_EQ(jabber::AsyncSocket::STATE_CLOSED, socket.state());
  ASSERT_TRUE(RunUntil([&] { return events.connected == 1; }));
  EXPECT_EQ(jabber::AsyncSocket::STATE_OPEN, socket.state());
  EXPECT_TRUE(log.Has("Setting socket state to open and connected."));
  int peer = server.Accept();
  ASSERT_GE(peer, 0);

  // More than the kernel buffers hold while the peer reads nothing.
  std::string big(16 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  EXPECT_TRUE(socket.Write(big.data(), big.size()));
  EXPECT_GT(socket.buffered(), 0u);
  EXPECT_TRUE(socket.Write("tail", 4));
  std::string got;
  char buf[65536];
  ASSERT_TRUE(RunUntil([&] {
    ssize_t n;
    while ((n = recv(peer, buf, sizeof(buf), 0)) > 0) got.append(buf, n);
    return got.size() >= big.size() + 4;
  }));
  EXPECT_TRUE(got == big + "tail");
  EXPECT_EQ(0u, socket.buffered());
  EXPECT_EQ(0, events.errors);

  // The peer's bytes are announced; one read takes them.
  send(peer, "<a/>", 4, 0);
  ASSERT_TRUE(RunUntil([&] { return events.reads > 0; }));
  size_t n = 0;
  ASSERT_TRUE(socket.Read(buf, sizeof(buf), &n));
  EXPECT_EQ("<a/>", std::string(buf, n));
  EXPECT_FALSE(socket.Read(buf, sizeof(buf), &n));

  // Without TLS in the chain there is nothing to start.
  EXPECT_FALSE(socket.StartTls("tovo.test"));
  EXPECT_EQ(jabber::AsyncSocket::STATE_OPEN, socket.state());

  // Signing out closes the TCP connection.
  EXPECT_TRUE(socket.Close());
  EXPECT_EQ(1, events.closed);
  EXPECT_EQ(jabber::AsyncSocket::STATE_CLOSED, socket.state());
  pollfd p{peer, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 5000));
  EXPECT_EQ(0, recv(peer, buf, sizeof(buf), 0));
  EXPECT_FALSE(socket.Close());
  close(peer);
}

TEST(XmppSocketTest, AfterForceCloseTheSameObjectConnectsAgain) {
  Listener server;
  XmppSocket socket(true);  // The TLS adapter stays transparent until StartTls.
  Events events(&socket);
  ASSERT_TRUE(socket.Connect(Loopback(server.port())));
  ASSERT_TRUE(RunUntil([&] { return events.connected == 1; }));
  int first = server.Accept();
  ASSERT_GE(first, 0);

  EXPECT_TRUE(socket.ForceClose());
  EXPECT_EQ(0, events.closed);  // No signal: the pump's reconnection goes on.
  EXPECT_FALSE(socket.Write("lost", 4));
  char buf[64];
  pollfd p{first, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 5000));
  EXPECT_EQ(0, recv(first, buf, sizeof(buf), 0));
  close(first);

  ASSERT_TRUE(socket.Connect(Loopback(server.port())));
  ASSERT_TRUE(RunUntil([&] { return events.connected == 2; }));
  EXPECT_EQ(jabber::AsyncSocket::STATE_OPEN, socket.state());
  int second = server.Accept();
  ASSERT_GE(second, 0);
  EXPECT_TRUE(socket.Write("again", 5));
  std::string got;
  ASSERT_TRUE(RunUntil([&] {
    ssize_t n = recv(second, buf, sizeof(buf), 0);
    if (n > 0) got.append(buf, n);
    return got.size() >= 5;
  }));
  EXPECT_EQ("again", got);
  close(second);
}

TEST(XmppSocketTest, ARefusedOrResetConnectionIsReportedAtOnce) {
  int port;
  {
    Listener gone;  // Free a moment ago; nothing listens there now.
    port = gone.port();
  }
  XmppSocket socket(false);
  Events events(&socket);
  ASSERT_TRUE(socket.Connect(Loopback(port)));
  ASSERT_TRUE(RunUntil([&] { return !events.close_errors.empty(); }));
  EXPECT_EQ(10061, events.close_errors[0]);
  EXPECT_EQ(10061, socket.GetError());
  EXPECT_EQ(0, events.connected);

  // A connection the peer resets.
  Listener server;
  ASSERT_TRUE(socket.Connect(Loopback(server.port())));
  ASSERT_TRUE(RunUntil([&] { return events.connected == 1; }));
  int peer = server.Accept();
  ASSERT_GE(peer, 0);
  linger lin{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &lin, sizeof(lin));
  close(peer);
  ASSERT_TRUE(RunUntil([&] { return events.close_errors.size() == 2; }));
  EXPECT_NE(0, events.close_errors[1]);
  EXPECT_EQ(jabber::AsyncSocket::STATE_CLOSED, socket.state());
  EXPECT_FALSE(socket.Write("x", 1));
}

}  // namespace
