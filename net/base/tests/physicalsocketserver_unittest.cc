#include "net/base/physicalsocketserver.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/logging.h"
#include "net/base/neterrors.h"

namespace netbase {
namespace {

using Clock = std::chrono::steady_clock;

using LogCapture = mox::logger::testing::LogCapture;

const uint32_t kLoopback = 0x7F000001;

// Runs the server's waits until |done| holds or five seconds pass.
template <class Pred>
bool PumpUntil(PhysicalSocketServer* ss, Pred done) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    if (!ss->Wait(10, true)) return false;
  }
  return true;
}

// Records the events of one socket by name.
class EventLog : public sigs::has_slots<> {
 public:
  void Attach(AsyncSocket* s) {
    s->SignalReadEvent.connect(this, &EventLog::OnRead);
    s->SignalWriteEvent.connect(this, &EventLog::OnWrite);
    s->SignalConnectEvent.connect(this, &EventLog::OnConnect);
    s->SignalCloseEvent.connect(this, &EventLog::OnClose);
  }
  virtual void OnRead(AsyncSocket* s) { events.push_back("read"); }
  virtual void OnWrite(AsyncSocket* s) { events.push_back("write"); }
  virtual void OnConnect(AsyncSocket* s) { events.push_back("connect"); }
  virtual void OnClose(AsyncSocket* s, int err) {
    events.push_back("close:" + std::to_string(err));
  }
  bool Has(const std::string& e) const {
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  std::vector<std::string> events;
};

// Two bound datagram sockets of |ss|, each with one byte waiting to be read,
// so that one wait reports both.
struct ReadablePair {
  explicit ReadablePair(PhysicalSocketServer* ss)
      : a(ss->CreateAsyncSocket(SOCK_DGRAM)), b(ss->CreateAsyncSocket(SOCK_DGRAM)) {
    std::unique_ptr<AsyncSocket> sender(ss->CreateAsyncSocket(SOCK_DGRAM));
    EXPECT_EQ(0, a->Bind(SocketAddress(kLoopback, 0)));
    EXPECT_EQ(0, b->Bind(SocketAddress(kLoopback, 0)));
    char byte = 1;
    EXPECT_EQ(1, sender->SendTo(&byte, 1, a->GetLocalAddress()));
    EXPECT_EQ(1, sender->SendTo(&byte, 1, b->GetLocalAddress()));
  }
  std::unique_ptr<AsyncSocket> a;
  std::unique_ptr<AsyncSocket> b;
};

std::unique_ptr<AsyncSocket> MakeListener(PhysicalSocketServer* ss) {
  std::unique_ptr<AsyncSocket> listener(ss->CreateAsyncSocket(SOCK_STREAM));
  EXPECT_TRUE(listener);
  EXPECT_EQ(0, listener->Bind(SocketAddress(kLoopback, 0)));
  EXPECT_EQ(0, listener->Listen(5));
  EXPECT_EQ(Socket::CS_CONNECTING, listener->GetState());
  return listener;
}

// The echo side: accepts one connection, echoes what it reads, and closes
// its end as soon as |expected| bytes went back, so that the client's last
// bytes and the close arrive together.
class EchoServer : public EventLog {
 public:
  EchoServer(AsyncSocket* listener, size_t expected) : listener_(listener), expected_(expected) {
    listener_->SignalReadEvent.connect(this, &EchoServer::OnAccept);
  }
  void OnAccept(AsyncSocket* s) {
    accepts++;
    SocketAddress peer;
    Socket* accepted = listener_->Accept(&peer);
    if (!accepted) return;
    EXPECT_EQ(kLoopback, peer.ip());
    EXPECT_EQ(Socket::CS_CONNECTED, accepted->GetState());
    conn_.reset(static_cast<AsyncSocket*>(accepted));
    Attach(conn_.get());
  }
  void OnRead(AsyncSocket* s) override {
    EventLog::OnRead(s);
    char buf[4096];
    int n;
    while ((n = s->Recv(buf, sizeof(buf))) > 0) {
      EXPECT_EQ(n, s->Send(buf, n));
      echoed += n;
    }
    if (echoed == expected_ && s->GetState() != Socket::CS_CLOSED) s->Close();
  }
  AsyncSocket* listener_;
  std::unique_ptr<AsyncSocket> conn_;
  size_t expected_;
  size_t echoed = 0;
  int accepts = 0;
};

// The client reads three bytes per read event, so the peer's close is
// pending while data is still unread.
class EchoClient : public EventLog {
 public:
  explicit EchoClient(const std::string& message) : message(message) {}
  void OnConnect(AsyncSocket* s) override {
    EventLog::OnConnect(s);
    EXPECT_EQ(Socket::CS_CONNECTED, s->GetState());
    EXPECT_EQ(static_cast<int>(message.size()), s->Send(message.data(), message.size()));
  }
  void OnRead(AsyncSocket* s) override {
    EventLog::OnRead(s);
    EXPECT_FALSE(Has("close:0")) << "read after close";
    char buf[3];
    int n = s->Recv(buf, sizeof(buf));
    if (n > 0) received.append(buf, n);
  }
  void OnClose(AsyncSocket* s, int err) override {
    EventLog::OnClose(s, err);
    received_at_close = received.size();
    char buf[8];
    recv_after_close = s->Recv(buf, sizeof(buf));
    error_after_close = s->GetError();
  }
  std::string message;
  std::string received;
  size_t received_at_close = 0;
  int recv_after_close = 0;
  int error_after_close = 0;
};

TEST(PhysicalSocketServerTest, TcpEchoDeliversEventsInOrderAndDefersTheClose) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> listener = MakeListener(&ss);
  SocketAddress server_addr = listener->GetLocalAddress();
  ASSERT_NE(0, server_addr.port());

