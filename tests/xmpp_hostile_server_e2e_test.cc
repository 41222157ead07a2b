// The XMPP client against hostile servers: small peers on loopback that
// speak just enough XMPP to reach the client's parser and TLS start, and
// then misbehave. Each ends promptly in its named error; the login example
// keeps its memory while a server streams 200 MB at it; the thread's timers
// fire while a server floods the stream or grows a start tag without end.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/base/cryptstring.h"
#include "net/base/messagequeue.h"
#include "net/base/neterrors.h"
#include "net/base/socketaddress.h"
#include "net/base/ssladapter.h"
#include "net/base/tests/adaptertestutil.h"
#include "net/base/tests/tlsscriptedpeer.h"
#include "net/base/thread.h"
#include "net/examples/login/xmpppump.h"
#include "net/examples/login/xmppsocket.h"
#include "net/xmpp/xmppengine.h"

namespace {

using jabber::XmppEngine;
using netbase::testing::ScriptedPeer;

const char kServerHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='h1' from='tovo.test' version='1.0'>";
const char kTlsFeatures[] =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
    "</stream:features>";
const char kProceed[] = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";

// Reads the client's stream header (it ends with a line break).
void ReadClientHeader(int fd) { ScriptedPeer::ReadUntil(fd, "\r\n"); }

// Writes |piece| again and again for at most |seconds|, or until |limit|
// bytes, the client is gone or |stop| is set; counts the bytes in |sent|.
void Flood(int fd, const std::string& piece, double seconds, size_t limit,
           std::atomic<size_t>* sent, const std::atomic<bool>* stop = nullptr) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (*sent < limit && std::chrono::steady_clock::now() < end && !(stop && *stop)) {
    ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    *sent += static_cast<size_t>(n);
  }
}

// Ends the connection with a TCP reset.
void Reset(int fd) {
  linger lin{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof(lin));
  ::shutdown(fd, SHUT_RD);
}

// Notes when its message arrives: a timer of the signalling thread.
class Timer : public netbase::MessageHandler {
 public:
  void Start(int ms) {
    started = std::chrono::steady_clock::now();
    netbase::Thread::Current()->PostDelayed(ms, this);
  }
  void OnMessage(netbase::Message*) override {
    fired = true;
    fired_at = std::chrono::steady_clock::now();
  }
  double SecondsToFire() const {
    return std::chrono::duration<double>(fired_at - started).count();
  }
  bool fired = false;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point fired_at;
};

class Recorder : public XmppPumpNotify {
 public:
  void OnStateChange(XmppEngine::State state) override {
    if (state == XmppEngine::STATE_CLOSED && pump && pump->client()) {
      error = pump->client()->GetError(&subcode);
      closed_at = std::chrono::steady_clock::now();
    }
    if (state == XmppEngine::STATE_CLOSED) closed = true;
  }
  XmppPump* pump = nullptr;
  bool closed = false;
  XmppEngine::Error error = XmppEngine::ERROR_NONE;
  int subcode = 0;
  std::chrono::steady_clock::time_point closed_at;
};

bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
  netbase::Thread* thread = netbase::Thread::Current();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    thread->ProcessMessages(10);
  }
  return true;
}

// Signs alice in to the peer on the signalling thread (this test's main
// thread), TLS required.
class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override { netbase::InitializeSSL(); }

  // A new pump for the next sign-in.
  void Restart() {
    pump_holder_.reset();
    recorder_ = Recorder();
    pump_holder_.reset(new XmppPump(&recorder_));
  }

  void Login(int port) {
    if (!pump_holder_) Restart();
    recorder_.pump = pump_holder_.get();
    jabber::XmppClientSettings settings;
    settings.set_user("alice");
    settings.set_host("tovo.test");
    settings.set_resource("hostile");
    netbase::InsecureCryptStringImpl secret("not-for-mallory");
    settings.set_pass(netbase::CryptString(secret));
    settings.set_use_tls(true);
    settings.set_server(netbase::SocketAddress("127.0.0.1", port));
    started_ = std::chrono::steady_clock::now();
    pump_holder_->DoLogin(settings, new XmppSocket(true), nullptr);
  }

  double SecondsToClose() const {
    return std::chrono::duration<double>(recorder_.closed_at - started_).count();
  }

  Recorder recorder_;
  std::unique_ptr<XmppPump> pump_holder_;  // Made by the first Login.
  std::chrono::steady_clock::time_point started_;
};

