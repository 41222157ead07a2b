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
