// Test support: one XMPP client of the test bed (Prosody or ejabberd) on a thread of its
// own, either with the Jingle session manager on that thread (its signalling
// thread), a worker thread and p2p transports whose channels are scripted,
// or as a scripted peer that writes its session stanzas by hand, answers
// every session set it gets with a result, and keeps the answers to its own
// sets (ids starting "t-").
#ifndef TESTS_SUPPORT_JINGLE_ENDPOINT_H_
#define TESTS_SUPPORT_JINGLE_ENDPOINT_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/sessionsendtask.h"
#include "net/base/cryptstring.h"
#include "net/base/socketaddress.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "net/examples/login/xmpppump.h"
#include "net/examples/login/xmppsocket.h"
#include "net/p2p/base/p2ptransport.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionclient.h"
#include "net/p2p/base/sessiondescription.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/tests/transporttestutil.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/jingleconstants.h"
#include "net/xmpp/xmppclientsettings.h"
#include "net/xmpp/xmpptask.h"
#include "tests/support/xmpppeer.h"

namespace tovo_test {

class JingleEndpoint : public XmppPumpNotify,
                       public p2p::SessionClient,
                       public sigs::has_slots<> {
 public:
  JingleEndpoint(const std::string& jid, const std::string& password, int port,
                 const std::string& resource, bool jingle)
      : jingle_(jingle), xmpp_(nullptr, "xmpp " + resource), worker_(nullptr, "SessionImpl Worker") {
    worker_.Start();
    xmpp_.Start();
    OnXmpp([&] {
      pump_.reset(new XmppPump(this));
      pump_->DoLogin(tovo_test::LoopbackLoginSettings(jid, password, port, resource),
                     new XmppSocket(true), nullptr);
      (new Catcher(pump_->client(), this))->Start();
    });
  }
  ~JingleEndpoint() override {
    OnXmpp([&] {
      if (session_) manager_->DestroySession(session_);
      pump_->DoDisconnect();
      pump_.reset();
      if (manager_) manager_->RemoveClient(p2p::NS_PHONE);
      manager_.reset();
      netbase::CleanupSSLThread();
    });
    xmpp_.Stop();
    worker_.Stop();
  }

  bool WaitOpen() {
    return Wait([&] { return open_; }, 20000);
  }
  std::string full_jid() {
    std::lock_guard<std::mutex> lock(mu_);
    return full_jid_;
  }
  p2p::testing::ScriptedChannels& channels() { return channels_; }
  p2p::SessionManager* manager() { return manager_.get(); }

  // Runs |fn| on the XMPP (signalling) thread or the worker thread and
  // returns once it has run.
  void OnXmpp(const std::function<void()>& fn) { RunOn(&xmpp_, fn); }
  void OnWorker(const std::function<void()>& fn) { RunOn(&worker_, fn); }

  // Channels a received session makes at once, in order.
  void set_channels_on_create(const std::vector<std::string>& names) {
    OnXmpp([&] { channels_on_create_ = names; });
  }
  void set_session_timeout(int seconds) {
    OnXmpp([&] { manager_->set_session_timeout(seconds); });
  }
  // Starts a session to |to| with one description and its channels.
  bool Call(const std::string& to, const std::vector<std::string>& names) {
    bool ok = false;
    OnXmpp([&] {
      p2p::Session* session = manager_->CreateSession(full_jid_, p2p::NS_PHONE);
      ok = session->Initiate(to, nullptr, new p2p::SessionDescription(0));
      for (const std::string& name : names) session->CreateChannel(name, 0);
    });
    return ok;
  }
  // Accepts the received session.
  bool Accept() {
    bool ok = false;
    OnXmpp([&] { ok = session_ && session_->Accept(new p2p::SessionDescription(0)); });
    return ok;
  }
  void CreateChannel(const std::string& name) {
    OnXmpp([&] {
      if (session_) session_->CreateChannel(name, 0);
    });
  }
  void DestroyChannel(const std::string& name) {
    OnXmpp([&] {
      if (session_) session_->DestroyChannel(session_->GetChannel(name, 0));
    });
  }
  bool WaitSession(int ms = 20000) {
    return Wait([&] { return session_seen_; }, ms);
  }
  bool WaitEnded(int ms) {
    return Wait([&] { return ended_; }, ms);
  }
  p2p::Session::Error last_error() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_error_;
  }
  // Until the session has chosen its transport.
  bool WaitTransportChosen(int ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      bool chosen = false;
      OnXmpp([&] { chosen = session_ && session_->transport(); });
      if (chosen) return true;
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, std::chrono::milliseconds(10));
    }
    return false;
  }
  // Every session stanza the manager sent, as text.
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }

  // The scripted peer's stanzas.
  void SendRaw(const std::string& xml) {
    OnXmpp([&] { pump_->client()->SendRaw(xml); });
  }
  std::string Initiate(const std::string& id, const std::string& to, const std::string& sid) {
    return Set(id, to, "initiate", sid,
               "<description xmlns='" + std::string(p2p::NS_PHONE) + "'/><transport xmlns='" +
                   std::string(p2p::kNsP2pTransport) + "'/>");
  }
  std::string TransportInfo(const std::string& id, const std::string& to, const std::string& sid,
                            const std::string& candidates) {
    return Set(id, to, "transport-info", sid,
               "<transport xmlns='" + std::string(p2p::kNsP2pTransport) + "'>" + candidates +
                   "</transport>");
  }
  std::string WaitForAnswer(const std::string& id, int ms = 20000) {
    std::string answer;
    Wait(
        [&] {
          auto it = answers_.find(id);
          if (it == answers_.end()) return false;
          answer = it->second;
          return true;
        },
        ms);
    return answer;
  }
  int answer_count() {
    std::lock_guard<std::mutex> lock(mu_);
    return answer_count_;
  }
  static std::string AnswerType(const std::string& xml) {
    if (xml.empty()) return "none";
    std::unique_ptr<jabber::XmlElement> e(jabber::XmlElement::ForStr(xml));
    return e ? e->Attr(jabber::QN_TYPE) : "unreadable";
  }

  // SessionClient: one description, "description" in the phone namespace.
  void OnSessionCreate(p2p::Session* session, bool received) override {
    session_ = session;
    session->SignalError.connect(this, &JingleEndpoint::OnError);
    if (received) {
      for (const std::string& name : channels_on_create_) session->CreateChannel(name, 0);
    }
    std::lock_guard<std::mutex> lock(mu_);
    session_seen_ = true;
    cv_.notify_all();
  }
  void OnSessionDestroy(p2p::Session* session) override {
    if (session == session_) session_ = nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  const p2p::SessionDescription* CreateSessionDescription(const jabber::XmlElement*) override {
    return new p2p::SessionDescription(0);
  }
  jabber::XmlElement* TranslateSessionDescription(const p2p::SessionDescription*) override {
    return new jabber::XmlElement(jabber::QName(p2p::NS_PHONE, "description"), true);
  }
  std::string session_type() override { return p2p::NS_PHONE; }

 private:
  // Hands the scripted peer's traffic to the endpoint.
  class Catcher : public jabber::XmppTask {
   public:
    Catcher(netbase::Task* parent, JingleEndpoint* owner)
        : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_FIRST), owner_(owner) {}
    bool HandleStanza(const jabber::XmlElement* stanza) override {
      if (stanza->Name() != jabber::QN_IQ) return false;
      const std::string& type = stanza->Attr(jabber::QN_TYPE);
      if (!owner_->jingle_ && type == "set" && stanza->FirstNamed(p2p::QN_SESSION)) {
        owner_->pump_->client()->SendRaw("<iq type='result' id='" + stanza->Attr(jabber::QN_ID) +
                                         "' to='" + stanza->Attr(jabber::QN_FROM) + "'/>");
        return true;
      }
      if ((type == "result" || type == "error") &&
          stanza->Attr(jabber::QN_ID).compare(0, 2, "t-") == 0) {
        owner_->AddAnswer(stanza->Attr(jabber::QN_ID), stanza->Str());
        return true;
      }
      return false;
    }

   protected:
    int ProcessStart() override { return STATE_BLOCKED; }

   private:
    JingleEndpoint* owner_;
  };

  // Posted rather than sent: a Send may run inside the thread's own wait
  // for a Send (a channel's destruction on the worker), in the middle of
  // what the thread was doing.
  static void RunOn(netbase::Thread* thread, const std::function<void()>& fn) {
    struct Call : public netbase::MessageHandler {
      void OnMessage(netbase::Message*) override {
        f();
        std::lock_guard<std::mutex> lock(mu);
        done = true;
        cv.notify_all();
      }
      std::function<void()> f;
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    } call;
    call.f = fn;
    if (thread->IsCurrent()) {
      fn();
      return;
    }
    thread->Post(&call);
    std::unique_lock<std::mutex> lock(call.mu);
    call.cv.wait(lock, [&] { return call.done; });
  }

  std::string Set(const std::string& id, const std::string& to, const std::string& type,
                  const std::string& sid, const std::string& body) {
    const std::string me = full_jid();
    return "<iq type='set' id='" + id + "' to='" + to + "'><session xmlns='" +
           std::string(p2p::NS_SESSION) + "' type='" + type + "' id='" + sid + "' initiator='" +
           me + "'>" + body + "</session></iq>";
  }

  void OnStateChange(jabber::XmppEngine::State state) override {
    if (state != jabber::XmppEngine::STATE_OPEN) return;
    jabber::XmlElement presence(jabber::QN_PRESENCE);
    pump_->client()->SendStanza(&presence);
    if (jingle_) {
      manager_.reset(new p2p::SessionManager(nullptr, &worker_));
      manager_->set_transport_factory(p2p::P2PTransportFactory(channels_.Factory()));
      manager_->AddClient(p2p::NS_PHONE, this);
      manager_->SignalOutgoingMessage.connect(this, &JingleEndpoint::OnOutgoing);
      // Signalling is always ready on an open stream.
      manager_->SignalRequestSignaling.connect(manager_.get(),
                                               &p2p::SessionManager::OnSignalingReady);
      task_ = new p2p::SessionManagerTask(pump_->client(), manager_.get(), 15);
      task_->Start();
    }
    std::lock_guard<std::mutex> lock(mu_);
    full_jid_ = pump_->client()->jid().Str();
    open_ = true;
    cv_.notify_all();
  }
  void OnOutgoing(const jabber::XmlElement* stanza) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      sent_.push_back(stanza->Str());
    }
    task_->OnOutgoingMessage(stanza);
  }
  void OnError(p2p::Session*, p2p::Session::Error error) {
    std::lock_guard<std::mutex> lock(mu_);
    last_error_ = error;
  }
  void AddAnswer(const std::string& id, const std::string& xml) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[id] = xml;
    ++answer_count_;
    cv_.notify_all();
  }
  bool Wait(const std::function<bool()>& done, int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), done);
  }

  const bool jingle_;
  netbase::Thread xmpp_;
  netbase::Thread worker_;
  p2p::testing::ScriptedChannels channels_;
  // XMPP thread only.
  std::unique_ptr<XmppPump> pump_;
  std::unique_ptr<p2p::SessionManager> manager_;
  p2p::SessionManagerTask* task_ = nullptr;  // Owned by the client's task tree.
  p2p::Session* session_ = nullptr;          // The one session; the manager's.
  std::vector<std::string> channels_on_create_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;                           // Guarded by mu_.
  std::string full_jid_;                        // Guarded by mu_.
  bool session_seen_ = false;                   // Guarded by mu_.
  bool ended_ = false;                          // Guarded by mu_.
  p2p::Session::Error last_error_ = p2p::Session::ERROR_NONE;  // Guarded by mu_.
  std::vector<std::string> sent_;               // Guarded by mu_.
  std::map<std::string, std::string> answers_;  // Guarded by mu_.
  int answer_count_ = 0;                        // Guarded by mu_.
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_JINGLE_ENDPOINT_H_
