/*
 * Drives a UDP port and its connections over real loopback sockets, with raw peers standing in for
 * the remote end and a clock the tests move by hand. Most tests build a port, send it STUN or
 * data, run the thread for a bounded time, then check replies, states, byte counts and log text.
 * Connections belong to the port that created them, so tests hold them as plain pointers that die
 * with the port or with a time-out. Deletion after a time-out or Destroy is deferred to the
 * thread, which is why the order of state check, pump and deletion check matters.
 */
#include "net/p2p/base/port.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/p2p/base/tests/p2ptestchannel.h"
#include "net/p2p/base/tests/p2ptestutil.h"
#include "net/p2p/base/udpport.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;
using testing::MakeStun;
using testing::RawPeer;
using testing::TestTransportChannel;

class PortTest : public testing::PortTestBase {
 protected:
  // Returns a port that is already bound and has published its candidate, so a test can read
  // candidates() or the socket address at once. Port 0 lets the system pick a free number, so
  // several ports can live side by side. The caller owns the result.
  UDPPort* NewPort(const std::string& name = "rtp") {
    UDPPort* port = new UDPPort(&thread_, nullptr, &network_,
                                netbase::SocketAddress(testing::kLoopback, 0));
    port->set_name(name);
    port->set_preference(1.0f);
    port->PrepareAddress();
    return port;
  }
  // Describes the peer as if its candidate had arrived by signalling, using the address its socket
  // really has. The password can be left out by tests that do not look at the signature of
  // outgoing checks.
  Candidate RemoteOf(const RawPeer& peer, const std::string& username,
                     const std::string& password = "") {
    Candidate c;
    c.set_protocol("udp");
    c.set_address(peer.address());
    c.set_username(username);
    c.set_password(password);
    return c;
  }
};

TEST_F(PortTest, TwoPortsBecomeReadableAndWritableAndCarryData) {
  LogCapture log;
  // The ports are declared before the channels, so the channels are destroyed first, while the
  // ports they were given still exist.
  std::unique_ptr<UDPPort> a(NewPort()), b(NewPort());
  TestTransportChannel ca(&thread_), cb(&thread_);
  ca.AddPort(a.get());
  cb.AddPort(b.get());
  ASSERT_EQ(1u, a->candidates().size());
  EXPECT_EQ("local", a->candidates()[0].type());
  EXPECT_EQ("udp", a->candidates()[0].protocol());
  EXPECT_EQ(a->socket()->GetLocalAddress(), a->candidates()[0].address());
  // The candidates are crossed: each channel learns the address of the other's port. Without both
  // calls one side would have no remote candidate to connect to.
  cb.AddRemoteCandidate(a->candidates()[0]);
  ca.AddRemoteCandidate(b->candidates()[0]);

  ASSERT_TRUE(RunUntil([&] { return ca.Ready() && cb.Ready(); }, 5000));
  Connection* conn = ca.Ready();
  // The three flags move separately: the tests below see "C-w" on a new connection and "C-W" once
  // a ping is answered. R needs a check from the other side as well, so "CRW" proves traffic in
  // both directions.
  EXPECT_NE(std::string::npos, conn->ToString().find("|CRW]")) << conn->ToString();

  size_t received = 0;
  cb.on_packet = [&](Connection*, const char*, size_t size) { received += size; };
  // A first byte of 0x80 has its top bit set, while a STUN message starts with two zero bits, so
  // this payload cannot be taken for STUN. Ten packets of 1200 bytes give the 12000 expected
  // below.
  std::string packet(1200, '\x80');
  for (int i = 0; i < 10; ++i) EXPECT_EQ(1200, conn->Send(packet.data(), packet.size()));
  ASSERT_TRUE(RunUntil([&] { return received == 12000; }, 1000));
  EXPECT_EQ(12000u, conn->sent_total_bytes());
  EXPECT_EQ(12000u, cb.Ready()->recv_total_bytes());

  // Credentials never reach the log.
  for (const std::string& secret : {a->username_fragment(), a->password(),
                                    b->username_fragment(), b->password()}) {
    EXPECT_FALSE(log.Has(secret)) << "a credential was logged";
  }
}

