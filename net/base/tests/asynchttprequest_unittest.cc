#include "net/base/asynchttprequest.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/firewallsocketserver.h"
#include "net/base/httpserver.h"
#include "net/base/tests/http_test_util.h"
#include "net/base/tests/tlsscriptedpeer.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/stream.h"
#include "net/base/thread.h"

namespace netbase {
namespace {

// Tells the test when the request object is gone.
class ObservedRequest : public AsyncHttpRequest {
 public:
  explicit ObservedRequest(bool* destroyed) : AsyncHttpRequest("tovo-test"), destroyed_(destroyed) {}

 protected:
  ~ObservedRequest() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

// The owner's thread, with an HTTP server on it that answers by path.
class AsyncHttpRequestTest : public ::testing::Test, public sigs::has_slots<> {
 public:
  void OnDone(SignalThread*) { done_ = true; }

 protected:
  AsyncHttpRequestTest()
      : thread_(&ss_), listener_(ss_.CreateAsyncSocket(SOCK_STREAM)), server_(listener_.get()) {
    EXPECT_EQ(0, server_.Listen(SocketAddress("127.0.0.1", 0)));
    EXPECT_TRUE(server_.GetAddress(address_));
    server_.SignalHttpRequest.connect(this, &AsyncHttpRequestTest::OnRequest);
    server_.SignalConnectionClosed.connect(this, &AsyncHttpRequestTest::OnClosed);
  }

  void OnRequest(HttpServer* server, HttpTransaction* t) {
    paths_.push_back(t->request()->path);
    // The worker's firewall server exists now; rules reach only those.
    if (deny_after_request_) deny_after_request_->AddRule(false, FWP_TCP, FWD_OUT);
    if (t->request()->path == "/old") {
      // A redirect on a connection that is not kept: the client follows it
      // from inside the closing connection's event.
      t->response()->set_redirect("/new");
      t->response()->setHeader(HH_CONNECTION, "Close");
    } else {
      t->response()->set_success("text/plain", new MemoryStream("new place\n"));
    }
    server->Respond(t);
  }
  // The stream may be inside its own event handler: delete it later.
  void OnClosed(HttpServer*, int, StreamInterface* stream) { closed_.emplace_back(stream); }

  bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
    return testing_http::PumpThreadUntil(&thread_, done, timeout_ms);
  }

  // Runs |request| for |path| on the test's server, its body into |body|.
  // True when it ended in time.
  bool RunRequest(AsyncHttpRequest* request, const std::string& path, std::string* body) {
    done_ = false;
    request->set_host("127.0.0.1");
    request->set_port(address_.port());
    request->client()->request().path = path;
    request->client()->response().document = new StringStream(*body);
    request->SignalWorkDone.connect(static_cast<AsyncHttpRequestTest*>(this),
                                    &AsyncHttpRequestTest::OnDone);
    request->Start();
    return PumpUntil([&] { return done_; });
  }

