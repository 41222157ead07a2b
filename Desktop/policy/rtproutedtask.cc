/*
 * Sends iqs through a robot's own channel when one is registered and accepted, and over the XMPP
 * stream otherwise. Additions and removals are posted to the XMPP thread, where OnMessage changes
 * the map; an addition also asks the robot through RequestRtpChannel. The request task sends that
 * question and hands a matching answer to its owner's queue. One accepted flag serves all
 * channels, so adding or removing one sends commands for the others back to the stream until
 * SetRtpEnabled(true).
 */
#include "Desktop/policy/rtproutedtask.h"

#include <exception>
#include <utility>

#include "logger/logmessage.h"
#include "net/base/messagequeue.h"
#include "net/base/thread.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xmppclient.h"

namespace {

const char kCategory[] = "DesktopPolicy";
#define ROUTELOG(level) MOX_LOG(kCategory, (level))

typedef netbase::TypedMessageData<std::pair<std::string, std::shared_ptr<MotionControlChannel>>>
    ChannelData;

}  // namespace

// One registered channel: its robot's JID, and the slot that offers the
// channel's stanzas to the task as sent by that robot. Destroying it
// disconnects the slot (under the signal's lock, so no delivery is left
// running).
class RtpRoutedXmppTask::Registration : public sigs::has_slots<sigs::multi_threaded_local> {
 public:
  Registration(RtpRoutedXmppTask* task, std::string jid,
               std::shared_ptr<MotionControlChannel> channel)
      : task_(task), jid_(std::move(jid)), channel_(std::move(channel)) {
    channel_->SignalStanzaReceived.connect(this, &Registration::OnStanza);
  }
  ~Registration() override { channel_->SignalStanzaReceived.disconnect(this); }

  MotionControlChannel* channel() const { return channel_.get(); }

 private:
  // The receiving thread: the stanza counts as the robot's, whatever its
  // "from" says.
  void OnStanza(const jabber::XmlElement* stanza, bool& handled) {
    if (handled) return;
    // A copy, since the stanza is const and "from" has to be replaced: HandleStanza sees only the
    // JID the channel was registered under.
    jabber::XmlElement copy(*stanza);
    copy.SetAttr(jabber::QN_FROM, jid_);
    handled = task_->HandleStanza(&copy);
  }

  RtpRoutedXmppTask* task_;
  std::string jid_;
  std::shared_ptr<MotionControlChannel> channel_;
};

RtpRoutedXmppTask::RtpRoutedXmppTask(MoxXmppTaskParent* parent,
                                     jabber::XmppEngine::HandlerLevel level)
    : MoxXmppTask(parent, level) {}

// The registrations hold a raw pointer to this task, so they are disconnected while its members
// still exist.
RtpRoutedXmppTask::~RtpRoutedXmppTask() { channels_.clear(); }

void RtpRoutedXmppTask::SendRouted(jabber::XmlElement* iq, const std::string& ns,
                                   const jabber::QName& type, const std::string& rtp) {
  // The iq's "to" must be the same full JID the channel was added with; with any other the iq goes
  // over the stream.
  auto it = channels_.find(iq->Attr(jabber::QN_TO));
  if (it == channels_.end() || !rtp_enabled_) {
    SendStanza(iq);
    return;
  }
  if (jabber::XmlElement* command = iq->FirstWithNamespace(ns)) {
    command->ClearAttr(type);
    command->SetAttr(type, rtp);
  }
  if (jabber::XmppClient* client = GetClient()) iq->SetAttr(jabber::QN_FROM, client->jid().Str());
  it->second->channel()->SendStanza(iq);
}

void RtpRoutedXmppTask::SetRtpEnabled(bool enabled) {
  if (rtp_enabled_ == enabled) return;
  // Stored before the signal, so a slot that reads rtp_enabled() gets the new value, and one that
  // throws does not undo it.
  rtp_enabled_ = enabled;
  try {
    SignalRtpEnabled(enabled);
  } catch (const std::exception& e) {
    ROUTELOG(4) << "threw exception: " << e.what();
  } catch (...) {
    ROUTELOG(4) << "threw unknown exception";
  }
}

