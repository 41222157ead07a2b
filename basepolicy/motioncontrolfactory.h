// Where the per-call record gets the motion-control channel of a robot
// call: robot control lives above the policy core, so the policy that owns
// it installs a factory (BasePolicy::SetMotionControlChannelFactory) and
// the core asks it for each video channel that carries drive commands.
#ifndef BASEPOLICY_MOTIONCONTROLFACTORY_H_
#define BASEPOLICY_MOTIONCONTROLFACTORY_H_

#include <memory>

#include "libmoxxmpp/callmgr.h"

namespace mox {
namespace policy {

class MotionControlChannelFactory {
 public:
  virtual ~MotionControlChannelFactory() {}
  // A motion-control channel over the video channel |video|, registered
  // with it as a packet filter; the caller shares its ownership. Empty when
  // none can be made (|video| gone). Called on the thread that announces
  // the video channel; may be called for several calls at once.
  virtual CallMediaChannelPtr CreateMotionControlChannel(const CallMediaChannelPtr& video) = 0;
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_MOTIONCONTROLFACTORY_H_