  const std::string message = "a message long enough to need many small reads";
  EchoServer server(listener.get(), message.size());
  EchoClient client(message);
  std::unique_ptr<AsyncSocket> socket(ss.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_TRUE(socket);
  client.Attach(socket.get());

  int r = socket->Connect(server_addr);
  ASSERT_EQ(-1, r);
  EXPECT_TRUE(socket->IsBlocking());
  EXPECT_EQ(WSAEWOULDBLOCK, socket->GetError());
  EXPECT_EQ(Socket::CS_CONNECTING, socket->GetState());

  ASSERT_TRUE(PumpUntil(&ss, [&] { return client.Has("close:0"); }));

  // The connect batch carries the write event first, then the connect; every
  // byte arrives through read events before the deferred close.
  ASSERT_GE(client.events.size(), 4u);
  EXPECT_EQ("write", client.events[0]);
  EXPECT_EQ("connect", client.events[1]);
  for (size_t i = 2; i + 1 < client.events.size(); ++i) EXPECT_EQ("read", client.events[i]) << i;
  EXPECT_EQ("close:0", client.events.back());
  EXPECT_EQ(message, client.received);
  EXPECT_EQ(message.size(), client.received_at_close);
  EXPECT_GE(client.events.size(), 2 + message.size() / 3);
  // After a graceful close a read reports would-block, never zero bytes.
  EXPECT_EQ(-1, client.recv_after_close);
  EXPECT_EQ(WSAEWOULDBLOCK, client.error_after_close);

  EXPECT_EQ(1, server.accepts);
  EXPECT_EQ(message.size(), server.echoed);
  ASSERT_FALSE(server.events.empty());
  EXPECT_FALSE(server.Has("close:0"));  // It closed its own end.

  EXPECT_EQ(Socket::CS_CONNECTED, socket->GetState());  // Until the owner closes it.
  EXPECT_EQ(0, socket->Close());
  EXPECT_EQ(Socket::CS_CLOSED, socket->GetState());
}

TEST(PhysicalSocketServerTest, ConnectRefusedArrivesAsCloseWithTheError) {
  PhysicalSocketServer ss;
  // A port that was free a moment ago: bound, then closed.
  std::unique_ptr<AsyncSocket> probe(ss.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(0, probe->Bind(SocketAddress(kLoopback, 0)));
  SocketAddress addr = probe->GetLocalAddress();
  probe->Close();

  EventLog log;
  std::unique_ptr<AsyncSocket> socket(ss.CreateAsyncSocket(SOCK_STREAM));
  log.Attach(socket.get());
  socket->Connect(addr);
  ASSERT_TRUE(PumpUntil(&ss, [&] { return !log.events.empty(); }));
  ASSERT_TRUE(ss.Wait(0, true));
  EXPECT_EQ(std::vector<std::string>{"close:" + std::to_string(WSAECONNREFUSED)}, log.events);
}

TEST(PhysicalSocketServerTest, ConnectNeverFallsBackToTheAnyAddress) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> listener = MakeListener(&ss);
  const int port = listener->GetLocalAddress().port();
  int accepts = 0;
  struct Counter : sigs::has_slots<> {
    int* n;
    void OnRead(AsyncSocket*) { ++*n; }
  } counter;
  counter.n = &accepts;
  listener->SignalReadEvent.connect(&counter, &Counter::OnRead);

  struct Case {
    const char* name;
    SocketAddress addr;
    bool resolver_error;
  };
  const Case kCases[] = {
      {"name not looked up", SocketAddress("no-such-host.invalid", port, false), true},
      {"any-address", SocketAddress(0u, port), false},
  };
  for (const Case& c : kCases) {
    LogCapture capture;
    std::unique_ptr<AsyncSocket> socket(ss.CreateAsyncSocket(SOCK_STREAM));
    EXPECT_EQ(-1, socket->Connect(c.addr)) << c.name;
    if (c.resolver_error) {
      EXPECT_GE(socket->GetError(), WSAHOST_NOT_FOUND) << c.name;
      EXPECT_LE(socket->GetError(), WSANO_DATA) << c.name;
      EXPECT_EQ(1, capture.Count("Resolving addr in PhysicalSocket::Connect")) << c.name;
    } else {
      EXPECT_EQ(WSAEADDRNOTAVAIL, socket->GetError()) << c.name;
    }
    EXPECT_NE(Socket::CS_CONNECTED, socket->GetState()) << c.name;
    char byte = 'x';
    EXPECT_EQ(-1, socket->SendTo(&byte, 1, c.addr)) << c.name;
  }
  // A connection that reached the listener would show as a read event.
  for (int i = 0; i < 5; ++i) ss.Wait(10, true);
  EXPECT_EQ(0, accepts);
}

TEST(PhysicalSocketServerTest, UdpDatagramsArriveWhole) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> receiver(ss.CreateAsyncSocket(SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> sender(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, receiver->Bind(SocketAddress(kLoopback, 0)));
  ASSERT_EQ(0, sender->Bind(SocketAddress(kLoopback, 0)));
  ASSERT_EQ(0, receiver->SetOption(Socket::OPT_RCVBUF, 200000));
  const SocketAddress to = receiver->GetLocalAddress();

  struct Reader : sigs::has_slots<> {
    std::vector<std::string> got;
    std::vector<SocketAddress> from;
    void OnRead(AsyncSocket* s) {
      std::vector<char> buf(65536);
      SocketAddress addr;
      int n;
      while ((n = s->RecvFrom(buf.data(), buf.size(), &addr)) >= 0) {
        got.emplace_back(buf.data(), n);
        from.push_back(addr);
      }
      EXPECT_TRUE(s->IsBlocking()) << s->GetError();
    }
  } reader;
  receiver->SignalReadEvent.connect(&reader, &Reader::OnRead);

  struct Case {
    const char* name;
    size_t size;
  };
  const Case kCases[] = {
      {"one byte", 1},        {"small", 100},          {"ethernet payload", 1472},
      {"above ethernet", 1473}, {"jumbo", 9000},        {"largest IPv4 datagram", 65507},
  };
  for (const Case& c : kCases) {
    std::string payload(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>('a' + (i * 7 + c.size) % 26);
    const size_t before = reader.got.size();
    ASSERT_EQ(static_cast<int>(c.size), sender->SendTo(payload.data(), payload.size(), to)) << c.name;
    ASSERT_TRUE(PumpUntil(&ss, [&] { return reader.got.size() > before; })) << c.name;
    ASSERT_EQ(before + 1, reader.got.size()) << c.name;
    EXPECT_EQ(payload, reader.got.back()) << c.name;
    EXPECT_EQ(sender->GetLocalAddress(), reader.from.back()) << c.name;
  }
}

TEST(PhysicalSocketServerTest, DatagramLargerThanTheBufferIsReportedNotCut) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> receiver(ss.CreateAsyncSocket(SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> sender(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, receiver->Bind(SocketAddress(kLoopback, 0)));
  std::string payload(2000, 'q');
  ASSERT_EQ(2000, sender->SendTo(payload.data(), payload.size(), receiver->GetLocalAddress()));
  bool readable = false;
  struct Flag : sigs::has_slots<> {
    bool* f;
    void OnRead(AsyncSocket*) { *f = true; }
  } flag;
  flag.f = &readable;
  receiver->SignalReadEvent.connect(&flag, &Flag::OnRead);
  ASSERT_TRUE(PumpUntil(&ss, [&] { return readable; }));

  LogCapture capture;
  char small[100];
  EXPECT_EQ(-1, receiver->RecvFrom(small, sizeof(small), nullptr));
  EXPECT_EQ(WSAEMSGSIZE, receiver->GetError());
  EXPECT_EQ(1, capture.Count("Recieved a packet larger than our read-buffer size", LS_WARNING));
}

TEST(PhysicalSocketServerTest, WouldBlockSendIsNotAnErrorLine) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> listener = MakeListener(&ss);
  std::unique_ptr<AsyncSocket> client(ss.CreateAsyncSocket(SOCK_STREAM));
  client->SetOption(Socket::OPT_SNDBUF, 4096);
  client->Connect(listener->GetLocalAddress());
  std::unique_ptr<Socket> accepted;
  EventLog log;
  log.Attach(client.get());
  ASSERT_TRUE(PumpUntil(&ss, [&] {
    if (!accepted) accepted.reset(listener->Accept(nullptr));
    return accepted && log.Has("connect");
  }));

  // Nobody reads the accepted end: the client's buffers fill up.
  LogCapture capture;
  std::string chunk(65536, 'x');
  int r = 0;
  for (int i = 0; i < 1000 && r >= 0; ++i) r = client->Send(chunk.data(), chunk.size());
  ASSERT_EQ(-1, r);
  EXPECT_TRUE(client->IsBlocking());
  EXPECT_EQ(0, capture.Count("Ret: -1", LS_ERROR));
  EXPECT_EQ(1, capture.Count("Ret: -1", LS_VERBOSE));

  // Draining the peer makes the client writable again.
  log.events.clear();
  std::vector<char> buf(1 << 16);
  ASSERT_TRUE(PumpUntil(&ss, [&] {
    while (accepted->Recv(buf.data(), buf.size()) > 0) {
    }
    return log.Has("write");
  }));
}

TEST(PhysicalSocketServerTest, WaitTimeLimitsAndWakeUps) {
  PhysicalSocketServer ss;
  // One cycle with a zero limit.
  EXPECT_TRUE(ss.Wait(0, true));

  // A wake-up made before the wait ends it in its first cycle.
  ss.WakeUp();
  ss.WakeUp();  // Several count as one.
  auto t0 = Clock::now();
  EXPECT_TRUE(ss.Wait(kForever, true));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  // ...and nothing stays pending.
  t0 = Clock::now();
  EXPECT_TRUE(ss.Wait(50, true));
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(45));  // whole-millisecond ticks: may end a fraction early

  // From another thread, while socket processing is off: no socket events.
  std::unique_ptr<AsyncSocket> udp(ss.CreateAsyncSocket(SOCK_DGRAM));
  EventLog log;
  log.Attach(udp.get());  // Writable at once, but not served.
  std::thread waker([&] { ss.WakeUp(); });
  EXPECT_TRUE(ss.Wait(kForever, false));
  waker.join();
  EXPECT_TRUE(log.events.empty());
  ASSERT_TRUE(PumpUntil(&ss, [&] { return log.Has("write"); }));
}

// Two sockets that pass one byte back and forth keep every cycle busy, as
// a server streaming a flood does: a wake-up still ends the wait in the
// cycle that sees it, after that cycle's sockets, so what was posted to
// the thread does not wait for the stream to fall silent.
TEST(PhysicalSocketServerTest, AWakeUpEndsAWaitWhoseSocketsNeverFallSilent) {
  PhysicalSocketServer ss;
  struct PingPong : sigs::has_slots<> {
    AsyncSocket* a = nullptr;
    AsyncSocket* b = nullptr;
    int reads = 0;
    void OnRead(AsyncSocket* s) {
      char byte = 0;
      if (s->RecvFrom(&byte, 1, nullptr) != 1) return;
      ++reads;
      AsyncSocket* other = s == a ? b : a;
      s->SendTo(&byte, 1, other->GetLocalAddress());
    }
  } game;
  std::unique_ptr<AsyncSocket> a(ss.CreateAsyncSocket(SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> b(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, a->Bind(SocketAddress(kLoopback, 0)));
  ASSERT_EQ(0, b->Bind(SocketAddress(kLoopback, 0)));
  game.a = a.get();
  game.b = b.get();
  a->SignalReadEvent.connect(&game, &PingPong::OnRead);
  b->SignalReadEvent.connect(&game, &PingPong::OnRead);
  char byte = 1;
  ASSERT_EQ(1, a->SendTo(&byte, 1, b->GetLocalAddress()));
  ASSERT_TRUE(PumpUntil(&ss, [&] { return game.reads >= 20; }));

  ss.WakeUp();
  const int before = game.reads;
  ASSERT_TRUE(ss.Wait(5000, true));
  EXPECT_LE(game.reads - before, 4) << "the wake-up waited for the sockets to fall silent";
}

TEST(PhysicalSocketServerTest, HandlerClosingItsSocketEndsTheBatch) {
  PhysicalSocketServer ss;
  ReadablePair pair(&ss);
  std::unique_ptr<AsyncSocket>& a = pair.a;
  std::unique_ptr<AsyncSocket>& b = pair.b;

  struct Closer : EventLog {
    void OnRead(AsyncSocket* s) override {
      EventLog::OnRead(s);
      s->Close();
    }
  } closer;
  EventLog other;
  closer.Attach(a.get());
  other.Attach(b.get());
  ASSERT_TRUE(PumpUntil(&ss, [&] { return closer.Has("read") && other.Has("read"); }));
  // a's read and write came in one batch; closing in the read handler drops the write.
  EXPECT_EQ(std::vector<std::string>{"read"}, closer.events);
  EXPECT_EQ(Socket::CS_CLOSED, a->GetState());
}

TEST(PhysicalSocketServerTest, SetOptionMapsAndReadsBackNormalised) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> udp(ss.CreateAsyncSocket(SOCK_DGRAM));
  struct Case {
    const char* name;
    Socket::Option opt;
    int value;
    int result;
  };
  const Case kCases[] = {
      {"don't fragment on", Socket::OPT_DONTFRAGMENT, 5, 0},
      {"don't fragment off", Socket::OPT_DONTFRAGMENT, 0, 0},
      {"receive buffer", Socket::OPT_RCVBUF, 65536, 0},
      {"send buffer", Socket::OPT_SNDBUF, 32768, 0},
      {"type of service", Socket::OPT_TOS, 0x10, 0},
      {"packet socket's own read buffer", Socket::OPT_READ_BUFFER_SIZE, 4096, -1},
  };
  for (const Case& c : kCases) {
    LogCapture capture;
    EXPECT_EQ(c.result, udp->SetOption(c.opt, c.value)) << c.name;
    EXPECT_EQ(0, capture.Count("netbase::PhysicalSocket::SetOption")) << c.name;
  }
  // The don't-fragment bit is path-MTU discovery mode "do".
  int fd = static_cast<SocketDispatcher*>(udp.get())->GetSocket();
  int mode = -1;
  socklen_t len = sizeof(mode);
  ASSERT_EQ(0, udp->SetOption(Socket::OPT_DONTFRAGMENT, 1));
  ASSERT_EQ(0, getsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, &len));
  EXPECT_EQ(IP_PMTUDISC_DO, mode);
  // TCP's no-delay: any non-zero value turns it on, and reads back so.
  std::unique_ptr<AsyncSocket> tcp(ss.CreateAsyncSocket(SOCK_STREAM));
  {
    LogCapture tcp_capture;
    EXPECT_EQ(0, tcp->SetOption(Socket::OPT_NODELAY, 7));
    EXPECT_EQ(0, tcp_capture.Count("netbase::PhysicalSocket::SetOption"));
  }
  int nodelay = 0;
  len = sizeof(nodelay);
  ASSERT_EQ(0, getsockopt(static_cast<SocketDispatcher*>(tcp.get())->GetSocket(), IPPROTO_TCP,
                          TCP_NODELAY, &nodelay, &len));
  EXPECT_EQ(1, nodelay);
  // A buffer larger than the system allows reads back smaller: that warns.
  LogCapture capture;
  udp->SetOption(Socket::OPT_RCVBUF, 1 << 30);
  EXPECT_EQ(1, capture.Count("setsockopt: value different than what set: set=1073741824",
                             LS_WARNING));
}

TEST(PhysicalSocketServerTest, EstimateMtu) {
  PhysicalSocketServer ss;
  std::unique_ptr<Socket> s(ss.CreateSocket(SOCK_DGRAM));
  uint16_t mtu = 0;
  EXPECT_EQ(-1, s->EstimateMTU(&mtu));
  EXPECT_EQ(WSAENOTCONN, s->GetError());
  EXPECT_EQ(0, mtu);

  ASSERT_EQ(0, s->Connect(SocketAddress(kLoopback, 9)));
  auto t0 = Clock::now();
  EXPECT_EQ(0, s->EstimateMTU(&mtu));
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
  EXPECT_EQ(32000, mtu);  // Loopback takes the first probe.
}

TEST(PhysicalSocketServerTest, ClosedSocketCanBeCreatedAgainWithANewId) {
  PhysicalSocketServer ss;
  SocketDispatcher* d = new SocketDispatcher(&ss);
  std::unique_ptr<AsyncSocket> owner(d);
  ASSERT_TRUE(d->Create(SOCK_DGRAM));
  uint32_t first = d->id();
  EXPECT_NE(0u, first);
  d->Close();
  EXPECT_EQ(0u, d->id());
  // Connect on a closed socket makes a TCP handle and registers it again.
  std::unique_ptr<AsyncSocket> listener = MakeListener(&ss);
  EventLog log;
  log.Attach(d);
  d->Connect(listener->GetLocalAddress());
  EXPECT_NE(0u, d->id());
  EXPECT_NE(first, d->id());
  ASSERT_TRUE(PumpUntil(&ss, [&] { return log.Has("connect"); }));
}

TEST(PhysicalSocketServerTest, ResetArrivesAsCloseWithTheResetError) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> listener = MakeListener(&ss);
  std::unique_ptr<AsyncSocket> client(ss.CreateAsyncSocket(SOCK_STREAM));
  EventLog log;
  log.Attach(client.get());
  client->Connect(listener->GetLocalAddress());
  std::unique_ptr<Socket> accepted;
  ASSERT_TRUE(PumpUntil(&ss, [&] {
    if (!accepted) accepted.reset(listener->Accept(nullptr));
    return accepted && log.Has("connect");
  }));
  // Closing with a zero linger time resets the connection.
  linger lg = {1, 0};
  int fd = static_cast<SocketDispatcher*>(accepted.get())->GetSocket();
  ASSERT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)));
  accepted->Close();
  const std::string reset = "close:" + std::to_string(WSAECONNRESET);
  ASSERT_TRUE(PumpUntil(&ss, [&] { return log.Has(reset); }));
  // Reported once, even though the socket stays hung up until closed.
  for (int i = 0; i < 3; ++i) ss.Wait(0, true);
  EXPECT_EQ(1, std::count(log.events.begin(), log.events.end(), reset));
}

