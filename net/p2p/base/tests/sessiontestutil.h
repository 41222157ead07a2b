// Test support of the session tests: a single-threaded stand-in transport
// and channel, a session client with plain numbered descriptions, and a pair
// of session managers on one thread joined by a small router in the role of
// the XMPP side (it assigns stanza ids, delivers session stanzas, and reports
// replies, errors and missing replies back to the sender).
#ifndef NET_P2P_BASE_TESTS_SESSIONTESTUTIL_H_
#define NET_P2P_BASE_TESTS_SESSIONTESTUTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionclient.h"
#include "net/p2p/base/sessiondescription.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/transport.h"
#include "net/p2p/base/transportchannelimpl.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {
namespace testing {

using jabber::XmlElement;

class TestTransport;

class TestChannel : public TransportChannelImpl {
 public:
  TestChannel(TestTransport* transport, const std::string& name, const std::string& type)
      : TransportChannelImpl(name, type), transport_(transport) {}
  int SendPacket(const char* data, size_t len) override {
    sent.emplace_back(data, len);
    return static_cast<int>(len);
  }
  int SetOption(int opt, const char* value, int length) override {
    options.emplace_back(opt, std::string(value, length));
    return option_result;
  }
  using TransportChannel::SetOption;
  int GetError() override { return 0; }
  Transport* GetTransport() override;
  void Connect() override { ++connects; }
  void Reset() override { ++resets; }
  void OnSignalingReady() override { ++signaling_ready; }
  void OnChannelMessage(const XmlElement* msg) override { messages.push_back(msg->Str()); }
  void SetReadable(bool r) { set_readable(r); }
  void SetWritable(bool w) { set_writable(w); }
  void Receive(const std::string& data) { SignalReadPacket(this, data.data(), data.size()); }

  std::vector<std::string> sent;
  std::vector<std::pair<int, std::string>> options;
  std::vector<std::string> messages;
  int option_result = 0;
  int connects = 0;
  int resets = 0;
  int signaling_ready = 0;

 private:
  TestTransport* transport_;
};

// A session manager of its own for a transport made without one, on the
// calling thread (adopted when the runtime does not know it).
struct OwnManagerHolder {
  SessionManager* MakeManager() {
    if (!netbase::Thread::Current()) thread.reset(new netbase::AutoThread());
    manager.reset(new SessionManager(nullptr, nullptr));
    return manager.get();
  }
  std::unique_ptr<netbase::AutoThread> thread;
  std::unique_ptr<SessionManager> manager;
};

// Stands in for the p2p transport on the real transport base: accepts
// offers and answers in its own namespace, counts the transport messages it
// gets, and sends candidates when the test asks.
class TestTransport : private OwnManagerHolder, public Transport {
 public:
  explicit TestTransport(SessionManager* manager, const std::string& name = kNsP2pTransport)
      : Transport(manager, name) {}
  TestTransport() : Transport(MakeManager(), kNsP2pTransport) {}
  ~TestTransport() override { DestroyAllChannels(); }

  XmlElement* CreateTransportOffer() override {
    return new XmlElement(jabber::QName(name(), "transport"), true);
  }
  XmlElement* CreateTransportAnswer() override {
    return new XmlElement(jabber::QName(name(), "transport"), true);
  }
  bool OnTransportOffer(const XmlElement* e) override { return e->Name().Namespace() == name(); }
  bool OnTransportAnswer(const XmlElement* e) override {
    return accept_answer && e->Name().Namespace() == name();
  }
  bool OnTransportMessage(const XmlElement* e, const XmlElement* stanza) override {
    messages.push_back(e->Str());
    for (const XmlElement* c = e->FirstElement(); c; c = c->NextElement()) ++candidates_received;
    if (e->HasAttr(jabber::QN_TYPE) && e->Attr(jabber::QN_TYPE) == "bad") {
      SignalTransportError(this, stanza, jabber::QN_STANZA_BAD_REQUEST, "modify",
                           "bad candidate", nullptr);
      return false;
    }
    return true;
  }
  bool OnTransportError(const XmlElement*, const XmlElement*) override { return true; }

