#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/asynctcpsocket.h"
#include "net/base/asyncudpsocket.h"
#include "net/base/logging.h"
#include "net/base/neterrors.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/socketstream.h"
#include "net/base/tests/packetsockettestutil.h"

namespace netbase {
namespace {

using Clock = std::chrono::steady_clock;
const uint32_t kLoopback = 0x7F000001;

using PacketLogCapture = mox::logger::testing::LogCapture;
using testing::CountingTCPSocket;
using testing::PacketSink;

template <class Pred>
bool PumpUntil(PhysicalSocketServer* ss, Pred done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    ss->Wait(10, true);
  }
  return true;
}

std::string Payload(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed * 13) & 0xFF);
  return s;
}

std::string Frame(const std::string& payload) {
  std::string f;
  f.push_back(static_cast<char>(payload.size() >> 8));
  f.push_back(static_cast<char>(payload.size() & 0xFF));
  return f + payload;
}

// A connected pair on loopback: |client| is a packet socket, |server| the
// raw accepted socket.
class TcpPairTest : public ::testing::Test, public sigs::has_slots<> {
 protected:
  void SetUp() override {
    listener_.reset(ss_.CreateAsyncSocket(SOCK_STREAM));
    ASSERT_EQ(0, listener_->Bind(SocketAddress(kLoopback, 0)));
    ASSERT_EQ(0, listener_->Listen(5));
    AsyncSocket* raw = ss_.CreateAsyncSocket(SOCK_STREAM);
    client_.reset(new CountingTCPSocket(raw));
    client_->SignalConnect.connect(this, &TcpPairTest::OnConnect);
    sink_.Attach(client_.get());
    int rc = client_->Connect(listener_->GetLocalAddress());
    ASSERT_TRUE(rc == 0 || client_->socket()->IsBlocking());
    ASSERT_TRUE(PumpUntil(&ss_, [&] {
      if (!server_) server_.reset(static_cast<AsyncSocket*>(listener_->Accept(nullptr)));
      return server_ && connected_;
    }));
  }
  void OnConnect(AsyncTCPSocket*) { connected_ = true; }

  // Reads what the raw server side receives until |n| bytes are there.
  std::string ServerRead(size_t n) {
    std::string got;
    EXPECT_TRUE(PumpUntil(&ss_, [&] {
      char buf[65536];
      int r;
      while (got.size() < n && (r = server_->Recv(buf, sizeof(buf))) > 0) got.append(buf, r);
      return got.size() >= n;
    }));
    return got;
  }
  void ServerSend(const std::string& bytes) {
    ASSERT_EQ(static_cast<int>(bytes.size()), server_->Send(bytes.data(), bytes.size()));
  }

  PhysicalSocketServer ss_;
  std::unique_ptr<AsyncSocket> listener_;
  std::unique_ptr<AsyncSocket> server_;
  std::unique_ptr<CountingTCPSocket> client_;
  PacketSink sink_;
  bool connected_ = false;
};

