#include "Desktop/policy/motioncontrolchannel.h"

std::shared_ptr<MotionControlChannel> MotionControlChannel::Create(
    const mox::CallMediaChannelPtr& video) {
  std::shared_ptr<MotionControlChannel> channel(new MotionControlChannel(video));
  if (video) video->AddPacketFilter(channel);
  return channel;
}

int MotionControlChannel::GetChannelId() {
  mox::CallMediaChannelPtr channel = video_.lock();
  return channel ? channel->GetChannelId() : -1;
}

bool MotionControlChannel::FilterPacket(const void*, size_t) {
  ++packets_;
  return false;
}