  PhysicalSocketServer ss_;
  AutoThread thread_;
  std::unique_ptr<AsyncSocket> listener_;
  HttpListenServer server_;
  SocketAddress address_;
  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<StreamInterface>> closed_;
  bool done_ = false;
  FirewallManager* deny_after_request_ = nullptr;  // Not owned.
};

TEST_F(AsyncHttpRequestTest, FollowsARedirectOnAConnectionThatCloses) {
  AsyncHttpRequest* request = new AsyncHttpRequest("tovo-test");
  std::string body;
  ASSERT_TRUE(RunRequest(request, "/old", &body));
  EXPECT_EQ(HE_NONE, request->error());
  EXPECT_EQ(200u, request->client()->response().scode);
  EXPECT_EQ("new place\n", body);
  EXPECT_EQ((std::vector<std::string>{"/old", "/new"}), paths_);
  request->Release();
}

// A firewall that denies outbound TCP once the first request has come: the
// redirect's new connection is refused, and the request fails.
TEST_F(AsyncHttpRequestTest, FirewallDenialFailsTheRequest) {
  FirewallManager firewall;
  deny_after_request_ = &firewall;
  AsyncHttpRequest* request = new AsyncHttpRequest("tovo-test");
  request->set_firewall(&firewall);
  std::string body;
  ASSERT_TRUE(RunRequest(request, "/old", &body));
  EXPECT_EQ(HE_SOCKET_ERROR, request->error());
  EXPECT_EQ(std::vector<std::string>{"/old"}, paths_);
  EXPECT_EQ("", body);
  request->Release();
}

// A request to port 80 through an HTTP proxy, of type HTTPS or of the
// unknown type (3) that is used like it, goes to the proxy as plain HTTP/1.0
// with an absolute URI (no CONNECT).
TEST_F(AsyncHttpRequestTest, PortEightyThroughAnHttpProxyAsksForTheAbsoluteUri) {
  for (int type : {1, 3}) {
    SCOPED_TRACE(type);
    paths_.clear();
    done_ = false;
    ProxyInfo proxy;
    proxy.type = static_cast<ProxyType>(type);
    proxy.address = address_;
    AsyncHttpRequest* request = new AsyncHttpRequest("tovo-test");
    request->set_proxy(proxy);
    request->set_host("127.0.0.1");
    request->set_port(80);
    request->client()->request().path = "/doc";
    request->SignalWorkDone.connect(static_cast<AsyncHttpRequestTest*>(this),
                                    &AsyncHttpRequestTest::OnDone);
    request->Start();
    ASSERT_TRUE(PumpUntil([&] { return done_; }));
    EXPECT_EQ(HE_NONE, request->error());
    EXPECT_EQ(std::vector<std::string>{"http://127.0.0.1/doc"}, paths_);
    EXPECT_EQ(HVER_1_0, request->client()->request().version);
    request->Release();
  }
}

TEST_F(AsyncHttpRequestTest, RedirectStringHoldsTheLocationOfTheFinalResponse) {
  struct Case {
    bool fail_redirect;
    uint32_t scode;
    const char* redirect;
    std::vector<std::string> paths;
  } cases[] = {
      {true, 307u, "/new", {"/old"}},  // set_redirect answers 307.
      {false, 200u, "", {"/old", "/new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_redirect);
    paths_.clear();
    done_ = false;
    AsyncHttpRequest* request = new AsyncHttpRequest("tovo-test");
    request->set_host("127.0.0.1");
    request->set_port(address_.port());
    request->set_fail_redirect(c.fail_redirect);
    request->client()->request().path = "/old";
    request->SignalWorkDone.connect(static_cast<AsyncHttpRequestTest*>(this),
                                    &AsyncHttpRequestTest::OnDone);
    request->Start();
    ASSERT_TRUE(PumpUntil([&] { return done_; }));
    EXPECT_EQ(HE_NONE, request->error());
    EXPECT_EQ(c.scode, request->client()->response().scode);
    EXPECT_EQ(c.redirect, request->response_redirect());
    EXPECT_EQ(c.paths, paths_);
    request->Release();
  }
}

TEST_F(AsyncHttpRequestTest, DestroyEndsTheWaitOfARequestThatGetsNoAnswer) {
  // A listener that takes connections into its backlog and never answers.
  std::unique_ptr<AsyncSocket> silent(ss_.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(0, silent->Bind(SocketAddress("127.0.0.1", 0)));
  ASSERT_EQ(0, silent->Listen(5));
  bool destroyed = false;
  ObservedRequest* request = new ObservedRequest(&destroyed);
  request->set_host("127.0.0.1");
  request->set_port(silent->GetLocalAddress().port());
  request->set_timeout(120000);
  request->client()->request().path = "/";
  request->Start();
  request->Destroy();
  // Far sooner than the time-out: the stopped worker gives up at once.
  EXPECT_TRUE(PumpUntil([&] { return destroyed; }, 20000));
}

TEST_F(AsyncHttpRequestTest, TransferCutOffAfterItsStatusIsReportedAsFailed) {
  mox::logger::testing::LogCapture log;
  testing_http::ScriptedPeer peer(&ss_);
  AsyncHttpRequest* request = new AsyncHttpRequest("tovo-test");
  request->set_host("127.0.0.1");
  request->set_port(peer.address().port());
  request->client()->request().path = "/cut";
  std::string body;
  request->client()->response().document = new StringStream(body);
  request->SignalWorkDone.connect(static_cast<AsyncHttpRequestTest*>(this),
                                  &AsyncHttpRequestTest::OnDone);
  request->Start();
  ASSERT_TRUE(PumpUntil([&] { return peer.received().find("\r\n\r\n") != std::string::npos; }));
  // The status and a third of the declared body, then the server goes.
  peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc");
  peer.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return done_; }));
  EXPECT_EQ(HE_DISCONNECTED, request->error());
  EXPECT_EQ(200u, request->client()->response().scode);  // What arrived stays readable.
  EXPECT_EQ("abc", body);
  std::vector<std::string> texts = log.texts();
  EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(),
                                   "AsyncHttpRequest request error: " + std::to_string(HE_DISCONNECTED)));
  request->Release();
}

// Reads a request's head from a TLS connection, byte by byte.
std::string ReadRequestHead(SSL* ssl) {
  std::string head;
  char c;
  while (head.size() < 65536 && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n"))) {
    if (SSL_read(ssl, &c, 1) != 1) break;
    head.push_back(c);
  }
  return head;
}

// Writes |block| again and again, at full speed, until the client goes;
// returns the bytes written.
size_t WriteForever(SSL* ssl, int fd, const std::string& block) {
  timeval tv = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  size_t total = 0;
  while (SSL_write(ssl, block.data(), static_cast<int>(block.size())) > 0) total += block.size();
  return total;
}

// A request over TLS to a scripted server of the test, run to its end.
struct TlsRequestResult {
  int error = -1;
  uint32_t scode = 0;
  std::string body;
  std::chrono::milliseconds took{0};
};

