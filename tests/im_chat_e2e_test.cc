// Chat end to end through mox::CreateSession as the policy uses it, against
// the test bed's Prosody and ejabberd: kate and liam hold each other in
// their rosters. Text and chat states arrive from the resource that wrote
// and replies go back to it; gone sends the next text to the bare JID; a
// stranger's chat is dropped; a message kept while kate was offline arrives
// marked with its stamp, a server announcement arrives as a headline, a
// relay reset in the middle of a chat loses no text, texts written while
// signed out go at the next sign-in, and a hostile peer is cut at the
// bounds. Each test marks its texts with a token
// of its own, so texts a server kept from another run do not count. A
// scripted server of the test's own holds more correspondents than the chat
// records the manager keeps.
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "libmoxxmpp/chathandlertask.h"
#include "libmoxxmpp/chatmgrimpl.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "logger/testing/logcapture.h"
#include "net/base/tests/tlsscriptedpeer.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "tests/support/rawstanza.h"
#include "tests/support/scripted_xmpp_server.h"
#include "tests/support/tcprelay.h"
#include "tests/support/testbed_env.h"

// OpenSSL's per-thread state freed from thread exit handlers is sometimes
// made again after it was freed, on a stack that cannot be unwound.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using mox::testing::SessionRecorder;
using tovo_test::SendRaw;

struct Heard {
  std::string kind;  // "text", "state" or "message".
  std::string from;
  std::string text;  // The text, the state's number, or the message's body.
  int type = 0;      // The message's type.
  std::string subject;
  std::string thread;
};

// Keeps every chat notification with the thread it came on.
class ChatRecorder : public mox::ChatMgrNotifications {
 public:
  void ReceivedChatText(const std::string& from, const std::string& text) override {
    Add(Heard{"text", from, text, 0, "", ""});
  }
  void ReceivedChatState(const std::string& from, mox::ChatState::Type state) override {
    Add(Heard{"state", from, std::to_string(state), 0, "", ""});
  }
  void MessageReceived(const std::string& from, const std::string& subject,
                       const std::string& body, mox::MessageType::Type type) override {
    Add(Heard{"message", from, body, type, subject, ""});
  }

  // Waits for a notification |match| accepts after the |*from|th; moves
  // |*from| past it. False at the deadline.
  bool WaitFor(const std::function<bool(const Heard&)>& match, size_t* from,
               Heard* found = nullptr, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (; *from < heard_.size(); ++*from) {
        if (!match(heard_[*from])) continue;
        if (found) *found = heard_[*from];
        ++*from;
        return true;
      }
      return false;
    });
  }
  // Waits until |count| notifications that |match| accepts have come.
  bool WaitForCount(const std::function<bool(const Heard&)>& match, size_t count,
                    int timeout_ms = 30000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return CountLocked(match) >= count; });
  }
  size_t Count(const std::function<bool(const Heard&)>& match) {
    std::lock_guard<std::mutex> lock(mu_);
    return CountLocked(match);
  }
  std::vector<Heard> heard() {
    std::lock_guard<std::mutex> lock(mu_);
    return heard_;
  }
  // Notifications so far, kept or not.
  size_t total() const { return count_; }
  // False: notifications are only counted (a long run keeps no history).
  std::atomic<bool> keep{true};

  std::string Dump() {
    std::string out;
    for (const Heard& h : heard()) out += h.kind + " " + h.from + " " + h.text.substr(0, 80) + "\n";
    return out;
  }

 private:
  size_t CountLocked(const std::function<bool(const Heard&)>& match) {
    size_t n = 0;
    for (const Heard& h : heard_)
      if (match(h)) ++n;
    return n;
  }
  void Add(Heard h) {
    ++count_;
    if (!keep) return;
    netbase::Thread* t = netbase::Thread::Current();
    h.thread = t ? t->name() : std::string();
    std::lock_guard<std::mutex> lock(mu_);
    heard_.push_back(h);
    cv_.notify_all();
  }
  std::atomic<size_t> count_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Heard> heard_;
};