TEST_F(TcpPairTest, FramesOnTheWire) {
  struct Case {
    const char* name;
    size_t size;
    const char* prefix;
  };
  const Case kCases[] = {
      {"empty packet", 0, "\x00\x00"},
      {"one byte", 1, "\x00\x01"},
      {"largest packet", 65535, "\xFF\xFF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string payload = Payload(c.size, 1);
    ASSERT_EQ(static_cast<int>(c.size), client_->Send(payload.data(), payload.size()));
    std::string wire = ServerRead(c.size + 2);
    EXPECT_EQ(std::string(c.prefix, 2), wire.substr(0, 2));
    EXPECT_TRUE(wire.substr(2) == payload);
    // Let a frame that went out in pieces finish before the next case.
    ASSERT_TRUE(PumpUntil(&ss_, [&] { return client_->Send("", 0) == 0; }));
    EXPECT_EQ(std::string(2, '\0'), ServerRead(2));
  }
  std::string too_big(65536, 'x');
  EXPECT_EQ(-1, client_->Send(too_big.data(), too_big.size()));
  EXPECT_EQ(WSAEMSGSIZE, client_->GetError());
}

TEST_F(TcpPairTest, SendToThePeerOnly) {
  EXPECT_EQ(3, client_->SendTo("abc", 3, client_->GetRemoteAddress()));
  EXPECT_EQ(Frame("abc"), ServerRead(5));
  PacketLogCapture capture;
  SocketAddress other(kLoopback, client_->GetRemoteAddress().port() + 1);
  EXPECT_EQ(-1, client_->SendTo("abc", 3, other));
  EXPECT_EQ(WSAENOTCONN, client_->GetError());
  EXPECT_EQ(1, capture.Count("ASSERTION FAILED!: (false)"));
}

TEST_F(TcpPairTest, FrameSplitAcrossReadsIsEmittedOnceWhole) {
  const std::string frame = Frame(Payload(300, 2));
  struct Case {
    const char* name;
    size_t cut;
  };
  const Case kCases[] = {{"inside the prefix", 1}, {"after the prefix", 2}, {"inside the payload", 150}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    sink_.packets.clear();
    int passes = client_->passes;
    ServerSend(frame.substr(0, c.cut));
    ASSERT_TRUE(PumpUntil(&ss_, [&] { return client_->passes > passes; }));
    EXPECT_TRUE(sink_.packets.empty());
    ServerSend(frame.substr(c.cut));
    ASSERT_TRUE(PumpUntil(&ss_, [&] { return !sink_.packets.empty(); }));
    ASSERT_EQ(1u, sink_.packets.size());
    EXPECT_TRUE(sink_.packets[0] == frame.substr(2));
    EXPECT_EQ(client_->GetRemoteAddress(), sink_.senders[0]);
  }
}

TEST_F(TcpPairTest, SeveralFramesInOneReadAndATrailingPartOne) {
  std::string bytes = Frame("one") + Frame("") + Frame("three") + Frame("four").substr(0, 3);
  int passes = client_->passes;
  ServerSend(bytes);
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return sink_.packets.size() == 3; }));
  EXPECT_EQ(passes + 1, client_->passes);  // All three in one read event.
  EXPECT_EQ((std::vector<std::string>{"one", "", "three"}), sink_.packets);
  ServerSend(Frame("four").substr(3));
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return sink_.packets.size() == 4; }));
  EXPECT_EQ("four", sink_.packets[3]);
}

TEST_F(TcpPairTest, CongestionIsReportedAsBlockedAndNothingIsDropped) {
  // The receiver does not read until the sender was refused at least once.
  const int kPackets = 400;
  int next = 0, refusals = 0;
  auto send_some = [&] {
    while (next < kPackets) {
      std::string payload = Payload(60000, next);
      memcpy(&payload[0], &next, sizeof(next));
      int rc = client_->Send(payload.data(), payload.size());
      if (rc < 0) {
        EXPECT_TRUE(client_->socket()->IsBlocking()) << client_->GetError();
        ++refusals;
        return;
      }
      EXPECT_EQ(60000, rc);
      ++next;
    }
  };
  send_some();
  ASSERT_GT(refusals, 0);
  ASSERT_LT(next, kPackets);

  // Now the receiver reads, and the sender goes on each time it is told.
  std::unique_ptr<AsyncTCPSocket> receiver(new AsyncTCPSocket(server_.release()));
  PacketSink received;
  received.Attach(receiver.get());
  int ready_seen = 0;
  ASSERT_TRUE(PumpUntil(&ss_, [&] {
    if (sink_.ready > ready_seen) {
      ready_seen = sink_.ready;
      send_some();
    }
    return received.packets.size() == static_cast<size_t>(kPackets);
  }));
  EXPECT_GT(sink_.ready, 0);
  for (int i = 0; i < kPackets; ++i) {
    int seq;
    ASSERT_EQ(60000u, received.packets[i].size());
    memcpy(&seq, received.packets[i].data(), sizeof(seq));
    ASSERT_EQ(i, seq) << "packet " << i << " lost or out of order";
  }
}