struct HostileCase {
  const char* name;
  std::function<void(int fd)> script;  // Runs after the client's header.
  XmppEngine::Error error;
  int subcode;
  const char* reply;  // What the client answers before it closes, or null.
};

// Misbehaviour at the XML and TLS start of the stream: each ends the login
// at once, with the error that names it.
TEST_F(HostileServerTest, HostileStreamsEndInTheirErrors) {
  const std::string kStartTls = "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>";
  const HostileCase kCases[] = {
      {"document type with an entity before the header",
       [](int fd) {
         ScriptedPeer::WriteAll(fd, std::string("<!DOCTYPE stream:stream [<!ENTITY j 'x'>]>") +
                                        kServerHeader);
       },
       XmppEngine::ERROR_XML, 0, "<restricted-xml"},
      {"processing instruction in the features",
       [](int fd) {
         ScriptedPeer::WriteAll(fd, std::string(kServerHeader) +
                                        "<stream:features><?tovo run?></stream:features>");
       },
       XmppEngine::ERROR_XML, 0, "<restricted-xml"},
      {"a stream header in the read of the proceed",
       [&](int fd) {
         ScriptedPeer::WriteAll(fd, std::string(kServerHeader) + kTlsFeatures);
         ScriptedPeer::ReadUntil(fd, kStartTls);
         ScriptedPeer::WriteAll(fd, std::string(kProceed) + kServerHeader);
       },
       XmppEngine::ERROR_TLS, 0, nullptr},
      {"a reset during the TLS handshake",
       [&](int fd) {
         ScriptedPeer::WriteAll(fd, std::string(kServerHeader) + kTlsFeatures);
         ScriptedPeer::ReadUntil(fd, kStartTls);
         ScriptedPeer::WriteAll(fd, kProceed);
         ScriptedPeer::ReadExactly(fd, 5);  // The ClientHello's record header.
         Reset(fd);
       },
       XmppEngine::ERROR_SOCKET, netbase::WSAECONNRESET, nullptr},
      {"a close during the TLS handshake",
       [&](int fd) {
         ScriptedPeer::WriteAll(fd, std::string(kServerHeader) + kTlsFeatures);
         ScriptedPeer::ReadUntil(fd, kStartTls);
         ScriptedPeer::WriteAll(fd, kProceed);
         ScriptedPeer::ReadExactly(fd, 5);
         ::shutdown(fd, SHUT_WR);
       },
       XmppEngine::ERROR_CONNECTION_CLOSED, 0, nullptr},
  };
  for (const HostileCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string reply;
    ScriptedPeer peer([&](int fd, int) {
      ReadClientHeader(fd);
      c.script(fd);
      reply = ScriptedPeer::ReadToEnd(fd);
    });
    if (pump_holder_) Restart();
    Login(peer.port());
    ASSERT_TRUE(RunUntil([&] { return recorder_.closed; }, 15000));
    EXPECT_EQ(c.error, recorder_.error);
    EXPECT_EQ(c.subcode, recorder_.subcode) << netbase::SocketErrorName(recorder_.subcode);
    EXPECT_LT(SecondsToClose(), 5.0);
    ASSERT_TRUE(RunUntil([&] { return peer.finished() == 1; }, 15000));
    if (c.reply) {
      EXPECT_NE(std::string::npos, reply.find(c.reply)) << reply;
    }
    EXPECT_EQ(std::string::npos, reply.find("<auth"));
  }
}

