#include "net/base/httpclient.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "net/base/physicalsocketserver.h"
#include "net/base/socketpool.h"
#include "net/base/stream.h"
#include "net/base/tests/http_test_util.h"

namespace netbase {
namespace {

using testing_http::CountOf;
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

// The server closes a kept connection just as the next request goes out on
// it: an idempotent request is sent once more, on a new connection; a POST
// is not (the server may have acted on it).
TEST_F(HttpClientTest, RequestOnAKeptConnectionThatClosesIsSentOnceMoreOnANewOne) {
  struct Case {
    const char* name;
    bool post;
    int accepts;
    int err;
  } cases[] = {
      {"get", false, 2, HE_NONE},
      {"post", true, 1, HE_DISCONNECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(&ss_);
    ReuseSocketPool pool(&ss_);
    HttpClient client("tovo-test", &pool);
    int completions = 0, err = -1;
    struct Done : sigs::has_slots<> {
      Done(int* count, int* error) : completions(count), err(error) {}
      void On(HttpClient*, int e) {
        ++*completions;
        *err = e;
      }
      int* completions;
      int* err;
    } done(&completions, &err);
    client.SignalHttpClientComplete.connect(&done, &Done::On);
    std::string url = "http://" + peer.address().ToString() + "/doc";
    auto wait_for = [&](const std::string& line, size_t nth) {
      return PumpUntil(&ss_, [&] {
        return CountOf(peer.received(), line) == nth &&
               peer.received().find("\r\n\r\n", peer.received().rfind(line)) != std::string::npos;
      });
    };
    client.prepare_get(url);
    client.start();
    ASSERT_TRUE(wait_for("GET /doc HTTP/1.1\r\n", 1));
    peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(PumpUntil(&ss_, [&] { return completions == 1; }));
    ASSERT_EQ(HE_NONE, err);

    std::string line;
    if (c.post) {
      client.prepare_post(url, "text/plain", new MemoryStream("data"));
      line = "POST /doc HTTP/1.1\r\n";
    } else {
      client.prepare_get(url);
      line = "GET /doc HTTP/1.1\r\n";
    }
    client.start();
    ASSERT_TRUE(wait_for(line, c.post ? 1 : 2));
    ASSERT_EQ(1, peer.accepts());  // The kept connection carried it.
    peer.CloseConnection();
    if (!c.post) {
      ASSERT_TRUE(PumpUntil(&ss_, [&] { return peer.accepts() == 2; }));
      ASSERT_TRUE(wait_for(line, 3));
      peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain");
    }
    ASSERT_TRUE(PumpUntil(&ss_, [&] { return completions == 2; }));
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(c.accepts, peer.accepts());
  }
}

std::string HttpDate(time_t t) {
  char text[64];
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

class HttpClientCacheTest : public HttpClientTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cache_.ready());
    client_.set_cache(&cache_);
  }
  // The client lets go of the cache's streams before the cache goes.
  void TearDown() override { client_.reset(); }

  // Starts a GET of |path|; true when it was answered from the cache at once.
  bool StartGet(const std::string& path, std::string* body) {
    client_.prepare_get(Url(path));
    body->clear();
    client_.response().document = new StringStream(*body);
    int before = completions_;
    client_.start();
    return completions_ == before + 1;
  }
  // Waits for the |nth| request for |path| and answers it.
  void Answer(const std::string& path, int nth, const std::string& response) {
    std::string line = "GET " + path + " HTTP/1.1\r\n";
    int before = completions_;
    ASSERT_TRUE(PumpUntil(&ss_, [&] {
      return CountOf(peer_.received(), line) == static_cast<size_t>(nth) &&
             peer_.received().find("\r\n\r\n", peer_.received().rfind(line)) != std::string::npos;
    }));
    peer_.Send(response);
    ASSERT_TRUE(PumpUntil(&ss_, [&] { return completions_ == before + 1; }));
  }

  testing_http::TempDiskCache cache_;
};

TEST_F(HttpClientCacheTest, OnlyAFreshCompleteDocumentIsServedFromTheCache) {
  time_t now = time(nullptr);
  struct Case {
    const char* what;
    std::string path;
    std::string response;
    bool from_cache;
  } cases[] = {
      {"fresh for an hour", "/fresh", "HTTP/1.1 200 OK\r\nDate: " + HttpDate(now) +
       "\r\nCache-Control: max-age=3600\r\n", true},
      // Unsigned arithmetic would make this fresh for a century.
      {"expires before its date", "/expired", "HTTP/1.1 200 OK\r\nDate: " + HttpDate(now) +
       "\r\nExpires: " + HttpDate(now - 3600) + "\r\n", false},
      // A directive ahead of others in the list still counts.
      {"no-store among other directives", "/no-store", "HTTP/1.1 200 OK\r\nDate: " +
       HttpDate(now) + "\r\nCache-Control: no-store, max-age=3600\r\n", false},
      {"public on a query", "/q?a=1", "HTTP/1.1 200 OK\r\nDate: " + HttpDate(now) +
       "\r\nCache-Control: public, max-age=3600\r\n", true},
      // A part of a document is never stored, so never served as the whole.
      {"partial content", "/partial", "HTTP/1.1 206 Partial Content\r\nDate: " + HttpDate(now) +
       "\r\nContent-Range: bytes 0-10/100\r\nCache-Control: public, max-age=3600\r\n", false},
      // Served back they would read as 200 with the error page as document.
      {"not found with a lifetime", "/missing", "HTTP/1.1 404 Not Found\r\nDate: " +
       HttpDate(now) + "\r\nExpires: " + HttpDate(now + 3600) + "\r\n", false},
      {"gone and public", "/gone", "HTTP/1.1 410 Gone\r\nDate: " + HttpDate(now) +
       "\r\nCache-Control: public, max-age=3600\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string response = c.response + "Content-Length: 11\r\n\r\nhello world";
    std::string body;
    ASSERT_FALSE(StartGet(c.path, &body));
    Answer(c.path, 1, response);
    EXPECT_EQ(HE_NONE, err_);
    EXPECT_EQ("hello world", body);

    if (StartGet(c.path, &body)) {
      EXPECT_TRUE(c.from_cache);
      EXPECT_EQ(HE_NONE, err_);
      EXPECT_EQ(200u, client_.response().scode);
      EXPECT_EQ("hello world", body);
      continue;
    }
    EXPECT_FALSE(c.from_cache);
    Answer(c.path, 2, response);
    EXPECT_EQ(HE_NONE, err_);
    EXPECT_EQ(2u, CountOf(peer_.received(), "GET " + c.path + " HTTP/1.1\r\n"));
  }
}

}  // namespace
}  // namespace netbase
