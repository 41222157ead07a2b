// Call-detail records of the current call, reported to the service: when a
// call was initiated, accepted, is still running (every 30 s) and ended,
// with the call's session id, the caller and callee and why it ended. The
// records travel as iq gets in the service's "/cdr" namespace to the
// user's own server, sent by StatsXmppTask on the session's XMPP thread.
// One call is tracked at a time: the one the policy's call-started signal
// names, found among the session's calls by its id.
//
// Threads: the component's Init and Shutdown run on the policy's thread;
// the service's start and stop, the task and every send on the XMPP
// thread; the update timer on the policy's "BasePolicy Worker" thread; the
// call tracking on the threads of the policy's signals and the call's
// notifications. Made by the policy's component factory, owned by a shared
// pointer with the component deleter.
#ifndef BASEPOLICY_STATSMANAGER_H_
#define BASEPOLICY_STATSMANAGER_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "basepolicy/policycomponent.h"
#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/moxxmpptask.h"
#include "libmoxxmpp/service.h"
#include "libmoxxmpp/session.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"

namespace mox {
namespace policy {

class BasePolicy;

// One call-detail record on its way to the XMPP thread.
struct CdrStateInfo {
  enum Type { INITIATE = 0, ACCEPT = 1, UPDATE = 2, TERMINATE = 3 };
  int32_t type = INITIATE;
  std::string callid;
  std::string caller;  // Initiate only.
  std::string callee;  // Initiate only.
  std::string reason;  // Terminate only: "normal" or "rejected".
};

// Sends call-detail records and takes the server's answers to them. Lives
// in the client's task tree on the XMPP thread, which deletes it.
class StatsXmppTask : public MoxXmppTask {
 public:
  // Answers awaited at most; the oldest is forgotten past it.
  static constexpr size_t kMaxAwaitedAnswers = 32;
  // Characters of an answer that reach the log.
  static constexpr size_t kMaxLoggedAnswer = 512;

  explicit StatsXmppTask(MoxXmppTaskParent* parent);

  // Builds and sends the record's stanza (XMPP thread); a type other than
  // 0 to 3 is logged and sends nothing.
  virtual void SendCdrCallState(CdrStateInfo record);

  // Takes only the answers (result or error) to the ids it sent, from the
  // user's own server; everything else is left to the engine.
  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  // Logs each answer taken (cut to kMaxLoggedAnswer) and waits for the next.
  int ProcessStart() override;

 private:
  std::deque<std::string> awaited_;  // Ids sent and not answered; XMPP thread.
};

class StatsManager : public PolicyComponent<StatsManager, BasePolicy>,
                     public Service,
                     public netbase::MessageHandler,
                     public sigs::has_slots<sigs::multi_threaded_local>,
                     public CallNotifications {
 public:
  enum {
    MSG_XMPP_START_TASK = 0,      // XMPP thread: start the task.
    MSG_XMPP_SEND_CDR_STATE = 1,  // XMPP thread: send the record carried.
    MSG_CDR_UPDATE = 2,           // Worker thread: an update, and the next one armed.
  };
  static constexpr int kUpdatePeriodMs = 30000;

  StatsManager() = default;
  ~StatsManager() override;

  // Registers with the session as a service (its name becomes a feature)
  // and follows the policy's call-started and call-ended signals.
  void Init() override;
  // Undoes Init.
  void Shutdown() override;

  // The service's name: the service namespace followed by "/statistics".
  static std::string GetName();
  // Between two update records; tests shorten it. Before a call is tracked.
  void SetUpdatePeriodMs(int ms) { update_period_ms_ = ms; }

  // mox::Service (XMPP thread): the feature is the service's name.
  std::string GetFeatureNamespace() override { return GetName(); }
  void StartMoxService() override;
  void StopMoxService() override;

  // The policy's call-started and call-ended signals.
  void OnCallCreated(std::string callId, std::string remoteJid);
  void OnCallDestroyed(std::string callId);
  // mox::CallNotifications of the tracked call.
  void CallState(CallPtr call, int state) override;

  // netbase::MessageHandler
  void OnMessage(netbase::Message* msg) override;

 private:
  typedef netbase::TypedMessageData<CdrStateInfo> CdrMessage;
  void OnTaskDone(MoxXmppTask* task);
  void PostRecord(int type, const std::string& reason);
  void PostRecord(const CdrStateInfo& record);
  netbase::Thread* XmppThread();

  std::mutex mutex_;  // Guards task_ and session_.
  StatsXmppTask* task_ = nullptr;  // Not owned: the client's task tree deletes it.
  SessionPtr session_;
  bool registered_ = false;  // Registered as the session's service.

  std::mutex track_mutex_;  // Guards the tracking texts, tracked_ and ended_.
  std::string policy_call_id_;
  std::string cdr_call_id_;
  std::string from_;
  std::string caller_;
  std::string callee_;
  CallPtr tracked_;
  bool ended_ = false;  // The tracked call was rejected or terminated.
  std::atomic<int> update_period_ms_{kUpdatePeriodMs};
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_STATSMANAGER_H_
