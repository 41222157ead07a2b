// Test support: a plain XMPP client of the test bed on a thread of its own,
// for watching what a client under test shows to others: it signs in, sends
// its first presence, keeps every presence that reaches it, sends raw
// stanzas and keeps the answers to its own iqs (ids starting with "t-").
// Signed in on a second resource of the account under test, it is the
// user's own other client.
#ifndef TESTS_SUPPORT_PRESENCE_WATCHER_H_
#define TESTS_SUPPORT_PRESENCE_WATCHER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "net/examples/login/xmpppump.h"
#include "net/examples/login/xmppsocket.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"
#include "net/xmpp/xmpptask.h"
#include "tests/support/xmpppeer.h"

namespace tovo_test {

// What one presence stanza said.
struct Seen {
  std::string from;
  std::string type;
  std::string show;
  std::string status;
  bool has_status;
  std::string priority = std::string();  // The text of <priority>; empty without one.
  std::string caps_ext = std::string();  // The "ext" of the caps element; empty without one.
};

// A plain client on a thread of its own: it signs in, sends its first
// presence, and keeps every presence that reaches it.
class PresenceWatcher : public XmppPumpNotify {
 public:
  // |resource| is the test's own: tests run side by side as the same users,
  // and a repeated resource would end the older stream.
  PresenceWatcher(const std::string& jid, const std::string& password, int port,
                  const std::string& resource)
      : thread_(nullptr, "watcher") {
    thread_.Start();
    RunOn(&thread_, [&] {
      pump_.reset(new XmppPump(this));
      pump_->DoLogin(tovo_test::LoopbackLoginSettings(jid, password, port, resource),
                     new XmppSocket(true), nullptr);
      catcher_ = new Catcher(pump_->client(), this);
      catcher_->Start();
    });
  }
  ~PresenceWatcher() {
    RunOn(&thread_, [&] {
      pump_->DoDisconnect();
      pump_.reset();
      netbase::CleanupSSLThread();
    });
    thread_.Stop();
  }

  bool WaitOpen() {
    return Wait([&] { return open_; }, 20000);
  }
  // Waits for a presence from the full JID |from| that |match| accepts,
  // after the |*index|th one seen; |*index| moves past it.
  bool WaitFor(const std::string& from, const std::function<bool(const Seen&)>& match,
               size_t* index, int timeout_ms = 20000) {
    return Wait(
        [&] {
          for (; *index < seen_.size(); ++*index) {
            const Seen& s = seen_[*index];
            if (s.from == from && match(s)) {
              ++*index;
              return true;
            }
          }
          return false;
        },
        timeout_ms);
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  // Sends |xml| as it is on the watcher's stream.
  void SendRaw(const std::string& xml) {
    RunOn(&thread_, [&] { pump_->client()->SendRaw(xml); });
  }
  // Waits for the answer to the iq with id |id| (ids of the tests start
  // with "t-") and gives it as XML text; empty when none came.
  std::string WaitForAnswer(const std::string& id, int timeout_ms = 20000) {
    std::string answer;
    Wait(
        [&] {
          auto it = answers_.find(id);
          if (it == answers_.end()) return false;
          answer = it->second;
          return true;
        },
        timeout_ms);
    return answer;
  }

 private:
  class Catcher : public jabber::XmppTask {
   public:
    Catcher(netbase::Task* parent, PresenceWatcher* owner)
        : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_FIRST), owner_(owner) {}
    bool HandleStanza(const jabber::XmlElement* stanza) override {
      if (stanza->Name() == jabber::QN_IQ && stanza->Attr(jabber::QN_TYPE) == "set" &&
          stanza->FirstNamed(p2p::QN_SESSION)) {
        owner_->AnswerJingle(stanza);
        return true;
      }
      if (stanza->Name() == jabber::QN_IQ && stanza->Attr(jabber::QN_ID).compare(0, 2, "t-") == 0) {
        owner_->AddAnswer(stanza->Attr(jabber::QN_ID), stanza->Str());
        return true;
      }
      if (stanza->Name() != jabber::QN_PRESENCE) return false;
      const jabber::XmlElement* status = stanza->FirstNamed(jabber::QN_STATUS);
      const jabber::XmlElement* show = stanza->FirstNamed(jabber::QN_SHOW);
      const jabber::XmlElement* priority = stanza->FirstNamed(jabber::QN_PRIORITY);
      const jabber::XmlElement* caps = stanza->FirstNamed(jabber::QN_CAPS_C);
      owner_->Add(Seen{stanza->Attr(jabber::QN_FROM), stanza->Attr(jabber::QN_TYPE),
                       show ? show->BodyText() : "", status ? status->BodyText() : "",
                       status != nullptr, priority ? priority->BodyText() : "",
                       caps ? caps->Attr(jabber::QN_EXT) : ""});
      return true;
    }

   protected:
    int ProcessStart() override { return STATE_BLOCKED; }

   private:
    PresenceWatcher* owner_;
  };

  void OnStateChange(jabber::XmppEngine::State state) override {
    if (state == jabber::XmppEngine::STATE_OPEN) Opened();
  }
  void Opened() {
    // The first presence: from now on the server routes the contacts' and
    // the account's other resources' presences to us.
    jabber::XmlElement presence(jabber::QN_PRESENCE);
    pump_->client()->SendStanza(&presence);
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 public:
  // How the watcher answers the Jingle sets it gets.
  enum JingleAnswer { ANSWER_RESULT, ANSWER_ERROR, ANSWER_NOTHING };
  void set_jingle_answer(JingleAnswer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    jingle_answer_ = answer;
  }
  int jingle_sets() {
    std::lock_guard<std::mutex> lock(mu_);
    return jingle_sets_;
  }
  void AnswerJingle(const jabber::XmlElement* set) {
    JingleAnswer answer;
    {
      std::lock_guard<std::mutex> lock(mu_);
      answer = jingle_answer_;
      ++jingle_sets_;
    }
    if (answer == ANSWER_NOTHING) return;
    std::string reply = "<iq type='" + std::string(answer == ANSWER_RESULT ? "result" : "error") +
                        "' id='" + set->Attr(jabber::QN_ID) + "' to='" + set->Attr(jabber::QN_FROM) +
                        "'>" +
                        (answer == ANSWER_ERROR
                             ? "<error type='cancel'><item-not-found "
                               "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"
                             : "") +
                        "</iq>";
    pump_->client()->SendRaw(reply);
  }

 private:
  void AddAnswer(const std::string& id, const std::string& xml) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[id] = xml;
    cv_.notify_all();
  }
  void Add(const Seen& s) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(s);
    cv_.notify_all();
  }
  bool Wait(const std::function<bool()>& done, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
  }

  netbase::Thread thread_;
  std::unique_ptr<XmppPump> pump_;  // Watcher thread only.
  Catcher* catcher_ = nullptr;      // Owned by the client's task tree.
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;       // Guarded by mu_.
  std::vector<Seen> seen_;  // Guarded by mu_.
  std::map<std::string, std::string> answers_;  // Guarded by mu_: iq id to XML.
  JingleAnswer jingle_answer_ = ANSWER_RESULT;  // Guarded by mu_.
  int jingle_sets_ = 0;                         // Guarded by mu_.
};

inline bool IsAvailable(const Seen& s) { return s.type.empty(); }
inline bool IsUnavailable(const Seen& s) { return s.type == "unavailable"; }

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PRESENCE_WATCHER_H_
