/*
 * Tests TCPPort over loopback sockets: connecting and carrying packets, choosing which candidates
 * get a connection, limiting accepted streams, and the opening exchange of ssltcp. NewPort returns
 * a port whose address is already prepared, so its candidates can be read at once. Tests then
 * either join two ports through TestTransportChannels, call CreateConnection directly, or connect
 * bare sockets to the port. ScriptedSslServer plays the far end for ssltcp, and Run, RunUntil and
 * Pump move the work along.
 */
#include "net/p2p/base/tcpport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/socketadapters.h"
#include "net/p2p/base/tests/p2ptestchannel.h"
#include "net/p2p/base/tests/p2ptestutil.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;
using testing::TestTransportChannel;

class TCPPortTest : public testing::PortTestBase {
 protected:
  // Port 0 lets the system choose; a fixed port makes the TCPPort incoming-only, as a later test
  // checks. The caller owns the result.
  TCPPort* NewPort(uint16_t port = 0) {
    TCPPort* p = new TCPPort(&thread_, nullptr, &network_,
                             netbase::SocketAddress(testing::kLoopback, port));
    p->PrepareAddress();
    return p;
  }
};

TEST_F(TCPPortTest, TwoPortsConnectOverTcpAndCarryPackets) {
  std::unique_ptr<TCPPort> a(NewPort()), b(NewPort());
  ASSERT_EQ(1u, a->candidates().size());
  EXPECT_EQ("tcp", a->candidates()[0].protocol());
  EXPECT_NE(0, a->candidates()[0].address().port());
  // Declared after the ports, so the channels are destroyed first.
  TestTransportChannel ca(&thread_), cb(&thread_);
  ca.AddPort(a.get());
  cb.AddPort(b.get());
  // Only a learns b's candidate: b answers on the stream it accepted.
  ca.AddRemoteCandidate(b->candidates()[0]);
  ASSERT_TRUE(RunUntil([&] { return ca.Ready() && cb.Ready(); }, 5000));
  // The first check from a reaches b from an address b has no connection for, so it is reported as
  // unknown once; later ones belong to the connection made then.
  EXPECT_EQ(1, cb.unknown_addresses);
  EXPECT_EQ(0u, b->incoming_count()) << "the connection took the accepted stream";

  size_t received = 0;
  cb.on_packet = [&](Connection*, const char*, size_t size) { received += size; };
  // The first byte has its top bit set, while a STUN message starts with two zero bits, so the
  // packet cannot pass for a check.
  std::string packet(1200, '\x80');
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(1200, ca.Ready()->Send(packet.data(), packet.size()));
    // Waits for each packet before sending the next. The result is ignored here because a lost
    // packet shows in the total, 10 * 1200 = 12000.
    RunUntil([&] { return received == static_cast<size_t>(1200 * (i + 1)); }, 500);
  }
  EXPECT_EQ(12000u, received);
}

TEST_F(TCPPortTest, WhichCandidatesGetConnections) {
  std::unique_ptr<TCPPort> port(NewPort());
  struct Case {
    const char* name;
    const char* protocol;
    // As the case names tell: 0 is learned on this port, 1 on another port, 2 from signalling.
    int origin;
    bool made;
  } const kCases[] = {
      {"udp candidate", "udp", 2, false},
      {"tcp from signalling", "tcp", 2, true},
      {"tcp learned on another port", "tcp", 1, false},
      {"ssltcp from signalling", "ssltcp", 2, true},
      {"ssltcp learned on this port", "ssltcp", 0, false},
  };
  // Gives each case its own remote address, so no case depends on a connection made by an earlier
  // one.
  uint16_t next_port = 9;
  for (const Case& c : kCases) {
    Candidate remote;
    remote.set_protocol(c.protocol);
    remote.set_address(netbase::SocketAddress(testing::kLoopback, next_port++));
    EXPECT_EQ(c.made, port->CreateConnection(remote, c.origin) != nullptr) << c.name;
  }
  char data[4];
  Candidate remote;
  remote.set_protocol("tcp");
  remote.set_address(netbase::SocketAddress(testing::kLoopback, 100));
  Connection* conn = port->CreateConnection(remote, 2);
  ASSERT_TRUE(conn);
  EXPECT_EQ(-1, conn->Send(data, 4)) << "not writable before a check succeeds";
  EXPECT_EQ(10035, conn->GetError());
}

TEST_F(TCPPortTest, IncomingOnlyPortIgnoresSignalledCandidates) {
  std::unique_ptr<TCPPort> probe(NewPort());
  uint16_t free_port = probe->candidates()[0].address().port();
  // The probe has to release its port before the next TCPPort can bind it.
  probe.reset();
  std::unique_ptr<TCPPort> port(NewPort(free_port));
  EXPECT_TRUE(port->incoming_only());
  Candidate remote;
  remote.set_protocol("tcp");
  remote.set_address(netbase::SocketAddress(testing::kLoopback, 9));
  EXPECT_EQ(nullptr, port->CreateConnection(remote, 2));
}