// Hears the roster's arrival: chats from a correspondent count only once
// the roster that holds it is there.
class RosterWaiter : public mox::RosterUpdate {
 public:
  void NewRoster(mox::RosterPtr) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++rosters_;
    cv_.notify_all();
  }
  bool Wait(int count = 1) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return rosters_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int rosters_ = 0;
};

// A token no earlier run has used.
std::string NewToken() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

// One signed-in account.
struct Client {
  std::shared_ptr<mox::SessionImpl> session;
  std::shared_ptr<SessionRecorder> states = std::make_shared<SessionRecorder>();
  std::shared_ptr<ChatRecorder> chat = std::make_shared<ChatRecorder>();
  std::shared_ptr<RosterWaiter> roster = std::make_shared<RosterWaiter>();
  std::string full_jid;
  mox::ChatMgrImpl* chat_mgr() {
    return static_cast<mox::ChatMgrImpl*>(session->GetChatMgr().get());
  }
  mox::ContactPtr Contact(const std::string& jid) { return session->GetRoster()->GetContact(jid); }
};

class ImChatE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = GetParam();
    env_ = tovo_test::ReadServerEnv(server_);
    prefix_ = server_ == "prosody" ? "PROSODY_" : "EJABBERD_";
    if (env_.empty() || env_["KATE_JID"].empty())
      GTEST_SKIP() << "the test bed's " << server_ << " is not running";
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(env_[prefix_ + "CA_FILE"]);
    port_ = std::stoi(env_[prefix_ + "PORT"]);
    kate_ = env_["KATE_JID"];
    liam_ = env_["LIAM_JID"];
    token_ = NewToken();
  }
  void TearDown() override {
    for (auto& c : clients_) {
      c->session->SignOut();
      c->states->WaitFor("Closed");
      mox::testing::ReleaseSession(&c->session);
    }
    clients_.clear();
  }
  bool OnProsody() const { return server_ == "prosody"; }

  // Signs |who| ("KATE", "LIAM", ...) in with |resource| through |port| (the
  // server's own when 0) and waits for the roster.
  std::shared_ptr<Client> SignIn(const std::string& who, const std::string& resource,
                                 int priority = 0, int port = 0) {
    auto c = std::make_shared<Client>();
    c->session = std::dynamic_pointer_cast<mox::SessionImpl>(
        mox::CreateSession(resource + "-" + token_.substr(0, 6)));
    c->session->Subscribe(c->states);
    c->session->SetPriority(priority);
    c->session->GetChatMgr()->Subscribe(c->chat);
    c->session->GetRoster()->Subscribe(c->roster);
    c->session->SetLoginInfo(env_[who + "_JID"], "127.0.0.1", port ? port : port_,
                             env_[who + "_PASSWORD"]);
    c->session->SignIn();
    clients_.push_back(c);
    EXPECT_TRUE(c->states->WaitFor("Opened")) << who << " did not sign in: "
                                              << c->states->Names();
    EXPECT_TRUE(c->roster->Wait()) << who << "'s roster did not come";
    c->full_jid = c->session->GetBoundJid();
    return c;
  }
  // liam and kate sign in, kate sees liam and signs out; |*to_liam| is liam
  // as her roster held him.
  void KateSignsOutBesideLiam(std::shared_ptr<Client>* liam, std::shared_ptr<Client>* kate,
                              mox::ContactPtr* to_liam) {
    *liam = SignIn("LIAM", "one");
    *kate = SignIn("KATE", "desk");
    ASSERT_TRUE(WaitForResource(*kate, (*liam)->full_jid));
    *to_liam = (*kate)->Contact(liam_);
    (*kate)->session->SignOut();
    ASSERT_TRUE((*kate)->states->WaitFor("Closed"));
  }
  // Waits until |c|'s roster shows the resource |full| (its presence came).
  bool WaitForResource(const std::shared_ptr<Client>& c, const std::string& full) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The roster has no notification of its own for one resource here, so
    // its contact is asked until the deadline.
    while (!c->session->GetRoster()->GetResource(full)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::unique_lock<std::mutex> lock(poll_mu_);
      poll_cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }
  static std::function<bool(const Heard&)> Text(const std::string& from, const std::string& text) {
    return [=](const Heard& h) { return h.kind == "text" && h.from == from && h.text == text; };
  }
  static std::function<bool(const Heard&)> State(const std::string& from, int state) {
    return [=](const Heard& h) {
      return h.kind == "state" && h.from == from && h.text == std::to_string(state);
    };
  }
  // A chat message from |c| to |to| written as another client would.
  static void RawChat(const std::shared_ptr<Client>& c, const std::string& to,
                      const std::string& children) {
    SendRaw(c->session, "<message xmlns='jabber:client' type='chat' to='" + to + "'>" + children +
                            "</message>");
  }

  std::string server_, prefix_, kate_, liam_, token_;
  std::map<std::string, std::string> env_;
  int port_ = 0;
  std::vector<std::shared_ptr<Client>> clients_;
  std::mutex poll_mu_;
  std::condition_variable poll_cv_;
};