TEST(AsyncUDPSocketTest, OversizedDatagramIsDiscardedAndTheNextOneDeliveredAlone) {
  PhysicalSocketServer ss;
  AsyncUDPSocket receiver(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, receiver.Bind(SocketAddress(kLoopback, 0)));
  AsyncUDPSocket sender(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, sender.Bind(SocketAddress(kLoopback, 0)));
  PacketSink sink;
  sink.Attach(&receiver);
  PacketLogCapture capture;

  const std::string big = Payload(5000, 3), small = Payload(100, 4);
  EXPECT_EQ(5000, sender.SendTo(big.data(), big.size(), receiver.GetLocalAddress()));
  EXPECT_EQ(100, sender.SendTo(small.data(), small.size(), receiver.GetLocalAddress()));
  ASSERT_TRUE(PumpUntil(&ss, [&] { return !sink.packets.empty(); }));
  EXPECT_EQ(1u, receiver.discarded_datagrams());
  EXPECT_EQ(6144u, receiver.read_buffer_size());
  ASSERT_EQ(1u, sink.packets.size());
  EXPECT_TRUE(sink.packets[0] == small);
  EXPECT_EQ(sender.GetLocalAddress(), sink.senders[0]);
  EXPECT_EQ(1, capture.Count("discarded a datagram from " + sender.GetLocalAddress().ToString() +
                             " larger than the read buffer of 3072 bytes"));

  // The grown buffer takes the next large one whole.
  EXPECT_EQ(5000, sender.SendTo(big.data(), big.size(), receiver.GetLocalAddress()));
  ASSERT_TRUE(PumpUntil(&ss, [&] { return sink.packets.size() == 2; }));
  EXPECT_TRUE(sink.packets[1] == big);
  EXPECT_EQ(1u, receiver.discarded_datagrams());
}

TEST(AsyncUDPSocketTest, ReadErrorIsLoggedWithTheReportedError) {
  PhysicalSocketServer ss;
  // A loopback port that nobody listens on any more.
  SocketAddress closed;
  {
    std::unique_ptr<AsyncSocket> gone(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, gone->Bind(SocketAddress(kLoopback, 0)));
    closed = gone->GetLocalAddress();
  }
  AsyncUDPSocket socket(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, socket.Bind(SocketAddress(kLoopback, 0)));
  ASSERT_EQ(0, socket.Connect(closed));
  PacketSink sink;
  sink.Attach(&socket);
  PacketLogCapture capture;
  // The port's refusal comes back as the error of the next read.
  ASSERT_EQ(1, socket.Send("x", 1));
  ASSERT_TRUE(PumpUntil(&ss, [&] { return capture.Count("from recvfrom on") > 0; }));
  EXPECT_EQ(1, capture.Count("[0x00002746=WSAECONNRESET] from recvfrom on " +
                                 socket.GetLocalAddress().ToString() + "->" + closed.ToString(),
                             LS_ERROR));
  EXPECT_TRUE(sink.packets.empty());
}

TEST(AsyncUDPSocketTest, ReadBufferSizeOption) {
  PhysicalSocketServer ss;
  AsyncUDPSocket socket(ss.CreateAsyncSocket(SOCK_DGRAM));
  PacketLogCapture capture;
  int size = 3072;
  EXPECT_EQ(0, socket.SetOption(Socket::OPT_READ_BUFFER_SIZE, &size, sizeof(size)));
  EXPECT_EQ(0, capture.Count("socket buffer size changed to"));
  size = 4096;
  EXPECT_EQ(0, socket.SetOption(Socket::OPT_READ_BUFFER_SIZE, &size, sizeof(size)));
  EXPECT_EQ(1, capture.Count("socket buffer size changed to 4096"));
  EXPECT_EQ(4096u, socket.read_buffer_size());
  size = 0;
  EXPECT_EQ(-1, socket.SetOption(Socket::OPT_READ_BUFFER_SIZE, &size, sizeof(size)));
  EXPECT_EQ(4096u, socket.read_buffer_size());
  int tos = 0x10;
  EXPECT_EQ(0, socket.SetOption(Socket::OPT_TOS, &tos, sizeof(tos)));  // To the socket.
}

class StreamEvents : public sigs::has_slots<> {
 public:
  void OnEvent(StreamInterface* s, int events, int err) {
    this->events.push_back(events);
    errors.push_back(err);
  }
  std::vector<int> events, errors;
};