TEST(PhysicalSocketServerTest, ListenerHearsOfEveryPendingConnection) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> listener = MakeListener(&ss);
  std::vector<std::unique_ptr<AsyncSocket>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(ss.CreateAsyncSocket(SOCK_STREAM));
    clients.back()->Connect(listener->GetLocalAddress());
  }
  // One accept per read event; the event comes again while more wait.
  struct Acceptor : sigs::has_slots<> {
    std::vector<std::unique_ptr<Socket>> accepted;
    void OnRead(AsyncSocket* s) {
      Socket* a = s->Accept(nullptr);
      if (a) accepted.emplace_back(a);
    }
  } acceptor;
  listener->SignalReadEvent.connect(&acceptor, &Acceptor::OnRead);
  ASSERT_TRUE(PumpUntil(&ss, [&] { return acceptor.accepted.size() == 3; }));
}

// An event dispatcher of the test: counts its events.
class CountingDispatcher : public EventDispatcher {
 public:
  explicit CountingDispatcher(PhysicalSocketServer* ss) : EventDispatcher(ss) {}
  ~CountingDispatcher() {}
  void OnEvent(uint32_t ff, int err) override { ++events; }
  int events = 0;
};

TEST(PhysicalSocketServerTest, RemoveTakesOutEveryEntryAndIgnoresStrangers) {
  PhysicalSocketServer ss;
  CountingDispatcher d(&ss);  // Registers itself.
  CountingDispatcher stranger(&ss);
  ss.Remove(&stranger);
  ss.Remove(&stranger);  // Not registered any more: nothing changes.
  d.Signal();
  ss.Wait(0, true);
  EXPECT_EQ(1, d.events);

  ss.Add(&d);  // Now twice in the list; one Remove takes both out.
  ss.Remove(&d);
  d.Signal();
  stranger.Signal();
  ss.Wait(0, true);
  EXPECT_EQ(1, d.events);
  EXPECT_EQ(0, stranger.events);
}