// Feeds a port without connections one datagram per row and checks three outcomes together: the
// signal, the reply and the log. A bad username in a request is answered with 400, while a wrong
// signature, a bad response or a non-STUN packet gets silence.
TEST_F(PortTest, ValidatesIncomingStun) {
  std::unique_ptr<UDPPort> port(NewPort());
  RawPeer peer(&ss_);
  const std::string frag = port->username_fragment();
  const netbase::SocketAddress to = port->socket()->GetLocalAddress();
  int unknown = 0;
  std::string remote_username;
  // A signal connects to a method of a has_slots object, not to a lambda, so this adapter forwards
  // to fn, which can capture the test's locals. fn must be set before the first packet arrives.
  struct Slot : public sigs::has_slots<> {
    std::function<void(StunMessage*, const std::string&)> fn;
    void On(Port*, const netbase::SocketAddress&, StunMessage* m, const std::string& u) {
      fn(m, u);
    }
  } slot;
  slot.fn = [&](StunMessage* m, const std::string& u) {
    ++unknown;
    remote_username = u;
    // The receiver of the signal owns the message and has to free it.
    delete m;
  };
  port->SignalUnknownAddress.connect(&slot, &Slot::On);

  struct Case {
    const char* name;
    std::unique_ptr<StunMessage> msg;
    std::string extra;     // Bytes after the message.
    int unknown;           // SignalUnknownAddress raised?
    std::string remote;    // The remote username it gives.
    bool error_response;   // Answered with 400?
    const char* log;
    const char* unlogged;  // Never in the log.
  };
  // A request to the port carries the port's fragment first and the sender's after it; a response
  // carries them the other way round, hence "remote" + frag. The lengths in the log texts follow
  // from the strings: 16 + 1 + 6 + 60 = 83 bytes and 6 + 16 = 22 bytes.
  Case cases[] = {
      {"USERNAME is exactly the fragment",
       std::unique_ptr<StunMessage>(MakeStun(STUN_BINDING_REQUEST, "AAAAAAAAAAAAAAAA", frag)), "",
       1, "", false, nullptr, nullptr},
      {"fragment then the remote's",
       std::unique_ptr<StunMessage>(
           MakeStun(STUN_BINDING_REQUEST, "BBBBBBBBBBBBBBBB", frag + "remote")),
       "", 1, "remote", false, nullptr, nullptr},
      {"shorter than the fragment",
       std::unique_ptr<StunMessage>(MakeStun(STUN_BINDING_REQUEST, "CCCCCCCCCCCCCCCC", "abc")), "",
       0, "", true, "Received STUN BINDING request with bad username, 3 bytes, from", "abc"},
      {"not starting with the fragment: only its length logged",
       std::unique_ptr<StunMessage>(MakeStun(STUN_BINDING_REQUEST, "DDDDDDDDDDDDDDDD",
                                             std::string(16, 'x') + "\n\"evil\"" +
                                                 std::string(60, 'y'))),
       "", 0, "", true, "bad username, 83 bytes, from", "evil"},
      {"a response with another's fragment: only its length logged",
       std::unique_ptr<StunMessage>(MakeStun(STUN_BINDING_RESPONSE, "dddddddddddddddd",
                                             "remote" + std::string(16, 'z'))),
       "", 0, "", false, "Received STUN BINDING response with bad username, 22 bytes, from",
       "zzzz"},
      {"followed by one byte is not STUN",
       std::unique_ptr<StunMessage>(MakeStun(STUN_BINDING_REQUEST, "EEEEEEEEEEEEEEEE", frag)),
       "x", 0, "", false, "Received non-STUN packet from unknown address", nullptr},
      {"a response from an unknown address",
       std::unique_ptr<StunMessage>(MakeStun(STUN_BINDING_RESPONSE, "FFFFFFFFFFFFFFFF",
                                             "remote" + frag)),
       "", 0, "", false, "Received unexpected STUN message type (STUN_BINDING_RESPONSE/0x101)",
       nullptr},
      {"another type",
       std::unique_ptr<StunMessage>(MakeStun(STUN_ALLOCATE_REQUEST, "GGGGGGGGGGGGGGGG", frag)), "",
       0, "", false, "Received STUN packet with invalid type (3)", nullptr},
      {"signed with a wrong key: no answer",
       std::unique_ptr<StunMessage>(
           MakeStun(STUN_BINDING_REQUEST, "HHHHHHHHHHHHHHHH", frag + "r", "not the password")),
       "", 0, "", false, "wrong MESSAGE-INTEGRITY", nullptr},
      {"signed with our password",
       std::unique_ptr<StunMessage>(
           MakeStun(STUN_BINDING_REQUEST, "IIIIIIIIIIIIIIII", frag + "r", port->password())),
       "", 1, "r", false, nullptr, nullptr},
  };
  for (Case& c : cases) {
    // A new capture for each row keeps a line logged by an earlier row from satisfying, or
    // breaking, this one's check.
    LogCapture log;
    unknown = 0;
    // A value that no row expects, so an empty remote username has to come from the signal and not
    // from the reset.
    remote_username = "unset";
    peer.received.clear();
    netbase::ByteBuffer buf;
    c.msg->Write(&buf);
    // The extra bytes travel in the same datagram, directly behind the message, so the length in
    // the STUN header no longer matches the datagram's size.
    peer.Send(std::string(buf.Data(), buf.Length()) + c.extra, to);
    // A fixed run, not a wait for a condition, because many rows expect that nothing happens.
    Run(20);
    EXPECT_EQ(c.unknown, unknown) << c.name;
    if (c.unknown) {
      EXPECT_EQ(c.remote, remote_username) << c.name;
    }
    if (c.error_response) {
      // Checked before Parse(0) reads the first datagram. A failed ASSERT leaves the whole test,
      // so later rows are then not run.
      ASSERT_EQ(1u, peer.received.size()) << c.name;
      std::unique_ptr<StunMessage> answer = peer.Parse(0);
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(STUN_BINDING_ERROR_RESPONSE, answer->type()) << c.name;
      EXPECT_EQ(c.msg->transaction_id(), answer->transaction_id()) << c.name;
      ASSERT_TRUE(answer->GetErrorCode()) << c.name;
      EXPECT_EQ(400, answer->GetErrorCode()->error_code()) << c.name;
      EXPECT_EQ("BAD REQUEST", answer->GetErrorCode()->reason()) << c.name;
      // The error carries the request's username back unchanged, even though that username was the
      // reason for the refusal.
      EXPECT_EQ(c.msg->GetByteString(STUN_ATTR_USERNAME)->GetString(),
                answer->GetByteString(STUN_ATTR_USERNAME)->GetString())
          << c.name;
    } else {
      EXPECT_TRUE(peer.received.empty()) << c.name;
    }
    if (c.log) {
      EXPECT_TRUE(log.Has(c.log)) << c.name;
    }
    if (c.unlogged) {
      EXPECT_FALSE(log.Has(c.unlogged)) << c.name;
    }
  }
}

