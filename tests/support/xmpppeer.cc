/*
 * Runs a test XMPP client on a thread of its own and records the stanzas it catches, so that a
 * test can wait for them or look back over them. The pump, the login and all sending are handled
 * on that thread, which other threads reach through RunOn. Stanzas come in through the catcher
 * task to Receive, which appends a copy and its arrival time to a log and wakes waiters. The log,
 * the open state and the settings are shared under mu_, which is released before any hop to the
 * thread. Callers normally use WaitOpen first, then SendRaw, WaitForIq or Sync.
 */
#include "tests/support/xmpppeer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "net/base/cryptstring.h"
#include "net/base/ssladapter.h"
#include "net/examples/login/xmppsocket.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/jingleconstants.h"
#include "net/xmpp/xmppclientsettings.h"
#include "net/xmpp/xmpptask.h"

namespace tovo_test {

// The handler lives on this stack frame, which works because Send returns only after OnMessage has
// run. That also lets callers capture locals by reference.
void RunOn(netbase::Thread* thread, const std::function<void()>& work) {
  struct Call : public netbase::MessageHandler {
    explicit Call(const std::function<void()>& f) : f(f) {}
    void OnMessage(netbase::Message*) override { f(); }
    std::function<void()> f;
  } call(work);
  thread->Send(&call);
}

// Queues the work instead of sending it, then waits up to 30 seconds. The result is true once the
// work has run, false if the time passed first.
bool RunPosted(netbase::Thread* thread, const std::function<void()>& work) {
  struct Call : public netbase::MessageHandler {
    explicit Call(const std::function<void()>& f) : f(f) {}
    void OnMessage(netbase::Message*) override {
      f();
      std::lock_guard<std::mutex> hold(mu);
      done = true;
      cv.notify_all();
    }
    std::function<void()> f;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  } call(work);
  thread->Post(&call);
  std::unique_lock<std::mutex> lock(call.mu);
  return call.cv.wait_for(lock, std::chrono::seconds(30), [&] { return call.done; });
}

jabber::XmppClientSettings LoopbackLoginSettings(const std::string& jid,
                                                 const std::string& password, int port,
                                                 const std::string& resource) {
  jabber::Jid j(jid);
  jabber::XmppClientSettings settings;
  settings.set_user(j.node());
  settings.set_host(j.domain());
  settings.set_resource(resource);
  settings.set_pass(netbase::CryptString(netbase::InsecureCryptStringImpl(password)));
  settings.set_use_tls(true);
  // The connection goes to the local port while the host above stays the JID's domain, so the
  // stream still names the domain the server serves.
  settings.set_server(netbase::SocketAddress("127.0.0.1", port));
  return settings;
}

// Takes every iq before the engine could answer it.
class XmppPeer::Catcher : public jabber::XmppTask {
 public:
  Catcher(netbase::Task* parent, XmppPeer* owner)
      : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_FIRST), owner_(owner) {}
  bool HandleStanza(const jabber::XmlElement* stanza) override {
    // Iqs are taken always, messages only while keep_messages is set. Anything else, such as
    // presence, is left for other handlers.
    if (stanza->Name() != jabber::QN_IQ &&
        !(stanza->Name() == jabber::QN_MESSAGE && owner_->keep_messages())) {
      return false;
    }
    owner_->Receive(stanza);
    return true;
  }

 protected:
  // Blocked rather than done, so the task stays alive to be handed stanzas.
  int ProcessStart() override { return STATE_BLOCKED; }

 private:
  XmppPeer* owner_;
};

XmppPeer::XmppPeer(const std::string& jid, const std::string& password, int port,
                   const std::string& resource)
    : thread_(nullptr, "xmpp peer") {
  thread_.Start();
  // The constructor returns once login has been started, not finished; WaitOpen tells when the
  // stream is open.
  RunOn(&thread_, [&] {
    pump_.reset(new XmppPump(this));
    pump_->DoLogin(LoopbackLoginSettings(jid, password, port, resource), new XmppSocket(true),
                   nullptr);
    (new Catcher(pump_->client(), this))->Start();
  });
}

XmppPeer::~XmppPeer() {
  // The pump is torn down on the thread that made it, and the SSL cleanup is per thread, so both
  // must come before Stop.
  RunOn(&thread_, [&] {
    pump_->DoDisconnect();
    pump_.reset();
    netbase::CleanupSSLThread();
  });
  thread_.Stop();
}

bool XmppPeer::WaitOpen(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return open_; });
}

std::string XmppPeer::full_jid() {
  std::lock_guard<std::mutex> lock(mu_);
  return full_jid_;
}

