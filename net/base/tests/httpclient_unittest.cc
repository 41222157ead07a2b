#include "net/base/httpclient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/base/physicalsocketserver.h"
#include "net/base/socketpool.h"
#include "net/base/stream.h"
#include "net/base/tests/http_test_util.h"

namespace netbase {
namespace {

using testing_http::PumpUntil;
using testing_http::ScriptedPeer;

// An HttpClient over a reusing pool on real loopback sockets, talking to a
// scripted peer.
class HttpClientTest : public ::testing::Test, public sigs::has_slots<> {
 protected:
  HttpClientTest() : peer_(&ss_), pool_(&ss_), client_("tovo-test", &pool_) {
    client_.SignalHttpClientComplete.connect(this, &HttpClientTest::OnComplete);
  }

  void OnComplete(HttpClient*, int err) {
    ++completions_;
    err_ = err;
  }

  std::string Url(const std::string& path) { return "http://" + peer_.address().ToString() + path; }

  // Waits until the peer has received a whole request starting with |line|;
  // what the peer receives accumulates over its connections.
  bool WaitForRequest(const std::string& line) {
    return PumpUntil(&ss_, [&] {
      size_t start = peer_.received().find(line);
      return start != std::string::npos &&
             peer_.received().find("\r\n\r\n", start) != std::string::npos;
    });
  }

  PhysicalSocketServer ss_;
  ScriptedPeer peer_;
  ReuseSocketPool pool_;
  HttpClient client_;
  int completions_ = 0;
  int err_ = -1;
};

// The redirect arrives on a connection that the server then closes: the
// client restarts from inside that connection's read event, and the pool
// must make a new connection without freeing the one still signalling.
TEST_F(HttpClientTest, RedirectOverAClosingConnectionReconnects) {
  std::string body;
  client_.prepare_get(Url("/old"));
  client_.response().document = new StringStream(body);
  client_.start();
  ASSERT_TRUE(WaitForRequest("GET /old HTTP/1.1\r\n"));
  peer_.Send("HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n"
             "Connection: close\r\n\r\n");
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return peer_.accepts() == 2; }));
  ASSERT_TRUE(WaitForRequest("GET /new HTTP/1.1\r\n"));
  peer_.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
  ASSERT_TRUE(PumpUntil(&ss_, [&] { return completions_ == 1; }));
  EXPECT_EQ(HE_NONE, err_);
  EXPECT_EQ(200u, client_.response().scode);
  EXPECT_EQ("done", body);
}

}  // namespace
}  // namespace netbase
