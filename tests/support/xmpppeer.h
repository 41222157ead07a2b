// Test support: a scripted XMPP peer, a plain client of the test code on a
// thread of its own. It signs in, sends its first presence, keeps a copy of
// every iq that reaches it, answers the sets it gets with an empty result
// unless told to stay silent, and sends whatever XML the test writes. Tests
// wait for what it received with a deadline.
#ifndef TESTS_SUPPORT_XMPPPEER_H_
#define TESTS_SUPPORT_XMPPPEER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/examples/login/xmpppump.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/xmppclientsettings.h"

namespace tovo_test {

// Runs |work| on |thread| and returns once it has run.
void RunOn(netbase::Thread* thread, const std::function<void()>& work);
// Runs |work| on |thread| from its own message loop, never inside a Send it
// is waiting in (where RunOn's work may land), and waits for it; false when
// it did not run within 30 s. For work that ends objects the thread may be
// using further up its stack.
bool RunPosted(netbase::Thread* thread, const std::function<void()>& work);

// The settings of a test client signing in as |jid| on |resource| to the
// server at 127.0.0.1:|port| with STARTTLS.
jabber::XmppClientSettings LoopbackLoginSettings(const std::string& jid,
                                                 const std::string& password, int port,
                                                 const std::string& resource);

class XmppPeer : public XmppPumpNotify {
 public:
  // |resource| should be the test's own: tests run side by side as the same
  // users, and a repeated resource ends the older stream.
  XmppPeer(const std::string& jid, const std::string& password, int port,
           const std::string& resource);
  ~XmppPeer() override;

  bool WaitOpen(int timeout_ms = 20000);
  // The full JID the server bound; empty before the stream opened.
  std::string full_jid();

  // Sends |xml| as it is on the peer's stream.
  void SendRaw(const std::string& xml);
  // Whether the sets it receives get an empty result (the default).
  void set_answer_sets(bool answer);
  // Whether the messages it receives are kept too, in the same list as the
  // iqs (WaitForIq and Received then see both); off by default.
  void set_keep_messages(bool keep);

  typedef std::function<bool(const jabber::XmlElement*)> Match;
  // Waits for an iq that |match| accepts, received after the |*index|th;
  // |*index| moves past it. A copy of it, or null when none came in time.
  std::unique_ptr<jabber::XmlElement> WaitForIq(const Match& match, size_t* index,
                                                int timeout_ms = 20000);
  // Copies of the iqs received so far, after the |from|th, that |match| accepts.
  std::vector<std::unique_ptr<jabber::XmlElement>> Received(const Match& match, size_t from = 0);
  // How many iqs have been received so far.
  size_t received_count();
  // When the iqs that |match| accepts arrived (ms of the monotonic clock),
  // after the |from|th received.
  std::vector<int64_t> ReceivedTimes(const Match& match, size_t from = 0);
  // Sends a ping to |to| and waits for its answer: everything |to| sent
  // before it has arrived. False when no answer came in time.
  bool Sync(const std::string& to, int timeout_ms = 20000);

 private:
  class Catcher;
  void OnStateChange(jabber::XmppEngine::State state) override;
  void Receive(const jabber::XmlElement* iq);
  bool keep_messages();

  netbase::Thread thread_;
  std::unique_ptr<XmppPump> pump_;  // Peer thread only.
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;                                     // Guarded by mu_.
  bool answer_sets_ = true;                               // Guarded by mu_.
  bool keep_messages_ = false;                            // Guarded by mu_.
  int next_sync_ = 0;                                     // Guarded by mu_.
  std::string full_jid_;                                  // Guarded by mu_.
  std::vector<std::unique_ptr<jabber::XmlElement>> iqs_;  // Guarded by mu_.
  std::vector<int64_t> arrivals_;                         // Guarded by mu_; one per iq.
};

// Matches an iq set holding a session element of |type|.
XmppPeer::Match SessionSet(const std::string& type);
// Matches the answers (results and errors) to the iq with id |id|.
XmppPeer::Match AnswerTo(const std::string& id);

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_XMPPPEER_H_
