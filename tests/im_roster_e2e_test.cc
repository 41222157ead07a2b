// The roster against the test bed's Prosody and ejabberd, through
// mox::CreateSession as the policy uses it: erin adds frank and frank
// accepts, both see "both"; frank's resources appear, change and go in
// erin's roster; vCards and meta-contacts come from the server's storage;
// sign-out empties the roster. A scripted server of the test's own gives
// what neither server sends: one push that removes, adds and updates, and a
// disco or roster query that fails or is never answered, which still lets
// the first presence out; a new roster result that leaves a contact out;
// a peer past the bounds on resources, vCard photo and meta-contacts. The
// recorders call back into the roster from every notification.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/contactimpl.h"
#include "libmoxxmpp/moxxmpptask.h"
#include "libmoxxmpp/rosterimpl.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/openssltls.h"
#include "net/base/tests/tlsscriptedpeer.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/scripted_xmpp_server.h"
#include "tests/support/testbed_env.h"

// OpenSSL's per-thread state freed from thread exit handlers is sometimes
// made again after it was freed, on a stack that cannot be unwound.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

std::atomic<int> g_sequence{0};

struct Event {
  int seq;
  std::string what;  // "NewRoster", "ContactAdded frank@tovo.test", ...
};

// Records the roster's and its contacts' notifications; each one also reads
// the roster back, as the policy does.
class Recorder : public mox::RosterUpdate,
                 public mox::ContactUpdate,
                 public std::enable_shared_from_this<Recorder> {
 public:
  void NewRoster(mox::RosterPtr roster) override {
    Add("NewRoster " + std::to_string(roster->GetContacts().size()));
    for (auto& c : roster->GetContacts()) Watch(c);
  }
  void ContactAdded(mox::RosterPtr roster, mox::ContactPtr c) override {
    roster->GetContact(c->jid()->Str());
    Watch(c);
    Add("ContactAdded " + c->jid()->Str());
  }
  void ContactRemoved(mox::RosterPtr roster, mox::ContactPtr c) override {
    Add("ContactRemoved " + c->jid()->Str());
  }
  void ContactUpdated(mox::RosterPtr roster, mox::ContactPtr c) override {
    roster->GetContacts();
    Watch(c);
    Add("ContactUpdated " + c->jid()->Str() + " " + std::to_string(c->subscription()) + " " +
        c->name());
  }
  void MetaContactAdded(mox::RosterPtr, mox::ContactPtr p, mox::ContactPtr m) override {
    Add("MetaContactAdded " + p->jid()->Str() + " " + m->jid()->Str());
  }
  void MetaContactRemoved(mox::RosterPtr, mox::ContactPtr p, mox::ContactPtr m) override {
    Add("MetaContactRemoved " + p->jid()->Str() + " " + m->jid()->Str());
  }
  void BuddyRequest(mox::RosterPtr roster, const std::string& jid) override {
    Add("BuddyRequest " + jid);
    if (accept) roster->AcceptBuddyRequest(jid, "", {});
  }
  void VCardUpdate(mox::ContactPtr c, const std::string& vcard) override {
    Add("VCardUpdate " + c->jid()->Str() + (vcard.empty() ? " empty" : " full") +
        (vcard.find("BINVAL") != std::string::npos ? " photo" : ""));
  }
  void AvatarUpdate(mox::ContactPtr c, const std::string& data, const std::string& type) override {
    Add("AvatarUpdate " + c->jid()->Str() + " " + data + " " + type);
  }
  void ResourceAdded(mox::ContactPtr c, mox::ResourcePtr r) override {
    Add("ResourceAdded " + r->jid()->Str());
  }
  void ResourceRemoved(mox::ContactPtr c, mox::ResourcePtr r) override {
    Add("ResourceRemoved " + r->jid()->Str() + " " + std::to_string(r->presence()->show()));
  }
  void PresenceChanged(mox::ContactPtr c, mox::ResourcePtr r) override {
    if (on_presence_changed) on_presence_changed(r);
    mox::PresencePtr p = r->presence();
    Add("PresenceChanged " + r->jid()->Str() + " " + std::to_string(p->show()) + " " +
        std::to_string(p->priority()) + " " + p->status());
  }
  void FeaturesChanged(mox::ContactPtr c, mox::ResourcePtr r) override {
    Add("FeaturesChanged " + r->jid()->Str() + " " + std::to_string(r->features().size()));
  }
  void CapsChanged(mox::ContactPtr c, mox::ResourcePtr r) override {
    std::string caps;
    for (auto& t : r->capabilities()) caps += " " + t;
    Add("CapsChanged " + r->jid()->Str() + caps);
  }

  // Waits for an event that starts with |prefix| after index |*from|; moves
  // |*from| past it and answers its sequence number (-1 at the deadline).
  int WaitFor(const std::string& prefix, size_t* from, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mu_);
    int seq = -1;
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (; *from < events_.size(); ++*from) {
        if (events_[*from].what.compare(0, prefix.size(), prefix) == 0) {
          seq = events_[*from].seq;
          ++*from;
          return true;
        }
      }
      return false;
    });
    return seq;
  }
  std::string Dump() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    for (auto& e : events_) out += e.what + "\n";
    return out;
  }
  bool accept = false;
  // Called first in each PresenceChanged, on the notification thread; set
  // before the sign-in.
  std::function<void(const mox::ResourcePtr&)> on_presence_changed;

 private:
  void Watch(const mox::ContactPtr& c) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& w : watched_)
      if (w == c) return;
    watched_.push_back(c);
    c->Subscribe(shared_from_this());
  }
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(Event{++g_sequence, what});
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<mox::ContactPtr> watched_;
};