  // Emits one transport element with |count| candidates.
  void SendCandidates(int count) {
    XmlElement* e = new XmlElement(jabber::QName(name(), "transport"), true);
    for (int i = 0; i < count; ++i) {
      XmlElement* c = new XmlElement(kQnP2pCandidate);
      c->AddAttr(jabber::QN_NAME, "rtp");
      c->AddAttr(QN_PORT, std::to_string(5000 + i));
      e->AddElement(c);
    }
    std::vector<XmlElement*> elements(1, e);
    SignalTransportMessage(this, elements);
  }
  // Makes every channel, and those made later, writable (or not), and
  // reports it at once: the test wants the session to hear it.
  void SetWritable(bool w) {
    struct OnWorker : netbase::MessageHandler {
      void OnMessage(netbase::Message*) override {
        t->make_writable_ = w;
        for (auto& c : t->made_) c.second->SetWritable(w);
      }
      TestTransport* t;
      bool w;
    } on_worker;
    on_worker.t = this;
    on_worker.w = w;
    session_manager()->worker_thread()->Send(&on_worker);
    SignalWritableState(this);
  }
  TestChannel* channel(const std::string& name) {
    return static_cast<TestChannel*>(GetChannel(name));
  }

  bool accept_answer = true;
  int resets = 0;
  int destroyed = 0;  // Channels destroyed.
  int candidates_received = 0;
  std::vector<std::string> messages;

 protected:
  TransportChannelImpl* CreateTransportChannel(const std::string& name,
                                               const std::string& type) override {
    TestChannel* channel = new TestChannel(this, name, type);
    if (make_writable_) channel->SetWritable(true);
    made_[name] = channel;
    return channel;
  }
  void DestroyTransportChannel(TransportChannelImpl* channel) override {
    made_.erase(channel->name());
    delete channel;
    ++destroyed;
  }
  void OnMessage(netbase::Message* msg) override {
    if (msg->message_id == 5) ++resets;  // ResetChannels reached the worker half.
    Transport::OnMessage(msg);
  }

 private:
  bool make_writable_ = false;                 // Worker thread.
  std::map<std::string, TestChannel*> made_;  // Worker thread; owned through the registry.
};

inline Transport* TestChannel::GetTransport() { return transport_; }

// A description that is only its id; its element is a "description" in the
// client's session type with "n" = the id.
class TestClient : public SessionClient {
 public:
  explicit TestClient(SessionManager* manager, const std::string& type = NS_PHONE)
      : manager_(manager), type_(type) {
    manager_->AddClient(type_, this);
  }
  ~TestClient() override { manager_->RemoveClient(type_); }
  void OnSessionCreate(Session* session, bool received) override {
    created.push_back(session);
    if (received) received_sessions.push_back(session);
    if (on_create) on_create(session, received);
  }
  void OnSessionDestroy(Session* session) override { destroyed.push_back(session); }
  const SessionDescription* CreateSessionDescription(const XmlElement* e) override {
    return new SessionDescription(atoi(e->Attr(jabber::QName("", "n")).c_str()));
  }
  XmlElement* TranslateSessionDescription(const SessionDescription* d) override {
    XmlElement* e = new XmlElement(jabber::QName(type_, "description"), true);
    e->AddAttr(jabber::QName("", "n"), std::to_string(d->id()));
    return e;
  }
  std::string session_type() override { return type_; }
  bool AllowRedirect(Session*, const std::string& target) override {
    redirects.push_back(target);
    return allow_redirect;
  }

  std::vector<Session*> created;
  std::vector<Session*> received_sessions;
  std::vector<Session*> destroyed;
  std::vector<std::string> redirects;
  bool allow_redirect = false;
  std::function<void(Session*, bool)> on_create;