TEST(SocketStreamTest, ConnectsReadsWritesAndReportsClose) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> listener(ss.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(0, listener->Bind(SocketAddress(kLoopback, 0)));
  ASSERT_EQ(0, listener->Listen(5));
  SocketStream stream(ss.CreateAsyncSocket(SOCK_STREAM));
  StreamEvents events;
  stream.SignalEvent.connect(&events, &StreamEvents::OnEvent);
  EXPECT_EQ(SS_CLOSED, stream.GetState());
  stream.GetSocket()->Connect(listener->GetLocalAddress());
  std::unique_ptr<SocketStream> server;
  ASSERT_TRUE(PumpUntil(&ss, [&] {
    if (!server) {
      Socket* accepted = listener->Accept(nullptr);
      if (accepted) server.reset(new SocketStream(static_cast<AsyncSocket*>(accepted)));
    }
    return server && std::find(events.events.begin(), events.events.end(),
                               SE_OPEN | SE_READ | SE_WRITE) != events.events.end();
  }));
  EXPECT_EQ(SS_OPEN, stream.GetState());
  EXPECT_EQ(SS_OPEN, server->GetState());  // An accepted socket is connected.

  char buf[16];
  EXPECT_EQ(SR_BLOCK, server->Read(buf, sizeof(buf), nullptr, nullptr));
  size_t written = 0;
  EXPECT_EQ(SR_SUCCESS, stream.Write("hello", 5, &written, nullptr));
  EXPECT_EQ(5u, written);
  std::string got;
  ASSERT_TRUE(PumpUntil(&ss, [&] {
    size_t read = 0;
    if (server->Read(buf, sizeof(buf), &read, nullptr) == SR_SUCCESS) got.append(buf, read);
    return got.size() == 5;
  }));
  EXPECT_EQ("hello", got);
  size_t size;
  EXPECT_FALSE(stream.GetSize(&size));
  EXPECT_FALSE(stream.Rewind());
  EXPECT_TRUE(stream.ReserveSize(10));

  server->Close();
  ASSERT_TRUE(PumpUntil(&ss, [&] { return events.events.back() == SE_CLOSE; }));
  EXPECT_EQ(0, events.errors.back());
}

// A connected pair of socket streams over loopback TCP.
struct StreamPair {
  explicit StreamPair(PhysicalSocketServer* ss)
      : listener(ss->CreateAsyncSocket(SOCK_STREAM)), client(ss->CreateAsyncSocket(SOCK_STREAM)) {
    listener->Bind(SocketAddress(kLoopback, 0));
    listener->Listen(5);
    client.GetSocket()->Connect(listener->GetLocalAddress());
    PumpUntil(ss, [&] {
      if (!server) {
        Socket* accepted = listener->Accept(nullptr);
        if (accepted) server.reset(new SocketStream(static_cast<AsyncSocket*>(accepted)));
      }
      return server && client.GetState() == SS_OPEN;
    });
  }
  std::unique_ptr<AsyncSocket> listener;
  SocketStream client;
  std::unique_ptr<SocketStream> server;
};