// Sends one stanza on a session's stream; for an iq, waits for the server's
// answer to its id and then fulfils |answered|.
class RawTask : public MoxXmppTask {
 public:
  RawTask(MoxXmppTaskParent* parent, const std::string& xml,
          std::shared_ptr<std::promise<void>> answered)
      : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_FIRST),
        xml_(xml),
        answered_(std::move(answered)) {}

  bool HandleStanza(const jabber::XmlElement* stanza) override {
    if (id_.empty() || stanza->Name() != jabber::QN_IQ || stanza->Attr(jabber::QN_ID) != id_ ||
        (stanza->Attr(jabber::QN_TYPE) != "result" && stanza->Attr(jabber::QN_TYPE) != "error"))
      return false;
    id_.clear();
    answered_->set_value();
    Wake();
    return true;
  }

 protected:
  int ProcessStart() override {
    std::unique_ptr<jabber::XmlElement> e(jabber::XmlElement::ForStr(xml_));
    if (e->Name() == jabber::QN_IQ) id_ = e->Attr(jabber::QN_ID);
    SendStanza(e.get());
    return id_.empty() ? STATE_DONE : STATE_RESPONSE;
  }
  int ProcessResponse() override { return id_.empty() ? STATE_DONE : STATE_BLOCKED; }

 private:
  std::string xml_;
  std::string id_;  // The iq's, until its answer came.
  std::shared_ptr<std::promise<void>> answered_;
};

// Sends |xml| (an iq set) and answers whether the server answered it in time.
bool SendRaw(const std::shared_ptr<mox::SessionImpl>& session, const std::string& xml) {
  auto answered = std::make_shared<std::promise<void>>();
  std::future<void> done = answered->get_future();
  // Made on the XMPP thread: once made, the task gets that thread's stanzas.
  struct Maker : public netbase::MessageHandler {
    void OnMessage(netbase::Message*) override { (new RawTask(session, xml, answered))->Start(); }
    MoxXmppTaskParent* session;
    std::string xml;
    std::shared_ptr<std::promise<void>> answered;
  } maker;
  maker.session = session.get();
  maker.xml = xml;
  maker.answered = answered;
  session->GetXmppThread()->Send(&maker);
  return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// Returns once both threads of |s| have handled what was posted to them so
// far (a posted mark comes after them; a send would not).
void FlushThreads(const std::shared_ptr<mox::SessionImpl>& s) {
  for (netbase::Thread* thread : {s->GetXmppThread(), s->GetNotifierThread()}) {
    struct Mark : public netbase::MessageHandler {
      void OnMessage(netbase::Message*) override { reached.set_value(); }
      std::promise<void> reached;
    } mark;
    std::future<void> reached = mark.reached.get_future();
    thread->Post(&mark);
    ASSERT_EQ(std::future_status::ready, reached.wait_for(std::chrono::seconds(10)));
  }
}

class ImRosterE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string server = GetParam();
    bed_ = tovo_test::ReadServerEnv(server);
    if (bed_.empty()) GTEST_SKIP() << "the test bed's " << server << " is not running";
    // The server's own keys start with its name; the accounts' do not.
    prefix_ = server == "prosody" ? "PROSODY_" : "EJABBERD_";
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(bed_[prefix_ + "CA_FILE"]);
    port_ = std::stoi(bed_[prefix_ + "PORT"]);
    erin_ = bed_["ERIN_JID"];
    frank_ = bed_["FRANK_JID"];
  }
  void TearDown() override {
    for (auto& s : sessions_) {
      s->SignOut();
      Flush(s);
    }
    sessions_.clear();
    // After the sessions: the capture changes the logger's levels, which
    // their threads read.
    log_.reset();
  }
  static void Flush(const std::shared_ptr<mox::SessionImpl>& s) { FlushThreads(s); }
  // A session of |who| ("ERIN" or "FRANK") whose next roster |rec| hears.
  std::shared_ptr<mox::SessionImpl> NewSession(const std::string& who, const std::string& resource) {
    auto s = std::dynamic_pointer_cast<mox::SessionImpl>(mox::CreateSession(resource));
    s->SetLoginInfo(bed_[who + "_JID"], "127.0.0.1", port_, bed_[who + "_PASSWORD"]);
    sessions_.push_back(s);
    return s;
  }
  std::shared_ptr<Recorder> SignIn(const std::shared_ptr<mox::SessionImpl>& s) {
    auto rec = std::make_shared<Recorder>();
    s->GetRoster()->Subscribe(rec);
    s->SignIn();
    return rec;
  }

  std::map<std::string, std::string> bed_;
  std::string prefix_;
  int port_ = 0;
  std::string erin_, frank_;
  std::vector<std::shared_ptr<mox::SessionImpl>> sessions_;
  std::unique_ptr<mox::logger::testing::LogCapture> log_;
};