class AsyncHttpRequestTlsTest : public AsyncHttpRequestTest {
 protected:
  TlsRequestResult Run(const testing::ScriptedPeer& peer, bool keep_body, size_t max_size,
                       int timeout_ms) {
    TlsRequestResult result;
    done_ = false;
    AsyncHttpRequest* request = new AsyncHttpRequest("tovo-test");
    request->set_host("localhost");
    request->set_port(peer.port());
    request->set_secure(true);
    request->set_ca_file(testing::Identity().ca_file);
    request->set_timeout(timeout_ms);
    if (max_size != HttpClient::kDefaultMaxResponseSize) request->set_max_response_size(max_size);
    request->client()->request().path = "/doc";
    if (keep_body) request->client()->response().document = new StringStream(result.body);
    request->SignalWorkDone.connect(static_cast<AsyncHttpRequestTest*>(this),
                                    &AsyncHttpRequestTest::OnDone);
    auto start = std::chrono::steady_clock::now();
    request->Start();
    EXPECT_TRUE(PumpUntil([&] { return done_; }, timeout_ms + 30000));
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    result.error = request->error();
    result.scode = request->client()->response().scode;
    request->Release();
    return result;
  }
};

std::string ChunkOf(size_t size) {
  char line[32];
  snprintf(line, sizeof(line), "%zx\r\n", size);
  return line + std::string(size, 'c') + "\r\n";
}

// Hostile and truncating TLS servers: a body that runs to the close ends
// complete only with the server's close_notify; a body larger than the
// limit ends with HE_OVERFLOW, refused at its declared length or cut when
// it passes the limit, and never fills memory.
TEST_F(AsyncHttpRequestTlsTest, BodiesEndCompleteOnlyWhenWholeAndWithinTheLimit) {
  struct Case {
    const char* name;
    std::string head;
    std::string body;     // Sent once; with |endless| again and again.
    bool endless;
    bool close_notify;
    size_t max_size;
    int error;
    size_t max_kept;      // The most body bytes the document may hold.
  } cases[] = {
      {"close_delimited_with_close_notify", "HTTP/1.0 200 OK\r\n\r\n", "the whole text", false,
       true, HttpClient::kDefaultMaxResponseSize, HE_NONE, 14},
      {"close_delimited_cut_without_close_notify", "HTTP/1.0 200 OK\r\n\r\n", "half the te",
       false, false, HttpClient::kDefaultMaxResponseSize, HE_DISCONNECTED, 11},
      {"declared_length_of_8_gb", "HTTP/1.1 200 OK\r\nContent-Length: 8589934592\r\n\r\n",
       std::string(16384, 'x'), true, false, HttpClient::kDefaultMaxResponseSize, HE_OVERFLOW, 0},
      {"endless_chunked_body_default_limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", ChunkOf(16000), true, false,
       HttpClient::kDefaultMaxResponseSize, HE_OVERFLOW, HttpClient::kDefaultMaxResponseSize},
      {"endless_close_delimited_body_small_limit", "HTTP/1.0 200 OK\r\n\r\n",
       std::string(16384, 'x'), true, false, 100000, HE_OVERFLOW, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedPeer peer(testing::TlsScript([&](SSL* ssl, int fd) {
      ReadRequestHead(ssl);
      SSL_write(ssl, c.head.data(), static_cast<int>(c.head.size()));
      if (c.endless) {
        WriteForever(ssl, fd, c.body);
        return;
      }
      SSL_write(ssl, c.body.data(), static_cast<int>(c.body.size()));
      if (c.close_notify) SSL_shutdown(ssl);
      ::shutdown(fd, SHUT_WR);
      char byte;
      ::recv(fd, &byte, 1, 0);  // Until the client goes.
    }));
    TlsRequestResult r = Run(peer, true, c.max_size, 20000);
    EXPECT_EQ(c.error, r.error);
    EXPECT_LE(r.body.size(), c.max_kept);
    if (!c.endless) {
      EXPECT_EQ(c.body.substr(0, c.max_kept), r.body);
    }
  }
}

// An endless body that is discarded (no document) is bounded by the
// request's time-out, a deadline for the whole exchange.
TEST_F(AsyncHttpRequestTlsTest, EndlessDiscardedBodyEndsAtTheDeadline) {
  std::atomic<size_t> sent{0};
  testing::ScriptedPeer peer(testing::TlsScript([&](SSL* ssl, int fd) {
    ReadRequestHead(ssl);
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    SSL_write(ssl, head.data(), static_cast<int>(head.size()));
    sent = WriteForever(ssl, fd, ChunkOf(16000));
  }));
  TlsRequestResult r = Run(peer, false, HttpClient::kDefaultMaxResponseSize, 1500);
  EXPECT_EQ(HE_OPERATION_CANCELLED, r.error);
  EXPECT_LT(r.took.count(), 1500 + 5000);
}

}  // namespace
}  // namespace netbase
