// What the motion and camera tasks share: the registry of the calls'
// motion-control channels (keyed by the far end's full JID), the one flag
// saying the robot accepted commands inside its channel, and the route
// that uses the channel once accepted and the stream otherwise. Each
// registered channel's stanzas are offered to the task as sent by its
// robot. RtpChannelRequestTask asks one robot once whether it takes a
// component's commands on its channel (an iq "set" holding the component's
// "query" with an empty "rtp"); the answer is queued into the owner task.
//
// Threads: the registry is changed from any thread (posted to the XMPP
// thread) and read only there. The client's task tree deletes the tasks.
#ifndef DESKTOP_POLICY_RTPROUTEDTASK_H_
#define DESKTOP_POLICY_RTPROUTEDTASK_H_

#include <map>
#include <memory>
#include <string>

#include "Desktop/policy/motioncontrolchannel.h"
#include "libmoxxmpp/moxxmpptask.h"
#include "net/base/sigslot.h"
#include "net/xmllite/qname.h"

class RtpRoutedXmppTask : public MoxXmppTask {
 public:
  RtpRoutedXmppTask(MoxXmppTaskParent* parent, jabber::XmppEngine::HandlerLevel level);
  ~RtpRoutedXmppTask() override;

  // The registry, from any thread. |jid| is the call's remote full JID.
  void AddRtpChannel(const std::string& jid, const std::shared_ptr<MotionControlChannel>& channel);
  void RemoveRtpChannel(const std::string& jid);
  // XMPP thread. Raises SignalRtpEnabled only on a change.
  void SetRtpEnabled(bool enabled);
  bool rtp_enabled() const { return rtp_enabled_; }
  size_t channel_count() const { return channels_.size(); }
  bool HasChannel(const std::string& jid) const { return channels_.count(jid) != 0; }

  void OnMessage(netbase::Message* msg) override;

  sigs::signal1<bool, sigs::multi_threaded_local> SignalRtpEnabled;

 protected:
  // XMPP thread: |iq| inside its robot's channel once accepted, its first
  // element in |ns| marked |type| = |rtp| and the iq "from" this client;
  // over the stream otherwise.
  void SendRouted(jabber::XmlElement* iq, const std::string& ns, const jabber::QName& type,
                  const std::string& rtp);
  // Asks the robot of a channel just added whether it takes commands there.
  virtual void RequestRtpChannel(const std::string& jid) = 0;

 private:
  enum { MSG_ADD_CHANNEL = 100, MSG_REMOVE_CHANNEL = 101 };
  class Registration;

  std::map<std::string, std::unique_ptr<Registration>> channels_;  // XMPP thread.
  bool rtp_enabled_ = false;                                       // XMPP thread.
};

class RtpChannelRequestTask : public MoxXmppTask {
 public:
  static constexpr int kTimeoutSeconds = 5;

  // Started at once; |parent| outlives it. |timeoutText| is the line logged
  // when no answer came.
  RtpChannelRequestTask(MoxXmppTask* parent, const std::string& jid, const jabber::QName& query,
                        const jabber::QName& rtp, const char* timeoutText);

  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;
  int OnTimeout() override;

 private:
  MoxXmppTask* owner_;  // The parent.
  std::string jid_;
  const jabber::QName& query_;
  const jabber::QName& rtp_;
  const char* timeout_text_;
  bool responded_ = false;
};

#endif  // DESKTOP_POLICY_RTPROUTEDTASK_H_
