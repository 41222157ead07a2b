// Asks other entities which features they offer (disco#info) and reports
// each answer as the answering JID with its feature list. Each request is a
// short-lived child DiscoGetTask whose answer the parent reports. The
// session asks the server once per connection. Lives on the XMPP thread.
#ifndef LIBMOXXMPP_FEATUREDISCOVERYTASK_H_
#define LIBMOXXMPP_FEATUREDISCOVERYTASK_H_

#include <string>
#include <vector>

#include "libmoxxmpp/moxxmpptask.h"
#include "libmoxxmpp/querypacer.h"
#include "net/xmpp/jid.h"

class FeatureDiscoveryTask : public MoxXmppTask {
 public:
  // A request waits this long for its answer (unless set otherwise), and at
  // most this many wait at once: a contact whose resources never answer (or
  // come and go without end) cannot grow the task tree.
  static constexpr int kAnswerTimeoutSeconds = 30;
  static constexpr int kMaxRequestsInFlight = 64;

  explicit FeatureDiscoveryTask(MoxXmppTaskParent* parent);
  ~FeatureDiscoveryTask() override;

  // One request to |target|; an empty one asks the user's own server. It
  // goes out when the session's QueryPacer gives it a place (at once without
  // a pacer). Refused with a log line while kMaxRequestsInFlight wait.
  void Discover(const std::string& target);
  // Ends the task; answers still queued are not reported. (Not "Stop":
  // that is the task tree's own step when a task ends.)
  void StopDiscovery();
  // The wait of the requests made from now on.
  void set_answer_timeout_seconds(int seconds) { answer_timeout_seconds_ = seconds; }

  // Raised once per "result" answer, on the XMPP thread.
  sigs::signal2<const jabber::Jid&, const std::vector<std::string>&> SignalFeatures;
  // Raised once per request that ends without a result: an error answer (or
  // one without the query), a request that could not go out, or no answer
  // in time. The argument is the entity asked. XMPP thread.
  sigs::signal1<const jabber::Jid&> SignalFailed;

  class DiscoGetTask : public MoxXmppTask {
   public:
    // |pacer| (not owned; null for none) gave |ticket|, which goes back
    // when the request settles or the task goes.
    DiscoGetTask(FeatureDiscoveryTask* parent, const std::string& target, QueryPacer* pacer,
                 QueryPacer::Ticket ticket);
    ~DiscoGetTask() override;
    bool HandleStanza(const jabber::XmlElement* stanza) override;

   protected:
    int ProcessStart() override;
    int ProcessResponse() override;
    int OnTimeout() override;

   private:
    // Leaves the parent's count of requests in flight, once.
    void Settle();

    FeatureDiscoveryTask* const owner_;  // The parent task.
    const std::string target_;
    jabber::Jid destination_;
    bool answered_;
    bool settled_ = false;
    QueryPacer* const pacer_;  // Not owned; the session's, which outlives its tasks.
    QueryPacer::Ticket ticket_;
  };

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;

 private:
  friend class DiscoGetTask;
  void ReportFailure(const jabber::Jid& target);

  bool stop_requested_;
  int answer_timeout_seconds_ = kAnswerTimeoutSeconds;
  int in_flight_ = 0;  // Requests queued or sent and not yet answered or given up.
};

#endif  // LIBMOXXMPP_FEATUREDISCOVERYTASK_H_
