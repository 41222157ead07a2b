// Two processes exchange framed packets over TCP: this test's AsyncTCPSocket
// sends a table of sizes to a separate peer process (tests/support/
// frame_peer.cc, written without the runtime), which echoes each frame back,
// whole or cut in two at a point the test chooses; the second half leaves
// only after this side has read the first, so frames really arrive split.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/base/asynctcpsocket.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/tests/packetsockettestutil.h"

namespace {

using Clock = std::chrono::steady_clock;
using netbase::testing::CountingTCPSocket;
using netbase::testing::PacketSink;

template <class Pred>
bool PumpUntil(netbase::PhysicalSocketServer* ss, Pred done) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    ss->Wait(10, true);
  }
  return true;
}

std::string Payload(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 256) & 0xFF);
  return s;
}

TEST(TcpFramingTwoProcessTest, TableOfSizesWholeAndSplit) {
  netbase::PhysicalSocketServer ss;
  std::unique_ptr<netbase::AsyncSocket> listener(ss.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(0, listener->Bind(netbase::SocketAddress(0x7F000001, 0)));
  ASSERT_EQ(0, listener->Listen(1));

  int control[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(control[1], 3);  // dup2 clears close-on-exec on the copy.
    std::string port = std::to_string(listener->GetLocalAddress().port());
    execl(TOVO_FRAME_PEER, TOVO_FRAME_PEER, port.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(control[1]);

  std::unique_ptr<CountingTCPSocket> conn;
  ASSERT_TRUE(PumpUntil(&ss, [&] {
    netbase::Socket* accepted = listener->Accept(nullptr);
    if (accepted) conn.reset(new CountingTCPSocket(static_cast<netbase::AsyncSocket*>(accepted)));
    return conn != nullptr;
  }));
  PacketSink collector;
  collector.Attach(conn.get());

  struct Case {
    size_t size;
    const char* how;
    uint32_t cut;  // Bytes of the frame sent before the pause; >= frame length: whole.
  };
  std::vector<Case> cases;
  for (size_t size : {0u, 1u, 2u, 255u, 256u, 1400u, 4096u, 65535u}) {
    cases.push_back({size, "whole", 0xFFFFFFFFu});
    cases.push_back({size, "split inside the prefix", 1});
    cases.push_back({size, "split after the prefix", 2});
    if (size >= 2) cases.push_back({size, "split inside the payload", static_cast<uint32_t>(2 + size / 2)});
  }

  unsigned seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, " + c.how);
    std::string payload = Payload(c.size, ++seed);
    // A frame still going out refuses the next one: wait for the signal.
    int rc;
    ASSERT_TRUE(PumpUntil(&ss, [&] {
      rc = conn->Send(payload.data(), payload.size());
      return rc >= 0 || !conn->socket()->IsBlocking();
    }));
    ASSERT_EQ(static_cast<int>(c.size), rc);
    ASSERT_EQ(4, write(control[0], &c.cut, 4));
    size_t before = collector.packets.size();
    if (c.cut < c.size + 2) {
      int passes = conn->passes;
      ASSERT_TRUE(PumpUntil(&ss, [&] { return conn->passes > passes; }));
      EXPECT_EQ(before, collector.packets.size()) << "emitted before the frame was whole";
      ASSERT_EQ(1, write(control[0], "g", 1));
    }
    ASSERT_TRUE(PumpUntil(&ss, [&] { return collector.packets.size() > before; }));
    ASSERT_EQ(before + 1, collector.packets.size());
    EXPECT_TRUE(collector.packets.back() == payload) << "echo differs";
  }

  ASSERT_TRUE(PumpUntil(&ss, [&] { return conn->Send("BYE", 3) == 3; }));
  int status = -1;
  ASSERT_TRUE(PumpUntil(&ss, [&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  close(control[0]);
}

}  // namespace
