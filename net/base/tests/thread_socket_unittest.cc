// Runtime threads that serve real sockets while they call each other.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "net/base/asyncsocket.h"
#include "net/base/socketaddress.h"
#include "net/base/socketserver.h"
#include "net/base/tests/runtime_test_util.h"
#include "net/base/thread.h"

namespace netbase {
namespace {

using runtimetest::Event;
using runtimetest::FunctorHandler;
using runtimetest::RunOn;

// A TCP echo server on the socket server of the thread that builds it.
class EchoServer : public sigs::has_slots<> {
 public:
  // Returns false at the first step that fails. Binding to port 0 lets the system pick a free
  // port, so the real number has to be read back from the bound socket before a client can
  // connect.
  bool Listen(SocketServer* ss) {
    listener_.reset(ss->CreateAsyncSocket(SOCK_STREAM));
    if (!listener_) return false;
    if (listener_->Bind(SocketAddress("127.0.0.1", 0)) != 0) return false;
    if (listener_->Listen(5) != 0) return false;
    listener_->SignalReadEvent.connect(this, &EchoServer::OnAccept);
    port_ = listener_->GetLocalAddress().port();
    return true;
  }
  // Runs on the thread that serves the sockets, so no read or accept callback can be running while
  // they are deleted.
  void Close() {
    conn_.reset();
    listener_.reset();
  }
  int port() const { return port_; }
  std::atomic<int> echoed{0};

 private:
  void OnAccept(AsyncSocket* listener) {
    Socket* accepted = listener->Accept(nullptr);
    if (!accepted) return;
    // One connection is held at a time: a further accept would delete the one before it.
    conn_.reset(static_cast<AsyncSocket*>(accepted));
    conn_->SignalReadEvent.connect(this, &EchoServer::OnRead);
  }
  void OnRead(AsyncSocket* socket) {
    char buf[4096];
    int n;
    // Reads until nothing is left or the peer has closed, both of which give a count of zero or
    // less.
    while ((n = socket->Recv(buf, sizeof(buf))) > 0) {
      int sent = socket->Send(buf, n);
      if (sent > 0) echoed += sent;
    }
  }

  std::unique_ptr<AsyncSocket> listener_;
  std::unique_ptr<AsyncSocket> conn_;
  int port_ = 0;
};

// A blocking client of the test's own, with a receive deadline.
int ConnectClient(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // After ten seconds without data recv returns -1, so a lost echo fails the test instead of
  // hanging it.
  timeval tv = {10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ThreadSocketTest, ThreadsSendToEachOtherWhileOneServesATcpConnection) {
  Thread server(nullptr, "Server"), peer(nullptr, "Peer");
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(peer.Start());
  EchoServer echo;
  bool listening = false;
  RunOn(&server, [&] { listening = echo.Listen(server.socketserver()); });
  ASSERT_TRUE(listening);

  // The peer keeps calling the server, and each call calls the peer back,
  // while the test's client talks to the server's socket.
  const int kRounds = 200;
  std::atomic<int> server_calls(0), peer_calls(0);
  Event calls_done;
  FunctorHandler starter;
  peer.Post(&starter, 0, FunctorHandler::Wrap([&] {
    // In each round the peer waits on the server while the server waits on the peer. The inner
    // call can finish only because a thread serves incoming sends while its own send is pending;
    // otherwise both would block for good.
    for (int i = 0; i < kRounds; ++i) {
      RunOn(&server, [&] {
        EXPECT_TRUE(server.IsCurrent());
        server_calls++;
        RunOn(&peer, [&] {
          EXPECT_TRUE(peer.IsCurrent());
          peer_calls++;
        });
      });
    }
    calls_done.Set();
  }));

  int fd = ConnectClient(echo.port());
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kRounds; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    ASSERT_EQ(static_cast<ssize_t>(line.size()), ::send(fd, line.data(), line.size(), 0));
    std::string got;
    while (got.size() < line.size()) {
      char buf[64];
      ssize_t n = ::recv(fd, buf, line.size() - got.size(), 0);
      ASSERT_GT(n, 0) << "no echo for round " << i;
      got.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(line, got);
  }
  ::close(fd);

  // The posted closure refers to locals of this test, so it must have ended before they go and
  // before the counts are compared.
  ASSERT_TRUE(calls_done.Wait());
  EXPECT_EQ(kRounds, server_calls.load());
  EXPECT_EQ(kRounds, peer_calls.load());
  // echo is destroyed before the threads, while the server's loop still runs, so its sockets are
  // closed on that thread first.
  RunOn(&server, [&] { echo.Close(); });
}

}  // namespace
}  // namespace netbase