// The stream's results over real sockets; every out-parameter starts at a
// sentinel so that one written where none may be shows.
TEST(SocketStreamTest, ResultMappingOverRealSockets) {
  const size_t kUntouched = 4242;
  const int kUntouchedError = 77;
  struct Case {
    const char* name;
    std::function<void(PhysicalSocketServer*, StreamPair*)> check;
  } cases[] = {
      {"zero-length read on a healthy connection",
       [&](PhysicalSocketServer* ss, StreamPair* pair) {
         // Linux answers a zero-length receive with EAGAIN while nothing is
         // queued; with bytes waiting it is the success of 0 bytes.
         size_t written = 0;
         ASSERT_EQ(SR_SUCCESS, pair->client.Write("x", 1, &written, nullptr));
         char buf[1];
         size_t read = kUntouched;
         StreamResult result = SR_BLOCK;
         ASSERT_TRUE(PumpUntil(ss, [&] {
           result = pair->server->Read(buf, 0, &read, nullptr);
           return result != SR_BLOCK;
         }));
         EXPECT_EQ(SR_SUCCESS, result);
         EXPECT_EQ(0u, read);
         EXPECT_EQ(SR_SUCCESS, pair->server->Read(buf, 1, &read, nullptr));
         EXPECT_EQ(1u, read);
       }},
      {"read that would block writes neither out-parameter",
       [&](PhysicalSocketServer*, StreamPair* pair) {
         char buf[8];
         size_t read = kUntouched;
         int error = kUntouchedError;
         EXPECT_EQ(SR_BLOCK, pair->server->Read(buf, sizeof buf, &read, &error));
         EXPECT_EQ(kUntouched, read);
         EXPECT_EQ(kUntouchedError, error);
       }},
      {"writes until the socket takes part, then blocks",
       [&](PhysicalSocketServer*, StreamPair* pair) {
         std::vector<char> chunk(1 << 20, 'w');
         bool partial = false;
         StreamResult result = SR_SUCCESS;
         size_t written = 0;
         int error = kUntouchedError;
         for (int i = 0; i < 1000 && result == SR_SUCCESS; ++i) {
           written = kUntouched;
           result = pair->client.Write(chunk.data(), chunk.size(), &written, &error);
           if (result == SR_SUCCESS && written < chunk.size()) partial = true;
         }
         EXPECT_TRUE(partial) << "a partial send is a success with its count";
         EXPECT_EQ(SR_BLOCK, result);
         EXPECT_EQ(kUntouched, written);
         EXPECT_EQ(kUntouchedError, error);
       }},
      {"the peer's close arrives as one SE_CLOSE with error 0",
       [&](PhysicalSocketServer* ss, StreamPair* pair) {
         StreamEvents events;
         pair->server->SignalEvent.connect(&events, &StreamEvents::OnEvent);
         pair->client.Close();
         EXPECT_NE(nullptr, pair->client.GetSocket()) << "Close keeps the socket";
         EXPECT_EQ(SS_CLOSED, pair->client.GetState());
         char buf[8];
         size_t read = kUntouched;
         ASSERT_TRUE(PumpUntil(ss, [&] {
           pair->server->Read(buf, sizeof buf, &read, nullptr);
           return !events.events.empty() && events.events.back() == SE_CLOSE;
         }));
         // The end of the peer's data may be announced as readable first.
         EXPECT_EQ(1, std::count(events.events.begin(), events.events.end(), SE_CLOSE));
         EXPECT_EQ(0, events.errors.back());
         EXPECT_EQ(kUntouched, read);
       }},
      {"failed read with a null error pointer",
       [&](PhysicalSocketServer*, StreamPair* pair) {
         pair->server->Close();
         char buf[8];
         EXPECT_EQ(SR_ERROR, pair->server->Read(buf, sizeof buf, nullptr, nullptr));
         int error = 0;
         EXPECT_EQ(SR_ERROR, pair->server->Read(buf, sizeof buf, nullptr, &error));
         EXPECT_NE(0, error);
       }},
      {"attaching null deletes the socket; sizes never known",
       [&](PhysicalSocketServer*, StreamPair* pair) {
         pair->server->Attach(nullptr);
         EXPECT_EQ(nullptr, pair->server->GetSocket());
         size_t size = kUntouched;
         EXPECT_FALSE(pair->client.GetSize(&size));
         EXPECT_EQ(kUntouched, size);
         EXPECT_TRUE(pair->client.ReserveSize(1));
         EXPECT_FALSE(pair->client.Rewind());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicalSocketServer ss;
    StreamPair pair(&ss);
    ASSERT_TRUE(pair.server);
    ASSERT_EQ(SS_OPEN, pair.client.GetState());
    c.check(&ss, &pair);
  }
}

TEST(SocketStreamTest, WithoutASocket) {
  PacketLogCapture capture;
  SocketStream stream(nullptr);
  EXPECT_EQ(SS_CLOSED, stream.GetState());
  stream.Close();
  EXPECT_EQ(2, capture.Count("ASSERTION FAILED!: (socket_ != NULL)"));
  int error = 0;
  EXPECT_EQ(SR_ERROR, stream.Read(nullptr, 0, nullptr, &error));
}

}  // namespace
}  // namespace netbase
