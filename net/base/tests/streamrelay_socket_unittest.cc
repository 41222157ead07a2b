// The file share's streams over real loopback TCP connections: the relay
// between two, and the encrypting chain across one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "net/base/cryptostream.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/socketstream.h"
#include "net/base/streamrelay.h"
#include "net/base/tests/systemtool.h"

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

// A file read through CryptoStream and StreamCounter into a socket stream,
// and written back through the mirror chain on the far end, in random chunk
// sizes: the copy equals the file, the wire carries ciphertext that
// openssl decrypts with the key as IV, and both counters count every byte.
TEST(CryptoChainSocketTest, FileCrossesTcpEncryptedAndComesBackWhole) {
  char dir[] = "/tmp/tovo-chain-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string folder = dir;
  const size_t kSize = 64u << 20;
  std::mt19937 rng(1079);
  {
    std::ofstream out(folder + "/in", std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (size_t done = 0; done < kSize; done += chunk.size()) {
      for (char& c : chunk) c = static_cast<char>(rng());
      out << chunk;
    }
  }
  const netbase::Buffer key("0123456789abcdef", 16);
  auto* file_in = new netbase::FileStream;
  ASSERT_TRUE(file_in->Open(folder + "/in", "rb"));
  StreamCounter source(new netbase::CryptoStream(file_in, key));
  auto* file_out = new netbase::FileStream;
  ASSERT_TRUE(file_out->Open(folder + "/out", "wb"));
  StreamCounter sink(new netbase::CryptoStream(file_out, key));

  PhysicalSocketServer ss;
  Connection wire(&ss);
  ASSERT_TRUE(wire.inner);
  SocketStream far_end(wire.inner);
  std::string pending, cipher;
  std::vector<char> buf(1 << 17);
  bool source_done = false;
  size_t received = 0;
  ASSERT_TRUE(PumpUntil(&ss, [&] {
    while (!source_done && pending.size() < (1u << 20)) {
      size_t n = 0;
      const netbase::StreamResult r = source.Read(buf.data(), 1 + rng() % buf.size(), &n, nullptr);
      if (r != SR_SUCCESS) {
        source_done = true;
        break;
      }
      pending.append(buf.data(), n);
    }
    while (!pending.empty()) {
      size_t n = 0;
      if (wire.outer.Write(pending.data(), std::min<size_t>(pending.size(), 1 + rng() % 200000), &n,
                           nullptr) != SR_SUCCESS)
        break;
      pending.erase(0, n);
    }
    for (;;) {
      size_t n = 0;
      if (far_end.Read(buf.data(), 1 + rng() % buf.size(), &n, nullptr) != SR_SUCCESS) break;
      cipher.append(buf.data(), n);
      size_t written = 0;
      EXPECT_EQ(SR_SUCCESS, sink.Write(buf.data(), n, &written, nullptr));
      received += n;
    }
    return received == kSize;
  }, 120));
  sink.Close();
  EXPECT_EQ(kSize, source.ByteTotal());
  EXPECT_EQ(kSize, sink.ByteTotal());
  const std::string same =
      netbase::testing::RunTool("cmp '" + folder + "/in' '" + folder + "/out' && echo same", "");
  EXPECT_EQ("same\n", same);
  std::ifstream in(folder + "/in", std::ios::binary);
  std::stringstream plain;
  plain << in.rdbuf();
  EXPECT_NE(plain.str().substr(0, 4096), cipher.substr(0, 4096));
  const std::string decrypted = netbase::testing::RunTool(
      "openssl enc -d -aes-128-cfb -K 30313233343536373839616263646566"
      " -iv 30313233343536373839616263646566 -in {}",
      cipher);
  EXPECT_TRUE(decrypted == plain.str()) << "openssl gave " << decrypted.size() << " bytes";
  netbase::testing::RunTool("rm -rf '" + folder + "'", "");
}

}  // namespace
