// The traffic log end to end, against the test bed's Prosody and ejabberd:
// alice signs in through the IM library with the log file at the most
// detailed level, writes a message with a secret in each form a secret
// takes on the wire (as she writes it: CDATA and '>' in a value included),
// and bob, a plain client, writes her the same forms through the server.
// The log file holds the stanzas, read and written one tag a line, and none
// of the secrets, nor the password or its SASL payload.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "logger/logmessage.h"
#include "logger/testing/logfile.h"
#include "net/base/base64.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "tests/support/rawstanza.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

// OpenSSL's per-thread state freed from thread exit handlers is sometimes
// made again after it was freed, on a stack that cannot be unwound.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using mox::testing::SessionRecorder;

// Wakes the test when a log record holding |part| has been written.
class RecordWaiter : public mox::logger::LogListener {
 public:
  explicit RecordWaiter(const std::string& part) : part_(part) {}
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    if (m.GetText().find(part_) == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mu_);
    seen_ = true;
    cv_.notify_all();
  }
  void OnLoggerDestroyed() override {}
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_; });
  }

 private:
  const std::string part_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool seen_ = false;
};

class ImTrafficLogE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = GetParam();
    env_ = tovo_test::ReadServerEnv(server_);
    prefix_ = server_ == "prosody" ? "PROSODY_" : "EJABBERD_";
    if (env_.empty() || env_["ALICE_JID"].empty() || env_["BOB_JID"].empty())
      GTEST_SKIP() << "the test bed's " << server_ << " is not running";
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(env_[prefix_ + "CA_FILE"]);
    port_ = std::stoi(env_[prefix_ + "PORT"]);
  }

  std::string server_, prefix_;
  std::map<std::string, std::string> env_;
  int port_ = 0;
};

TEST_P(ImTrafficLogE2eTest, NoSecretOfASignInOrAMessageReachesTheLogFile) {
  std::random_device rd;
  const std::string token = std::to_string(rd()) + std::to_string(rd());
  const std::string resource = "log-" + token.substr(0, 6);
  struct Form {
    const char* name;
    std::string children;  // Of a message.
    std::string secret;
  };
  auto secret = [&](const char* form) { return std::string("SECRET-") + form + "-" + token; };
  const std::vector<Form> kForms = {
      {"chat body", "<body>" + secret("body") + "</body>", secret("body")},
      {"body inside XHTML-IM",
       "<html xmlns='http://jabber.org/protocol/xhtml-im'><body "
       "xmlns='http://www.w3.org/1999/xhtml'><p>" + secret("xhtml") + "</p></body></html>",
       secret("xhtml")},
      {"CDATA section", "<body><![CDATA[" + secret("cdata") + "></body>]]></body>",
       secret("cdata")},
      {"subject", "<subject>" + secret("subject") + "</subject>", secret("subject")},
      {"password value holding '>'",
       "<x xmlns='urn:tovo:test:log' password='ab>" + secret("attr") + "'/>", secret("attr")},
      {"crypto key of a call",
       "<x xmlns='urn:xmpp:jingle:apps:rtp:1'><crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' "
       "key-params='inline:" + secret("key") + "' session-params='" + secret("session") +
           "' tag='1'/></x>",
       secret("key")},
  };

  mox::logger::LoggerInterface& logger = mox::logger::get();
  const std::string end_mark = "END-" + token;
  RecordWaiter waiter(end_mark);
  mox::logger::testing::LogFile file(mox::logger::LEVEL_SENSITIVE);
  logger.AddListener(&waiter);
  logger.SetListenerLevel(mox::logger::LEVEL_SENSITIVE);

  tovo_test::XmppPeer bob(env_["BOB_JID"], env_["BOB_PASSWORD"], port_, resource);
  ASSERT_TRUE(bob.WaitOpen());
  auto states = std::make_shared<SessionRecorder>();
  auto session = std::dynamic_pointer_cast<mox::SessionImpl>(mox::CreateSession(resource));
  session->Subscribe(states);
  session->SetLoginInfo(env_["ALICE_JID"], "127.0.0.1", port_, env_["ALICE_PASSWORD"]);
  session->SignIn();
  ASSERT_TRUE(states->WaitFor("Opened")) << states->Names();
  const std::string alice = session->GetBoundJid();
  auto message = [&](const std::string& to, const std::string& children) {
    return "<message xmlns='jabber:client' type='headline' to='" + to + "'>" + children +
           "</message>";
  };
  for (const Form& f : kForms) {
    tovo_test::SendRawText(session, message(bob.full_jid(), f.children));
    bob.SendRaw(message(alice, f.children));
  }
  bob.SendRaw(message(alice, "<thread>" + end_mark + "</thread>"));
  EXPECT_TRUE(waiter.Wait()) << "alice's log never showed bob's last message";
  session->SignOut();
  EXPECT_TRUE(states->WaitFor("Closed"));
  mox::testing::ReleaseSession(&session);

  logger.SetListenerLevel(mox::logger::LEVEL_VERBOSE);
  logger.RemoveListener(&waiter);
  const std::string written = file.Close();

  // The traffic was read, not dropped: the sign-in and both directions of
  // the messages are there, one tag a line.
  EXPECT_NE(std::string::npos, written.find("mechanism='PLAIN'>")) << written;
  EXPECT_NE(std::string::npos, written.find("  PLAIN\n")) << written;  // The offer.
  EXPECT_NE(std::string::npos, written.find("## TEXT REMOVED ## (")) << written;
  EXPECT_NE(std::string::npos, written.find("to='" + bob.full_jid() + "'")) << written;
  EXPECT_NE(std::string::npos, written.find(end_mark)) << written;
  EXPECT_NE(std::string::npos, written.find("crypto-suite='AES_CM_128_HMAC_SHA1_80'")) << written;
  EXPECT_EQ(std::string::npos, written.find("BYTES NOT LOGGED")) << written;
  for (const Form& f : kForms) EXPECT_EQ(std::string::npos, written.find(f.secret)) << f.name;
  EXPECT_EQ(std::string::npos, written.find(secret("session")));
  const std::string jid = env_["ALICE_JID"];
  const std::string password = env_["ALICE_PASSWORD"];
  const std::string payload =
      netbase::Base64::Encode(std::string(1, '\0') + jid.substr(0, jid.find('@')) +
                              std::string(1, '\0') + password);
  EXPECT_EQ(std::string::npos, written.find(password));
  EXPECT_EQ(std::string::npos, written.find(payload));
}

INSTANTIATE_TEST_SUITE_P(Servers, ImTrafficLogE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
