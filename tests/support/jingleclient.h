// Test support: one Jingle client instance for end-to-end tests and
// benchmarks, an IM session signed in to a test-bed server whose session
// manager carries the test session client and makes test transports. Its
// manager and sessions live on the session's XMPP thread; the caller
// reaches them with Run and waits, with a deadline, for what they record.
#ifndef TESTS_SUPPORT_JINGLECLIENT_H_
#define TESTS_SUPPORT_JINGLECLIENT_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "net/p2p/base/tests/sessionanswer.h"
#include "net/p2p/base/tests/sessiontestutil.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"
#include "tests/support/nocallmgr.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

namespace tovo_test {

// The session element's type of a stanza, or the stanza's type for replies.
inline std::string TypeOf(const jabber::XmlElement* stanza) {
  const jabber::XmlElement* session = stanza->FirstNamed(p2p::QN_SESSION);
  if (stanza->Attr(jabber::QN_TYPE) != jabber::STR_SET || !session)
    return stanza->Attr(jabber::QN_TYPE);
  return session->Attr(jabber::QN_TYPE);
}

// Attributes "id" of the transport elements of |stanza| ("none" without).
inline std::vector<std::string> TransportIds(const jabber::XmlElement* stanza) {
  std::vector<std::string> ids;
  const jabber::XmlElement* session = stanza->FirstNamed(p2p::QN_SESSION);
  for (const jabber::XmlElement* t = session->FirstElement(); t; t = t->NextElement())
    ids.push_back(t->HasAttr(jabber::QN_ID) ? t->Attr(jabber::QN_ID) : "none");
  return ids;
}

class JingleClient : public sigs::has_slots<> {
 public:
  // The session manager the IM session gets from the factory.
  class Manager : public p2p::SessionManager {
   public:
    Manager(JingleClient* owner, p2p::PortAllocator* allocator, netbase::Thread* worker)
        : p2p::SessionManager(allocator, worker), owner_(owner), client(this) {
      set_session_timeout(owner->session_timeout_);
      set_transport_factory([this](const std::string& name, p2p::SessionManager*) {
        p2p::testing::TestTransport* t = new p2p::testing::TestTransport(this, name);
        transports.push_back(t);
        if (owner_->writable_at_once_) t->SetWritable(true);
        return t;
      });
      SignalOutgoingMessage.connect(owner, &JingleClient::OnOutgoing);
      SignalSessionDestroy.connect(owner, &JingleClient::OnDestroy);
      client.on_create = [owner](p2p::Session* session, bool received) {
        owner->live_.push_back(session);
        session->SignalState.connect(owner, &JingleClient::OnState);
        session->SignalError.connect(owner, &JingleClient::OnError);
        owner->Record(received ? "received" : "created");
      };
    }
    void OnIncomingMessage(const jabber::XmlElement* stanza) override {
      owner_->Record("recv " + TypeOf(stanza));
      p2p::SessionManager::OnIncomingMessage(stanza);
      p2p::Session* session = owner_->last_session();
      if (owner_->auto_accept_ && TypeOf(stanza) == "initiate" && session &&
          session->state() == p2p::Session::STATE_RECEIVEDINITIATE && session->transport())
        session->Accept(new p2p::SessionDescription(0));
    }
    void OnFailedSend(const jabber::XmlElement* stanza,
                      const jabber::XmlElement* response) override {
      owner_->Record("failed " + (response ? p2p::testing::ReadAnswer(response).error_type
                                           : std::string("unanswered")));
      p2p::SessionManager::OnFailedSend(stanza, response);
    }

    JingleClient* owner_;
    p2p::testing::TestClient client;
    std::vector<p2p::testing::TestTransport*> transports;  // Owned by their sessions.
  };

  JingleClient(const tovo_test::XmppServerBed& bed, const std::string& jid,
               const std::string& password, const std::string& resource,
               const mox::SessionTimers& timers, int session_timeout = 50,
               bool writable_at_once = false)
      : session_timeout_(session_timeout),
        writable_at_once_(writable_at_once),
        recorder_(std::make_shared<mox::testing::SessionRecorder>()) {
    session_ = std::dynamic_pointer_cast<mox::SessionImpl>(mox::CreateSession(resource));
    session_->Subscribe(recorder_);
    session_->SetTimers(timers);
    // This client's sessions are its own.
    KeepCallLibraryOff(session_.get());
    session_->SetSessionManagerFactory(
        [this](p2p::PortAllocator* allocator, netbase::Thread* worker) {
          std::unique_ptr<Manager> m(new Manager(this, allocator, worker));
          manager_ = m.get();
          return std::unique_ptr<p2p::SessionManager>(std::move(m));
        });
    login_ = [this, jid, password, port = bed.port] {
      session_->SetLoginInfo(jid, "127.0.0.1", port, password);
    };
  }
  ~JingleClient() override {
    if (session_->GetState() == mox::SessionState::OPEN) SignOut();
    mox::testing::ReleaseSession(&session_);
  }

