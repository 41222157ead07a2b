// The in-call path-MTU test of one video channel. Rides on the channel as a
// packet filter and subscriber and trades RTP-framed control messages with
// the far end's probe: each end asks once a second (MTU request, 24 bytes)
// until a test packet of 1424 bytes arrives, answers each request with one
// test and acknowledges each test with the size that arrived. The test
// packet goes on to the channel, which takes its size as the new video
// payload limit; the probe keeps no result.
//
// Owned through a shared reference by the call's record (CallData) for the
// record's life. Its timers are messages on the policy's worker thread;
// FilterPacket and the channel's notifications come on the channel's
// threads. No lock of its own: the worker's queue is locked, the flags are
// atomic, and the channel guards its filters and subscribers.
#ifndef BASEPOLICY_MTUPROBE_H_
#define BASEPOLICY_MTUPROBE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "libmoxxmpp/callmgr.h"
#include "net/base/messagequeue.h"

namespace netbase {
class Thread;
}

namespace mox {
namespace policy {

class BasePolicy;

class MtuProbe : public netbase::MessageHandler,
                 public std::enable_shared_from_this<MtuProbe>,
                 public mox::PacketFilter,
                 public mox::CallMediaChannelNotifications {
 public:
  enum Message : uint32_t {
    MSG_ATTACH = 0,   // Become the channel's filter and subscriber.
    MSG_REQUEST = 1,  // Send one MTU request; again a second later.
    MSG_CLEAR = 2,    // Drop every pending message (after a test found no channel).
  };
  static constexpr int kAttachDelayMs = 10;
  static constexpr int kRequestIntervalMs = 1000;
  static constexpr int kClearDelayMs = 10;
  // The far end gets at most one test per this time, however often it asks.
  static constexpr int kTestIntervalMs = 500;

  // The probe of |channel| of |call| for |policy| (not owned), as the
  // call's record makes it; it attaches itself 10 ms later.
  static std::shared_ptr<MtuProbe> Create(BasePolicy* policy, const CallPtr& call,
                                          const CallMediaChannelPtr& channel);

  // Posts the attach to the policy's worker thread ("BasePolicy Worker").
  MtuProbe(BasePolicy* policy, CallPtr call, CallMediaChannelPtr channel);
  // The same on |worker| (not owned; outlives the probe).
  MtuProbe(netbase::Thread* worker, CallPtr call, CallMediaChannelPtr channel);
  ~MtuProbe() override;

  // The channel, or null once it is gone.
  CallMediaChannelPtr GetChannel() { return channel_.lock(); }

  // The worker thread's timers.
  void OnMessage(netbase::Message* msg) override;

  // Starting drops the pending messages and requests at once; stopping
  // drops them.
  void Start();
  void Stop();

  void SendRequest();
  void SendMtuProbe();
  void SendAck(uint16_t mtu);

  // Offered each received datagram: true when it was a request or an ack
  // (consumed); a test goes on to the channel.
  bool FilterPacket(const void* data, size_t length) override;
  // How many datagrams the channel has offered the probe so far.
  long packets_offered() const { return offered_.load(std::memory_order_relaxed); }

  void ChannelWritable(CallMediaChannelPtr channel, bool writable) override;
  void ChannelClosed(CallMediaChannelPtr channel) override;

  // The clock of the test rate (the worker thread's timers run on the
  // worker's own clock); null: netbase::Time(). Not owned.
  void set_clock(netbase::MessageClock* clock) { clock_ = clock; }

 private:
  void Send(const void* bytes, size_t length);
  uint32_t Now();

  netbase::Thread* const worker_;  // Not owned.
  CallPtr call_;                   // Kept alive as long as the probe; not used.
  std::weak_ptr<CallMediaChannel> channel_;
  std::atomic<bool> writable_{false};
  std::atomic<bool> closed_{false};      // Set by ChannelClosed: no request goes out after it.
  std::atomic<bool> test_sent_{false};   // A test has gone out (last_test_ holds its time).
  std::atomic<uint32_t> last_test_{0};
  std::atomic<long> offered_{0};
  netbase::MessageClock* clock_ = nullptr;  // Not owned.
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_MTUPROBE_H_