// liam writes from his second resource; kate hears the text and each chat
// state from that resource, on the XMPP thread, and answers it there
// alone; gone sends kate's next text to the bare JID, which reaches liam's
// first resource (the higher priority).
TEST_P(ImChatE2eTest, TextStatesRepliesAndGone) {
  auto kate = SignIn("KATE", "desk");
  auto liam1 = SignIn("LIAM", "one", 10);
  auto liam2 = SignIn("LIAM", "two", 0);
  ASSERT_TRUE(WaitForResource(kate, liam2->full_jid));
  ASSERT_TRUE(WaitForResource(liam2, kate->full_jid));
  size_t k = 0;
  const std::string cs = " xmlns='http://jabber.org/protocol/chatstates'";
  RawChat(liam2, kate_, "<body>hi " + token_ + "</body><active" + cs + "/>");
  Heard h;
  ASSERT_TRUE(kate->chat->WaitFor(Text(liam2->full_jid, "hi " + token_), &k, &h))
      << kate->chat->Dump();
  EXPECT_EQ("XMPP", h.thread);
  ASSERT_TRUE(kate->chat->WaitFor(State(liam2->full_jid, mox::ChatState::ACTIVE), &k));
  EXPECT_EQ(liam2->full_jid, kate->chat_mgr()->chat_target(liam_));

  struct Step {
    const char* element;
    mox::ChatState::Type state;
  };
  const Step kSteps[] = {{"composing", mox::ChatState::COMPOSING},
                         {"paused", mox::ChatState::PAUSED},
                         {"active", mox::ChatState::ACTIVE}};
  for (const Step& s : kSteps) {
    RawChat(liam2, kate_, std::string("<") + s.element + cs + "/>");
    EXPECT_TRUE(kate->chat->WaitFor(State(liam2->full_jid, s.state), &k)) << s.element;
  }

  // The reply goes to liam's second resource only.
  size_t l1 = 0, l2 = 0;
  kate->session->GetChatMgr()->SendChatText(kate->Contact(liam_), "reply " + token_);
  ASSERT_TRUE(liam2->chat->WaitFor(Text(kate->full_jid, "reply " + token_), &l2))
      << liam2->chat->Dump();

  // gone: the record goes, and the next text is addressed to the bare JID.
  RawChat(liam2, kate_, "<gone" + cs + "/>");
  ASSERT_TRUE(kate->chat->WaitFor(State(liam2->full_jid, mox::ChatState::GONE), &k));
  EXPECT_EQ("", kate->chat_mgr()->chat_target(liam_));
  kate->session->GetChatMgr()->SendChatText(kate->Contact(liam_), "bare " + token_);
  ASSERT_TRUE(liam1->chat->WaitFor(Text(kate->full_jid, "bare " + token_), &l1))
      << liam1->chat->Dump();
  EXPECT_EQ(0u, liam1->chat->Count(Text(kate->full_jid, "reply " + token_)));
  EXPECT_EQ(liam_, kate->chat_mgr()->chat_target(liam_));
}