TEST_P(ImRosterE2eTest, AddAcceptPresenceVCardMetaContactsAndSignOut) {
  log_.reset(new mox::logger::testing::LogCapture);
  auto a = NewSession("ERIN", "desk");
  auto b = NewSession("FRANK", "one");
  auto ra = SignIn(a);
  auto rb = SignIn(b);
  rb->accept = true;
  size_t ia = 0, ib = 0;
  ASSERT_NE(-1, ra->WaitFor("NewRoster", &ia)) << ra->Dump();
  ASSERT_NE(-1, rb->WaitFor("NewRoster", &ib)) << rb->Dump();

  // erin adds frank; frank accepts and is asked back, which erin's roster
  // approves by itself.
  a->GetRoster()->AddContact(frank_, "Frank", {"Friends"});
  ASSERT_NE(-1, ra->WaitFor("ContactAdded " + frank_, &ia)) << ra->Dump();
  ASSERT_NE(-1, rb->WaitFor("BuddyRequest " + erin_, &ib)) << rb->Dump();
  ASSERT_NE(-1, ra->WaitFor("ContactUpdated " + frank_ + " 3", &ia)) << ra->Dump();
  ASSERT_NE(-1, rb->WaitFor("ContactUpdated " + erin_ + " 3", &ib)) << rb->Dump();
  EXPECT_EQ(mox::Subscription::BOTH, a->GetRoster()->GetContact(frank_)->subscription());
  EXPECT_EQ(mox::Subscription::BOTH, b->GetRoster()->GetContact(erin_)->subscription());
  EXPECT_EQ("Frank", a->GetRoster()->GetContact(frank_)->name());
  EXPECT_EQ(std::vector<std::string>{"Friends"}, a->GetRoster()->GetContact(frank_)->groups());

  // frank's resource appears in erin's roster and changes.
  const std::string one = frank_ + "/one";
  b->SetPresence(mox::PresenceShow::ONLINE, "Rock & Roll");
  const std::string priority = " " + std::to_string(b->GetPriority()) + " ";
  ASSERT_NE(-1, ra->WaitFor("PresenceChanged " + one + " 5" + priority + "Rock & Roll", &ia))
      << ra->Dump();
  struct Show {
    int show;
    const char* text;
  };
  const Show kShows[] = {{mox::PresenceShow::AWAY, "away"},
                         {mox::PresenceShow::XA, "gone"},
                         {mox::PresenceShow::DND, "<b>busy</b>"},
                         {mox::PresenceShow::CHAT, "talk"}};
  for (const Show& s : kShows) {
    b->SetPresence(s.show, s.text);
    EXPECT_NE(-1, ra->WaitFor("PresenceChanged " + one + " " + std::to_string(s.show) + priority +
                                  s.text,
                              &ia))
        << s.text << "\n" << ra->Dump();
  }
  // erin's client asked the new resource for its features; frank's client
  // answered, and erin's roster holds them for that resource.
  size_t features_at = 0;
  ASSERT_NE(-1, ra->WaitFor("FeaturesChanged " + one, &features_at)) << ra->Dump();
  mox::ResourcePtr resource = a->GetRoster()->GetResource(one);
  ASSERT_TRUE(resource);
  std::vector<std::string> features = resource->features();
  EXPECT_NE(features.end(),
            std::find(features.begin(), features.end(), "http://jabber.org/protocol/disco#info"));
  // A second resource of frank comes and goes.
  auto b2 = NewSession("FRANK", "two");
  b2->SignIn();
  ASSERT_NE(-1, ra->WaitFor("ResourceAdded " + frank_ + "/two", &ia)) << ra->Dump();
  EXPECT_EQ(2u, a->GetRoster()->GetContact(frank_)->resources().size());
  EXPECT_TRUE(a->GetRoster()->GetResource(frank_ + "/two"));
  b2->SignOut();
  ASSERT_NE(-1, ra->WaitFor("ResourceRemoved " + frank_ + "/two 1", &ia)) << ra->Dump();

  // frank publishes a vCard; erin asks for it.
  ASSERT_TRUE(SendRaw(b,
                      "<iq xmlns='jabber:client' type='set' id='v1'><vCard xmlns='vcard-temp'>"
                      "<FN>Frank F</FN><NICKNAME>Frankie</NICKNAME><PHOTO><TYPE>image/png</TYPE>"
                      "<BINVAL>iVBORw0KGgo=</BINVAL></PHOTO></vCard></iq>"));
  // A server may answer the set before a query from another session sees
  // it, so erin asks again until the photo is there.
  bool photo = false;
  for (int attempt = 0; attempt < 10 && !photo; ++attempt) {
    a->GetRoster()->GetContact(frank_)->RequestVCard();
    ASSERT_NE(-1, ra->WaitFor("VCardUpdate " + frank_ + " full", &ia)) << ra->Dump();
    size_t probe = ia;
    photo = ra->WaitFor("AvatarUpdate " + frank_ + " iVBORw0KGgo= image/png", &probe, 2000) != -1;
    if (photo) ia = probe;
  }
  ASSERT_TRUE(photo) << ra->Dump();
  ASSERT_NE(-1, ra->WaitFor("ContactUpdated " + frank_, &ia)) << ra->Dump();

  // erin groups a second contact under frank in her private storage.
  const std::string gina = "gina@" + bed_[prefix_ + "DOMAIN"];
  a->GetRoster()->AddContact(gina, "", {});
  ASSERT_NE(-1, ra->WaitFor("ContactAdded " + gina, &ia)) << ra->Dump();
  // Answered before erin signs out: a server may drop a set still in work
  // when the stream ends.
  ASSERT_TRUE(SendRaw(a, "<iq xmlns='jabber:client' type='set' id='m1'><query "
                         "xmlns='jabber:iq:private'><storage xmlns='storage:metacontacts'>"
                         "<meta jid='" + gina + "' tag='" + frank_ + "'/></storage></query></iq>"));

  // Sign-out announces the empty roster; the next sign-in announces the
  // roster after the meta-contact answer and before the pair; frank sees
  // erin only after that.
  a->SignOut();
  ASSERT_NE(-1, ra->WaitFor("NewRoster 0", &ia)) << ra->Dump();
  size_t seen_by_b = ib;
  ASSERT_NE(-1, rb->WaitFor("ResourceRemoved " + erin_ + "/desk", &seen_by_b)) << rb->Dump();
  EXPECT_EQ(mox::SessionState::CLOSED, a->GetState());
  ib = seen_by_b;
  a->SetLoginInfo(erin_, "127.0.0.1", port_, bed_["ERIN_PASSWORD"]);
  auto ra2 = SignIn(a);
  size_t ia2 = 0;
  int new_roster = ra2->WaitFor("NewRoster 2", &ia2);
  ASSERT_NE(-1, new_roster) << ra2->Dump();
  int pair = ra2->WaitFor("MetaContactAdded " + frank_ + " " + gina, &ia2);
  ASSERT_NE(-1, pair) << ra2->Dump();
  EXPECT_LT(new_roster, pair);
  int erin_back = rb->WaitFor("ResourceAdded " + erin_ + "/desk", &ib);
  ASSERT_NE(-1, erin_back) << rb->Dump();
  EXPECT_LT(new_roster, erin_back);

  // The storage emptied, a changing push drops the pair.
  ASSERT_TRUE(SendRaw(a, "<iq xmlns='jabber:client' type='set' id='m2'><query "
                         "xmlns='jabber:iq:private'><storage xmlns='storage:metacontacts'/>"
                         "</query></iq>"));
  a->GetRoster()->GetContact(frank_)->SetName("Franky");
  // The pair goes with the first changing push after the storage was
  // emptied: this one, or a push for gina's subscription still on its way.
  size_t renamed_at = ia2;
  ASSERT_NE(-1, ra2->WaitFor("ContactUpdated " + frank_ + " 3 Franky", &renamed_at))
      << ra2->Dump();
  ASSERT_NE(-1, ra2->WaitFor("MetaContactRemoved " + frank_ + " " + gina, &ia2)) << ra2->Dump();
  ia2 = std::max(ia2, renamed_at);

  // Both take each other out again, so the test can run once more.
  a->GetRoster()->RemoveContact(a->GetRoster()->GetContact(gina));
  ASSERT_NE(-1, ra2->WaitFor("ContactRemoved " + gina, &ia2)) << ra2->Dump();
  // The removed contact's feature task ended with it, on the XMPP thread.
  Flush(a);
  EXPECT_TRUE(log_->HasLine("Feature discovery of " + gina + " ended"));
  a->GetRoster()->RemoveContact(a->GetRoster()->GetContact(frank_));
  ASSERT_NE(-1, ra2->WaitFor("ContactRemoved " + frank_, &ia2)) << ra2->Dump();
  b->GetRoster()->RemoveContact(b->GetRoster()->GetContact(erin_));
  EXPECT_NE(-1, rb->WaitFor("ContactRemoved " + erin_, &ib)) << rb->Dump();
}

