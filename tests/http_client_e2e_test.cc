// The HTTP engine and client against the test bed's real nginx and tinyproxy.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "net/base/diskcache.h"
#include "net/base/httpbase.h"
#include "net/base/httpclient.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/socketpool.h"
#include "net/base/socketstream.h"
#include "net/base/stream.h"
#include "net/base/tests/http_test_util.h"
#include "tests/support/http_test_env.h"

namespace netbase {
namespace {

using testing_http::CountOf;
using testing_http::PumpUntil;
using testing_http::RecordingNotify;
using tovo_test::HttpEnv;
using tovo_test::HttpEnvPort;

// The path goes directly behind the port, with no slash added: "?x" gives a URL that ends in the
// port and "?x", which QueryWithoutAPathIsAskedForUnderTheRoot relies on.
std::string NginxUrl(const std::string& path) {
  return "http://127.0.0.1:" + HttpEnv("NGINX_PORT") + path;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses HttpBase without HttpClient, so the test itself connects, sets path and Host, and runs send
// and recv as separate steps. Each step reports through notify, whose completion count tells when
// the next may begin.
TEST(HttpBaseE2eTest, FetchesTwoDocumentsOnOneKeptAliveConnection) {
  ASSERT_NE("", HttpEnv("NGINX_PORT")) << "TOVO_HTTP_ENV not set";
  PhysicalSocketServer ss;
  AsyncSocket* socket = ss.CreateAsyncSocket(SOCK_STREAM);
  // The result is not looked at here: the completion awaited after attach() tells whether the
  // connection came up.
  socket->Connect(SocketAddress("127.0.0.1", HttpEnvPort("NGINX_PORT")));
  SocketStream stream(socket);
  RecordingNotify notify;
  HttpBase base;
  base.notify(&notify);
  ASSERT_TRUE(base.attach(&stream));
  ASSERT_TRUE(PumpUntil(&ss, [&] { return notify.completions == 1; }));
  ASSERT_EQ(HE_NONE, notify.err);

  const char* paths[] = {"/docs/a.txt", "/docs/b.txt"};
  const char* bodies[] = {"first document\n", "second document, a little longer\n"};
  for (int i = 0; i < 2; ++i) {
    HttpRequestData request;
    request.path = paths[i];
    request.setHeader(HH_HOST, "localhost");
    // Taken anew before send and again before recv, so a completion of the step before cannot end
    // the wait early.
    int before = notify.completions;
    base.send(&request);
    ASSERT_TRUE(PumpUntil(&ss, [&] { return notify.completions > before; }));
    ASSERT_EQ(HE_NONE, notify.err);
    std::string body;
    HttpResponseData response;
    response.document = new StringStream(body);
    before = notify.completions;
    base.recv(&response);
    ASSERT_TRUE(PumpUntil(&ss, [&] { return notify.completions > before; }));
    EXPECT_EQ(HE_NONE, notify.err);
    EXPECT_EQ(200u, response.scode);
    EXPECT_EQ(bodies[i], body);
    EXPECT_TRUE(HttpShouldKeepAlive(response));
    EXPECT_EQ(SS_OPEN, stream.GetState());  // The same connection carries both.
  }
  EXPECT_EQ(0, notify.closes);
  // Parts base from the stream while both still exist; the stream is a local of this test.
  base.detach();
}

// Counts the connections a client asks for.
class CountingPool : public StreamPool {
 public:
  // Keeps only a pointer, so the wrapped pool must outlive this one.
  explicit CountingPool(StreamPool* pool) : pool_(pool) {}
  using StreamPool::RequestConnectedStream;
  // Goes through the three-argument form, so a request made either way is counted once.
  StreamInterface* RequestConnectedStream(const SocketAddress& remote, int* err) override {
    return RequestConnectedStream(remote, false, err);
  }
  StreamInterface* RequestConnectedStream(const SocketAddress& remote, bool secure,
                                          int* err) override {
    // Counted before the inner pool answers, so failed requests count too, as do those the inner
    // pool may serve with a connection it has kept.
    ++requests;
    return pool_->RequestConnectedStream(remote, secure, err);
  }
  void ReturnConnectedStream(StreamInterface* stream) override {
    pool_->ReturnConnectedStream(stream);
  }
  int requests = 0;

 private:
  StreamPool* pool_;
};

// Puts the pools in a chain: the client asks pool_, which counts and asks cache_pool_, which takes
// new streams from sockets_ on ss_. Each member points to one declared before it, so the
// declaration order must stay: destruction then begins with the client and ends with the socket
// server.
class HttpClientE2eTest : public ::testing::Test, public sigs::has_slots<> {
 protected:
  HttpClientE2eTest()
      : sockets_(&ss_), cache_pool_(&sockets_), pool_(&cache_pool_), client_("tovo-test", &pool_) {
    client_.SignalHttpClientComplete.connect(this, &HttpClientE2eTest::OnComplete);
  }

  void OnComplete(HttpClient*, int err) {
    ++completions_;
    err_ = err;
  }

  // Runs one GET; returns the completion error, the body in body_.
  int Get(const std::string& url) {
    client_.prepare_get(url);
    // Cleared so that the body of an earlier Get cannot satisfy a later check.
    body_.clear();
    client_.response().document = new StringStream(body_);
    return Run();
  }
  // The client must complete once for each start(), however many redirects it follows; a second
  // completion seen during the wait fails the check on before + 1. On a timeout the value returned
  // is that of the run before, or -1 if there was none, but the test has failed by then.
  int Run() {
    int before = completions_;
    client_.start();
    EXPECT_TRUE(PumpUntil(&ss_, [&] { return completions_ > before; }));
    EXPECT_EQ(before + 1, completions_);
    return err_;
  }

  PhysicalSocketServer ss_;
  NewSocketPool sockets_;
  StreamCache cache_pool_;
  CountingPool pool_;
  HttpClient client_;
  std::string body_;
  int completions_ = 0;
  int err_ = -1;
};

TEST_F(HttpClientE2eTest, FollowsARedirectChain) {
  // 301 -> 302 -> 303 -> the document.
  EXPECT_EQ(HE_NONE, Get(NginxUrl("/r301")));
  EXPECT_EQ(200u, client_.response().scode);
  EXPECT_EQ("first document\n", body_);
  // One request for each of the three redirects and one for the document: 3 + 1 = 4.
  EXPECT_EQ(4, pool_.requests);
}

TEST_F(HttpClientE2eTest, RedirectLoopStopsAtTheCap) {
  EXPECT_EQ(HE_PROTOCOL, Get(NginxUrl("/loop")));
  EXPECT_EQ(302u, client_.response().scode);
  // The first request plus kMaxRedirects followed ones. The redirect that answers the last of them
  // is not followed: its 302 stays in the response and the run ends with HE_PROTOCOL.
  EXPECT_EQ(HttpClient::kMaxRedirects + 1, pool_.requests);
}

TEST_F(HttpClientE2eTest, RedirectToAnotherHostDropsCredentialsCookiesAndBody) {
  client_.prepare_post(NginxUrl("/to-localhost"), "text/plain", new MemoryStream("secret body"));
  client_.request().setHeader("Authorization", "Basic dG92bzpzZWNyZXQ=");
  client_.request().setHeader(HH_COOKIE, "session=1");
  body_.clear();
  client_.response().document = new StringStream(body_);
  EXPECT_EQ(HE_NONE, Run());
  EXPECT_EQ(200u, client_.response().scode);
  EXPECT_EQ("first document\n", body_);
  EXPECT_EQ("localhost", client_.server().hostname());
  // After the run the client's request is the one for the last hop, so these checks see what went
  // to localhost: a GET with no body, no Content-Type and no credentials.
  const HttpRequestData& sent = client_.request();
  EXPECT_EQ(HV_GET, sent.verb);
  EXPECT_EQ(nullptr, sent.document);
  EXPECT_FALSE(sent.hasHeader("Authorization", nullptr));
  EXPECT_FALSE(sent.hasHeader(HH_COOKIE, nullptr));
  EXPECT_FALSE(sent.hasHeader(HH_CONTENT_TYPE, nullptr));
  EXPECT_EQ(2, pool_.requests);
}

TEST_F(HttpClientE2eTest, LocationWithAQueryAndNoPathNamesItsHost) {
  EXPECT_EQ(HE_NONE, Get(NginxUrl("/to-query")));
  EXPECT_EQ(200u, client_.response().scode);
  EXPECT_EQ("root\n", body_);
  // The query must not end up in the host name, and the path must gain its slash: the two checks
  // cover both halves of the split.
  EXPECT_EQ("localhost", client_.server().hostname());
  EXPECT_EQ("/?x=1", client_.request().path);
}

// A URL with a port and a query but no path ("http://h:8080?x") is asked for
// as "/?x": a request target must begin with "/", and nginx answers the bare
// "?x" with 400.
TEST_F(HttpClientE2eTest, QueryWithoutAPathIsAskedForUnderTheRoot) {
  struct Case {
    const char* what;
    // Set after prepare_get, it replaces the path made from the URL and so reaches nginx
    // unchanged.
    const char* target;  // Null: the one the URL gives.
    const char* sent;
    uint32_t scode;
  } cases[] = {
      {"the URL's own target", nullptr, "/?x", 200},
      {"a target without its slash", "?x", "?x", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one client, so each begins by dropping the state of the one before.
    client_.reset();
    client_.prepare_get(NginxUrl("?x"));
    if (c.target) client_.request().path = c.target;
    EXPECT_EQ(c.sent, client_.request().path);
    body_.clear();
    client_.response().document = new StringStream(body_);
    // HE_NONE in the 400 case too: an error status is still a completed exchange, and only scode
    // tells the two apart.
    EXPECT_EQ(HE_NONE, Run());
    EXPECT_EQ(c.scode, client_.response().scode);
    if (c.scode == 200) {
      EXPECT_EQ("root\n", body_);
    }
  }
}

TEST_F(HttpClientE2eTest, FailRedirectHandsTheRedirectBack) {
  client_.set_fail_redirect(true);
  // With the flag set the 302 counts as a normal result, so the error is HE_NONE and the caller
  // finds the target in Location.
  EXPECT_EQ(HE_NONE, Get(NginxUrl("/r302")));
  EXPECT_EQ(302u, client_.response().scode);
  std::string location;
  EXPECT_TRUE(client_.response().hasHeader(HH_LOCATION, &location));
  // Searched for and not compared whole, so an absolute and a relative Location both pass.
  EXPECT_NE(std::string::npos, location.find("/r303"));
}

// A proxy of unknown type (3) is used as an HTTP proxy: absolute request
// URIs with HTTP/1.0 and answers to its 407 challenges, as for HTTPS.
TEST_F(HttpClientE2eTest, AnswersTheProxysBasicChallenge) {
  struct Case {
    const char* what;
    ProxyType type;
    std::string password;
    uint32_t scode;
  } cases[] = {
      {"right password", PROXY_HTTPS, HttpEnv("PROXY_PASSWORD"), 200},
      // tinyproxy refuses wrong credentials with 401; we answer once only.
      {"wrong password", PROXY_HTTPS, "not-the-password", 401},
      {"unknown type, right password", PROXY_UNKNOWN, HttpEnv("PROXY_PASSWORD"), 200},
      {"unknown type, wrong password", PROXY_UNKNOWN, "not-the-password", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client_.reset();
    ProxyInfo proxy;
    proxy.type = c.type;
    proxy.address = SocketAddress("127.0.0.1", HttpEnvPort("PROXY_PORT"));
    proxy.username = HttpEnv("PROXY_USER");
    proxy.password = CryptString(InsecureCryptStringImpl(c.password));
    client_.set_proxy(proxy);
    // The client connects to the proxy as its server; the real target is named only by the
    // absolute URL in the path.
    client_.set_server(proxy.address);
    client_.request().path = NginxUrl("/docs/a.txt");
    body_.clear();
    client_.response().document = new StringStream(body_);
    EXPECT_EQ(HE_NONE, Run());
    EXPECT_EQ(c.scode, client_.response().scode);
    if (c.scode == 200) {
      EXPECT_EQ("first document\n", body_);
    }
    std::string authorization;
    // Still in the request after the run, also when the password was refused, which shows that the
    // challenge was answered.
    EXPECT_TRUE(client_.request().hasHeader(HH_PROXY_AUTHORIZATION, &authorization));
    EXPECT_EQ(0u, authorization.find("Basic "));
    EXPECT_EQ(HVER_1_0, client_.request().version);
    EXPECT_EQ(NginxUrl("/docs/a.txt"), client_.request().path);
  }
}

// Adds a disk cache to the client. pool_.requests then tells a cached answer from a fetched one:
// it stays the same when the cache answers without asking the server.
class HttpCacheE2eTest : public HttpClientE2eTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cache_.ready());
    client_.set_cache(&cache_);
  }
  // The client lets go of the cache's streams before the cache goes.
  void TearDown() override { client_.reset(); }
  std::string AccessLog() { return ReadFile(HttpEnv("NGINX_ROOT") + "/../logs/access.log"); }

  // A member of the subclass, so it is destroyed before client_ in the base class; hence the reset
  // in TearDown.
  testing_http::TempDiskCache cache_;
};

TEST_F(HttpCacheE2eTest, SecondGetOfAFreshDocumentComesFromTheCache) {
  ASSERT_EQ(HE_NONE, Get(NginxUrl("/fresh/doc.txt")));
  EXPECT_EQ("fresh for an hour\n", body_);
  EXPECT_EQ(1, pool_.requests);
  ASSERT_EQ(HE_NONE, Get(NginxUrl("/fresh/doc.txt")));
  EXPECT_EQ(200u, client_.response().scode);
  EXPECT_EQ("fresh for an hour\n", body_);
  EXPECT_EQ(1, pool_.requests);  // No new connection was asked for.
  EXPECT_FALSE(client_.response().hasHeader(HH_CONNECTION, nullptr));  // Hop-by-hop: not stored.
}

TEST_F(HttpCacheE2eTest, StaleEntryIsRevalidatedWithA304) {
  ASSERT_EQ(HE_NONE, Get(NginxUrl("/stale/doc.txt")));
  std::string etag;
  ASSERT_TRUE(client_.response().hasHeader(HH_ETAG, &etag));
  // The log may hold lines of earlier runs, so the test compares against this count and not
  // against zero.
  size_t not_modified = CountOf(AccessLog(), "\"GET /stale/doc.txt HTTP/1.1\" 304");

  ASSERT_EQ(HE_NONE, Get(NginxUrl("/stale/doc.txt")));
  // Revalidation does go to the server, unlike the fresh case above, where the count stays at 1.
  EXPECT_EQ(2, pool_.requests);
  std::string sent;
  EXPECT_TRUE(client_.request().hasHeader(HH_IF_NONE_MATCH, &sent));
  EXPECT_EQ(etag, sent);
  // The server answers 304, but the caller sees the stored 200 and the stored body.
  EXPECT_EQ(200u, client_.response().scode);
  EXPECT_EQ("stale at once\n", body_);
  std::string value;
  // Merged: the stored Content-Type and the 304's own Date, each once.
  EXPECT_TRUE(client_.response().hasHeader(HH_CONTENT_TYPE, &value));
  EXPECT_EQ("text/plain", value);
  EXPECT_TRUE(client_.response().hasHeader(HH_DATE, &value));
  // A date such as "Sun, 06 Nov 1994 08:49:37 GMT" has its own comma at index 3. The search begins
  // at 5, behind it, so a comma found there would mean two dates joined in one value.
  EXPECT_EQ(std::string::npos, value.find(','  , 5));
  // nginx may write its log line after the answer has arrived, so the log is read repeatedly until
  // the count has grown by one.
  ASSERT_TRUE(PumpUntil(&ss_, [&] {
    return CountOf(AccessLog(), "\"GET /stale/doc.txt HTTP/1.1\" 304") == not_modified + 1;
  }));
}

}  // namespace
}  // namespace netbase