// A chat from someone outside kate's roster gives no notification; liam's,
// sent after it, does.
TEST_P(ImChatE2eTest, AStrangersChatGivesNoNotification) {
  auto kate = SignIn("KATE", "desk");
  auto alice = SignIn("ALICE", "stranger");
  auto liam = SignIn("LIAM", "one");
  ASSERT_TRUE(WaitForResource(liam, kate->full_jid));
  ASSERT_FALSE(kate->Contact(env_["ALICE_JID"]));
  RawChat(alice, kate->full_jid, "<body>psst " + token_ + "</body>");
  RawChat(liam, kate->full_jid, "<body>after " + token_ + "</body>");
  size_t k = 0;
  ASSERT_TRUE(kate->chat->WaitFor(Text(liam->full_jid, "after " + token_), &k))
      << kate->chat->Dump();
  EXPECT_EQ(0u, kate->chat->Count([&](const Heard& h) { return h.from == alice->full_jid; }))
      << kate->chat->Dump();
  EXPECT_EQ("", kate->chat_mgr()->chat_target(env_["ALICE_JID"]));
}

// The server keeps liam's text while kate is offline and hands it over at
// her sign-in, stamped: the text carries the stamp in front.
TEST_P(ImChatE2eTest, ATextKeptWhileOfflineArrivesWithItsStamp) {
  auto liam = SignIn("LIAM", "one");
  liam->session->GetChatMgr()->SendChatText(liam->Contact(kate_), "kept " + token_);
  // The outbox empties once the server has answered after the text.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (liam->chat_mgr()->outbox_size() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::unique_lock<std::mutex> lock(poll_mu_);
    poll_cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  ASSERT_EQ(0u, liam->chat_mgr()->outbox_size());
  auto kate = SignIn("KATE", "desk");
  size_t k = 0;
  Heard h;
  ASSERT_TRUE(kate->chat->WaitFor(
      [&](const Heard& x) {
        return x.kind == "text" && x.text.size() > token_.size() &&
               x.text.compare(x.text.size() - token_.size(), token_.size(), token_) == 0;
      },
      &k, &h))
      << kate->chat->Dump();
  EXPECT_EQ(0u, h.text.find("[Originally sent 20")) << h.text;
  EXPECT_NE(std::string::npos, h.text.find("] kept " + token_)) << h.text;
  EXPECT_EQ(liam->full_jid, h.from);
}

// An announcement of the server's admin reaches kate as a headline from
// the server, on the notification thread.
TEST_P(ImChatE2eTest, AServerAnnouncementArrivesAsAHeadline) {
  auto kate = SignIn("KATE", "desk");
  auto admin = SignIn("ADMIN", "console");
  const std::string domain = env_[prefix_ + "DOMAIN"];
  SendRaw(admin->session, "<message xmlns='jabber:client' to='" + domain +
                              "/announce/online'><subject>Notice</subject><body>down at noon " +
                              token_ + "</body></message>");
  size_t k = 0;
  Heard h;
  ASSERT_TRUE(kate->chat->WaitFor(
      [&](const Heard& x) { return x.kind == "message" && x.text == "down at noon " + token_; },
      &k, &h))
      << kate->chat->Dump();
  EXPECT_EQ(domain, h.from);
  EXPECT_EQ(mox::MessageType::HEADLINE, h.type);
  EXPECT_EQ("Notice", h.subject);
  EXPECT_EQ("Session Notifications", h.thread);
}

// kate's connection runs through a relay that resets it in the middle of
// the chat: texts written just before, during and after the reset all reach
// liam.
TEST_P(ImChatE2eTest, ARelayResetInTheMiddleOfAChatLosesNoText) {
  tovo_test::TcpRelay relay(port_);
  auto liam = SignIn("LIAM", "one");
  auto kate = SignIn("KATE", "relayed", 0, relay.port());
  ASSERT_TRUE(WaitForResource(kate, liam->full_jid));
  mox::ContactPtr to_liam = kate->Contact(liam_);
  std::vector<std::string> sent;
  auto send = [&](int n) {
    for (int i = 0; i < n; ++i) {
      sent.push_back(std::to_string(sent.size()) + " " + token_);
      kate->session->GetChatMgr()->SendChatText(to_liam, sent.back());
    }
  };
  auto mine = [&](const Heard& h) {
    return h.kind == "text" && h.text.size() > token_.size() &&
           h.text.compare(h.text.size() - token_.size(), token_.size(), token_) == 0;
  };
  send(20);
  ASSERT_TRUE(liam->chat->WaitForCount(mine, 20)) << liam->chat->Dump();
  send(10);
  relay.Reset();
  send(10);
  // Each text arrives (a text whose answer the reset took may come twice).
  for (const std::string& s : sent) {
    size_t from = 0;
    EXPECT_TRUE(liam->chat->WaitFor(Text(kate->full_jid, s), &from, nullptr, 60000))
        << "lost: " << s;
  }
  std::multiset<std::string> got;
  for (const Heard& h : liam->chat->heard())
    if (mine(h)) got.insert(h.text);
  std::cout << "[ relay ] sent " << sent.size() << ", received " << got.size() << " ("
            << got.size() - std::set<std::string>(got.begin(), got.end()).size()
            << " written twice)\n";
  EXPECT_EQ(std::string::npos, kate->states->Names().find("Closed")) << kate->states->Names();
}