INSTANTIATE_TEST_SUITE_P(Servers, ImRosterE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

using tovo_test::ScriptedXmppServer;

// A stanza of the client by its name ("iq", "presence", "message").
bool Named(const jabber::XmlElement& stanza, const std::string& name) {
  return stanza.Name().LocalPart() == name;
}
// The client's first presence: available, to no one.
bool IsFirstPresence(const jabber::XmlElement& stanza) {
  return Named(stanza, "presence") && !stanza.HasAttr(jabber::QN_TYPE) &&
         !stanza.HasAttr(jabber::QN_TO);
}
bool IsRosterGet(const jabber::XmlElement& stanza) {
  return ScriptedXmppServer::IsQuery(stanza, jabber::QN_ROSTER_QUERY) &&
         stanza.Attr(jabber::QN_TYPE) == "get";
}
// |count| roster items "<prefix><i>@localhost", subscription both.
std::string Items(const std::string& prefix, int count) {
  std::string items;
  for (int i = 0; i < count; ++i)
    items += "<item jid='" + prefix + std::to_string(i) + "@localhost' subscription='both'/>";
  return items;
}

// erin@localhost signed in to a scripted server of the test's own; the
// session goes before the server, whose thread ends with the stream.
class ImScriptedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(netbase::testing::Identity().ca_file);
    log_.reset(new mox::logger::testing::LogCapture);
  }
  void TearDown() override {
    // The server's thread may still run a script after the body's end (a
    // stanza read as the body returns), so the scripts own what they use:
    // they capture by value, never the body's locals by reference.
    if (server_) server_->StopScript();
    if (session_) {
      session_->SignOut();
      FlushThreads(session_);
      session_.reset();
    }
    server_.reset();
    log_.reset();
  }
  // Starts the server with |script| and signs erin in to it; |rec| hears
  // her roster from the start.
  std::shared_ptr<Recorder> SignIn(ScriptedXmppServer::Script script,
                                   const mox::SessionTimers& timers = mox::SessionTimers(),
                                   std::shared_ptr<Recorder> rec = nullptr) {
    server_.reset(new ScriptedXmppServer(std::move(script)));
    session_ = std::dynamic_pointer_cast<mox::SessionImpl>(mox::CreateSession("desk"));
    session_->SetTimers(timers);
    session_->SetLoginInfo("erin@localhost", "127.0.0.1", server_->port(), "secret");
    if (!rec) rec = std::make_shared<Recorder>();
    session_->GetRoster()->Subscribe(rec);
    session_->SignIn();
    return rec;
  }
  mox::ContactPtr Contact(const std::string& jid) { return session_->GetRoster()->GetContact(jid); }

  std::unique_ptr<ScriptedXmppServer> server_;
  std::shared_ptr<mox::SessionImpl> session_;
  std::unique_ptr<mox::logger::testing::LogCapture> log_;
};