TEST(PhysicalSocketServerTest, SocketMadeAgainInAHandlerHearsNothingOfItsEarlierLife) {
  PhysicalSocketServer ss;
  ReadablePair pair(&ss);
  std::unique_ptr<AsyncSocket>& a = pair.a;
  std::unique_ptr<AsyncSocket>& b = pair.b;
  SocketDispatcher* bd = static_cast<SocketDispatcher*>(b.get());
  const SOCKET old_fd = bd->GetSocket();

  // a's handler closes b and makes it again; the new handle takes the
  // number the old one had. Poll spoke of the old b (a datagram waiting,
  // writable): none of that may reach the new one.
  struct Remaker : EventLog {
    SocketDispatcher* other;
    SOCKET new_fd = INVALID_SOCKET;
    void OnRead(AsyncSocket* s) override {
      EventLog::OnRead(s);
      if (new_fd != INVALID_SOCKET) return;
      other->Close();
      EXPECT_TRUE(other->Create(SOCK_DGRAM));
      new_fd = other->GetSocket();
    }
  } remaker;
  remaker.other = bd;
  EventLog b_log;
  remaker.Attach(a.get());
  b_log.Attach(b.get());
  ASSERT_TRUE(ss.Wait(0, true));  // One cycle: both were readable.
  ASSERT_TRUE(remaker.Has("read"));
  ASSERT_EQ(old_fd, remaker.new_fd) << "the test needs the descriptor number reused";
  EXPECT_TRUE(b_log.events.empty()) << b_log.events.front();

  // The new life has its own events from the next cycle on: writable, and
  // nothing to read.
  ASSERT_TRUE(PumpUntil(&ss, [&] { return b_log.Has("write"); }));
  EXPECT_FALSE(b_log.Has("read"));
}

