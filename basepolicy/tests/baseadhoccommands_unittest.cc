#include "basepolicy/baseadhoccommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/adhoccommands.h"
#include "logger/testing/logcapture.h"
#include "net/xmllite/xmlelement.h"

namespace mox {
namespace {

using testing::TestPolicy;

const char kTrusted[] = "boss@tovo.test";

std::unique_ptr<jabber::XmlElement> Parse(const std::string& xml) {
  return std::unique_ptr<jabber::XmlElement>(jabber::XmlElement::ForStr(xml));
}

// A command iq from |from| (no "from" when empty) with |command_attrs|
// inside the command element and |inner| as its children.
std::string Request(const std::string& from, const std::string& command_attrs,
                    const std::string& inner = "") {
  std::string xml = "<iq xmlns='jabber:client' type='set' id='c1' to='alice@tovo.test/desk'";
  if (!from.empty()) xml += " from='" + from + "'";
  xml += "><command xmlns='http://jabber.org/protocol/commands' " + command_attrs + ">" + inner +
         "</command></iq>";
  return xml;
}

std::string Submit(const std::string& fields) {
  return "<x xmlns='jabber:x:data' type='submit'>" + fields + "</x>";
}

const jabber::QName kType(std::string(), "type");

class AdHocCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = TestPolicy::Make();
    AdHocCommandManager::instance().SetTrustedSenders({kTrusted});
  }
  void TearDown() override {
    AdHocCommandManager::instance().SetTrustedSenders({});
    policy_->Shutdown();
  }

  // Dispatches |xml| and returns the reply the IM library would send.
  std::unique_ptr<jabber::XmlElement> Dispatch(const std::string& xml,
                                               AdHocCommandManager::Outcome* outcome) {
    std::unique_ptr<jabber::XmlElement> request = Parse(xml);
    EXPECT_TRUE(request) << xml;
    std::unique_ptr<jabber::XmlElement> reply =
        Parse("<iq xmlns='jabber:client' type='result' id='c1'/>");
    *outcome = AdHocCommandManager::instance().processCommand(request.get(), reply.get());
    return reply;
  }

  std::shared_ptr<TestPolicy> policy_;
};

