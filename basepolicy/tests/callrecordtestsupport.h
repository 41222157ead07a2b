// Test support for the policy's call manager and per-call records: a far
// end's resource that announces the features a test gives it and counts
// how often each is asked, a media channel that notes the packet filters
// registered with it and its RTCP switch, a call the test drives by hand
// (its notifications run on the calling thread), and a listener of the
// call manager's six signals that writes each as a line.
#ifndef BASEPOLICY_TESTS_CALLRECORDTESTSUPPORT_H_
#define BASEPOLICY_TESTS_CALLRECORDTESTSUPPORT_H_

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basepolicy/callmanager.h"
#include "basepolicy/motioncontrolfactory.h"
#include "basepolicy/tests/buddytestsupport.h"
#include "basepolicy/tests/calltestsupport.h"
#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/jid.h"
#include "libmoxxmpp/subscriberlist.h"
#include "net/base/sigslot.h"

namespace mox {
namespace testing {

class FeatureResource : public Resource {
 public:
  FeatureResource(const std::string& jid, std::vector<std::string> features)
      : jid_(ParseJid(jid)), features_(std::move(features)) {}
  JidPtr jid() override { return jid_; }
  ContactPtr contact() override { return nullptr; }
  PresencePtr presence() override { return nullptr; }
  std::vector<std::string> capabilities() override { return {}; }
  std::vector<std::string> features() override {
    std::lock_guard<std::mutex> lock(mu_);
    return features_;
  }
  bool HasCapability(const std::string&) override { return false; }
  bool HasFeature(const std::string& feature) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++asked_[feature];
    for (const std::string& f : features_)
      if (f == feature) return true;
    return false;
  }
  void SetFeatures(std::vector<std::string> features) {
    std::lock_guard<std::mutex> lock(mu_);
    features_ = std::move(features);
  }
  int Asked(const std::string& feature) {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_[feature];
  }

 private:
  JidPtr jid_;
  std::mutex mu_;  // Guards features_ and asked_.
  std::vector<std::string> features_;
  std::map<std::string, int> asked_;
};

// A media channel; with |rtcp| it also takes the RTCP switch.
class FilterChannel : public CallMediaChannel {
 public:
  FilterChannel(int type, int id) : type_(type), id_(id) {}
  int GetMediaType() override { return type_; }
  int GetChannelId() override { return id_; }
  void GetStatistics(MediaChannelStats* stats) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++statistics_asked_;
    last_kind_ = stats->m_kind;
  }
  void Subscribe(const std::shared_ptr<CallMediaChannelNotifications>& s) override {
    subscribers_.Add(s);
  }
  void Unsubscribe(const std::shared_ptr<CallMediaChannelNotifications>& s) override {
    subscribers_.Remove(s);
  }
  void AddPacketFilter(const std::shared_ptr<PacketFilter>& filter) override {
    std::lock_guard<std::mutex> lock(mu_);
    filters_.push_back(filter);
  }
  // The filters still alive, in the order added.
  std::vector<std::shared_ptr<PacketFilter>> Filters() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::shared_ptr<PacketFilter>> alive;
    for (const auto& f : filters_)
      if (auto p = f.lock()) alive.push_back(p);
    return alive;
  }
  size_t FiltersAdded() {
    std::lock_guard<std::mutex> lock(mu_);
    return filters_.size();
  }
  // A datagram received: offered to every filter.
  void Receive(const std::string& datagram) {
    for (const auto& f : Filters()) f->FilterPacket(datagram.data(), datagram.size());
  }
  void Close(const CallMediaChannelPtr& self) {
    for (const auto& s : subscribers_.Snapshot()) s->ChannelClosed(self);
  }
  int subscribers() { return static_cast<int>(subscribers_.Snapshot().size()); }
  int statistics_asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return statistics_asked_;
  }
  int last_kind() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_kind_;
  }

 private:
  const int type_, id_;
  std::mutex mu_;  // Guards the fields below.
  std::vector<std::weak_ptr<PacketFilter>> filters_;
  int statistics_asked_ = 0;
  int last_kind_ = -2;
  SubscriberList<CallMediaChannelNotifications> subscribers_;
};

class RtcpChannel : public FilterChannel, public SupportRTCP {
 public:
  using FilterChannel::FilterChannel;
  void SetRTCPSupport(bool support) override { rtcp_ = support; }
  bool GetRTCPSupport() override { return rtcp_; }

 private:
  std::atomic<bool> rtcp_{false};
};