void XmppPeer::SendRaw(const std::string& xml) {
  RunOn(&thread_, [&] { pump_->client()->SendRaw(xml); });
}

void XmppPeer::set_answer_sets(bool answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_sets_ = answer;
}

void XmppPeer::set_keep_messages(bool keep) {
  std::lock_guard<std::mutex> lock(mu_);
  keep_messages_ = keep;
}

bool XmppPeer::keep_messages() {
  std::lock_guard<std::mutex> lock(mu_);
  return keep_messages_;
}

// The index is a cursor kept by the caller: entries that fail the match are passed for good, and a
// hit leaves it one beyond. With a match at entry 2, a call from 0 returns a copy of it and sets
// the index to 3, so the next call finds the next match. On time-out the result is null. The match
// runs with mu_ held and must not call back into this peer.
std::unique_ptr<jabber::XmlElement> XmppPeer::WaitForIq(const Match& match, size_t* index,
                                                        int timeout_ms) {
  std::unique_ptr<jabber::XmlElement> found;
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (; *index < iqs_.size(); ++*index) {
      if (match(iqs_[*index].get())) {
        found.reset(new jabber::XmlElement(*iqs_[*index]));
        ++*index;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::unique_ptr<jabber::XmlElement>> XmppPeer::Received(const Match& match,
                                                                    size_t from) {
  std::vector<std::unique_ptr<jabber::XmlElement>> found;
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = from; i < iqs_.size(); ++i) {
    if (match(iqs_[i].get())) found.emplace_back(new jabber::XmlElement(*iqs_[i]));
  }
  return found;
}

// Steady-clock milliseconds, in the same order as the stanzas Received gives for the same
// arguments.
std::vector<int64_t> XmppPeer::ReceivedTimes(const Match& match, size_t from) {
  std::vector<int64_t> times;
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = from; i < iqs_.size(); ++i) {
    if (match(iqs_[i].get())) times.push_back(arrivals_[i]);
  }
  return times;
}

size_t XmppPeer::received_count() {
  std::lock_guard<std::mutex> lock(mu_);
  return iqs_.size();
}

// A ping round trip; an error answer counts as well as a result.
bool XmppPeer::Sync(const std::string& to, int timeout_ms) {
  std::string id;
  size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = "sync-" + std::to_string(next_sync_++);
    // Taken before the ping is sent, so a quick answer cannot fall before the search start.
    index = iqs_.size();
  }
  SendRaw("<iq type='get' id='" + id + "' to='" + to + "'><ping xmlns='urn:xmpp:ping'/></iq>");
  return WaitForIq(AnswerTo(id), &index, timeout_ms) != nullptr;
}

void XmppPeer::OnStateChange(jabber::XmppEngine::State state) {
  if (state != jabber::XmppEngine::STATE_OPEN) return;
  jabber::XmlElement presence(jabber::QN_PRESENCE);
  pump_->client()->SendStanza(&presence);
  std::lock_guard<std::mutex> lock(mu_);
  // Set after presence was sent and together with the full JID, so whoever WaitOpen releases can
  // read full_jid at once.
  open_ = true;
  full_jid_ = pump_->client()->jid().Str();
  cv_.notify_all();
}

void XmppPeer::Receive(const jabber::XmlElement* iq) {
  bool answer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The log keeps its own copy. Both vectors grow under one lock, so an index means the same
    // stanza in each.
    iqs_.emplace_back(new jabber::XmlElement(*iq));
    arrivals_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    answer = answer_sets_;
    cv_.notify_all();
  }
  // The name is checked because kept messages come through here too.
  if (answer && iq->Name() == jabber::QN_IQ && iq->Attr(jabber::QN_TYPE) == jabber::STR_SET) {
    pump_->client()->SendRaw("<iq type='result' id='" + iq->Attr(jabber::QN_ID) + "' to='" +
                             iq->Attr(jabber::QN_FROM) + "'/>");
  }
}

XmppPeer::Match SessionSet(const std::string& type) {
  return [type](const jabber::XmlElement* iq) {
    const jabber::XmlElement* session = iq->FirstNamed(p2p::QN_SESSION);
    return iq->Attr(jabber::QN_TYPE) == jabber::STR_SET && session &&
           session->Attr(jabber::QN_TYPE) == type;
  };
}

XmppPeer::Match AnswerTo(const std::string& id) {
  return [id](const jabber::XmlElement* iq) {
    const std::string& type = iq->Attr(jabber::QN_TYPE);
    return iq->Attr(jabber::QN_ID) == id && (type == "result" || type == "error");
  };
}

}  // namespace tovo_test