  // Waits for the |opening|th opening of the stream.
  bool SignIn(int opening = 1) {
    login_();  // A sign-out wipes the password.
    session_->SignIn();
    return recorder_->WaitFor("Opened", opening);
  }
  bool SignOut() {
    const std::vector<mox::testing::SessionRecorder::Event> events = recorder_->events();
    const int closed = static_cast<int>(std::count_if(
        events.begin(), events.end(),
        [](const mox::testing::SessionRecorder::Event& e) { return e.name == "Closed"; }));
    session_->SignOut();
    return recorder_->WaitFor("Closed", closed + 1);
  }
  std::string full_jid() { return session_->GetBoundJid(); }
  mox::SessionImpl* session() { return session_.get(); }
  // Whether a received initiate with a usable transport is accepted at once.
  void set_auto_accept(bool accept) { auto_accept_ = accept; }
  void Run(const std::function<void()>& work) { RunOn(session_->GetXmppThread(), work); }
  // XMPP thread only.
  Manager* manager() { return manager_; }
  p2p::testing::TestTransport* transport(size_t i) {
    return i < manager_->transports.size() ? manager_->transports[i] : nullptr;
  }
  // The sessions alive, oldest first. XMPP thread only.
  std::vector<p2p::Session*> live_sessions() { return live_; }
  // The newest live session, sent or received, or null. XMPP thread only.
  p2p::Session* last_session() {
    std::vector<p2p::Session*> live = live_sessions();
    return live.empty() ? nullptr : live.back();
  }

  // A new outgoing session to |to| with descriptions numbered |ids|, or
  // null when the initiate failed; |then| runs right after the initiate, in
  // the same step.
  p2p::Session* Call(const std::string& to, const std::vector<int>& ids,
                     const std::function<void()>& then = nullptr) {
    p2p::Session* session = nullptr;
    Run([&] {
      session = manager_->CreateSession(full_jid(), p2p::NS_PHONE);
      p2p::SessionDescriptions descriptions;
      for (int id : ids) descriptions.push_back(new p2p::SessionDescription(id));
      if (!session->Initiate(to, nullptr, descriptions)) {
        manager_->DestroySession(session);
        session = nullptr;
      } else if (then) {
        then();
      }
    });
    return session;
  }
  // Ends every session still alive, as a call being destroyed would.
  void DestroySessions() {
    Run([&] {
      for (p2p::Session* s : live_sessions()) manager_->DestroySession(s);
    });
  }

  // Waits until |count| records of |event| arrived: "created", "received",
  // "destroyed", "recv <type>", "sent <type>", "failed <error type>" or
  // "failed unanswered", "state <STATE_...>", "error <ERROR_...>".
  bool WaitFor(const std::string& event, int count = 1, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return CountLocked(event) >= count; });
  }
  int Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu_);
    return CountLocked(event);
  }
  // The types of the stanzas the manager sent, in order.
  std::vector<std::string> SentTypes() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> types;
    for (const auto& s : sent_) types.push_back(TypeOf(s.get()));
    return types;
  }
  // The transport ids of the sent "transport-info" stanzas, in order.
  std::vector<std::string> SentTransportInfoIds() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> ids;
    for (const auto& s : sent_) {
      if (TypeOf(s.get()) != "transport-info") continue;
      for (const std::string& id : TransportIds(s.get())) ids.push_back(id);
    }
    return ids;
  }

 private:
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(event);
    cv_.notify_all();
  }
  int CountLocked(const std::string& event) {
    int n = 0;
    for (const std::string& e : events_) n += e == event;
    return n;
  }
  void OnOutgoing(const jabber::XmlElement* stanza) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      sent_.emplace_back(new jabber::XmlElement(*stanza));
    }
    Record("sent " + TypeOf(stanza));
  }
  void OnDestroy(p2p::Session* session) {
    // By pointer: a new session may take a destroyed one's address.
    live_.erase(std::remove(live_.begin(), live_.end(), session), live_.end());
    Record("destroyed");
  }
  void OnState(p2p::Session* session, p2p::Session::State state) {
    Record("state " + p2p::Session::StateToString(state));
  }
  void OnError(p2p::Session* session, p2p::Session::Error error) {
    Record(std::string("error ") + p2p::SessionErrorName(error));
  }

  const int session_timeout_;
  std::atomic<bool> auto_accept_{false};
  const bool writable_at_once_;
  std::shared_ptr<mox::testing::SessionRecorder> recorder_;
  std::shared_ptr<mox::SessionImpl> session_;
  std::function<void()> login_;      // Hands the session its login info.
  Manager* manager_ = nullptr;       // Owned by the session; XMPP thread only.
  std::vector<p2p::Session*> live_;  // XMPP thread only: the manager's live sessions, oldest first.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;                        // Guarded by mu_.
  std::vector<std::unique_ptr<jabber::XmlElement>> sent_;  // Guarded by mu_.
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_JINGLECLIENT_H_