// Texts sent while kate is signed out wait for her next sign-in; the one
// past the outbox's bound is reported failed at once, as an error message
// from its target.
TEST_P(ImChatE2eTest, TextsSentWhileSignedOutGoAtTheNextSignIn) {
  std::shared_ptr<Client> liam, kate;
  mox::ContactPtr to_liam;
  ASSERT_NO_FATAL_FAILURE(KateSignsOutBesideLiam(&liam, &kate, &to_liam));
  const size_t kTexts = mox::ChatOutbox::kMaxTexts;
  for (size_t i = 0; i <= kTexts; ++i)
    kate->session->GetChatMgr()->SendChatText(to_liam, std::to_string(i) + " " + token_);
  size_t k = 0;
  Heard failed;
  ASSERT_TRUE(kate->chat->WaitFor([](const Heard& h) { return h.kind == "message"; }, &k, &failed))
      << kate->chat->Dump();
  EXPECT_EQ(mox::MessageType::ERROR, failed.type);
  EXPECT_EQ(liam_, failed.from);
  EXPECT_EQ(std::to_string(kTexts) + " " + token_, failed.text);
  EXPECT_EQ(kTexts, kate->chat_mgr()->outbox_size());

  auto roster = std::make_shared<RosterWaiter>();
  kate->session->GetRoster()->Subscribe(roster);
  kate->session->SetLoginInfo(kate_, "127.0.0.1", port_, env_["KATE_PASSWORD"]);
  kate->session->SignIn();
  ASSERT_TRUE(kate->states->WaitFor("Opened", 2)) << kate->states->Names();
  auto mine = [&](const Heard& h) {
    return h.kind == "text" && h.text.size() > token_.size() &&
           h.text.compare(h.text.size() - token_.size(), token_.size(), token_) == 0;
  };
  ASSERT_TRUE(liam->chat->WaitForCount(mine, kTexts, 60000))
      << liam->chat->Count(mine) << " of " << kTexts;
  std::vector<Heard> heard = liam->chat->heard();
  size_t n = 0;
  for (const Heard& h : heard) {
    if (mine(h)) {
      EXPECT_EQ(std::to_string(n++) + " " + token_, h.text) << "out of order";
    }
  }
  EXPECT_EQ(kTexts, n);
}

