// AsyncHttpRequest through the test bed's dante (SOCKS 5 with user name and
// password) to an HTTP server of the test on the test's own thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/base/asynchttprequest.h"
#include "net/base/httpserver.h"
#include "net/base/stream.h"
#include "net/base/tests/adaptertestutil.h"
#include "tests/netpeers/netpeers_env.h"

namespace netbase {
namespace {

using testing::CurrentSocketServer;
using testing::PumpUntil;

// Fetches a page with AsyncHttpRequest through the SOCKS 5 proxy from an HttpListenServer that
// this fixture runs on a loopback port. SetUp() starts the server and ties its signals to
// OnRequest(), which counts and answers, and OnClosed(), which keeps the closed streams. The test
// starts a request and pumps its own thread until OnDone() sets done_, since the server can answer
// only while that thread handles events. The request count shows whether the proxy let the request
// through.
class AsyncHttpSocksE2eTest : public ::testing::Test, public sigs::has_slots<> {
 public:
  void OnDone(SignalThread*) { done_ = true; }
  void OnRequest(HttpServer* server, HttpTransaction* t) {
    ++requests_;
    t->response()->set_success("text/plain", new MemoryStream("through dante\n"));
    server->Respond(t);
  }
  // Takes over the closed connection's stream and holds it until the fixture goes, so that it
  // isn't deleted inside the signal.
  void OnClosed(HttpServer*, int, StreamInterface* stream) { closed_.emplace_back(stream); }

 protected:
  void SetUp() override {
    if (netpeers::Port("SOCKS_PORT") == 0) GTEST_SKIP() << "no SOCKS5 server in the test bed";
    listener_.reset(CurrentSocketServer()->CreateAsyncSocket(SOCK_STREAM));
    server_.reset(new HttpListenServer(listener_.get()));
    // Port 0 lets the system pick a free port; GetAddress() then reads the real one for
    // set_port().
    ASSERT_EQ(0, server_->Listen(SocketAddress("127.0.0.1", 0)));
    ASSERT_TRUE(server_->GetAddress(address_));
    server_->SignalHttpRequest.connect(this, &AsyncHttpSocksE2eTest::OnRequest);
    server_->SignalConnectionClosed.connect(this, &AsyncHttpSocksE2eTest::OnClosed);
  }
  void TearDown() override {
    // The server was built on listener_'s raw pointer, so it goes first.
    server_.reset();
    listener_.reset();
  }

  std::unique_ptr<AsyncSocket> listener_;
  std::unique_ptr<HttpListenServer> server_;
  SocketAddress address_;
  int requests_ = 0;
  bool done_ = false;
  std::vector<std::unique_ptr<StreamInterface>> closed_;
};

TEST_F(AsyncHttpSocksE2eTest, GetsThroughDanteOnlyWithThePassword) {
  struct Case {
    const char* name;
    const char* password;  // Null: the test bed's.
    int error;
    int requests;
  } cases[] = {
      {"right_password", nullptr, HE_NONE, 1},
      {"wrong_password", "not the password", HE_AUTH, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    requests_ = 0;
    done_ = false;
    ProxyInfo proxy;
    proxy.type = PROXY_SOCKS5;
    proxy.address = SocketAddress("127.0.0.1", netpeers::Port("SOCKS_PORT"));
    proxy.username = netpeers::Get("SOCKS_USER");
    proxy.password = CryptString(
        InsecureCryptStringImpl(c.password ? c.password : netpeers::Get("SOCKS_PASS")));
    AsyncHttpRequest* request = new AsyncHttpRequest("tovo-test");
    request->set_proxy(proxy);
    request->set_host("127.0.0.1");
    request->set_port(address_.port());
    request->set_timeout(20000);
    request->client()->request().path = "/";
    std::string body;
    request->client()->response().document = new StringStream(body);
    // TEST_F makes a derived class; the cast gives connect() the class that OnDone belongs to.
    request->SignalWorkDone.connect(static_cast<AsyncHttpSocksE2eTest*>(this),
                                    &AsyncHttpSocksE2eTest::OnDone);
    request->Start();
    // Longer than the request's own 20000 ms timeout, so a stuck request can end with its own
    // error before the pump gives up.
    ASSERT_TRUE(PumpUntil([&] { return done_; }, 30000));
    EXPECT_EQ(c.error, request->error());
    EXPECT_EQ(c.requests, requests_);
    EXPECT_EQ(c.error == HE_NONE ? "through dante\n" : "", body);
    request->Release();
  }
}

}  // namespace
}  // namespace netbase