TEST(PhysicalSocketServerTest, WaitInsideAHandlerLeavesTheOuterCycleWhole) {
  PhysicalSocketServer ss;
  ReadablePair pair(&ss);
  std::unique_ptr<AsyncSocket>& a = pair.a;
  std::unique_ptr<AsyncSocket>& b = pair.b;

  // As a synchronous send does: a's read handler waits on the same server,
  // socket processing off, until a wake-up.
  struct Sender : EventLog {
    PhysicalSocketServer* ss;
    bool waited = false;
    void OnRead(AsyncSocket* s) override {
      EventLog::OnRead(s);
      if (waited) return;
      waited = true;
      ss->WakeUp();
      EXPECT_TRUE(ss->Wait(kForever, false));
    }
  } sync_sender;
  sync_sender.ss = &ss;
  EventLog b_log;
  sync_sender.Attach(a.get());
  b_log.Attach(b.get());
  ASSERT_TRUE(ss.Wait(0, true));  // One cycle.
  ASSERT_TRUE(sync_sender.waited);
  // b came after a in the same cycle and is still served in it.
  EXPECT_TRUE(b_log.Has("read"));
}

TEST(PhysicalSocketServerTest, CloseHandlerMayDeleteASocketGatheredBeforeIt) {
  PhysicalSocketServer ss;
  // Registered first, so gathered for the wait before the client's close.
  std::unique_ptr<AsyncSocket> udp(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, udp->Bind(SocketAddress(kLoopback, 0)));
  std::unique_ptr<AsyncSocket> listener = MakeListener(&ss);
  std::unique_ptr<AsyncSocket> client(ss.CreateAsyncSocket(SOCK_STREAM));
  EventLog log;
  log.Attach(client.get());
  client->Connect(listener->GetLocalAddress());
  std::unique_ptr<Socket> accepted;
  ASSERT_TRUE(PumpUntil(&ss, [&] {
    if (!accepted) accepted.reset(listener->Accept(nullptr));
    return accepted && log.Has("connect") && log.Has("write");
  }));

  struct Deleter : sigs::has_slots<> {
    std::unique_ptr<AsyncSocket>* victim;
    int closes = 0;
    void OnClose(AsyncSocket*, int) {
      ++closes;
      victim->reset();  // Another socket than the one whose event this is.
    }
  } deleter;
  deleter.victim = &udp;
  client->SignalCloseEvent.connect(&deleter, &Deleter::OnClose);
  accepted->Close();
  ASSERT_TRUE(PumpUntil(&ss, [&] { return deleter.closes == 1; }));
  EXPECT_FALSE(udp);
  // The cycles after it run on without touching the deleted socket.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ss.Wait(0, true));
}