TEST_F(AdHocCommandsTest, RequestsAreDispatchedByActionAndFormType) {
  const std::string from = std::string(kTrusted) + "/laptop";
  struct Case {
    const char* name;
    std::string xml;
    AdHocCommandManager::Outcome outcome;
    bool form;  // The reply carries the call form.
    std::vector<std::string> calls;
  };
  const std::string jid_field = "<field var='jid'><value>bob@tovo.test/desk</value></field>";
  const Case kCases[] = {
      {"call with execute answers the form", Request(from, "node='call' action='execute'"),
       AdHocCommandManager::COMMAND_HANDLED, true, {}},
      {"neither action nor session counts as execute", Request(from, "node='call'"),
       AdHocCommandManager::COMMAND_HANDLED, true, {}},
      {"a session id alone does nothing", Request(from, "node='call' sessionid='sess-abc'"),
       AdHocCommandManager::COMMAND_HANDLED, false, {}},
      {"a submit places a video call", Request(from, "node='call'", Submit(jid_field)),
       AdHocCommandManager::COMMAND_HANDLED, false, {"bob@tovo.test/desk video"}},
      {"two values place one call",
       Request(from, "node='call'",
               Submit("<field var='jid'><value>bob@tovo.test/desk</value>"
                      "<value>carol@tovo.test/desk</value></field>")),
       AdHocCommandManager::COMMAND_HANDLED, false, {"bob@tovo.test/desk video"}},
      {"an empty value is passed over",
       Request(from, "node='call'",
               Submit("<field var='jid'><value></value><value>bob@tovo.test/r</value></field>")),
       AdHocCommandManager::COMMAND_HANDLED, false, {"bob@tovo.test/r video"}},
      {"another field is ignored",
       Request(from, "node='call'", Submit("<field var='who'><value>bob@tovo.test</value></field>")),
       AdHocCommandManager::COMMAND_HANDLED, false, {}},
      {"a cancel places no call", Request(from, "node='call' action='cancel'", Submit(jid_field)),
       AdHocCommandManager::COMMAND_HANDLED, false, {}},
      {"a form that is no submit", Request(from, "node='call'",
                                           "<x xmlns='jabber:x:data' type='form'>" + jid_field +
                                               "</x>"),
       AdHocCommandManager::COMMAND_HANDLED, false, {}},
      {"answer is accepted", Request(from, "node='answer' action='execute'"),
       AdHocCommandManager::COMMAND_HANDLED, false, {}},
      {"hangup while signed out", Request(from, "node='hangup' action='execute'"),
       AdHocCommandManager::COMMAND_HANDLED, false, {}},
      {"unknown node", Request(from, "node='reboot' action='execute'"),
       AdHocCommandManager::COMMAND_NOT_FOUND, false, {}},
      {"no node", Request(from, "action='execute'"), AdHocCommandManager::COMMAND_NOT_FOUND,
       false, {}},
      {"no command element",
       "<iq xmlns='jabber:client' type='set' from='" + from + "'><query xmlns='x'/></iq>",
       AdHocCommandManager::COMMAND_NOT_FOUND, false, {}},
      {"a stranger", Request("carol@tovo.test/desk", "node='call'", Submit(jid_field)),
       AdHocCommandManager::COMMAND_FORBIDDEN, false, {}},
      {"a stranger asking for an unknown node", Request("carol@tovo.test/desk", "node='reboot'"),
       AdHocCommandManager::COMMAND_FORBIDDEN, false, {}},
      {"no sender", Request("", "node='call'", Submit(jid_field)),
       AdHocCommandManager::COMMAND_FORBIDDEN, false, {}},
      {"the trusted account's domain alone", Request("tovo.test", "node='call'", Submit(jid_field)),
       AdHocCommandManager::COMMAND_FORBIDDEN, false, {}},
  };
  for (const Case& c : kCases) {
    std::shared_ptr<TestPolicy> before = policy_;
    size_t calls_before = policy_->calls().size();
    AdHocCommandManager::Outcome outcome;
    std::unique_ptr<jabber::XmlElement> reply = Dispatch(c.xml, &outcome);
    EXPECT_EQ(c.outcome, outcome) << c.name;
    const jabber::XmlElement* command = reply->FirstElement();
    EXPECT_EQ(c.form, command != nullptr) << c.name << ": " << reply->Str();
    std::vector<std::string> calls = policy_->calls();
    EXPECT_EQ(c.calls, std::vector<std::string>(calls.begin() + calls_before, calls.end()))
        << c.name;
  }
}

TEST_F(AdHocCommandsTest, TheCallFormHasAFreshSessionFromTheSystem) {
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    AdHocCommandManager::Outcome outcome;
    std::unique_ptr<jabber::XmlElement> reply =
        Dispatch(Request(std::string(kTrusted) + "/r", "node='call' action='execute'"), &outcome);
    const jabber::XmlElement* command = reply->FirstElement();
    ASSERT_TRUE(command);
    EXPECT_EQ("call", command->Attr(jabber::QName(std::string(), "node")));
    EXPECT_EQ("executing", command->Attr(jabber::QName(std::string(), "status")));
    const std::string id = command->Attr(jabber::QName(std::string(), "sessionid"));
    ASSERT_EQ(14u, id.size()) << id;
    EXPECT_EQ("sess-", id.substr(0, 5));
    for (char letter : id.substr(5)) EXPECT_TRUE(letter >= 'a' && letter <= 'y') << id;
    ids.insert(id);
    const jabber::XmlElement* x = command->FirstElement();
    ASSERT_TRUE(x);
    EXPECT_EQ("jabber:x:data", x->Name().Namespace());
    EXPECT_EQ("form", x->Attr(kType));
    // The form's own elements carry no namespace.
    EXPECT_EQ(
        "<x xmlns=\"jabber:x:data\" type=\"form\"><title xmlns=\"\">Call</title>"
        "<instructions xmlns=\"\">Call user</instructions>"
        "<field label=\"jid\" var=\"jid\" type=\"text-single\" xmlns=\"\"/></x>",
        x->Str());
  }
  EXPECT_EQ(20u, ids.size());
}

