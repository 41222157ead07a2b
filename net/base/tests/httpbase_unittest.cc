#include "net/base/httpbase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/base/physicalsocketserver.h"
#include "net/base/socketstream.h"
#include "net/base/stream.h"
#include "net/base/tests/http_test_util.h"

namespace netbase {
namespace {

using testing_http::PumpUntil;
using testing_http::RecordingNotify;
using testing_http::ScriptedPeer;

// An HttpBase on a real loopback connection to a scripted peer.
class HttpBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notify_ = RecordingNotify();
    peer_.reset(new ScriptedPeer(&ss_));
    AsyncSocket* socket = ss_.CreateAsyncSocket(SOCK_STREAM);
    ASSERT_TRUE(socket->Connect(peer_->address()) == 0 || IsBlockingError(socket->GetError()));
    stream_.reset(new SocketStream(socket));
    base_.notify(&notify_);
    ASSERT_TRUE(base_.attach(stream_.get()));
    EXPECT_EQ(HM_CONNECT, base_.mode());
    ASSERT_TRUE(Pump([&] { return notify_.completions == 1 && peer_->connected(); }));
    EXPECT_EQ(HM_CONNECT, notify_.mode);
    EXPECT_EQ(HE_NONE, notify_.err);
    notify_.completions = 0;
  }
  void TearDown() override { base_.detach(); }

  bool Pump(const std::function<bool()>& done) { return PumpUntil(&ss_, done); }

  // Receives one response; returns its error.
  HttpError Receive(HttpResponseData* response) {
    int before = notify_.completions;
    base_.recv(response);
    EXPECT_TRUE(Pump([&] { return notify_.completions > before; }));
    EXPECT_EQ(HM_RECV, notify_.mode);
    return notify_.err;
  }

  PhysicalSocketServer ss_;
  std::unique_ptr<ScriptedPeer> peer_;
  std::unique_ptr<SocketStream> stream_;
  RecordingNotify notify_;
  HttpBase base_;
};

TEST_F(HttpBaseTest, ReceivesEachBodyForm) {
  struct Case {
    const char* what;
    std::string script;
    bool close;
    HttpError err;
    std::string body;
  };
  // One case per connection: a fresh fixture runs each.
  const Case cases[] = {
      {"identity", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, HE_NONE, "hello"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n"
                  "4\r\ndefg\r\n0\r\nTrailer: t\r\n\r\n",
       false, HE_NONE, "abcdefg"},
      {"close delimited", "HTTP/1.0 200 OK\r\n\r\nto the end", true, HE_NONE, "to the end"},
      {"chunked cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", true,
       HE_DISCONNECTED, "abc"},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, HE_PROTOCOL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    HttpResponseData response;
    std::string body;
    response.document = new StringStream(body);
    peer_->Send(c.script);
    if (c.close) peer_->CloseConnection();
    EXPECT_EQ(c.err, Receive(&response));
    EXPECT_EQ(c.body, body);
    if (c.err == HE_NONE) {
      EXPECT_EQ(200u, response.scode);
    }
  }
}

TEST_F(HttpBaseTest, KeepsBytesOfTheNextMessage) {
  // Two responses in one segment: the second must not be lost.
  peer_->Send(
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
      "HTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\ntwo");
  std::string first, second;
  HttpResponseData response;
  response.document = new StringStream(first);
  ASSERT_EQ(HE_NONE, Receive(&response));
  EXPECT_EQ("one", first);
  ASSERT_TRUE(Pump([&] { return base_.has_pending_data(); }));

  HttpResponseData next;
  next.document = new StringStream(second);
  ASSERT_EQ(HE_NONE, Receive(&next));
  EXPECT_EQ(201u, next.scode);
  EXPECT_EQ("two", second);
}

TEST_F(HttpBaseTest, DetachClosesAStreamWithUnreadBytes) {
  peer_->Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 200");
  HttpResponseData response;
  ASSERT_EQ(HE_NONE, Receive(&response));
  StreamInterface* stream = base_.detach();
  ASSERT_EQ(stream_.get(), stream);
  EXPECT_EQ(SS_CLOSED, stream->GetState());
}