void RtpRoutedXmppTask::AddRtpChannel(const std::string& jid,
                                      const std::shared_ptr<MotionControlChannel>& channel) {
  if (!channel) return;
  if (netbase::Thread* xmpp = GetXmppThread())
    xmpp->Post(this, MSG_ADD_CHANNEL, new ChannelData(std::make_pair(jid, channel)));
}

void RtpRoutedXmppTask::RemoveRtpChannel(const std::string& jid) {
  if (netbase::Thread* xmpp = GetXmppThread())
    xmpp->Post(this, MSG_REMOVE_CHANNEL, new ChannelData(std::make_pair(jid, nullptr)));
}

void RtpRoutedXmppTask::OnMessage(netbase::Message* msg) {
  if (msg->message_id != MSG_ADD_CHANNEL && msg->message_id != MSG_REMOVE_CHANNEL) {
    MoxXmppTask::OnMessage(msg);
    return;
  }
  // Taken over before the checks below, so the data is freed even when the task is done or the
  // client gone.
  std::unique_ptr<ChannelData> data(static_cast<ChannelData*>(msg->pdata));
  msg->pdata = nullptr;
  if (!IsClientValid() || IsDone()) return;
  const std::string& jid = data->data().first;
  if (msg->message_id == MSG_ADD_CHANNEL) {
    // Cleared first, so that commands use the stream until the new robot agrees. Adding a JID
    // again replaces, and so disconnects, its earlier channel.
    SetRtpEnabled(false);
    channels_[jid] = std::make_unique<Registration>(this, jid, data->data().second);
    RequestRtpChannel(jid);
  } else if (channels_.count(jid)) {
    SetRtpEnabled(false);
    channels_.erase(jid);
  }
}

// The channel request ------------------------------------------------------

RtpChannelRequestTask::RtpChannelRequestTask(MoxXmppTask* parent, const std::string& jid,
                                             const jabber::QName& query, const jabber::QName& rtp,
                                             const char* timeoutText)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_FIRST),
      owner_(parent),
      jid_(jid),
      query_(query),
      rtp_(rtp),
      timeout_text_(timeoutText) {
  // The id has to be in place before Start, since ProcessStart puts it in the iq. query_, rtp_ and
  // timeout_text_ are not copied, so what they refer to must outlive the task.
  if (jabber::XmppClient* client = GetClient()) set_task_id(client->NextId());
  Start();
}

int RtpChannelRequestTask::ProcessStart() {
  try {
    std::unique_ptr<jabber::XmlElement> iq(MakeIq(jabber::STR_SET, jabber::Jid(jid_), task_id()));
    auto* query = new jabber::XmlElement(query_, true);
    query->AddElement(new jabber::XmlElement(rtp_, true));
    iq->AddElement(query);
    return SendStanza(iq.get()) == jabber::RETURN_OK ? STATE_RESPONSE : STATE_ERROR;
  } catch (const std::exception& e) {
    ROUTELOG(4) << "threw exception: " << e.what();
  } catch (...) {
    ROUTELOG(4) << "Slot threw unknown exception";
  }
  return STATE_ERROR;
}

// Reads no answer: it sets the timeout and blocks, also when woken by HandleStanza. After a
// successful send the task therefore ends through OnTimeout even if the robot replied, and
// responded_ keeps that from being logged as a missing answer.
int RtpChannelRequestTask::ProcessResponse() {
  set_timeout_seconds(kTimeoutSeconds);
  return STATE_BLOCKED;
}

bool RtpChannelRequestTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!MatchResponseIq(stanza, jabber::Jid(jid_), task_id())) return false;
  responded_ = true;
  owner_->QueueStanza(stanza);
  Wake();
  return true;
}

int RtpChannelRequestTask::OnTimeout() {
  if (!responded_) ROUTELOG(2) << timeout_text_;
  return STATE_DONE;
}
