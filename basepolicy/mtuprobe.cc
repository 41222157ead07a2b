#include "basepolicy/mtuprobe.h"

namespace mox {
namespace policy {

std::shared_ptr<MtuProbe> MtuProbe::Create(BasePolicy*, const CallPtr& call,
                                           const CallMediaChannelPtr& channel) {
  std::shared_ptr<MtuProbe> probe(new MtuProbe(call, channel));
  if (channel) channel->AddPacketFilter(probe);
  return probe;
}

bool MtuProbe::FilterPacket(const void*, size_t) {
  ++packets_;
  return false;
}

}  // namespace policy
}  // namespace mox