TEST(PhysicalSocketServerTest, EmptyDatagramIsADatagramNotAClose) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> receiver(ss.CreateAsyncSocket(SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> sender(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, receiver->Bind(SocketAddress(kLoopback, 0)));
  const SocketAddress to = receiver->GetLocalAddress();
  ASSERT_EQ(0, sender->SendTo("", 0, to));
  ASSERT_EQ(5, sender->SendTo("hello", 5, to));

  // One Recv per read event: the empty datagram must not end the events.
  struct Reader : sigs::has_slots<> {
    std::vector<int> results;
    std::string data;
    void OnRead(AsyncSocket* s) {
      char buf[64];
      int n = s->Recv(buf, sizeof(buf));
      results.push_back(n);
      if (n > 0) data.append(buf, n);
    }
  } reader;
  receiver->SignalReadEvent.connect(&reader, &Reader::OnRead);
  ASSERT_TRUE(PumpUntil(&ss, [&] { return reader.data == "hello"; }));
  EXPECT_EQ((std::vector<int>{0, 5}), reader.results);
}

}  // namespace
}  // namespace netbase

namespace netbase {
namespace {

// Counts read events and reads nothing.
struct ReadCounter : sigs::has_slots<> {
  int reads = 0;
  void OnRead(AsyncSocket*) { ++reads; }
};

// More ready sockets than any fixed answer size: one cycle serves every one
// of them, once, in the order they were registered.
TEST(PhysicalSocketServerTest, OneCycleServesEveryReadySocketInRegistrationOrder) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> sender(ss.CreateAsyncSocket(SOCK_DGRAM));
  struct Order : sigs::has_slots<> {
    std::vector<AsyncSocket*> served;
    void OnRead(AsyncSocket* s) {
      served.push_back(s);
      char buf[8];
      s->RecvFrom(buf, sizeof(buf), nullptr);
    }
  } order;
  std::vector<std::unique_ptr<AsyncSocket>> sockets;
  for (int i = 0; i < 300; ++i) {
    sockets.emplace_back(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, sockets.back()->Bind(SocketAddress(kLoopback, 0)));
    sockets.back()->SignalReadEvent.connect(&order, &Order::OnRead);
  }
  ss.Wait(0, true);  // Each is writable once.
  // Sent in the reverse order, so the system's readiness order is not ours.
  for (int i = 299; i >= 0; --i) {
    ASSERT_EQ(1, sender->SendTo("x", 1, sockets[i]->GetLocalAddress()));
  }
  ASSERT_TRUE(ss.Wait(0, true));
  ASSERT_EQ(300u, order.served.size());
  for (int i = 0; i < 300; ++i) EXPECT_EQ(sockets[i].get(), order.served[i]) << i;
}

// A socket that was told of a datagram and did not read it asks for nothing
// until it reads: the waits in between sleep instead of coming back at once.
TEST(PhysicalSocketServerTest, AnUnreadDatagramDoesNotKeepTheWaitBusy) {
  PhysicalSocketServer ss;
  ReadablePair pair(&ss);
  ReadCounter counter;
  int& reads = counter.reads;
  pair.a->SignalReadEvent.connect(&counter, &ReadCounter::OnRead);
  ASSERT_TRUE(PumpUntil(&ss, [&] { return reads == 1; }));

  timespec cpu0, cpu1;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  const auto t0 = Clock::now();
  EXPECT_TRUE(ss.Wait(200, true));
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(195));  // whole-millisecond ticks
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  const double cpu_ms = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
  EXPECT_LT(cpu_ms, 50.0) << "the wait spun on the unread datagram";
  EXPECT_EQ(1, reads);