// One roster push that removes, adds and updates: the notifications come in
// that order, all after the roster they change.
TEST_F(ImScriptedServerTest, OnePushGivesRemovedThenAddedThenUpdated) {
  auto rec = SignIn([pushed = false](const jabber::XmlElement& stanza) mutable -> std::string {
    if (IsRosterGet(stanza))
      return ScriptedXmppServer::RosterResult(
          stanza.Attr(jabber::QN_ID), "<item jid='anna@localhost' subscription='both'/>"
                                      "<item jid='bert@localhost' subscription='both' name='Bert'/>");
    if (Named(stanza, "presence") && !pushed) {
      pushed = true;
      return "<iq type='set' id='push1'><query xmlns='jabber:iq:roster'>"
             "<item jid='anna@localhost' subscription='remove'/>"
             "<item jid='cleo@localhost' subscription='to' name='Cleo'/>"
             "<item jid='bert@localhost' subscription='both' name='Bertie'/></query></iq>";
    }
    return ScriptedXmppServer::Standard(stanza);
  });
  size_t at = 0;
  int roster = rec->WaitFor("NewRoster 2", &at);
  ASSERT_NE(-1, roster) << rec->Dump();
  size_t from_removed = at, from_added = at, from_updated = at;
  int removed = rec->WaitFor("ContactRemoved anna@localhost", &from_removed);
  int added = rec->WaitFor("ContactAdded cleo@localhost", &from_added);
  int updated = rec->WaitFor("ContactUpdated bert@localhost 3 Bertie", &from_updated);
  ASSERT_TRUE(removed != -1 && added != -1 && updated != -1) << rec->Dump();
  EXPECT_LT(roster, removed) << rec->Dump();
  EXPECT_LT(removed, added) << rec->Dump();
  EXPECT_LT(added, updated) << rec->Dump();
  EXPECT_FALSE(Contact("anna@localhost"));
  EXPECT_EQ("Cleo", Contact("cleo@localhost")->name());
}