// With a connection already made for the peer's address, the same kind of request that would raise
// SignalUnknownAddress is answered with success instead.
TEST_F(PortTest, AnswersAreSignedWithThePortPassword) {
  std::unique_ptr<UDPPort> port(NewPort());
  RawPeer peer(&ss_);
  // The port keeps ownership of the connection; the pointer is valid only while the port lives.
  Connection* conn = port->CreateConnection(RemoteOf(peer, "remote"), 2);
  ASSERT_TRUE(conn);
  std::unique_ptr<StunMessage> check(MakeStun(
      STUN_BINDING_REQUEST, "JJJJJJJJJJJJJJJJ", port->username_fragment() + "remote"));
  peer.Send(*check, port->socket()->GetLocalAddress());
  Run(20);
  ASSERT_EQ(1u, peer.received.size());
  std::unique_ptr<StunMessage> answer = peer.Parse(0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(STUN_BINDING_RESPONSE, answer->type());
  ASSERT_TRUE(answer->GetAddress(STUN_ATTR_MAPPED_ADDRESS));
  EXPECT_EQ(peer.address().port(), answer->GetAddress(STUN_ATTR_MAPPED_ADDRESS)->port());
  // The answer is signed with the port's own password, the one the peer needs for its checks to
  // this port. Checks going out use the remote's password instead, as PingAndAnswer verifies.
  EXPECT_TRUE(answer->CheckIntegrity(port->password()));
  // Receiving a valid check is what makes the connection readable; no answer from the peer is
  // involved.
  EXPECT_EQ(Connection::STATE_READABLE, conn->read_state());
}

// A 20-byte check without USERNAME gets a signed error of some 64 bytes: a
// sender with a spoofed source could point the port at anyone. Each source
// address gets a few error replies a second, the rest are dropped with one
// log line per second; another source keeps its own share.
TEST_F(PortTest, ErrorRepliesToOneSourceAreBoundedPerSecond) {
  LogCapture log;
  std::unique_ptr<UDPPort> port(NewPort());
  const netbase::SocketAddress to = port->socket()->GetLocalAddress();
  RawPeer hostile(&ss_), other(&ss_, testing::kLoopback + 1);
  std::unique_ptr<StunMessage> bare(MakeStun(STUN_BINDING_REQUEST, "KKKKKKKKKKKKKKKK", ""));
  netbase::ByteBuffer buf;
  bare->Write(&buf);
  const std::string request(buf.Data(), buf.Length());
  ASSERT_EQ(20u, request.size());
  const size_t limit = Port::kMaxErrorRepliesPerSecond;

  // Replies and log lines are running totals because neither the peers' received lists nor the log
  // is cleared between rows. The rows need a limit from 5 to 99: the burst of 100 has to exceed it
  // and the last row's 5 have to fit.
  struct Second {
    const char* name;
    int hostile_sends;
    int other_sends;
    size_t hostile_replies;  // In all, so far.
    size_t other_replies;
    int drop_lines;          // In all, so far.
  } const kSeconds[] = {
      {"a burst: the first ones answered", 100, 3, limit, 3, 1},
      {"the next second: the same share again", 100, 0, 2 * limit, 3, 2},
      {"a quiet second: nothing", 0, 0, 2 * limit, 3, 2},
      {"under the bound: every one answered", 5, 0, 2 * limit + 5, 3, 2},
  };
  for (const Second& s : kSeconds) {
    for (int i = 0; i < s.hostile_sends; ++i) {
      hostile.Send(request, to);
      if (i % 10 == 9) Pump();
    }
    for (int i = 0; i < s.other_sends; ++i) other.Send(request, to);
    // The socket gives one datagram per turn: turn until all are read.
    for (int i = 0; i < 50; ++i) Pump();
    EXPECT_EQ(s.hostile_replies, hostile.received.size()) << s.name;
    EXPECT_EQ(s.other_replies, other.received.size()) << s.name;
    EXPECT_EQ(s.drop_lines, log.Count("error replies to")) << s.name;
    // Moves on by a full second so that the next row starts with a fresh share. The quiet third
    // row shows that the passing of time alone sends nothing and logs nothing.
    clock_.now += 1000;
  }
  // What went out is still the error of before.
  std::unique_ptr<StunMessage> answer = hostile.Parse(0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(STUN_BINDING_ERROR_RESPONSE, answer->type());
  ASSERT_TRUE(answer->GetErrorCode());
  EXPECT_EQ(400, answer->GetErrorCode()->error_code());
}

// Senders of ever new source addresses fill the table of counted sources;
// past its bound the new ones get no error reply until a second has passed
// for the oldest, and one log line says so.
TEST_F(PortTest, ErrorReplySourcesAreBounded) {
  LogCapture log;
  std::unique_ptr<UDPPort> port(NewPort());
  const netbase::SocketAddress to = port->socket()->GetLocalAddress();
  std::unique_ptr<StunMessage> bare(MakeStun(STUN_BINDING_REQUEST, "LLLLLLLLLLLLLLLL", ""));
  std::vector<std::unique_ptr<RawPeer>> senders;
  const size_t limit = Port::kMaxErrorReplySources;
  // One request from each of limit + 6 different addresses keeps every source under its own
  // per-second share, so only the bound on the number of sources can refuse a reply. The six
  // beyond it go unanswered.
  for (size_t i = 0; i < limit + 6; ++i) {
    senders.emplace_back(new RawPeer(&ss_, testing::kLoopback + 1 + static_cast<uint32_t>(i)));
    senders.back()->Send(*bare, to);
    Pump();
  }
  for (int i = 0; i < 20; ++i) Pump();
  size_t answered = 0;
  for (const auto& s : senders) answered += s->received.size();
  EXPECT_EQ(limit, answered);
  EXPECT_EQ(1, log.Count("sources were answered in the last second"));
  // A second later the old entries make room.
  clock_.now += 1000;
  // The last sender was among the six refused, so its total of one reply can only come from this
  // second request.
  senders.back()->Send(*bare, to);
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_EQ(1u, senders.back()->received.size());
}

// A connection to a peer the test answers by hand, on the moved clock.
class ConnectionTest : public PortTest {
 protected:
  // Runs before each test, and ErrorResponses calls it again for every row. A repeated call
  // replaces port, peer and connection but leaves the two counters as they are, and deleting the
  // old port also counts its connection as destroyed.
  void SetUp() override {
    port_.reset(NewPort());
    peer_.reset(new RawPeer(&ss_));
    conn_ = port_->CreateConnection(RemoteOf(*peer_, "remote", "remotepassword16"), 2);
    conn_->SignalDestroyed.connect(&slots_, &Slots::OnDestroyed);
    conn_->SignalStateChange.connect(&slots_, &Slots::OnState);
    slots_.destroyed = &destroyed_;
    slots_.changes = &changes_;
  }
  // Pings once and lets the peer answer (or not).
  void PingAndAnswer(bool answer, uint32_t delay = 0, uint16_t type = STUN_BINDING_RESPONSE,
                     int code = 0) {
    // Cleared so that the check sent by this ping is the one at index 0.
    peer_->received.clear();
    conn_->Ping(clock_.now);
    Pump();
    // In a helper a failed ASSERT returns only from the helper; the calling test goes on with its
    // next line.
    ASSERT_EQ(1u, peer_->received.size());
    std::unique_ptr<StunMessage> check = peer_->Parse(0);
    ASSERT_TRUE(check);
    // The remote's fragment comes first in a check that goes out, the mirror image of the order
    // the port expects in requests it receives.
    EXPECT_EQ("remote" + port_->username_fragment(),
              check->GetByteString(STUN_ATTR_USERNAME)->GetString());
    EXPECT_TRUE(check->CheckIntegrity("remotepassword16")) << "checks are signed";
    if (!answer) return;
    // The wait comes between check and answer, so it is the round trip that the connection
    // measures.
    Run(delay);
    StunErrorCodeAttribute* error = nullptr;
    // Code 0 leaves error null, which gives an error response without an ERROR-CODE attribute.
    if (code) {
      error = StunAttribute::CreateErrorCode();
      error->SetErrorCode(code);
    }
    // The answer repeats the check's transaction id and username and is signed with the remote's
    // password, so that the connection can match it to the ping and accept it.
    std::unique_ptr<StunMessage> response(
        MakeStun(type, check->transaction_id(), "remote" + port_->username_fragment(),
                 "remotepassword16", error));
    peer_->Send(*response, port_->socket()->GetLocalAddress());
    Pump();
  }

  // The handlers count through pointers they do not check, so SetUp has to set both before
  // anything runs the connection.
  struct Slots : public sigs::has_slots<> {
    void OnDestroyed(Connection*) { ++*destroyed; }
    void OnState(Connection*) { ++*changes; }
    int* destroyed;
    int* changes;
  } slots_;
  // Declared after slots_, so the port is destroyed first and the signals its connections raise on
  // the way out still find a live receiver.
  std::unique_ptr<UDPPort> port_;
  std::unique_ptr<RawPeer> peer_;
  // Owned by port_. Once destroyed_ has gone up, this pointer must not be used.
  Connection* conn_;
  int destroyed_ = 0;
  int changes_ = 0;
};

TEST_F(ConnectionTest, NewConnectionAndFirstResponse) {
  EXPECT_NE(std::string::npos, conn_->ToString().find("|C-w](-,-)")) << conn_->ToString();
  PingAndAnswer(true, 200);
  EXPECT_EQ(Connection::STATE_WRITABLE, conn_->write_state());
  // The answer took 200 ms, but the estimate becomes 50, a quarter of that sample. The R flag
  // stays "-" because an answer to our own ping does not make the connection readable.
  EXPECT_EQ(50u, conn_->rtt());
  EXPECT_NE(std::string::npos, conn_->ToString().find("|C-W](50,0)")) << conn_->ToString();
}

TEST_F(ConnectionTest, ErrorResponses) {
  struct Case {
    const char* name;
    int code;  // 0: no ERROR-CODE at all.
    Connection::WriteState after;
  } const kCases[] = {
      {"430 changes nothing", 430, Connection::STATE_WRITE_CHECKING},
      {"401 changes nothing", 401, Connection::STATE_WRITE_CHECKING},
      {"400 times writing out", 400, Connection::STATE_WRITE_TIMEOUT},
      {"no ERROR-CODE: the port drops it", 0, Connection::STATE_WRITE_CHECKING},
  };
  for (const Case& c : kCases) {
    // Each row needs a connection still in the checking state; after the 400 row the old one has
    // timed out for writing.
    SetUp();
    conn_->ReceivedPing();  // Readable: a write time-out does not delete it.
    PingAndAnswer(true, 0, STUN_BINDING_ERROR_RESPONSE, c.code);
    EXPECT_EQ(c.after, conn_->write_state()) << c.name;
  }
}

// Ages are counted from the first unanswered ping, and the clock starts close to the last ping
// received. The pings go out at 0, 3000, 6000, 9000 and 12000 ms, and the checks after the fifth
// run at 15100 ms.
TEST_F(ConnectionTest, WritabilityIsLostAndTheConnectionDeleted) {
  LogCapture log;
  conn_->ReceivedPing();
  PingAndAnswer(true);
  ASSERT_EQ(Connection::STATE_WRITABLE, conn_->write_state());
  // Four unanswered pings, 3 s apart: trouble, but still writable.
  for (int i = 0; i < 4; ++i) {
    PingAndAnswer(false);
    Run(3000, 100);
    conn_->UpdateState(clock_.now);
  }
  // The oldest unanswered ping is 12000 ms old here, well past 8000, so its age alone does not end
  // writability.
  EXPECT_EQ(Connection::STATE_WRITABLE, conn_->write_state());
  EXPECT_TRUE(log.Has("Connection trouble, no ping responses in"));
  // The fifth: more than E after it and 8000 ms after the oldest.
  PingAndAnswer(false);
  Run(3100, 100);
  conn_->UpdateState(clock_.now);
  EXPECT_EQ(Connection::STATE_WRITE_TIMEOUT, conn_->write_state())
      << "the oldest is 15100 ms old: checking, then timed out in the same call";
  EXPECT_TRUE(log.Has("This Connection is losing writability.  Here's why:"));
  EXPECT_TRUE(log.Has("  We have missed 5 pings"));
  // Losing writability does not delete a connection that is still readable.
  EXPECT_EQ(0, destroyed_);
  // Readable until 30000 ms after the last ping received.
  Run(30000 - 15100 - 3000, 100);
  conn_->UpdateState(clock_.now);
  EXPECT_EQ(Connection::STATE_READABLE, conn_->read_state());
  Run(3200, 100);
  conn_->UpdateState(clock_.now);
  EXPECT_EQ(Connection::STATE_READ_TIMEOUT, conn_->read_state());
  // UpdateState only marks the time-out and the deletion runs from the thread, so conn_ can still
  // be read one line above but not after this pump.
  Pump();
  EXPECT_EQ(1, destroyed_);
  EXPECT_EQ(0u, port_->connection_count());
}

// Data that arrives before any ping is not counted, so the total of 100 at the end is the second
// packet alone. Pruning closes only the sending side: data is still received, yet it does not
// bring writability back.
TEST_F(ConnectionTest, UnreadableDataIsDroppedAndPrunedStaysDown) {
  peer_->Send(std::string(100, '\x80'), port_->socket()->GetLocalAddress());
  Pump();
  EXPECT_EQ(0u, conn_->recv_total_bytes());
  conn_->ReceivedPing();
  conn_->Prune();
  EXPECT_EQ(Connection::STATE_WRITE_TIMEOUT, conn_->write_state());
  peer_->Send(std::string(100, '\x80'), port_->socket()->GetLocalAddress());
  Pump();
  EXPECT_EQ(100u, conn_->recv_total_bytes());
  EXPECT_EQ(Connection::STATE_WRITE_TIMEOUT, conn_->write_state()) << "pruned: not revived";
  char data[4];
  EXPECT_EQ(-1, conn_->Send(data, sizeof(data)));
  EXPECT_EQ(10035, conn_->GetError());
}

TEST_F(ConnectionTest, DestroyRaisesTwoChangesThenDeletion) {
  conn_->ReceivedPing();
  PingAndAnswer(true);
  // The ping and its answer have raised state changes of their own; from here only those of
  // Destroy are counted.
  changes_ = 0;
  conn_->Destroy();
  EXPECT_EQ(2, changes_);
  EXPECT_EQ(0, destroyed_);
  // Destroy raises its state changes at once but leaves the deletion to the thread, so code that
  // called it can still finish with the connection.
  Pump();
  EXPECT_EQ(1, destroyed_);
}

TEST_F(ConnectionTest, PortDeletedWithLiveConnectionsTellsTheirOwners) {
  // Here the notice comes from within the port's destructor, without a pump. An owner must drop
  // its pointer in the handler.
  port_.reset();
  EXPECT_EQ(1, destroyed_);
}

// For 3000 bytes in 1500 ms, the 500 ms beyond the first second carry 3000 * 500 / 1500 = 1000
// bytes into the next window, and the other 2000 over 1500 ms give 1333. The next window then
// starts at 6500 - 500 = 6000 with a total of 2007.
TEST(ConnectionRateTest, ByteRateWindows) {
  struct Case {
    const char* name;
    uint32_t window_ms;
    uint32_t bytes;
    uint32_t rate;
    uint32_t next_start_back;  // How far before now the next window starts.
    uint32_t carried;          // Bytes counted into the next window.
  } const kCases[] = {
      {"1500 ms, 3000 bytes", 1500, 3000, 1333, 500, 1000},
      {"exactly one second", 1000, 500, 500, 0, 0},
      // 40 MB over 1999 ms: bytes times milliseconds passes 32 bits.
      {"a fast link", 1999, 40000000, 10010008, 999, 19989994},
  };
  for (const Case& c : kCases) {
    uint32_t rate = 0, time = 0xFFFFFFFFu, total = 0;
    // The first call only opens the window at 5000 with a total of 7 and has no rate to give. The
    // odd starting total shows that bytes are counted as a difference, not from zero.
    EXPECT_EQ(0u, ComputeByteRate(5000, 7, &rate, &time, &total)) << c.name;
    // At 999 ms the call must leave the window's start untouched, or the results below, measured
    // from 5000, would not come out.
    EXPECT_EQ(0u, ComputeByteRate(5999, 7 + c.bytes / 2, &rate, &time, &total))
        << c.name << ": not a full window yet";
    EXPECT_EQ(c.rate, ComputeByteRate(5000 + c.window_ms, 7 + c.bytes, &rate, &time, &total))
        << c.name;
    EXPECT_EQ(5000 + c.window_ms - c.next_start_back, time) << c.name;
    EXPECT_EQ(7 + c.bytes - c.carried, total) << c.name;
  }
}

TEST(ConnectionEnvTest, WritableTimeoutFromTheEnvironment) {
  struct Case {
    const char* value;
    uint32_t timeout;
  } const kCases[] = {{nullptr, 8000}, {"0", 8000}, {"abc", 8000}, {"-5", 8000}, {"5000", 5000}};
  netbase::PhysicalSocketServer ss;
  netbase::Thread thread(&ss);
  netbase::Network network("lo", testing::kLoopback);
  UDPPort port(&thread, nullptr, &network, netbase::SocketAddress(testing::kLoopback, 0));
  // The variable is set before the connection is built, and every row builds a new one. Zero, text
  // and a negative number all fall back to 8000.
  for (const Case& c : kCases) {
    if (c.value) {
      setenv("WRITABLECONNECTIONTIMEOUT", c.value, 1);
    } else {
      unsetenv("WRITABLECONNECTIONTIMEOUT");
    }
    Candidate remote;
    remote.set_protocol("udp");
    remote.set_address(netbase::SocketAddress(testing::kLoopback, 9));
    ProxyConnection conn(&port, 0, remote);
    EXPECT_EQ(c.timeout, conn.writable_timeout()) << (c.value ? c.value : "unset");
  }
  // The environment is shared by the whole process; a value left behind would change the time-outs
  // that other tests count on.
  unsetenv("WRITABLECONNECTIONTIMEOUT");
}

TEST_F(PortTest, LifetimeAndRestart) {
  LogCapture log;
  // Kept as a plain pointer because the started port goes away by itself when its lifetime ends; a
  // smart pointer would delete it a second time.
  UDPPort* port = NewPort();
  struct Slot : public sigs::has_slots<> {
    void On(Port*) { ++count; }
    int count = 0;
  } destroyed;
  port->SignalDestroyed.connect(&destroyed, &Slot::On);
  port->Start();
  port->Start();
  EXPECT_TRUE(log.Has("Port restart attempted"));
  Run(29900, 100);
  EXPECT_EQ(0, destroyed.count);
  // Brings the time since Start to 30100 ms, just past the 30 s limit that 29900 had not reached.
  Run(200);
  EXPECT_EQ(1, destroyed.count) << "a started port without connections goes after 30 s";
}

// Names match by exact case, so "UDP" is refused. On failure only the return value counts; the
// output is not compared.
TEST(ProtocolNamesTest, Conversions) {
  struct Case {
    const char* text;
    bool ok;
    ProtocolType proto;
  } const kCases[] = {
      {"udp", true, PROTO_UDP}, {"tcp", true, PROTO_TCP}, {"ssltcp", true, PROTO_SSLTCP},
      {"UDP", false, PROTO_UDP}, {"", false, PROTO_UDP},
  };
  for (const Case& c : kCases) {
    ProtocolType proto = PROTO_UDP;
    EXPECT_EQ(c.ok, StringToProto(c.text, &proto)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.proto, proto) << c.text;
    }
  }
  EXPECT_STREQ("ssltcp", ProtoToString(PROTO_SSLTCP));
}

TEST_F(PortTest, UdpPortMakesOnlyUdpConnections) {
  std::unique_ptr<UDPPort> port(NewPort());
  Candidate tcp;
  tcp.set_protocol("tcp");
  tcp.set_address(netbase::SocketAddress(testing::kLoopback, 9));
  // A refused candidate gives null and leaves nothing registered in the port, so callers have to
  // check the result.
  EXPECT_EQ(nullptr, port->CreateConnection(tcp, 2));
  EXPECT_EQ(0u, port->connection_count());
}

TEST_F(PortTest, BindFailurePublishesNoCandidate) {
  LogCapture log;
  // 192.0.2.1 (TEST-NET-1) is no address of this host.
  UDPPort port(&thread_, nullptr, &network_, netbase::SocketAddress(0xC0000201, 0));
  struct Slot : public sigs::has_slots<> {
    void On(Port*) { ++count; }
    int count = 0;
  } error;
  // Connected first because the error is raised inside PrepareAddress: the count is checked
  // without running the thread.
  port.SignalAddressError.connect(&error, &Slot::On);
  port.PrepareAddress();
  EXPECT_TRUE(port.candidates().empty());
  EXPECT_EQ(1, error.count);
  EXPECT_TRUE(log.Has("] bind"));
}

}  // namespace
}  // namespace p2p