// The session serves one account after another. Texts written while
// signed out belong to the account that wrote them: when another account
// signs in on the session next, each is reported not sent (an error
// message from its target, in order) and none goes out on the new
// account's stream; the new account's own text goes as usual.
TEST_P(ImChatE2eTest, TextsWrittenAsAnotherAccountAreReportedAndNeverSent) {
  std::shared_ptr<Client> liam, kate;
  mox::ContactPtr to_liam;
  ASSERT_NO_FATAL_FAILURE(KateSignsOutBesideLiam(&liam, &kate, &to_liam));
  // alice signs in and out on kate's session, then writes to liam.
  kate->session->SetLoginInfo(env_["ALICE_JID"], "127.0.0.1", port_, env_["ALICE_PASSWORD"]);
  kate->session->SignIn();
  ASSERT_TRUE(kate->states->WaitFor("Opened", 2)) << kate->states->Names();
  kate->session->SignOut();
  ASSERT_TRUE(kate->states->WaitFor("Closed", 2)) << kate->states->Names();
  const int kTexts = 3;
  for (int i = 0; i < kTexts; ++i)
    kate->session->GetChatMgr()->SendChatText(to_liam,
                                              "alice's " + std::to_string(i) + " " + token_);
  EXPECT_EQ(static_cast<size_t>(kTexts), kate->chat_mgr()->outbox_size());

  // kate signs in on it again: alice's texts are not hers to send.
  kate->session->SetLoginInfo(kate_, "127.0.0.1", port_, env_["KATE_PASSWORD"]);
  kate->session->SignIn();
  ASSERT_TRUE(kate->states->WaitFor("Opened", 3)) << kate->states->Names();
  size_t k = 0;
  for (int i = 0; i < kTexts; ++i) {
    Heard failed;
    ASSERT_TRUE(
        kate->chat->WaitFor([](const Heard& h) { return h.kind == "message"; }, &k, &failed))
        << i << "\n" << kate->chat->Dump();
    EXPECT_EQ(mox::MessageType::ERROR, failed.type);
    EXPECT_EQ(liam_, failed.from);
    EXPECT_EQ("alice's " + std::to_string(i) + " " + token_, failed.text);
  }
  EXPECT_EQ(0u, kate->chat_mgr()->outbox_size());
  // Her own text after them reaches liam, and nothing of alice's before it.
  ASSERT_TRUE(WaitForResource(kate, liam->full_jid));
  kate->session->GetChatMgr()->SendChatText(kate->Contact(liam_), "kate's " + token_);
  size_t l = 0;
  ASSERT_TRUE(liam->chat->WaitFor(
      [&](const Heard& h) { return h.kind == "text" && h.text == "kate's " + token_; }, &l))
      << liam->chat->Dump();
  EXPECT_EQ(0u, liam->chat->Count([&](const Heard& h) {
    return h.text.compare(0, 8, "alice's ") == 0;
  })) << liam->chat->Dump();
}

// A peer in kate's roster writes past the bounds: a body over the bound and
// a burst of texts in one write. kate refuses what passes them with a log
// line, stays signed in, and hears the peer's next ordinary text.
TEST_P(ImChatE2eTest, AHostilePeerIsCutAtTheBounds) {
  mox::logger::testing::LogCapture log;
  auto kate = SignIn("KATE", "desk");
  auto liam = SignIn("LIAM", "hostile");
  ASSERT_TRUE(WaitForResource(liam, kate->full_jid));
  const std::string to = "<message xmlns='jabber:client' type='chat' to='" + kate->full_jid + "'>";
  const std::string big(mox::ChatHandlerTask::kMaxTextBytes + 1000, 'x');
  SendRaw(liam->session, to + "<body>" + big + token_ + "</body></message>");
  const size_t kBurst = 3000;
  std::string burst;
  for (size_t i = 0; i < kBurst; ++i) burst += to + "<body>b" + std::to_string(i) + "</body></message>";
  tovo_test::SendRawText(liam->session, burst);
  // A text sent while the burst still fills kate's queue is refused too,
  // so the peer writes again until one gets through.
  bool through = false;
  size_t k = 0;
  for (int attempt = 0; attempt < 20 && !through; ++attempt) {
    const std::string last = "last " + std::to_string(attempt) + " " + token_;
    SendRaw(liam->session, to + "<body>" + last + "</body></message>");
    through = kate->chat->WaitFor(Text(liam->full_jid, last), &k, nullptr, 3000);
  }
  ASSERT_TRUE(through) << kate->chat->Dump().substr(0, 2000);
  EXPECT_EQ(mox::SessionState::OPEN, kate->session->GetState());
  EXPECT_TRUE(log.Has("passes the bound of 32768"));
  EXPECT_EQ(0u, kate->chat->Count([&](const Heard& h) { return h.text.size() > 32768; }));
  size_t burst_heard =
      kate->chat->Count([&](const Heard& h) { return h.kind == "text" && h.text[0] == 'b'; });
  EXPECT_LE(burst_heard, kBurst);
  std::cout << "[ hostile ] burst of " << kBurst << ": " << burst_heard << " delivered, "
            << log.Count("messages are waiting already") << " refused at the queue's bound\n";
}