 private:
  SessionManager* manager_;
  std::string type_;
};

class FakeClock : public netbase::MessageClock {
 public:
  uint32_t Now() override { return now; }
  uint32_t now = 100000;
};

// One side: a manager, its client and the transports its factory made.
struct Side {
  Side(const std::string& jid) : jid(jid), manager(nullptr, nullptr), client(&manager) {
    manager.set_transport_factory([this](const std::string& name, SessionManager*) -> Transport* {
      if (name != kNsP2pTransport) return nullptr;
      TestTransport* t = new TestTransport(&manager, name);
      transports.push_back(t);
      return t;
    });
  }
  std::string jid;
  SessionManager manager;
  TestClient client;
  std::vector<TestTransport*> transports;  // Owned by their sessions.
  std::vector<std::string> sent;           // Every stanza it emitted, as text.
};

// The XMPP side of two clients on one thread. Stanzas queue and go out one
// at a time from Deliver, so no handler runs inside another's emission.
class SessionTestBase : public ::testing::Test {
 protected:
  SessionTestBase()
      : auto_thread_(&ss_),
        thread_(*netbase::Thread::Current()),
        a_("alice@example.com/desk"),
        b_("bob@example.com/desk") {
    thread_.set_clock(&clock_);
    Connect(&a_);
    Connect(&b_);
  }
  ~SessionTestBase() override {
    Pump();
    // Sessions still alive go the way the manager would end them.
    for (Side* s : {&a_, &b_}) {
      std::vector<Session*> left;
      for (Session* session : s->client.created) {
        bool gone = false;
        for (Session* d : s->client.destroyed) gone |= (d == session);
        if (!gone) left.push_back(session);
      }
      for (Session* session : left) s->manager.DestroySession(session);
    }
    thread_.set_clock(nullptr);
  }

  struct Outgoing {
    Side* from;
    std::unique_ptr<XmlElement> stanza;
  };
  // Listens to one side's manager and queues copies of what it emits.
  struct Tap : public sigs::has_slots<> {
    void OnOutgoing(const XmlElement* stanza) {
      queue->push_back(Outgoing{side, std::unique_ptr<XmlElement>(new XmlElement(*stanza))});
    }
    Side* side;
    std::deque<Outgoing>* queue;
  };
  struct Pending {
    Side* from;
    std::unique_ptr<XmlElement> stanza;
  };

  void Connect(Side* side) {
    taps_.emplace_back(new Tap);
    taps_.back()->side = side;
    taps_.back()->queue = &queue_;
    side->manager.SignalOutgoingMessage.connect(taps_.back().get(), &Tap::OnOutgoing);
    sides_.push_back(side);
  }

  Side* SideOf(const std::string& jid) {
    for (Side* side : sides_) {
      if (jabber::Jid(side->jid) == jabber::Jid(jid)) return side;
    }
    return nullptr;
  }

  // Delivers queued stanzas until none is left. A set to an address no
  // side has (an offline full JID) is answered as the server would.
  void Deliver() {
    for (int rounds = 0; rounds < 1000; ++rounds) {
      Pump();
      if (queue_.empty()) return;
      std::unique_ptr<XmlElement> stanza = std::move(queue_.front().stanza);
      Side* from = queue_.front().from;
      queue_.pop_front();
      if (!stanza->HasAttr(jabber::QN_FROM)) stanza->AddAttr(jabber::QN_FROM, from->jid);
      from->sent.push_back(stanza->Str());
      Route(from, std::move(stanza));
    }
    ADD_FAILURE() << "stanzas kept coming";
  }

