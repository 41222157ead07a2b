// AsyncHttpRequest against the test bed's nginx over TLS with the test CA,
// directly and through its tinyproxy (CONNECT, then TLS to nginx).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/asynchttprequest.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/stream.h"
#include "net/base/thread.h"
#include "tests/support/http_test_env.h"

namespace netbase {
namespace {

using tovo_test::HttpEnv;
using tovo_test::HttpEnvPort;

// Runs one request at a time on the test's own thread. RunToCompletion starts it and pumps
// messages until SignalWorkDone reaches OnDone, which raises done_. A test reads the response only
// after that and calls Release() last.
class AsyncHttpE2eTest : public ::testing::Test, public sigs::has_slots<> {
 public:
  // Public because a TEST_F body is a subclass: naming &AsyncHttpE2eTest::OnDone there would not
  // compile if it were protected.
  void OnDone(SignalThread*) { done_ = true; }

 protected:
  // ss_ is declared before thread_, so the thread gets a constructed socket server and is
  // destroyed before it.
  AsyncHttpE2eTest() : thread_(&ss_) {}

  // The caller ends the request with Release(), after its last look at response() and error().
  AsyncHttpRequest* NewTlsRequest() {
    AsyncHttpRequest* request = new AsyncHttpRequest("tovo-test");
    request->set_host(HttpEnv("NGINX_TLS_NAME"));
    request->set_port(HttpEnvPort("NGINX_TLS_PORT"));
    request->set_secure(true);
    request->set_ca_file(HttpEnv("NGINX_CA_FILE"));
    request->SignalWorkDone.connect(this, &AsyncHttpE2eTest::OnDone);
    return request;
  }
  // Returns false if no completion came in time. done_ is cleared before Start(), so in a loop of
  // requests the completion of an earlier one does not count for the next.
  bool RunToCompletion(AsyncHttpRequest* request, int timeout_ms = 30000) {
    done_ = false;
    request->Start();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Messages are handled in slices of 10 ms, so the flag and the deadline are both looked at
    // between slices.
    Thread* owner = Thread::Current();
    while (!done_ && std::chrono::steady_clock::now() < deadline) owner->ProcessMessages(10);
    return done_;
  }