// A server that answers the disco#info query with an error, or never
// answers it, or refuses the roster: after the bounded wait the roster is
// asked all the same, and the first presence follows the roster's arrival
// (or its failure, with the roster held).
TEST_F(ImScriptedServerTest, TheFirstPresenceGoesOutWhenDiscoOrRosterFails) {
  struct FailureCase {
    const char* name;
    bool roster;  // The roster query fails; else the server's disco.
    bool silent;  // No answer at all; else an error answer.
    const char* roster_heard;
    const char* log;
  };
  const FailureCase kCases[] = {
      {"disco error answer", false, false, "NewRoster 1", "The server's features are unknown"},
      {"disco without answer", false, true, "NewRoster 1", "The server's features are unknown"},
      {"roster error answer", true, false, "NewRoster 0", "No roster from the server"},
  };
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    mox::SessionTimers timers;
    timers.server_features_timeout_ms = 2000;
    auto started = std::chrono::steady_clock::now();
    auto rec = SignIn(
        [&](const jabber::XmlElement& stanza) -> std::string {
          const std::string& id = stanza.Attr(jabber::QN_ID);
          const bool disco = ScriptedXmppServer::IsQuery(stanza, jabber::QN_DISCO_INFO_QUERY) &&
                             stanza.Attr(jabber::QN_TO) == "localhost";
          if (c.roster ? IsRosterGet(stanza) : disco)
            return c.silent ? "" : ScriptedXmppServer::ErrorAnswer(id, "localhost");
          if (IsRosterGet(stanza))
            return ScriptedXmppServer::RosterResult(
                id, "<item jid='anna@localhost' subscription='both'/>");
          return ScriptedXmppServer::Standard(stanza);
        },
        timers);
    size_t at = 0;
    ASSERT_FALSE(server_->WaitFor(
                           [](const jabber::XmlElement& s) {
                             return ScriptedXmppServer::IsQuery(s, jabber::QN_DISCO_INFO_QUERY);
                           },
                           &at)
                     .empty())
        << server_->Dump();
    ASSERT_FALSE(server_->WaitFor(IsRosterGet, &at).empty()) << server_->Dump();
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(server_->WaitFor(IsFirstPresence, &at).empty()) << server_->Dump();
    size_t events = 0;
    EXPECT_NE(-1, rec->WaitFor(c.roster_heard, &events)) << rec->Dump();
    EXPECT_TRUE(log_->Has(c.log));
    // The silent server costs the bounded wait, the refusing one nothing.
    if (c.silent) {
      EXPECT_GE(waited, 1.0);
      EXPECT_TRUE(session_->GetServerFeatures().empty());
    } else {
      EXPECT_LT(waited, 10.0);
    }
  }
}

// A roster result that leaves out a contact the roster holds: that contact
// is removed and a changed one updated, both announced before the result's
// NewRoster; the contact that stays keeps its identity.
TEST_F(ImScriptedServerTest, ANewRosterResultRemovesTheContactItLeavesOut) {
  auto rec = SignIn([roster_gets = 0](const jabber::XmlElement& stanza) mutable -> std::string {
    if (IsRosterGet(stanza))
      return ScriptedXmppServer::RosterResult(
          stanza.Attr(jabber::QN_ID),
          ++roster_gets == 1 ? "<item jid='anna@localhost' subscription='both'/>"
                               "<item jid='bert@localhost' subscription='both' name='Bert'/>"
                             : "<item jid='bert@localhost' subscription='both' name='Bertie'/>");
    return ScriptedXmppServer::Standard(stanza);
  });
  size_t at = 0;
  ASSERT_NE(-1, rec->WaitFor("NewRoster 2", &at)) << rec->Dump();
  mox::ContactPtr bert = Contact("bert@localhost");
  ASSERT_TRUE(bert);
  session_->GetRoster()->RequestRoster();
  size_t from_removed = at, from_updated = at, from_roster = at;
  int removed = rec->WaitFor("ContactRemoved anna@localhost", &from_removed);
  int updated = rec->WaitFor("ContactUpdated bert@localhost 3 Bertie", &from_updated);
  int roster = rec->WaitFor("NewRoster 1", &from_roster);
  ASSERT_TRUE(removed != -1 && updated != -1 && roster != -1) << rec->Dump();
  EXPECT_LT(removed, roster) << rec->Dump();
  EXPECT_LT(updated, roster) << rec->Dump();
  EXPECT_FALSE(Contact("anna@localhost"));
  EXPECT_EQ(bert, Contact("bert@localhost"));
  EXPECT_EQ(1u, session_->GetRoster()->GetContacts().size());
}

