#include "net/base/asynchttprequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/httpserver.h"
#include "net/base/tests/http_test_util.h"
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

  PhysicalSocketServer ss_;
  AutoThread thread_;
  std::unique_ptr<AsyncSocket> listener_;
  HttpListenServer server_;
  SocketAddress address_;
  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<StreamInterface>> closed_;
  bool done_ = false;
};

TEST_F(AsyncHttpRequestTest, FollowsARedirectOnAConnectionThatCloses) {
  AsyncHttpRequest* request = new AsyncHttpRequest("tovo-test");
  request->set_host("127.0.0.1");
  request->set_port(address_.port());
  request->client()->request().path = "/old";
  std::string body;
  request->client()->response().document = new StringStream(body);
  request->SignalWorkDone.connect(static_cast<AsyncHttpRequestTest*>(this),
                                  &AsyncHttpRequestTest::OnDone);
  request->Start();
  ASSERT_TRUE(PumpUntil([&] { return done_; }));
  EXPECT_EQ(HE_NONE, request->error());
  EXPECT_EQ(200u, request->client()->response().scode);
  EXPECT_EQ("new place\n", body);
  EXPECT_EQ((std::vector<std::string>{"/old", "/new"}), paths_);
  request->Release();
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

}  // namespace
}  // namespace netbase