  // Reading again (here from outside any handler) asks for the next one.
  char buf[8];
  EXPECT_EQ(1, pair.a->RecvFrom(buf, sizeof(buf), nullptr));
  std::unique_ptr<AsyncSocket> sender(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(1, sender->SendTo("y", 1, pair.a->GetLocalAddress()));
  ASSERT_TRUE(PumpUntil(&ss, [&] { return reads == 2; }));
}

// A socket whose read another socket's handler re-arms hears its next
// datagram, and a socket made inside a handler hears its own first events.
TEST(PhysicalSocketServerTest, ChangesMadeInAnotherSocketsHandlerReachTheWait) {
  PhysicalSocketServer ss;
  ReadablePair pair(&ss);
  std::unique_ptr<AsyncSocket> made;
  EventLog made_log;
  // From its second datagram on, a's handler reads b's waiting datagram
  // (which re-arms b's reads) and makes a socket of its own.
  struct Arming : sigs::has_slots<> {
    AsyncSocket* other;
    PhysicalSocketServer* ss;
    std::unique_ptr<AsyncSocket>* made;
    EventLog* made_log;
    int calls = 0;
    int other_read = 0;
    void OnRead(AsyncSocket* s) {
      char buf[8];
      s->RecvFrom(buf, sizeof(buf), nullptr);
      if (++calls < 2) return;
      other_read = other->RecvFrom(buf, sizeof(buf), nullptr);
      made->reset(ss->CreateAsyncSocket(SOCK_STREAM));
      made_log->Attach(made->get());
    }
  } arming;
  arming.other = pair.b.get();
  arming.ss = &ss;
  arming.made = &made;
  arming.made_log = &made_log;
  pair.a->SignalReadEvent.connect(&arming, &Arming::OnRead);
  // b is told of its datagram and leaves it unread: it asks for no more.
  ReadCounter counter;
  int& b_reads = counter.reads;
  pair.b->SignalReadEvent.connect(&counter, &ReadCounter::OnRead);
  ASSERT_TRUE(PumpUntil(&ss, [&] { return arming.calls == 1 && b_reads == 1; }));

  std::unique_ptr<AsyncSocket> sender(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(1, sender->SendTo("y", 1, pair.a->GetLocalAddress()));
  ASSERT_TRUE(PumpUntil(&ss, [&] { return made != nullptr; }));
  EXPECT_EQ(1, arming.other_read);
  ASSERT_EQ(1, sender->SendTo("z", 1, pair.b->GetLocalAddress()));
  ASSERT_TRUE(PumpUntil(&ss, [&] { return b_reads == 2; }));

  // The socket made in the handler connects and hears of it.
  std::unique_ptr<AsyncSocket> listener = MakeListener(&ss);
  made->Connect(listener->GetLocalAddress());
  ASSERT_TRUE(PumpUntil(&ss, [&] { return made_log.Has("connect"); }));
}

// Wake-ups from another thread race the server's switches between its
// sleep on the word (a wait that serves no socket) and its event set: one
// made after a wait alone took the one before must still end the next wait
// of the event set. A wait alone that found a wake-up pending used to clear
// the event after giving the word back, so it could clear a newer wake-up's
// event while the word still said one was pending; every wake-up after that
// was taken for that one, and the event set slept to its limit.
TEST(PhysicalSocketServerTest, WakeUpsRacingTheSwitchToTheEventSetAreNeverLost) {
  PhysicalSocketServer ss;
  // A quiet socket, so that a wait that serves sockets uses the event set.
  std::unique_ptr<AsyncSocket> udp(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, udp->Bind(SocketAddress(kLoopback, 0)));
  ASSERT_TRUE(ss.Wait(0, true));
  std::atomic<bool> stop{false};
  std::thread waker([&] {
    while (!stop.load(std::memory_order_relaxed)) ss.WakeUp();
  });
  const auto limit = std::chrono::milliseconds(1000);
  const auto deadline = Clock::now() + std::chrono::seconds(4);
  int rounds = 0, lost = 0;
  while (Clock::now() < deadline && lost == 0) {
    ASSERT_TRUE(ss.Wait(0, false));  // Alone: takes what is pending.
    const auto t0 = Clock::now();
    ASSERT_TRUE(ss.Wait(static_cast<int>(limit.count()), true));
    // The waker never stops: only a lost wake-up lets the wait reach its limit.
    if (Clock::now() - t0 >= limit / 2) ++lost;
    ++rounds;
  }
  stop = true;
  waker.join();
  EXPECT_EQ(0, lost) << "a wake-up was lost after " << rounds << " rounds";
  EXPECT_GT(rounds, 1000);
}

// A server that has nothing but its wake-up to wait on sleeps on a word of
// memory instead of its event set; wake-ups reach it either way, are taken
// once, and one taken there is not taken again by the event set's wait.
TEST(PhysicalSocketServerTest, WakeUpsReachAWaitThatHasNoSocketToWaitOn) {
  PhysicalSocketServer ss;
  // From another thread, while asleep.
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // Let it sleep first.
    ss.WakeUp();
  });
  auto t0 = Clock::now();
  EXPECT_TRUE(ss.Wait(kForever, true));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  waker.join();