// The IM library asks the manager whom to trust and answers "forbidden"
// itself; a request that reaches the manager untrusted all the same (the
// user signed out in between) runs nothing and is refused as unknown.
TEST_F(AdHocCommandsTest, TheIMLibraryAsksWhomToTrustAndGetsItemNotFound) {
  std::shared_ptr<AdHocCommandRegistry> registry = GetAdHocCommandRegistry();
  struct Case {
    const char* name;
    std::string from;
    std::string node;
    bool trusted;
    bool handled;
  };
  const Case kCases[] = {
      {"trusted, known", std::string(kTrusted) + "/r", "logout", true, true},
      {"trusted, unknown", std::string(kTrusted) + "/r", "reboot", true, false},
      {"stranger", "carol@tovo.test/desk", "logout", false, false},
  };
  for (const Case& c : kCases) {
    logger::testing::LogCapture log;
    EXPECT_EQ(c.trusted, registry->IsTrustedSender(c.from)) << c.name;
    std::unique_ptr<jabber::XmlElement> request =
        Parse(Request(c.from, "node='" + c.node + "' action='execute'"));
    std::unique_ptr<jabber::XmlElement> reply =
        Parse("<iq xmlns='jabber:client' type='result' id='c1'/>");
    EXPECT_EQ(c.handled, registry->HandleCommand(request.get(), reply.get())) << c.name;
    EXPECT_EQ("result", reply->Attr(kType)) << c.name;
    EXPECT_EQ(c.handled, log.HasLine("Executing Logout Command")) << c.name;
  }
}