  PhysicalSocketServer ss_;
  AutoThread thread_;
  bool done_ = false;
};

TEST_F(AsyncHttpE2eTest, PutsAnXmlDocumentOverTls) {
  // An unset environment fails the test here instead of skipping it.
  ASSERT_NE("", HttpEnv("NGINX_TLS_PORT")) << "TOVO_HTTP_ENV not set";
  AsyncHttpRequest* request = NewTlsRequest();
  request->client()->request().verb = HV_PUT;
  request->client()->request().path = "/dav/stats/upload.xml";
  request->client()->request().setContent(
      "text/xml", new MemoryStream("<stats><call id=\"1\"/></stats>"));
  ASSERT_TRUE(RunToCompletion(request));
  uint32_t scode = request->client()->response().scode;
  // 201 answers a PUT that creates the file, 204 one that replaces it, so the test also passes
  // when an earlier run left upload.xml behind.
  EXPECT_TRUE(scode == 201 || scode == 204) << scode;
  EXPECT_EQ(HE_NONE, request->error());
  request->Release();
}

TEST_F(AsyncHttpE2eTest, DownloadsMoreThanTheTlsAdapterReadsAtOnce) {
  AsyncHttpRequest* request = NewTlsRequest();
  request->client()->request().path = "/big.bin";
  // Declared outside the request because the StringStream writes into it; it has to live until
  // Release().
  std::string body;
  request->client()->response().document = new StringStream(body);
  ASSERT_TRUE(RunToCompletion(request));
  EXPECT_EQ(200u, request->client()->response().scode);
  EXPECT_EQ(HE_NONE, request->error());
  // 1048576 is 1024 * 1024, so a body cut short after some of the reads would show in the size.
  EXPECT_EQ(1048576u, body.size());
  request->Release();
}

TEST_F(AsyncHttpE2eTest, RedirectFromTlsToPlainTextIsRefused) {
  AsyncHttpRequest* request = NewTlsRequest();
  request->client()->request().path = "/to-plain";
  std::string body;
  request->client()->response().document = new StringStream(body);
  ASSERT_TRUE(RunToCompletion(request));
  // The error alone would not show where the client stopped. The status still 302, the empty body
  // and the unchanged server name together show that the plain-text target was not fetched.
  EXPECT_EQ(HE_PROTOCOL, request->error());
  EXPECT_EQ(302u, request->client()->response().scode);
  EXPECT_EQ("", body);
  EXPECT_EQ(HttpEnv("NGINX_TLS_NAME"), request->client()->server().hostname());
  request->Release();
}

TEST_F(AsyncHttpE2eTest, ServerThatNeverAnswersTimesOut) {
  mox::logger::testing::LogCapture log;
  // A listener that accepts into its backlog and never answers.
  std::unique_ptr<AsyncSocket> silent(ss_.CreateAsyncSocket(SOCK_STREAM));
  // Port 0 lets the system pick a free port, which GetLocalAddress() gives back for set_port
  // below.
  ASSERT_EQ(0, silent->Bind(SocketAddress("127.0.0.1", 0)));
  ASSERT_EQ(0, silent->Listen(5));
  AsyncHttpRequest* request = new AsyncHttpRequest("tovo-test");
  request->set_host("127.0.0.1");
  request->set_port(silent->GetLocalAddress().port());
  // 300 ms is far below the 30000 ms that RunToCompletion waits, so a true result means that the
  // request ended by its own timeout.
  request->set_timeout(300);
  request->client()->request().path = "/";
  // Here "this" points to the class TEST_F generates; the cast makes it the same class as the one
  // in the member pointer.
  request->SignalWorkDone.connect(static_cast<AsyncHttpE2eTest*>(this), &AsyncHttpE2eTest::OnDone);
  ASSERT_TRUE(RunToCompletion(request));
  EXPECT_EQ(HE_OPERATION_CANCELLED, request->error());
  EXPECT_EQ(500u, request->client()->response().scode);  // As a cleared response has it.
  // An empty range: no header is left in the response either.
  EXPECT_EQ(request->client()->response().begin(), request->client()->response().end());
  EXPECT_EQ("", request->response_redirect());
  std::vector<std::string> texts = log.texts();
  EXPECT_NE(texts.end(),
            std::find(texts.begin(), texts.end(), "AsyncHttpRequest request timed out"));
  request->Release();
}

// Through tinyproxy, which asks for Basic proxy authentication: with the
// right password the CONNECT tunnel carries TLS to nginx; a wrong one ends
// the request with HE_AUTH and no body. A proxy of unknown type (3) takes
// the same CONNECT path: the request treats it as an HTTPS proxy.
TEST_F(AsyncHttpE2eTest, GetsOverTlsThroughTheProxyWithItsPassword) {
  ASSERT_NE("", HttpEnv("PROXY_PORT")) << "TOVO_HTTP_ENV not set";
  struct Case {
    const char* name;
    ProxyType type;
    const char* password;  // Null: the test bed's.
    int error;
    // Compared only when error is HE_NONE; the 0 in the wrong-password rows is not checked.
    uint32_t scode;
  } cases[] = {
      {"right_password", PROXY_HTTPS, nullptr, HE_NONE, 200},
      {"wrong_password", PROXY_HTTPS, "not-the-password", HE_AUTH, 0},
      {"unknown_type_right_password", PROXY_UNKNOWN, nullptr, HE_NONE, 200},
      {"unknown_type_wrong_password", PROXY_UNKNOWN, "not-the-password", HE_AUTH, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyInfo proxy;
    proxy.type = c.type;
    proxy.address = SocketAddress("127.0.0.1", HttpEnvPort("PROXY_PORT"));
    proxy.username = HttpEnv("PROXY_USER");
    proxy.password = CryptString(
        InsecureCryptStringImpl(c.password ? c.password : HttpEnv("PROXY_PASSWORD")));
    AsyncHttpRequest* request = NewTlsRequest();
    request->set_proxy(proxy);
    // Shorter than RunToCompletion's 30000 ms, so a stuck proxy shows as an error of the request
    // and not as a missing completion.
    request->set_timeout(20000);
    request->client()->request().path = "/docs/a.txt";
    std::string body;
    request->client()->response().document = new StringStream(body);
    ASSERT_TRUE(RunToCompletion(request));
    EXPECT_EQ(c.error, request->error());
    if (c.error == HE_NONE) {
      EXPECT_EQ(c.scode, request->client()->response().scode);
      // The expected text is read from the folder nginx serves, so the test does not depend on
      // what a.txt says.
      std::ifstream file(HttpEnv("NGINX_ROOT") + "/docs/a.txt");
      std::stringstream text;
      text << file.rdbuf();
      EXPECT_EQ(text.str(), body);
    } else {
      EXPECT_EQ("", body);
    }
    request->Release();
  }
}

}  // namespace
}  // namespace netbase