  // Made before the wait: taken by it, and nothing stays pending for the
  // event set once a socket asks for something.
  ss.WakeUp();
  EXPECT_TRUE(ss.Wait(kForever, true));
  std::unique_ptr<AsyncSocket> udp(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, udp->Bind(SocketAddress(kLoopback, 0)));
  t0 = Clock::now();
  EXPECT_TRUE(ss.Wait(50, true));
  // The wait counts whole milliseconds of its own tick, so it may end a
  // fraction of one early; a wake-up that came again would end it at once.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(45)) << "a taken wake-up came again";

  // Made while a socket was in the set, taken after it went.
  ss.WakeUp();
  udp.reset();
  t0 = Clock::now();
  EXPECT_TRUE(ss.Wait(kForever, true));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  t0 = Clock::now();
  EXPECT_TRUE(ss.Wait(30, true));
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(25));
}

// A socket and its server live on one thread: a send or a wait from another
// is reported through the assertion (and still carried out).
TEST(PhysicalSocketServerTest, CallsFromAnotherThreadAreReported) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> sender(ss.CreateAsyncSocket(SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> receiver(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, receiver->Bind(SocketAddress(kLoopback, 0)));
  const SocketAddress to = receiver->GetLocalAddress();
  ASSERT_EQ(1, sender->SendTo("a", 1, to));
  ss.Wait(0, true);
  LogCapture capture;
  int sent = 0;
  std::thread([&] {
    sent = sender->SendTo("b", 1, to);
    ss.Wait(0, true);
  }).join();
  EXPECT_EQ(1, sent);
  EXPECT_EQ(2, capture.Count("ASSERTION FAILED!: (thread_checker_.CalledOnValidThread())"));
}

}  // namespace
}  // namespace netbase