// A hostile peer opens many streams and sends nothing: the port keeps at
// most kMaxIncoming, and closes each after kIncomingTimeoutMs.
TEST_F(TCPPortTest, AcceptedStreamsAreBoundedAndExpire) {
  LogCapture log;
  std::unique_ptr<TCPPort> port(NewPort());
  std::vector<std::unique_ptr<netbase::AsyncSocket>> peers;
  // Four more than the limit, so that some streams are turned away. The vector keeps the sockets
  // open, so a stream that ends does so by the port's doing and not because its peer closed.
  for (size_t i = 0; i < TCPPort::kMaxIncoming + 4; ++i) {
    peers.emplace_back(ss_.CreateAsyncSocket(SOCK_STREAM));
    peers.back()->Connect(port->candidates()[0].address());
    Pump();
  }
  RunUntil([&] { return port->incoming_count() == TCPPort::kMaxIncoming; }, 200);
  Pump();
  EXPECT_EQ(TCPPort::kMaxIncoming, port->incoming_count());
  EXPECT_TRUE(log.Has("accepted streams wait for a connection already"));
  Run(TCPPort::kIncomingTimeoutMs + 100, 100);
  EXPECT_EQ(0u, port->incoming_count());
  EXPECT_TRUE(log.Has("closed: no connection took it in 5000 ms"));
}

// A server that reads the fixed opening and answers it right or wrong.
class ScriptedSslServer : public sigs::has_slots<> {
 public:
  ScriptedSslServer(netbase::SocketServer* ss, bool right)
      : listener_(ss->CreateAsyncSocket(SOCK_STREAM)), right_(right) {
    listener_->Bind(netbase::SocketAddress(testing::kLoopback, 0));
    listener_->Listen(1);
    listener_->SignalReadEvent.connect(this, &ScriptedSslServer::OnAccept);
  }
  netbase::SocketAddress address() const { return listener_->GetLocalAddress(); }
  std::string received;

 private:
  void OnAccept(netbase::AsyncSocket*) {
    stream_.reset(static_cast<netbase::AsyncSocket*>(listener_->Accept(nullptr)));
    stream_->SignalReadEvent.connect(this, &ScriptedSslServer::OnRead);
  }
  void OnRead(netbase::AsyncSocket*) {
    char buf[4096];
    int n;
    while ((n = stream_->Recv(buf, sizeof(buf))) > 0) received.append(buf, n);
    // TCP may deliver the opening in pieces, so the answer waits for all 72 bytes and is sent
    // once. Later bytes are still appended, and the test reads them from offset 72 on.
    if (!answered_ && received.size() >= 72) {
      answered_ = true;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(netbase::AsyncSSLSocket::kClientHello),
                            72),
                received.substr(0, 72));
      std::string answer(reinterpret_cast<const char*>(netbase::AsyncSSLSocket::kServerHello),
                         79);
      // XOR with a nonzero value is certain to change the byte. The length stays 79, so the answer
      // is wrong in content only.
      if (!right_) answer[40] ^= 0x55;
      stream_->Send(answer.data(), answer.size());
    }
  }
  std::unique_ptr<netbase::AsyncSocket> listener_;
  std::unique_ptr<netbase::AsyncSocket> stream_;
  bool right_;
  bool answered_ = false;
};

TEST_F(TCPPortTest, SsltcpOpening) {
  for (bool right : {true, false}) {
    ScriptedSslServer server(&ss_, right);
    std::unique_ptr<TCPPort> port(NewPort());
    Candidate remote;
    remote.set_protocol("ssltcp");
    remote.set_address(server.address());
    remote.set_username("remote");
    Connection* conn = port->CreateConnection(remote, 2);
    ASSERT_TRUE(conn);
    // The connection exists at once, but counts as connected only after the server's opening has
    // been accepted.
    EXPECT_FALSE(conn->connected());
    // Kept readable, so that a timed-out write state does not delete it.
    conn->ReceivedPing();
    if (right) {
      ASSERT_TRUE(RunUntil([&] { return conn->connected(); }, 2000)) << "right opening";
      conn->Ping(clock_.now);
      // After the opening, a framed binding request: length, then type 1.
      ASSERT_TRUE(RunUntil([&] { return server.received.size() > 72 + 4; }, 2000));
      // Offsets 72 and 73 hold the frame's two-byte length, so the message type 0x0001 is at 74
      // and 75. The wait for more than 76 bytes ensures both have arrived.
      EXPECT_EQ(0x00, server.received[72 + 2]);
      EXPECT_EQ(0x01, server.received[72 + 3]);
    } else {
      // A refused opening shows up as a write time-out, and the connection does not become
      // connected on the way.
      ASSERT_TRUE(RunUntil(
          [&] { return conn->write_state() == Connection::STATE_WRITE_TIMEOUT; }, 2000))
          << "wrong opening";
      EXPECT_FALSE(conn->connected());
    }
  }
}

}  // namespace
}  // namespace p2p
