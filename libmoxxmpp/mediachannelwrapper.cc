/*
 * Closes the shared channel as its wrapper is destroyed.
 */
#include "libmoxxmpp/mediachannelwrapper.h"

#include "libmoxxmpp/guardedcall.h"

namespace mox {

MediaChannelWrapper::~MediaChannelWrapper() {
  // impl_ may be null; its reference drops only after this body.
  if (impl_) GuardedCall([this] { impl_->CloseChannel(); });
}

}  // namespace mox