// A call the test drives, on a stub call's answers: its notifications run
// on the thread that calls Report and AddChannel.
class HandCall : public StubCall, public std::enable_shared_from_this<HandCall> {
 public:
  HandCall(const std::string& id, ResourcePtr remote, bool initiator = true)
      : StubCall(id, std::string()), remote_(std::move(remote)), initiator_(initiator) {}
  // As the IM library's calls do: a new subscriber hears of the channels
  // made before it came.
  void Subscribe(const std::shared_ptr<CallNotifications>& s) override {
    std::vector<CallMediaChannelPtr> made;
    {
      std::lock_guard<std::mutex> lock(mu_);
      subscribers_.Add(s);
      made = channels_;
    }
    CallPtr self = shared_from_this();
    for (const auto& channel : made) s->ChannelCreated(self, channel);
  }
  void Unsubscribe(const std::shared_ptr<CallNotifications>& s) override {
    subscribers_.Remove(s);
  }
  int subscribers() { return static_cast<int>(subscribers_.Snapshot().size()); }
  int GetState() override { return state_; }
  std::string GetSessionId() override { return "sid-" + GetId(); }
  ResourcePtr Remote() override { return remote_; }
  std::vector<CallMediaChannelPtr> GetChannels() override {
    std::lock_guard<std::mutex> lock(mu_);
    return channels_;
  }
  bool IsInitiator() override { return initiator_; }

  void Report(int state) {
    state_ = state;
    CallPtr self = shared_from_this();
    for (const auto& s : subscribers_.Snapshot()) s->CallState(self, state);
  }
  void AddChannel(const CallMediaChannelPtr& channel) {
    std::vector<std::shared_ptr<CallNotifications>> told;
    {
      std::lock_guard<std::mutex> lock(mu_);
      channels_.push_back(channel);
      told = subscribers_.Snapshot();
    }
    CallPtr self = shared_from_this();
    for (const auto& s : told) s->ChannelCreated(self, channel);
  }

 private:
  ResourcePtr remote_;
  const bool initiator_;
  std::atomic<int> state_{0};
  std::mutex mu_;  // Guards channels_, and the additions to both lists.
  std::vector<CallMediaChannelPtr> channels_;
  SubscriberList<CallNotifications> subscribers_;
};

// "Initiated <call>", "Up <call>", "Closed <call>", "CurrentEnded <call>",
// "Channel <call> <media type> <channel id>", "ChannelClosed <channel id>".
class CallSignalLog : public sigs::has_slots<sigs::multi_threaded_local>, public EventLog {
 public:
  void Connect(policy::CallManager* calls) {
    calls->SignalCallInitiated.connect(this, &CallSignalLog::OnInitiated);
    calls->SignalCallUp.connect(this, &CallSignalLog::OnUp);
    calls->SignalCallClosed.connect(this, &CallSignalLog::OnClosed);
    calls->SignalCurrentCallEnded.connect(this, &CallSignalLog::OnCurrentEnded);
    calls->SignalChannelCreated.connect(this, &CallSignalLog::OnChannel);
    calls->SignalChannelClosed.connect(this, &CallSignalLog::OnChannelClosed);
  }
  void OnInitiated(CallPtr call) { Add("Initiated " + call->GetId()); }
  void OnUp(CallPtr call) { Add("Up " + call->GetId()); }
  void OnClosed(CallPtr call) { Add("Closed " + call->GetId()); }
  void OnCurrentEnded(CallPtr call) { Add("CurrentEnded " + call->GetId()); }
  void OnChannel(const CallPtr& call, const CallMediaChannelPtr& channel) {
    Add("Channel " + (call ? call->GetId() : std::string("-")) + " " +
        std::to_string(channel->GetMediaType()) + " " + std::to_string(channel->GetChannelId()));
  }
  void OnChannelClosed(CallMediaChannelPtr channel) {
    Add("ChannelClosed " + std::to_string(channel->GetChannelId()));
  }
  std::string Joined() {
    std::string out;
    for (const std::string& line : Lines()) out += (out.empty() ? "" : "; ") + line;
    return out;
  }
};

// A motion-control channel stand-in as the desktop policy makes one:
// registered with its video channel as a packet filter.
class TestMotionChannel : public FilterChannel, public PacketFilter {
 public:
  explicit TestMotionChannel(int id) : FilterChannel(3, id) {}
  bool FilterPacket(const void*, size_t) override {
    ++offered;
    return false;
  }
  std::atomic<int> offered{0};
};

class TestMotionFactory : public policy::MotionControlChannelFactory {
 public:
  CallMediaChannelPtr CreateMotionControlChannel(const CallMediaChannelPtr& video) override {
    if (!video) return nullptr;
    auto channel = std::make_shared<TestMotionChannel>(100 + video->GetChannelId());
    video->AddPacketFilter(channel);
    ++made;
    return channel;
  }
  std::atomic<int> made{0};
};

}  // namespace testing
}  // namespace mox

#endif  // BASEPOLICY_TESTS_CALLRECORDTESTSUPPORT_H_