// A start tag that grows slowly and without end: the thread's timers still
// fire while it streams, and the open tag is held to the stanza bound (64
// KiB before SASL): the client answers policy-violation and ends with
// ERROR_XML.
TEST_F(HostileServerTest, AnEndlessStartTagEndsTheLoginWhileTimersFire) {
  std::string reply;
  std::atomic<size_t> sent{0};
  ScriptedPeer peer([&](int fd, int) {
    ReadClientHeader(fd);
    ScriptedPeer::WriteAll(fd, std::string(kServerHeader) + "<stream:features a='");
    // 1 KiB every 50 ms: 64 KiB take over 3 s.
    for (int i = 0; i < 400; ++i) {
      if (::send(fd, std::string(1024, 'x').data(), 1024, MSG_NOSIGNAL) != 1024) break;
      sent += 1024;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reply = ScriptedPeer::ReadToEnd(fd);
  });
  Timer timer;
  timer.Start(2000);
  Login(peer.port());
  ASSERT_TRUE(RunUntil([&] { return recorder_.closed; }, 30000));
  EXPECT_TRUE(timer.fired);
  EXPECT_LT(timer.fired_at, recorder_.closed_at);
  EXPECT_EQ(XmppEngine::ERROR_XML, recorder_.error);
  EXPECT_LT(SecondsToClose(), 10.0);
  ASSERT_TRUE(RunUntil([&] { return peer.finished() == 1; }, 30000));
  EXPECT_NE(std::string::npos, reply.find("<policy-violation")) << reply;
  EXPECT_LT(sent.load(), 100u * 1024);
}

// Keep-alive spaces between stanzas are no stanza and have no bound, but a
// server that sends them faster than they are read does not take the
// thread: a 2 s timer fires on time while the flood goes on.
TEST_F(HostileServerTest, AFloodBetweenStanzasLeavesTheThreadItsTurns) {
  std::atomic<bool> stop{false};
  std::atomic<size_t> flooded{0};
  ScriptedPeer peer([&](int fd, int) {
    ReadClientHeader(fd);
    ScriptedPeer::WriteAll(fd, kServerHeader);
    Flood(fd, std::string(64 * 1024, ' '), 10.0, SIZE_MAX, &flooded, &stop);
  });
  Timer timer;
  Login(peer.port());
  // The flood is under way before the timer starts.
  ASSERT_TRUE(RunUntil([&] { return pump_holder_->client() && pump_holder_->client()->GetState() ==
                                                          XmppEngine::STATE_OPENING; },
                       5000));
  ASSERT_TRUE(RunUntil([&] { return flooded > (8u << 20); }, 5000));
  timer.Start(2000);
  RunUntil([&] { return timer.fired; }, 15000);
  stop = true;
  ASSERT_TRUE(timer.fired);
  EXPECT_LT(timer.SecondsToFire(), 3.5);
  EXPECT_FALSE(recorder_.closed);
  pump_holder_->DoDisconnect();
  ASSERT_TRUE(RunUntil([&] { return peer.finished() == 1; }, 15000));
  EXPECT_GT(flooded.load(), 1u << 20);
}

// Peak resident memory of a finished child, in KiB.
long PeakRssKiB(const rusage& usage) { return usage.ru_maxrss; }

// The current resident memory of process |pid| in KiB, or -1.
long CurrentRssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The login example against a server that streams 200 MB of empty children
// into one element before TLS: it stops at the bound, says why, and its
// memory stays under 64 MB (it is killed, and the test fails, when it goes
// past that).
TEST(HostileServerLoginExampleTest, ManyEmptyChildrenEndTheLoginInBoundedMemory) {
  const size_t kStream = 200u << 20;
  const long kLimitKiB = 64 * 1024;
  std::atomic<size_t> sent{0};
  ScriptedPeer peer([&](int fd, int) {
    ReadClientHeader(fd);
    ScriptedPeer::WriteAll(fd, std::string(kServerHeader) + "<stream:features>");
    std::string children;
    for (int i = 0; i < 16384; ++i) children += "<a/>";
    Flood(fd, children, 60.0, kStream, &sent);
    Reset(fd);
  });

  char out_path[] = "/tmp/tovo-hostile-XXXXXX";
  int out = mkstemp(out_path);
  ASSERT_GE(out, 0);
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out, 1);
    dup2(out, 2);
    setenv("TOVO_PASSWORD", "not-for-mallory", 1);
    std::string server = "127.0.0.1:" + std::to_string(peer.port());
    execl(TOVO_XMPP_LOGIN, TOVO_XMPP_LOGIN, "--jid", "alice@tovo.test", "--server",
          server.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  long highest = 0;
  bool killed = false;
  for (;;) {
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    long rss = CurrentRssKiB(pid);
    if (rss > highest) highest = rss;
    if (rss > kLimitKiB ||
        std::chrono::steady_clock::now() - started > std::chrono::seconds(60)) {
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::ifstream in(out_path);
  std::stringstream output;
  output << in.rdbuf();
  close(out);
  unlink(out_path);

  EXPECT_FALSE(killed) << "resident memory reached " << highest << " KiB";
  EXPECT_LT(PeakRssKiB(usage), kLimitKiB);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_NE(std::string::npos, output.str().find("Login failed: ERROR_XML")) << output.str();
  EXPECT_LT(seconds, 10.0);
  EXPECT_LT(sent.load(), kStream);
  std::cout << "peak RSS " << PeakRssKiB(usage) << " KiB after " << sent.load()
            << " bytes streamed, " << seconds << " s" << std::endl;
}

// Runs the login example against 127.0.0.1:|port| as |jid|, trusting
// |ca_file| when it is set; its exit status and everything it printed.
struct ExampleRun {
  int status = -1;
  std::string output;
};
ExampleRun RunLoginExample(int port, const std::string& jid, const std::string& ca_file) {
  ExampleRun run;
  char out_path[] = "/tmp/tovo-login-example-XXXXXX";
  int out = mkstemp(out_path);
  if (out < 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(out, 2);
    setenv("TOVO_PASSWORD", "not-for-mallory", 1);
    std::string server = "127.0.0.1:" + std::to_string(port);
    if (ca_file.empty()) {
      execl(TOVO_XMPP_LOGIN, TOVO_XMPP_LOGIN, "--jid", jid.c_str(), "--server", server.c_str(),
            static_cast<char*>(nullptr));
    } else {
      execl(TOVO_XMPP_LOGIN, TOVO_XMPP_LOGIN, "--jid", jid.c_str(), "--server", server.c_str(),
            "--ca-file", ca_file.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  close(out);
  unlink(out_path);
  return run;
}

// The login example says in words why a login ended: a server that offers
// no mechanism the client speaks, and a certificate (valid, from a trusted
// CA) for another host than the user's domain.
TEST(HostileServerLoginExampleTest, TheMessageNamesTheCauseInWords) {
  const std::string kStartTls = "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>";
  // Through STARTTLS with the test identity ("localhost"), then |features|.
  auto after_tls = [&](const std::string& features) {
    return [features, kStartTls](int fd, int) {
      ReadClientHeader(fd);
      ScriptedPeer::WriteAll(fd, std::string(kServerHeader) + kTlsFeatures);
      ScriptedPeer::ReadUntil(fd, kStartTls);
      ScriptedPeer::WriteAll(fd, kProceed);
      SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate(ctx, netbase::testing::Identity().cert);
      SSL_CTX_use_PrivateKey(ctx, netbase::testing::Identity().key);
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        std::string in;
        char buf[4096];
        int n;
        while (in.find("\r\n") == std::string::npos && (n = SSL_read(ssl, buf, sizeof(buf))) > 0)
          in.append(buf, n);
        std::string out = std::string(kServerHeader) + features;
        SSL_write(ssl, out.data(), static_cast<int>(out.size()));
        while (SSL_read(ssl, buf, sizeof(buf)) > 0) {
        }
      }
      SSL_free(ssl);
      SSL_CTX_free(ctx);
    };
  };
  const struct {
    const char* name;
    ScriptedPeer::Script script;
    const char* jid;
    const char* message;
  } kCases[] = {
      {"only mechanisms other than PLAIN",
       after_tls("<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                 "<mechanism>SCRAM-SHA-1</mechanism><mechanism>DIGEST-MD5</mechanism>"
                 "</mechanisms></stream:features>"),
       "alice@localhost",
       "Login failed: the server offers no SASL mechanism this client speaks (PLAIN)"},
      {"no SASL at all",
       after_tls("<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                 "</stream:features>"),
       "alice@localhost",
       "Login failed: the server offers no SASL mechanism this client speaks (PLAIN)"},
      {"a certificate for another host", after_tls(""), "alice@tovo.test",
       "Login failed: the certificate names another host than tovo.test"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    ExampleRun run = RunLoginExample(peer.port(), c.jid, netbase::testing::Identity().ca_file);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.output.find(c.message)) << run.output;
  }
}

}  // namespace