// Commands are for the user's own account and the setting's senders: a
// bare JID trusts each of its resources, a full JID that resource alone.
TEST_F(AdHocCommandsTest, SendersAreTrustedByTheSetting) {
  AdHocCommandManager::instance().SetTrustedSenders(
      {"ops@tovo.test", "robot@tovo.test/arm", "@@bad", "", "tovo.test"});
  const struct {
    const char* from;
    bool trusted;
  } kCases[] = {
      {"ops@tovo.test/any", true},
      {"ops@tovo.test", true},
      {"OPS@tovo.test/x", true},
      {"robot@tovo.test/arm", true},
      {"robot@tovo.test/leg", false},
      {"robot@tovo.test", false},
      {"dave@tovo.test/r", false},
      {"tovo.test", false},
      {"tovo.test/r", false},
      {"", false},
      {"@@bad", false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.trusted, AdHocCommandManager::instance().IsTrustedSender(c.from)) << c.from;
}

TEST_F(AdHocCommandsTest, LogoutSignsOutWithoutReconnecting) {
  logger::testing::LogCapture log;
  AdHocCommandManager::Outcome outcome;
  Dispatch(Request(std::string(kTrusted) + "/r", "node='logout' action='execute'"), &outcome);
  EXPECT_EQ(AdHocCommandManager::COMMAND_HANDLED, outcome);
  EXPECT_TRUE(log.HasLine("Executing Logout Command"));
  EXPECT_TRUE(log.HasLine("Logout()"));
  EXPECT_FALSE(policy_->IsReconnecting());
}

// A policy destroyed without Shutdown leaves the manager with no policy to
// hand a handler, not with a pointer to what went.
TEST_F(AdHocCommandsTest, APolicyDestroyedWithoutShutdownIsForgotten) {
  std::shared_ptr<TestPolicy> other = TestPolicy::Make();
  EXPECT_EQ(other.get(), AdHocCommandManager::instance().policy());
  other.reset();
  EXPECT_EQ(nullptr, AdHocCommandManager::instance().policy());
  // A command now finds no policy and places nothing.
  AdHocCommandManager::Outcome outcome;
  Dispatch(Request(std::string(kTrusted) + "/r", "node='call'",
                   Submit("<field var='jid'><value>bob@tovo.test/desk</value></field>")),
           &outcome);
  EXPECT_EQ(AdHocCommandManager::COMMAND_HANDLED, outcome);
}

// The policy's work for a command runs with the manager's lock released:
// another thread lists the commands meanwhile, and the policy calls back
// into the manager from inside it.
TEST_F(AdHocCommandsTest, APolicyCalledByACommandMayUseTheManager) {
  class Probing : public TestPolicy {
   public:
    bool Call(const std::string& jid, bool video) override {
      TestPolicy::Call(jid, video);
      // Detached: with the lock held it could list only after this returns.
      auto listed = std::make_shared<std::promise<void>>();
      std::future<void> done = listed->get_future();
      std::thread([listed] {
        std::unique_ptr<jabber::XmlElement> items = Parse("<query xmlns='q'/>");
        AdHocCommandManager::instance().listCommands(items.get(), "alice@tovo.test/desk");
        listed->set_value();
      }).detach();
      listed_meanwhile = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      // Asked only when the lock is free: the manager's lock is not recursive.
      if (listed_meanwhile)
        trusted_inside = AdHocCommandManager::instance().IsTrustedSender(std::string(kTrusted));
      return true;
    }
    bool listed_meanwhile = false;
    bool trusted_inside = false;
  };
  std::shared_ptr<Probing> probing = std::make_shared<Probing>();
  probing->Init(PolicyStartParams());
  AdHocCommandManager::Outcome outcome;
  Dispatch(Request(std::string(kTrusted) + "/r", "node='call'",
                   Submit("<field var='jid'><value>bob@tovo.test/desk</value></field>")),
           &outcome);
  EXPECT_EQ(AdHocCommandManager::COMMAND_HANDLED, outcome);
  EXPECT_EQ(std::vector<std::string>{"bob@tovo.test/desk video"}, probing->calls());
  EXPECT_TRUE(probing->listed_meanwhile) << "the manager's lock was held across the call";
  EXPECT_TRUE(probing->trusted_inside);
  probing->Shutdown();
}

// Each sign-in sets whom commands are trusted from: the account's own bare
// JID alone, whoever the senders were before.
TEST_F(AdHocCommandsTest, ASignInTrustsTheAccountAlone) {
  AdHocCommandManager::instance().SetTrustedSenders({"ops@tovo.test"});
  policy_->Login("alice@tovo.test/desk", "pw", "127.0.0.1", testing::ClosedPort());
  EXPECT_FALSE(AdHocCommandManager::instance().IsTrustedSender("ops@tovo.test/x"));
  EXPECT_FALSE(AdHocCommandManager::instance().IsTrustedSender(kTrusted));
  EXPECT_TRUE(AdHocCommandManager::instance().IsTrustedSender("alice@tovo.test/other"));
  policy_->Logout();
}

TEST_F(AdHocCommandsTest, ASecondHandlerForANodeIsDropped) {
  class Other : public SingleStageAdHocCommandHandler {
   public:
    Other() : SingleStageAdHocCommandHandler("call", "Another call") {}
    void cancelCommand(const jabber::XmlElement*) override {}
    void executeCommand(const jabber::XmlElement*, policy::BasePolicy*) override { ++runs; }
    int runs = 0;
  };
  static Other* other = new Other();  // Handlers live until exit.
  AdHocCommandManager::instance().registerCommand("call", other);
  AdHocCommandManager::instance().registerCommand("none", nullptr);
  std::unique_ptr<jabber::XmlElement> items = Parse("<query xmlns='q'/>");
  AdHocCommandManager::instance().listCommands(items.get(), "alice@tovo.test/desk");
  EXPECT_NE(std::string::npos, items->Str().find("name=\"Call user\""));
  EXPECT_EQ(std::string::npos, items->Str().find("Another call"));
  EXPECT_EQ(std::string::npos, items->Str().find("none"));
  AdHocCommandManager::Outcome outcome;
  Dispatch(Request(std::string(kTrusted) + "/r", "node='call' action='execute'"), &outcome);
  EXPECT_EQ(0, other->runs);
  EXPECT_EQ(nullptr, AdHocCommandManager::instance().listCommands(nullptr, "x"));
}

}  // namespace
}  // namespace mox
