/*
 * Drives an HTTP server over loopback sockets or in-memory streams and checks its answers, its
 * limits and when it drops a connection. The fixture puts the server, its listener and the raw
 * client sockets on one socket server, so both ends advance while a test pumps the thread. A test
 * connects, sends a request as text, then pumps until a condition on the received bytes or on the
 * handler's counters holds. Some tests replace the fixture's request handler with their own.
 */
#include "net/base/httpserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/base/physicalsocketserver.h"
#include "net/base/socketstream.h"
#include "net/base/stream.h"
#include "net/base/tests/http_test_util.h"
#include "net/base/thread.h"

namespace netbase {
namespace {

class HttpServerTest : public ::testing::Test, public sigs::has_slots<> {
 protected:
  // Port 0 lets the system pick a free port, which GetAddress then writes to address_ for the
  // clients. The members rely on their declared order: the thread takes ss_ and the server takes
  // the listener.
  HttpServerTest() : thread_(&ss_), listener_(ss_.CreateAsyncSocket(SOCK_STREAM)), server_(listener_.get()) {
    EXPECT_EQ(0, server_.Listen(SocketAddress("127.0.0.1", 0)));
    EXPECT_TRUE(server_.GetAddress(address_));
    server_.SignalHttpRequest.connect(this, &HttpServerTest::OnRequest);
    server_.SignalConnectionClosed.connect(this, &HttpServerTest::OnClosed);
  }

  void OnRequest(HttpServer* server, HttpTransaction* t) {
    ++requests_;
    last_connection_ = t->connection_id();
    // The tests look for this body to know that a whole response has arrived.
    t->response()->set_success("text/plain", new MemoryStream("hello\n"));
    server->Respond(t);
  }
  // The stream may be inside its own event handler: delete it later.
  void OnClosed(HttpServer*, int id, StreamInterface* stream) {
    ++closed_;
    closed_streams_.emplace_back(stream);
  }

  bool Pump(const std::function<bool()>& done, int timeout_ms = 10000) {
    return testing_http::PumpThreadUntil(&thread_, done, timeout_ms);
  }