// A long chat through a relay that resets the connection every few
// minutes: every text arrives and the heap in use stays flat. Runs only when
// TOVO_CHAT_SOAK_SECONDS gives its length (30 minutes for the figure kept
// with the code); TOVO_CHAT_SOAK_RESET_SECONDS the time between resets.
TEST_P(ImChatE2eTest, SoakWithReconnections) {
  const char* length = std::getenv("TOVO_CHAT_SOAK_SECONDS");
  if (!OnProsody() || !length) GTEST_SKIP() << "TOVO_CHAT_SOAK_SECONDS sets the soak's length";
  const char* every = std::getenv("TOVO_CHAT_SOAK_RESET_SECONDS");
  const auto run = std::chrono::seconds(std::atoi(length));
  const auto reset_period = std::chrono::seconds(every ? std::atoi(every) : 180);
  tovo_test::TcpRelay relay(port_);
  auto liam = SignIn("LIAM", "one");
  auto kate = SignIn("KATE", "soak", 0, relay.port());
  ASSERT_TRUE(WaitForResource(kate, liam->full_jid));
  liam->chat->keep = false;
  mox::ContactPtr to_liam = kate->Contact(liam_);
  typedef std::chrono::steady_clock Clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point next_reset = start + reset_period;
  Clock::time_point next_sample = start;
  std::vector<size_t> heap;  // In use, one sample a minute.
  size_t sent = 0, resets = 0;
  while (Clock::now() - start < run) {
    kate->session->GetChatMgr()->SendChatText(to_liam, "soak " + std::to_string(sent++));
    if (Clock::now() >= next_reset) {
      relay.Reset();
      ++resets;
      next_reset += reset_period;
    }
    if (Clock::now() >= next_sample) {
      heap.push_back(mallinfo2().uordblks);
      std::cout << "[ soak ] minute "
                << std::chrono::duration_cast<std::chrono::minutes>(Clock::now() - start).count()
                << ": sent " << sent << ", heard "
                << liam->chat->total() << ", heap in use " << heap.back() / 1024 << " KiB, "
                << kate->chat_mgr()->outbox_size() << " waiting\n"
                << std::flush;
      while (next_sample <= Clock::now()) next_sample += std::chrono::minutes(1);
    }
    std::unique_lock<std::mutex> lock(poll_mu_);
    poll_cv_.wait_for(lock, std::chrono::milliseconds(100));  // The chat's pace.
  }
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (liam->chat->total() < sent && Clock::now() < deadline) {
    std::unique_lock<std::mutex> lock(poll_mu_);
    poll_cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  std::cout << "[ soak ] " << sent << " texts, " << resets << " resets, " << liam->chat->total()
            << " heard\n";
  EXPECT_GE(liam->chat->total(), sent);
  EXPECT_EQ(std::string::npos, kate->states->Names().find("Closed")) << kate->states->Names();
  // Flat: the last sample within 1 MiB of the one after the first minute.
  if (heap.size() > 2) {
    EXPECT_LT(heap.back(), heap[1] + 1024 * 1024);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ImChatE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// A server of the test's own whose roster holds one correspondent more than
// the chat records the manager keeps: each writes one chat. The one past the
// bound is dropped with a log line, the records held go on (a reply follows
// the resource that last wrote), and a text to the correspondent past the
// bound still goes out, to the bare JID.
TEST(ImChatBoundTest, ChatsPastTheRecordBoundAreDroppedAndHeldOnesGoOn) {
  using tovo_test::ScriptedXmppServer;
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(netbase::testing::Identity().ca_file);
  mox::logger::testing::LogCapture log;
  const int kMax = static_cast<int>(mox::ChatMgrImpl::kMaxChats);
  // Written in batches, each after the client answered a ping behind the
  // one before: the chat handler queues only so many unread messages.
  const int kBatch = 100;
  auto jid = [](int i) { return "c" + std::to_string(i) + "@localhost"; };
  bool started = false;
  std::function<std::string(int)> batch = [&](int first) {
    std::string out;
    for (int i = first; i < first + kBatch && i <= kMax; ++i)
      out += "<message type='chat' from='" + jid(i) + "/r' to='erin@localhost/desk'><body>hi " +
             std::to_string(i) + "</body></message>";
    if (first + kBatch <= kMax)
      return out + "<iq type='get' id='batch" + std::to_string(first + kBatch) +
             "' from='localhost'><ping xmlns='urn:xmpp:ping'/></iq>";
    // Last: the first correspondent again, from another resource.
    return out + "<message type='chat' from='" + jid(0) +
           "/other' to='erin@localhost/desk'><body>again</body></message>";
  };
  ScriptedXmppServer::Script script = [&](const jabber::XmlElement& stanza) -> std::string {
    const std::string& id = stanza.Attr(jabber::QN_ID);
    const std::string& type = stanza.Attr(jabber::QN_TYPE);
    const std::string kind = stanza.Name().LocalPart();
    if (ScriptedXmppServer::IsQuery(stanza, jabber::QN_ROSTER_QUERY) && type == "get") {
      std::string items;
      for (int i = 0; i <= kMax; ++i) items += "<item jid='" + jid(i) + "' subscription='both'/>";
      return ScriptedXmppServer::RosterResult(id, items);
    }
    if (kind == "presence" && !stanza.HasAttr(jabber::QN_TYPE) && !started) {
      started = true;
      return batch(0);
    }
    if (kind == "iq" && type == "result" && id.compare(0, 5, "batch") == 0)
      return batch(std::stoi(id.substr(5)));
    return ScriptedXmppServer::Standard(stanza);
  };
  ScriptedXmppServer scripted(script);
  auto session = std::dynamic_pointer_cast<mox::SessionImpl>(mox::CreateSession("desk"));
  auto states = std::make_shared<SessionRecorder>();
  auto chat = std::make_shared<ChatRecorder>();
  session->Subscribe(states);
  session->GetChatMgr()->Subscribe(chat);
  session->SetLoginInfo("erin@localhost", "127.0.0.1", scripted.port(), "secret");
  session->SignIn();

  auto text = [](const std::string& from, const std::string& body) {
    return [=](const Heard& h) { return h.kind == "text" && h.from == from && h.text == body; };
  };
  size_t at = 0;
  ASSERT_TRUE(chat->WaitFor(text(jid(0) + "/other", "again"), &at, nullptr, 90000))
      << chat->Dump().substr(0, 2000);
  EXPECT_EQ(static_cast<size_t>(kMax) + 1,
            chat->Count([](const Heard& h) { return h.kind == "text"; }));
  EXPECT_EQ(0u, chat->Count([&](const Heard& h) { return h.from == jid(kMax) + "/r"; }));
  EXPECT_TRUE(log.Has("Chat from " + jid(kMax) + "/r dropped: " + std::to_string(kMax) +
                      " chats are open already"));

  // The held record follows the resource that wrote last; the one past the
  // bound has none, and its text goes to the bare JID.
  session->GetChatMgr()->SendChatText(session->GetRoster()->GetContact(jid(0)), "back");
  session->GetChatMgr()->SendChatText(session->GetRoster()->GetContact(jid(kMax)), "hello");
  auto message_to = [](const std::string& to, const std::string& body) {
    return [=](const jabber::XmlElement& s) {
      const jabber::XmlElement* b = s.FirstNamed(jabber::QN_BODY);
      return s.Name().LocalPart() == "message" && s.Attr(jabber::QN_TO) == to && b &&
             b->BodyText() == body;
    };
  };
  size_t sent = 0;
  EXPECT_FALSE(scripted.WaitFor(message_to(jid(0) + "/other", "back"), &sent).empty())
      << scripted.Dump().substr(0, 2000);
  sent = 0;
  EXPECT_FALSE(scripted.WaitFor(message_to(jid(kMax), "hello"), &sent).empty());
  EXPECT_TRUE(log.Has("Text to " + jid(kMax) + " sent without a chat record: " +
                      std::to_string(kMax) + " chats are open already"));
  session->SignOut();
  EXPECT_TRUE(states->WaitFor("Closed"));
  mox::testing::ReleaseSession(&session);
}

}  // namespace
