// StreamRelay between two real loopback TCP connections.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/base/physicalsocketserver.h"
#include "net/base/socketstream.h"
#include "net/base/streamrelay.h"

namespace {

using netbase::AsyncSocket;
using netbase::PhysicalSocketServer;
using netbase::SocketAddress;
using netbase::SocketStream;
using netbase::SR_SUCCESS;
using Clock = std::chrono::steady_clock;

const uint32_t kLoopback = 0x7F000001;

template <class Pred>
bool PumpUntil(PhysicalSocketServer* ss, Pred done, int seconds = 60) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    ss->Wait(10, true);
  }
  return true;
}

// A connection over loopback: |outer| is the end the test drives, |inner|
// the accepted end handed to the relay.
struct Connection {
  // |receive_buffer| (when not 0) limits what |outer| takes in before
  // the test reads it; set before connecting, so the window follows it.
  explicit Connection(PhysicalSocketServer* ss, int receive_buffer = 0)
      : listener(ss->CreateAsyncSocket(SOCK_STREAM)), outer(ss->CreateAsyncSocket(SOCK_STREAM)) {
    if (receive_buffer) outer.GetSocket()->SetOption(netbase::Socket::OPT_RCVBUF, receive_buffer);
    listener->Bind(SocketAddress(kLoopback, 0));
    listener->Listen(1);
    outer.GetSocket()->Connect(listener->GetLocalAddress());
    PumpUntil(ss, [&] {
      if (!inner) inner = static_cast<AsyncSocket*>(listener->Accept(nullptr));
      return inner && outer.GetState() == netbase::SS_OPEN;
    });
  }
  std::unique_ptr<AsyncSocket> listener;
  SocketStream outer;
  AsyncSocket* inner = nullptr;  // Handed to a SocketStream owned by the relay.
};

class Closed : public sigs::has_slots<> {
 public:
  void On(StreamRelay*, int) { ++count; }
  int count = 0;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 65521) & 0xff);
  return s;
}

TEST(StreamRelaySocketTest, HundredMegabytesArriveWholeThroughASlowReader) {
  PhysicalSocketServer ss;
  Connection from(&ss), to(&ss);
  ASSERT_TRUE(from.inner && to.inner);
  StreamRelay relay(new SocketStream(from.inner), new SocketStream(to.inner), 65536);
  Closed closed;
  relay.SignalRelayClosed.connect(&closed, &Closed::On);
  relay.PumpAll();
  const size_t kTotal = 100u << 20;
  const std::string block = Pattern(1 << 20);
  size_t sent = 0, received = 0, mismatches = 0;
  std::vector<char> buf(1 << 16);
  unsigned turn = 0;
  ASSERT_TRUE(PumpUntil(&ss, [&] {
    while (sent < kTotal) {
      size_t n = 0;
      const size_t at = sent % block.size();
      if (from.outer.Write(block.data() + at, block.size() - at, &n, nullptr) != SR_SUCCESS) break;
      sent += n;
    }
    // The reader takes little and often stops, so the relay's writer
    // blocks again and again.
    if (++turn % 3 == 0) return received == kTotal;
    for (int reads = 0; reads < 16; ++reads) {
      size_t n = 0;
      const size_t want = 1 + (turn * 7919 + reads * 104729) % buf.size();
      if (to.outer.Read(buf.data(), want, &n, nullptr) != SR_SUCCESS) break;
      for (size_t i = 0; i < n; ++i)
        if (buf[i] != block[(received + i) % block.size()]) ++mismatches;
      received += n;
    }
    return received == kTotal;
  }, 120)) << "received " << received << " of " << kTotal;
  EXPECT_EQ(0u, mismatches);
  EXPECT_EQ(0, closed.count);
}

TEST(StreamRelaySocketTest, PeerCloseStillDeliversTheBufferedTail) {
  PhysicalSocketServer ss;
  Connection from(&ss), to(&ss, 4096);
  ASSERT_TRUE(from.inner && to.inner);
  // Small buffers on the far path, so the relay's writer soon blocks.
  to.inner->SetOption(netbase::Socket::OPT_SNDBUF, 4096);
  StreamRelay relay(new SocketStream(from.inner), new SocketStream(to.inner), 65536);
  Closed closed;
  relay.SignalRelayClosed.connect(&closed, &Closed::On);
  relay.PumpAll();
  // Fill the path until the relay's writer blocks, then close the sender.
  const std::string block = Pattern(1 << 20);
  size_t sent = 0;
  // Until nothing more goes in for 20 rounds: the relay holds a full buffer
  // for a writer that blocks.
  for (int idle = 0, rounds = 0; idle < 20 && rounds < 3000; ++rounds) {
    size_t n = 0;
    ++idle;
    while (from.outer.Write(block.data(), block.size(), &n, nullptr) == SR_SUCCESS) {
      sent += n;
      idle = 0;
    }
    ss.Wait(10, true);
  }
  from.outer.Close();
  size_t received = 0;
  std::vector<char> buf(1 << 16);
  ASSERT_TRUE(PumpUntil(&ss, [&] {
    size_t n = 0;
    while (to.outer.Read(buf.data(), buf.size(), &n, nullptr) == SR_SUCCESS) received += n;
    return closed.count > 0 && received == sent;
  })) << "received " << received << " of " << sent << ", closed " << closed.count;
  EXPECT_GT(sent, 65536u + 2 * 4096u);
  EXPECT_EQ(1, closed.count);
}

}  // namespace