  // A raw client connection; returns it once connected.
  AsyncSocket* Connect() {
    AsyncSocket* s = ss_.CreateAsyncSocket(SOCK_STREAM);
    s->Connect(address_);
    EXPECT_TRUE(Pump([&] { return s->GetState() == Socket::CS_CONNECTED; }));
    return s;
  }
  // Reads inside the pump's condition: each check drains the socket until Recv gives zero or less,
  // then asks done about all bytes so far. Pump's result is dropped, so after a timeout the caller
  // gets a partial string and its own checks must catch that.
  std::string ReadAll(AsyncSocket* s, const std::function<bool(const std::string&)>& done) {
    std::string got;
    Pump([&] {
      char buf[4096];
      int n;
      while ((n = s->Recv(buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
      return done(got);
    });
    return got;
  }

  PhysicalSocketServer ss_;
  AutoThread thread_;
  std::unique_ptr<AsyncSocket> listener_;
  HttpListenServer server_;
  SocketAddress address_;
  int requests_ = 0;
  int closed_ = 0;
  int last_connection_ = 0;
  std::vector<std::unique_ptr<StreamInterface>> closed_streams_;
};

TEST_F(HttpServerTest, ClientProcessMakesAHundredGetsOnOneConnection) {
  // curl prints num_connects once per transfer: 1 when it opened a connection, 0 when it reused
  // one. The single -o covers the first URL alone, so later bodies land in the same output, and
  // "hello" holds no '1' to upset the count.
  std::string command = "curl -s -o /dev/null -w '%{num_connects}\\n'";
  for (int i = 0; i < 100; ++i) command += " http://" + address_.ToString() + "/doc" + std::to_string(i);
  std::string output;
  bool finished = false;
  // The blocking reads from curl need their own thread, as this one has to pump the server that
  // curl waits for.
  std::thread client([&] {
    FILE* p = popen(command.c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof(buf), p)) output += buf;
    if (p) pclose(p);
    finished = true;
  });
  bool done = Pump([&] { return requests_ == 100; }, 60000);
  // Join before the assertion: ASSERT_TRUE returns on failure, and destroying a joinable
  // std::thread ends the process. After the join, output and finished can be read without a lock.
  client.join();
  ASSERT_TRUE(done);
  int connects = 0;
  for (char c : output) connects += (c == '1');
  EXPECT_EQ(1, connects);           // curl opened one connection...
  EXPECT_EQ(1, last_connection_);   // ...and the server accepted one.
  EXPECT_TRUE(finished);
}

TEST_F(HttpServerTest, HttpOneZeroWithoutKeepAliveIsClosedAfterTheResponse) {
  std::unique_ptr<AsyncSocket> s(Connect());
  std::string request = "GET / HTTP/1.0\r\n\r\n";
  s->Send(request.data(), request.size());
  std::string got = ReadAll(s.get(), [](const std::string& g) { return g.find("hello\n") != std::string::npos; });
  EXPECT_EQ(0u, got.find("HTTP/1.1 200\r\n"));
  EXPECT_NE(std::string::npos, got.find("Connection: Close\r\n"));
  EXPECT_TRUE(Pump([&] { return closed_ == 1; }));
}

TEST_F(HttpServerTest, PipelinedRequestsAreAllAnswered) {
  std::unique_ptr<AsyncSocket> s(Connect());
  std::string request = "GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n";
  s->Send(request.data(), request.size());
  // With one body the first and last match are the same position, and with none both are npos;
  // they differ once the second body is in.
  ReadAll(s.get(), [](const std::string& g) {
    return g.find("hello\n") != g.rfind("hello\n");
  });
  EXPECT_EQ(2, requests_);
}

TEST_F(HttpServerTest, LimitsProtectTheServer) {
  struct Case {
    const char* what;
    std::function<void(HttpServer*)> configure;
    std::string request;
  } cases[] = {
      {"header too large", [](HttpServer* s) { s->set_max_header_size(1024); },
       "GET / HTTP/1.1\r\nX-Big: " + std::string(4000, 'x') + "\r\n\r\n"},
      {"declared body too large", [](HttpServer* s) { s->set_max_body_size(10); },
       "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n"},
      {"chunked body too large", [](HttpServer* s) { s->set_max_body_size(10); },
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'b') + "\r\n0\r\n\r\n"},
      {"length with chunked", [](HttpServer* s) {},
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"},
  };
  // The cases share one server, so the counters restart and the default limits come back in each
  // round. Each request must lose its connection without reaching OnRequest: 4000 header bytes
  // against 1024, a declared 100 against 10, a chunk of hex 20 (32 bytes) against 10, and a
  // Content-Length beside chunked encoding, which needs no lowered limit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    closed_ = 0;
    requests_ = 0;
    c.configure(&server_);
    std::unique_ptr<AsyncSocket> s(Connect());
    s->Send(c.request.data(), c.request.size());
    EXPECT_TRUE(Pump([&] { return closed_ == 1; }));
    EXPECT_EQ(0, requests_);
    server_.set_max_header_size(HttpParser::kDefaultMaxHeaderSize);
    server_.set_max_body_size(HttpServer::kDefaultMaxBodySize);
  }
}

TEST_F(HttpServerTest, RefusesConnectionsPastTheLimit) {
  server_.set_max_connections(2);
  std::string a, b, c;
  EXPECT_EQ(1, server_.HandleConnection(new StringStream(a)));
  EXPECT_EQ(2, server_.HandleConnection(new StringStream(b)));
  // The refused connection uses up no id: after 1 and 2, the next one accepted gets 3.
  EXPECT_EQ(HTTP_INVALID_CONNECTION_ID, server_.HandleConnection(new StringStream(c)));
  EXPECT_EQ(2u, server_.connection_count());
  server_.CloseAll(true);
  EXPECT_EQ(0u, server_.connection_count());
  EXPECT_EQ(3, server_.HandleConnection(new StringStream(c)));  // Ids are never reused.
}

TEST_F(HttpServerTest, ClosesIdleConnections) {
  server_.set_idle_timeout(100);
  std::unique_ptr<AsyncSocket> s(Connect());
  EXPECT_TRUE(Pump([&] { return server_.connection_count() == 1; }));
  EXPECT_TRUE(Pump([&] { return closed_ == 1; }, 5000));
  EXPECT_EQ(0u, server_.connection_count());
}

// A peer that trickles its request header, one byte at a time, keeps the
// connection busy for the idle sweep; the header's own deadline ends it.
TEST_F(HttpServerTest, ClosesAConnectionWhoseHeaderTricklesIn) {
  // A minute of idle time is far beyond the 8 seconds pumped below, which leaves the 300 ms header
  // deadline to end the connection.
  server_.set_idle_timeout(60000);
  server_.set_header_timeout(300);
  std::unique_ptr<AsyncSocket> s(Connect());
  // No blank line ends this header, and at one byte per 20 ms its filler would take over three
  // minutes, so the close must come first.
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(10000, 'x');
  size_t sent = 0;
  auto last = std::chrono::steady_clock::now();
  EXPECT_TRUE(Pump([&] {
    auto now = std::chrono::steady_clock::now();
    if (now - last >= std::chrono::milliseconds(20) && sent < request.size()) {
      if (s->Send(request.data() + sent, 1) == 1) ++sent;
      last = now;
    }
    return closed_ == 1;
  }, 8000)) << "sent " << sent << " bytes";
  EXPECT_EQ(0, requests_);
  EXPECT_LT(sent, request.size());
}

TEST_F(HttpServerTest, SecondRespondForOneTransactionIsRefused) {
  server_.SignalHttpRequest.disconnect(this);
  struct Twice : sigs::has_slots<> {
    void OnRequest(HttpServer* s, HttpTransaction* t) {
      ++requests;
      t->response()->set_success("text/plain", new MemoryStream("hello\n"));
      s->Respond(t);
      s->Respond(t);  // While the first response is being sent.
      held = t;
    }
    HttpTransaction* held = nullptr;
    int requests = 0;
  } twice;
  server_.SignalHttpRequest.connect(&twice, &Twice::OnRequest);
  std::unique_ptr<AsyncSocket> s(Connect());
  std::string request = "GET /1 HTTP/1.1\r\nHost: x\r\n\r\n";
  s->Send(request.data(), request.size());
  std::string got = ReadAll(s.get(), [](const std::string& g) { return g.find("hello\n") != std::string::npos; });
  EXPECT_EQ(0u, got.find("HTTP/1.1 200\r\n"));
  // The connection now receives the next request into the same object.
  server_.Respond(twice.held);
  // The late Respond must leave the connection usable: this request still gets its own 200, and
  // nothing has been closed.
  request = "GET /2 HTTP/1.1\r\nHost: x\r\n\r\n";
  s->Send(request.data(), request.size());
  got = ReadAll(s.get(), [](const std::string& g) { return g.find("hello\n") != std::string::npos; });
  EXPECT_EQ(0u, got.find("HTTP/1.1 200\r\n"));
  EXPECT_EQ(2, twice.requests);
  EXPECT_EQ(0, closed_);
}

TEST_F(HttpServerTest, UntouchedResponseIsA500) {
  server_.SignalHttpRequest.disconnect(this);
  struct Untouched : sigs::has_slots<> {
    void OnRequest(HttpServer* s, HttpTransaction* t) { s->Respond(t); }
  } untouched;
  server_.SignalHttpRequest.connect(&untouched, &Untouched::OnRequest);
  std::unique_ptr<AsyncSocket> s(Connect());
  std::string request = "GET / HTTP/1.1\r\n\r\n";
  s->Send(request.data(), request.size());
  // Stopping at the blank line is enough, since a Content-Length of 0 leaves no body to wait for.
  std::string got = ReadAll(s.get(), [](const std::string& g) { return g.find("\r\n\r\n") != std::string::npos; });
  EXPECT_EQ("HTTP/1.1 500\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n", got);
}

}  // namespace
}  // namespace netbase

namespace netbase {
namespace {

TEST_F(HttpServerTest, PeerThatSendsARequestAndClosesIsRemoved) {
  server_.set_idle_timeout(0);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    int closed_before = closed_;
    int requests_before = requests_;
    std::unique_ptr<AsyncSocket> s(Connect());
    std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    s->Send(request.data(), request.size());
    // Closing right after Send lets the request and the end of the stream arrive close together;
    // the server must still handle the request once and then drop the connection.
    s->Close();
    EXPECT_TRUE(Pump([&] { return closed_ == closed_before + 1; }, 5000));
    EXPECT_EQ(requests_before + 1, requests_);
  }
  EXPECT_EQ(0u, server_.connection_count());
}

}  // namespace
}  // namespace netbase