// A roster result that reaches the roster's handler on the XMPP thread
// after the session's last pointer went elsewhere: the handler holds the
// roster by a plain pointer, as the roster task's signal does. It waits
// until the session's destructor has begun, then gives the roster up to
// half a second to go (it went there, before the fix), and reads a result.
class LateRosterResult : public netbase::MessageHandler {
 public:
  LateRosterResult(std::weak_ptr<mox::SessionImpl> session, std::weak_ptr<mox::Roster> roster,
                   mox::RosterImpl* impl)
      : session_(std::move(session)), roster_(std::move(roster)), impl_(impl) {}
  void OnMessage(netbase::Message*) override {
    started = true;
    while (!session_.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 500 && !roster_.expired(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    roster_went = roster_.expired();
    mox::RosterData item;
    item.jid = "late@localhost";
    item.subscription = mox::RosterData::BOTH;
    impl_->OnNewRoster({item});
    read = true;
  }
  std::atomic<bool> started{false};
  std::atomic<bool> roster_went{false};
  std::atomic<bool> read{false};

 private:
  std::weak_ptr<mox::SessionImpl> session_;
  std::weak_ptr<mox::Roster> roster_;
  mox::RosterImpl* impl_;
};

// The session let go while a roster result is still to be read on its
// XMPP thread: the roster lives until that thread has stopped, so the
// result is read on a live roster (the sanitizer build caught the use after
// free of a roster deleted under its handler, signed out by the session's
// destructor while a result came in).
TEST_F(ImScriptedServerTest, ARosterResultReadWhileTheSessionGoesFindsTheRosterAlive) {
  auto rec = SignIn([](const jabber::XmlElement& stanza) -> std::string {
    if (IsRosterGet(stanza))
      return ScriptedXmppServer::RosterResult(stanza.Attr(jabber::QN_ID), Items("c", 100));
    return ScriptedXmppServer::Standard(stanza);
  });
  size_t at = 0;
  ASSERT_NE(-1, rec->WaitFor("NewRoster 100", &at)) << rec->Dump();
  std::weak_ptr<mox::Roster> roster = session_->GetRoster();
  auto* impl = dynamic_cast<mox::RosterImpl*>(roster.lock().get());
  ASSERT_TRUE(impl);
  LateRosterResult late(session_, roster, impl);
  session_->GetXmppThread()->Post(&late);
  for (int i = 0; i < 5000 && !late.started; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(late.started);
  server_->StopScript();
  session_.reset();
  EXPECT_TRUE(late.read);
  EXPECT_FALSE(late.roster_went) << "the roster went while its thread still ran";
  server_.reset();
}

// A contact that shows more resources than a contact may hold: the first
// kMaxResources stay, the next is refused with a log line, and the ones
// held still change.
TEST_F(ImScriptedServerTest, ResourcesPastTheBoundAreRefused) {
  const int kMax = static_cast<int>(mox::ContactImpl::kMaxResources);
  auto rec = SignIn([kMax, shown = false](const jabber::XmlElement& stanza) mutable -> std::string {
    if (IsRosterGet(stanza))
      return ScriptedXmppServer::RosterResult(stanza.Attr(jabber::QN_ID),
                                              "<item jid='anna@localhost' subscription='both'/>");
    if (IsFirstPresence(stanza) && !shown) {
      shown = true;
      std::string presences;
      for (int i = 0; i <= kMax; ++i)
        presences += "<presence from='anna@localhost/r" + std::to_string(i) + "'/>";
      return presences + "<presence from='anna@localhost/r0'><show>away</show></presence>";
    }
    return ScriptedXmppServer::Standard(stanza);
  });
  size_t at = 0;
  ASSERT_NE(-1, rec->WaitFor("ResourceAdded anna@localhost/r" + std::to_string(kMax - 1), &at))
      << rec->Dump();
  ASSERT_NE(-1, rec->WaitFor("PresenceChanged anna@localhost/r0 " +
                                 std::to_string(mox::PresenceShow::AWAY),
                             &at))
      << rec->Dump();
  const std::string refused = "anna@localhost/r" + std::to_string(kMax);
  EXPECT_TRUE(log_->Has("already has " + std::to_string(kMax) + " resources; refused " + refused));
  EXPECT_EQ(static_cast<size_t>(kMax), Contact("anna@localhost")->resources().size());
  EXPECT_FALSE(session_->GetRoster()->GetResource(refused));
  EXPECT_TRUE(session_->GetRoster()->GetResource("anna@localhost/r0"));
  size_t none = 0;
  EXPECT_EQ(-1, rec->WaitFor("ResourceAdded " + refused, &none, 0)) << rec->Dump();
}

// A peer floods one resource's presence while the roster's subscriber is
// slow (held inside its first presence change until the last presence has
// been read): the changes that wait for it are one message, which delivers
// the newest presence, not one per stanza.
TEST_F(ImScriptedServerTest, APresenceFloodOfOneResourceWaitsAsOneNotification) {
  const int kPresences = 300;
  const std::string last = "s" + std::to_string(kPresences);
  auto rec = std::make_shared<Recorder>();
  rec->on_presence_changed = [last, held = false](const mox::ResourcePtr& r) mutable {
    if (held) return;
    held = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (r->presence()->status() != last && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  auto signed_in = SignIn([kPresences, shown = false](const jabber::XmlElement& stanza) mutable
                          -> std::string {
    if (IsRosterGet(stanza))
      return ScriptedXmppServer::RosterResult(stanza.Attr(jabber::QN_ID),
                                              "<item jid='anna@localhost' subscription='both'/>");
    if (IsFirstPresence(stanza) && !shown) {
      shown = true;
      std::string presences = "<presence from='anna@localhost/r0'/>";
      for (int i = 1; i <= kPresences; ++i)
        presences += "<presence from='anna@localhost/r0'><status>s" + std::to_string(i) +
                     "</status></presence>";
      return presences;
    }
    return ScriptedXmppServer::Standard(stanza);
  }, mox::SessionTimers(), rec);
  size_t at = 0;
  bool newest = false;
  while (!newest && rec->WaitFor("PresenceChanged anna@localhost/r0 ", &at) != -1)
    newest = rec->Dump().find(" " + last + "\n") != std::string::npos;
  ASSERT_TRUE(newest) << rec->Dump().substr(0, 2000);
  const std::string dump = rec->Dump();
  int changes = 0;
  for (size_t p = dump.find("PresenceChanged"); p != std::string::npos;
       p = dump.find("PresenceChanged", p + 1))
    ++changes;
  EXPECT_LE(changes, 3) << dump.substr(0, 2000);
}

// A vCard whose photo passes the bound: the photo is refused with a log line
// and the avatar already given stays (no new avatar is announced); the rest
// of the vCard still applies, without the photo.
TEST_F(ImScriptedServerTest, AVCardPhotoPastTheBoundIsRefused) {
  const std::string big(mox::RosterImpl::kMaxPhotoBytes + 1, 'A');
  auto rec = SignIn([big, vcard_gets = 0](const jabber::XmlElement& stanza) mutable -> std::string {
    if (IsRosterGet(stanza))
      return ScriptedXmppServer::RosterResult(stanza.Attr(jabber::QN_ID),
                                              "<item jid='anna@localhost' subscription='both'/>");
    if (ScriptedXmppServer::IsQuery(stanza, jabber::QN_VCARD_VCARD) &&
        stanza.Attr(jabber::QN_TO) == "anna@localhost") {
      const bool first = ++vcard_gets == 1;
      return "<iq type='result' from='anna@localhost' id='" + stanza.Attr(jabber::QN_ID) +
             "'><vCard xmlns='vcard-temp'><NICKNAME>" + (first ? "Anna" : "Annie") +
             "</NICKNAME><PHOTO><TYPE>image/png</TYPE><BINVAL>" +
             (first ? std::string("iVBORw0KGgo=") : big) + "</BINVAL></PHOTO></vCard></iq>";
    }
    return ScriptedXmppServer::Standard(stanza);
  });
  size_t at = 0;
  ASSERT_NE(-1, rec->WaitFor("NewRoster 1", &at)) << rec->Dump();
  Contact("anna@localhost")->RequestVCard();
  ASSERT_NE(-1, rec->WaitFor("AvatarUpdate anna@localhost iVBORw0KGgo= image/png", &at))
      << rec->Dump();
  ASSERT_NE(-1, rec->WaitFor("ContactUpdated anna@localhost", &at)) << rec->Dump();
  EXPECT_EQ("Anna", Contact("anna@localhost")->name());

  // Past the first vCard's notifications.
  const size_t second = at;
  Contact("anna@localhost")->RequestVCard();
  ASSERT_NE(-1, rec->WaitFor("ContactUpdated anna@localhost", &at)) << rec->Dump();
  EXPECT_TRUE(log_->Has("vCard photo of anna@localhost is " + std::to_string(big.size()) +
                        " bytes, more than " + std::to_string(mox::RosterImpl::kMaxPhotoBytes) +
                        "; refused"));
  // The refused photo travels nowhere: not as an avatar, not in the text.
  size_t probe = second;
  EXPECT_NE(-1, rec->WaitFor("VCardUpdate anna@localhost full", &probe, 0)) << rec->Dump();
  probe = second;
  EXPECT_EQ(-1, rec->WaitFor("VCardUpdate anna@localhost full photo", &probe, 0)) << rec->Dump();
  probe = second;
  EXPECT_EQ(-1, rec->WaitFor("AvatarUpdate", &probe, 0)) << rec->Dump();
  EXPECT_EQ("Annie", Contact("anna@localhost")->name());
}

// Private storage that holds more meta-contacts than the bound: the first
// kMaxMetaContacts pairs are applied, the rest refused with a log line.
TEST_F(ImScriptedServerTest, MetaContactsPastTheBoundAreRefused) {
  const int kMax = static_cast<int>(mox::MetaContactTask::kMaxMetaContacts);
  auto rec = SignIn([kMax](const jabber::XmlElement& stanza) -> std::string {
    const std::string& id = stanza.Attr(jabber::QN_ID);
    if (IsRosterGet(stanza))
      return ScriptedXmppServer::RosterResult(
          id, "<item jid='anna@localhost' subscription='both'/>" + Items("m", kMax + 1));
    if (ScriptedXmppServer::IsQuery(stanza, jabber::QN_PRIVATE_QUERY) &&
        stanza.Attr(jabber::QN_TYPE) == "get") {
      std::string metas;
      for (int i = 0; i <= kMax; ++i)
        metas += "<meta jid='m" + std::to_string(i) + "@localhost' tag='anna@localhost'/>";
      return "<iq type='result' id='" + id +
             "'><query xmlns='jabber:iq:private'><storage xmlns='storage:metacontacts'>" + metas +
             "</storage></query></iq>";
    }
    return ScriptedXmppServer::Standard(stanza);
  });
  size_t at = 0;
  ASSERT_NE(-1, rec->WaitFor("NewRoster " + std::to_string(kMax + 2), &at, 60000)) << rec->Dump();
  const std::string last = "m" + std::to_string(kMax - 1) + "@localhost";
  ASSERT_NE(-1, rec->WaitFor("MetaContactAdded anna@localhost " + last, &at, 60000));
  EXPECT_TRUE(log_->Has("Private storage holds more than " + std::to_string(kMax) +
                        " meta-contacts; the rest are refused"));
  auto roster = std::dynamic_pointer_cast<mox::RosterImpl>(session_->GetRoster());
  std::vector<mox::MetaContactPair> pairs = roster->GetMetaContacts();
  ASSERT_EQ(static_cast<size_t>(kMax), pairs.size());
  for (const auto& pair : pairs)
    EXPECT_NE("m" + std::to_string(kMax) + "@localhost", pair.member->jid()->Str());
  // The refused one is still a contact of the roster.
  EXPECT_TRUE(Contact("m" + std::to_string(kMax) + "@localhost"));
}

}  // namespace