  void Route(Side* from, std::unique_ptr<XmlElement> stanza) {
    const std::string type = stanza->Attr(jabber::QN_TYPE);
    Side* to = SideOf(stanza->Attr(jabber::QN_TO));
    if (type == jabber::STR_SET) {
      if (!stanza->HasAttr(jabber::QN_ID)) {
        stanza->AddAttr(jabber::QN_ID, "s" + std::to_string(next_id_++));
      }
      const std::string id = stanza->Attr(jabber::QN_ID);
      if (silent_) {
        // Nobody answers: the send task gives up.
        from->manager.OnFailedSend(stanza.get(), nullptr);
        return;
      }
      if (!to && IsScripted(stanza->Attr(jabber::QN_TO))) return;  // The test reads it.
      if (!to) {
        std::unique_ptr<XmlElement> error(from->manager.CreateErrorMessage(
            stanza.get(), jabber::QN_STANZA_SERVICE_UNAVAILABLE, "cancel", "", nullptr));
        from->manager.OnFailedSend(stanza.get(), error.get());
        return;
      }
      XmlElement* raw = stanza.get();
      pending_[id] = Pending{from, std::move(stanza)};
      if (to->manager.IsSessionMessage(raw)) to->manager.OnIncomingMessage(raw);
      return;
    }
    // A reply: to the sender of the set it answers.
    auto it = pending_.find(stanza->Attr(jabber::QN_ID));
    if (it == pending_.end()) return;
    Pending pending = std::move(it->second);
    pending_.erase(it);
    if (type == jabber::STR_RESULT) {
      pending.from->manager.OnIncomingResponse(pending.stanza.get(), stanza.get());
    } else {
      pending.from->manager.OnFailedSend(pending.stanza.get(), stanza.get());
    }
  }

  bool IsScripted(const std::string& jid) const {
    for (const std::string& peer : scripted_peers_) {
      if (jabber::Jid(peer) == jabber::Jid(jid)) return true;
    }
    return false;
  }

  // Runs what is due on the thread, without moving the clock.
  void Pump() {
    netbase::Message msg;
    for (int i = 0; i < 10000 && thread_.Get(&msg, 0); ++i) thread_.Dispatch(&msg);
  }
  // Moves the clock by |ms| in steps, delivering on the way.
  void Run(uint32_t ms, uint32_t step = 100) {
    for (uint32_t t = 0; t < ms; t += step) {
      Deliver();
      clock_.now += step;
    }
    Deliver();
  }

  // The session element types of every stanza |side| sent, in order
  // ("result" and "error" for replies).
  static std::vector<std::string> Types(const Side& side) {
    std::vector<std::string> types;
    for (const std::string& text : side.sent) {
      std::unique_ptr<XmlElement> e(XmlElement::ForStr(text));
      const XmlElement* s = e->FirstNamed(QN_SESSION);
      if (e->Attr(jabber::QN_TYPE) != jabber::STR_SET) {
        types.push_back(e->Attr(jabber::QN_TYPE));
      } else {
        types.push_back(s ? s->Attr(jabber::QN_TYPE) : "?");
      }
    }
    return types;
  }

  // Whether the session at |session| has gone: the allocator may give a
  // later session the address of one destroyed before (outside the
  // sanitizer's quarantine it does), so an address is gone when it was
  // destroyed as often as it was created.
  bool Destroyed(const Side& side, Session* session) {
    const auto& made = side.client.created;
    const auto& gone = side.client.destroyed;
    return std::count(gone.begin(), gone.end(), session) >=
           std::count(made.begin(), made.end(), session);
  }

  FakeClock clock_;
  netbase::PhysicalSocketServer ss_;
  netbase::AutoThread auto_thread_;  // Current only where the test thread had none.
  netbase::Thread& thread_;          // The signalling thread of both managers.
  Side a_;
  Side b_;
  std::vector<std::unique_ptr<Tap>> taps_;
  std::vector<Side*> sides_;
  std::deque<Outgoing> queue_;
  std::map<std::string, Pending> pending_;  // Sets awaiting a reply, by stanza id.
  int next_id_ = 1;
  bool silent_ = false;
  // Addresses the test speaks for: sets to them are neither delivered nor answered.
  std::vector<std::string> scripted_peers_;
};

}  // namespace testing
}  // namespace p2p

#endif  // NET_P2P_BASE_TESTS_SESSIONTESTUTIL_H_
