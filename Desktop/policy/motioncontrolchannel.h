// The motion-control channel of a robot call: drive commands ride inside
// the call's video channel. Until robot control sends them this one only
// takes its place: made over the video channel, it registers itself there
// as a packet filter and counts the datagrams it is offered, taking none.
// Owned by the call's record in the policy core (a shared pointer); the
// video channel holds it weakly. Made by the desktop policy's factory.
#ifndef DESKTOP_POLICY_MOTIONCONTROLCHANNEL_H_
#define DESKTOP_POLICY_MOTIONCONTROLCHANNEL_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "basepolicy/motioncontrolfactory.h"
#include "libmoxxmpp/callmgr.h"

class MotionControlChannel : public mox::CallMediaChannel,
                             public mox::PacketFilter,
                             public std::enable_shared_from_this<MotionControlChannel> {
 public:
  static constexpr int kMediaType = 3;  // Motion control, as the call library numbers it.

  // A channel over |video|, registered with it; over no channel it
  // registers nowhere.
  static std::shared_ptr<MotionControlChannel> Create(const mox::CallMediaChannelPtr& video);

  // mox::CallMediaChannel
  int GetMediaType() override { return kMediaType; }
  // The video channel's id; -1 once it is gone.
  int GetChannelId() override;
  void GetStatistics(mox::MediaChannelStats*) override {}
  std::string GetName() override { return "motioncontrol"; }

  // mox::PacketFilter (the video channel's worker thread): counted, never
  // taken.
  bool FilterPacket(const void* data, size_t length) override;

  mox::CallMediaChannelPtr video() const { return video_.lock(); }
  int packets_offered() const { return packets_; }

 private:
  explicit MotionControlChannel(const mox::CallMediaChannelPtr& video) : video_(video) {}

  std::weak_ptr<mox::CallMediaChannel> video_;
  std::atomic<int> packets_{0};
};

// The desktop policy's factory of motion-control channels.
class MotionControlChannelMaker : public mox::policy::MotionControlChannelFactory {
 public:
  mox::CallMediaChannelPtr CreateMotionControlChannel(
      const mox::CallMediaChannelPtr& video) override {
    if (!video) return nullptr;
    return MotionControlChannel::Create(video);
  }
};

#endif  // DESKTOP_POLICY_MOTIONCONTROLCHANNEL_H_