TEST_F(HttpBaseTest, SendsIdentityAndChunkedBodies) {
  struct Case {
    const char* what;
    bool chunked;
    std::string expect;
  } cases[] = {
      {"identity", false, "PUT /doc HTTP/1.1\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n\r\nabc"},
      {"chunked", true, "PUT /doc HTTP/1.1\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "00000003\r\nabc\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    HttpRequestData request;
    request.verb = HV_PUT;
    request.path = "/doc";
    if (c.chunked) {
      request.document = new MemoryStream("abc");
      request.setHeader(HH_CONTENT_TYPE, "text/plain");
      request.setHeader(HH_TRANSFER_ENCODING, "chunked");
    } else {
      request.setContent("text/plain", new MemoryStream("abc"));
    }
    base_.send(&request);
    ASSERT_TRUE(Pump([&] { return notify_.completions == 1 && peer_->received().size() >= c.expect.size(); }));
    EXPECT_EQ(HM_SEND, notify_.mode);
    EXPECT_EQ(HE_NONE, notify_.err);
    EXPECT_EQ(c.expect, peer_->received());
  }
}

TEST_F(HttpBaseTest, RefusesToSendWhatDoesNotMatchItsLength) {
  struct Case {
    const char* what;
    const char* length;
    const char* body;
    const char* path;
  } cases[] = {
      {"document shorter than declared", "10", "abc", "/doc"},
      {"document longer than declared", "2", "abc", "/doc"},
      {"target with a space", "3", "abc", "/a b"},
      {"length that is not a number", "3x", "abc", "/doc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    HttpRequestData request;
    request.verb = HV_POST;
    request.path = c.path;
    request.document = new MemoryStream(c.body);
    request.setHeader(HH_CONTENT_LENGTH, c.length);
    base_.send(&request);
    ASSERT_TRUE(Pump([&] { return notify_.completions == 1; }));
    EXPECT_NE(HE_NONE, notify_.err);
    // Nothing that could pass for a complete message reached the peer.
    EXPECT_TRUE(peer_->received().find("\r\n\r\n") == std::string::npos ||
                stream_->GetState() == SS_CLOSED);
  }
}

TEST_F(HttpBaseTest, OverflowWithoutALineEnd) {
  peer_->Send("HTTP/1.1 200 OK\r\nX-Long: " + std::string(40000, 'x'));
  HttpResponseData response;
  EXPECT_EQ(HE_OVERFLOW, Receive(&response));
}

TEST_F(HttpBaseTest, SendingOnAClosedStreamReportsTheClose) {
  stream_->Close();
  HttpRequestData request;
  request.path = "/";
  base_.send(&request);
  EXPECT_EQ(1, notify_.closes);
  EXPECT_EQ(HE_SOCKET_ERROR, notify_.closed_err);
  EXPECT_EQ(0, notify_.completions);
}

}  // namespace
}  // namespace netbase

namespace netbase {
namespace {

// A close that arrives while whole messages still wait unread delivers them
// and then the close itself: the stream reports its close once only.
TEST(HttpBaseCloseTest, CloseBehindUnreadMessagesDeliversThemThenTheClose) {
  MemoryStream stream;
  testing_http::RecordingNotify notify;
  HttpBase base;
  base.notify(&notify);
  ASSERT_TRUE(base.attach(&stream));
  HttpResponseData first, second;
  notify.on_complete = [&](HttpMode, HttpError) {
    if (notify.completions == 1) base.recv(&second);
  };
  base.recv(&first);  // Nothing has arrived yet.
  EXPECT_EQ(0, notify.completions);
  const std::string arrived =
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
      "HTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\ntwo";
  stream.SetContents(arrived.data(), arrived.size());
  stream.SignalEvent(&stream, SE_CLOSE, 0);
  EXPECT_EQ(2, notify.completions);
  EXPECT_EQ(HE_NONE, notify.err);
  EXPECT_EQ(201u, second.scode);
  EXPECT_EQ(1, notify.closes);
  EXPECT_EQ(HE_DISCONNECTED, notify.closed_err);
  EXPECT_EQ(HM_NONE, base.mode());
  base.detach();
}

}  // namespace
}  // namespace netbase
