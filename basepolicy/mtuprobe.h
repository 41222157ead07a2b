// The MTU probe of a call's video channel, as the per-call record makes it
// when both ends can probe. Until the diagnostics layer sends probes this
// one only takes its place on the channel: it registers itself as the
// channel's packet filter and counts the datagrams it is offered, taking
// none. Owned by the call's record (a shared pointer); the channel holds
// it weakly.
#ifndef BASEPOLICY_MTUPROBE_H_
#define BASEPOLICY_MTUPROBE_H_

#include <atomic>
#include <cstddef>
#include <memory>

#include "libmoxxmpp/callmgr.h"

namespace mox {
namespace policy {

class BasePolicy;

class MtuProbe : public PacketFilter, public std::enable_shared_from_this<MtuProbe> {
 public:
  // A probe over |channel| of |call| for |policy| (neither owned),
  // registered with the channel; with no channel it registers nowhere.
  static std::shared_ptr<MtuProbe> Create(BasePolicy* policy, const CallPtr& call,
                                          const CallMediaChannelPtr& channel);

  // Offered every received datagram of the channel (its worker thread):
  // counted, never taken.
  bool FilterPacket(const void* data, size_t length) override;

  CallMediaChannelPtr channel() const { return channel_.lock(); }
  CallPtr call() const { return call_.lock(); }
  int packets_offered() const { return packets_; }

 private:
  MtuProbe(const CallPtr& call, const CallMediaChannelPtr& channel)
      : call_(call), channel_(channel) {}

  std::weak_ptr<Call> call_;
  std::weak_ptr<CallMediaChannel> channel_;
  std::atomic<int> packets_{0};
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_MTUPROBE_H_
