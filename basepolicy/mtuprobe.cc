/*
 * Runs two paths that meet in the worker's queue and a few atomic flags. On the worker, timed
 * messages first attach the probe to its channel and later repeat the request; on the channel's
 * side, FilterPacket answers tests and requests at once, without a timer. An arriving test, lost
 * writability or a closed channel ends the requests by clearing the queue.
 */
#include "basepolicy/mtuprobe.h"

#include "basepolicy/basepolicy.h"
#include "libmoxxmpp/fakertpmessage.h"
#include "libmoxxmpp/mediaengine.h"
#include "logger/logmessage.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"

#define PROBELOG(level) MOX_LOG("BasePolicy", (level))

namespace mox {
namespace policy {

std::shared_ptr<MtuProbe> MtuProbe::Create(BasePolicy* policy, const CallPtr& call,
                                           const CallMediaChannelPtr& channel) {
  return std::make_shared<MtuProbe>(policy, call, channel);
}

MtuProbe::MtuProbe(BasePolicy* policy, CallPtr call, CallMediaChannelPtr channel)
    : MtuProbe(policy ? policy->GetWorkerThread() : nullptr, std::move(call), std::move(channel)) {}

// weak_from_this is still empty while the constructor runs, so the probe cannot hand itself to the
// channel here and posts the attach instead. |channel_| is a weak reference and does not keep the
// channel alive. Without a worker no attach is posted.
MtuProbe::MtuProbe(netbase::Thread* worker, CallPtr call, CallMediaChannelPtr channel)
    : worker_(worker), call_(std::move(call)), channel_(channel) {
  if (worker_) worker_->PostDelayed(kAttachDelayMs, this, MSG_ATTACH);
}

MtuProbe::~MtuProbe() {
  // Pending messages carry a bare pointer to this probe, so they are removed before anything else
  // goes.
  if (worker_) worker_->Clear(this);
  channel_.reset();
  call_.reset();
}

void MtuProbe::OnMessage(netbase::Message* msg) {
  switch (msg->message_id) {
    case MSG_ATTACH: {
      CallMediaChannelPtr channel = GetChannel();
      if (!channel) return;  // Gone before the probe began: it stays idle.
      std::shared_ptr<MtuProbe> self = weak_from_this().lock();
      if (!self) return;  // Not held by a shared reference: nothing to hand out.
      channel->AddPacketFilter(self);
      channel->Subscribe(self);
      break;
    }
    case MSG_REQUEST:
      if (closed_ || !GetChannel()) return;
      SendRequest();
      // Each request posts the next, so the chain lasts until a Clear drops the pending one or the
      // check above finds the channel closed or gone.
      worker_->PostDelayed(kRequestIntervalMs, this, MSG_REQUEST);
      break;
    case MSG_CLEAR:
      worker_->Clear(this);
      break;
    default:
      break;
  }
}

void MtuProbe::Start() {
  if (!worker_) return;
  worker_->Clear(this);
  worker_->Post(this, MSG_REQUEST);
}

void MtuProbe::Stop() {
  if (worker_) worker_->Clear(this);
}

void MtuProbe::Send(const void* bytes, size_t length) {
  CallMediaChannelPtr channel = GetChannel();
  if (!channel) return;
  std::shared_ptr<SendTransport> transport = channel->GetSendTransport();
  if (transport) transport->SendRtcp(bytes, static_cast<int>(length));
}

void MtuProbe::SendRequest() {
  FakeRTPMessage request;
  request.Init(FakeRTPMessage::MTU_REQUEST, 0);
  request.ToNetworkOrder();
  PROBELOG(2) << "Sending MTU request packet";
  Send(request.bytes(), request.packetLength());
}

void MtuProbe::SendMtuProbe() {
  if (!GetChannel()) {
    if (worker_) {
      worker_->Clear(this);
      // Posted after the Clear, which would otherwise drop it too; whatever is queued for this
      // probe in the next 10 ms goes with it.
      worker_->PostDelayed(kClearDelayMs, this, MSG_CLEAR);
    }
    return;
  }
  FakeRTPMessage test;
  test.Init(FakeRTPMessage::MTU_TEST, FakeRTPMessage::kMaxDataLength);
  test.ToNetworkOrder();
  const size_t length = test.packetLength();
  PROBELOG(2) << "Sending test RTP packet with " << length << " bytes";
  Send(test.bytes(), length);
}

void MtuProbe::SendAck(uint16_t mtu) {
  FakeRTPMessage ack;
  ack.Init(FakeRTPMessage::MTU_ACK, 2);
  // High byte first, as the MTU_ACK case reads it: 1392 is 0x0570 and goes out as 0x05, 0x70.
  ack.data[0] = static_cast<uint8_t>(mtu >> 8);
  ack.data[1] = static_cast<uint8_t>(mtu & 0xFF);
  ack.ToNetworkOrder();
  PROBELOG(2) << "Sending MTU ack packet. mtu = " << mtu;
  Send(ack.bytes(), ack.packetLength());
}

uint32_t MtuProbe::Now() { return clock_ ? clock_->Now() : netbase::Time(); }

bool MtuProbe::FilterPacket(const void* data, size_t length) {
  // One writer, the channel's thread: a plain add, no locked instruction.
  offered_.store(offered_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (!FakeRTPMessage::IsFakeRTPPacket(data, length)) return false;
  if (length < FakeRTPMessage::kHeaderLength) {
    PROBELOG(3) << "FakeRTPMessage packet is not completely valid. Dropping packet on the floor.";
    return false;
  }
  const FakeRTPMessage message(data, length);
  switch (message.messageType()) {
    case FakeRTPMessage::MTU_TEST: {
      PROBELOG(2) << "Received MTU test message, sending ack to remote channel. mtu = " << length;
      // A test of 1424 bytes is acknowledged as 1392. The cap below keeps a larger value from
      // wrapping in the ack's 16 bits.
      const size_t mtu = length - 32;
      SendAck(static_cast<uint16_t>(mtu > 0xFFFF ? 0xFFFF : mtu));
      if (worker_) worker_->Clear(this);  // This end's requests are answered.
      return false;
    }
    case FakeRTPMessage::MTU_REQUEST: {
      // One test per kTestIntervalMs at most: a request costs the peer 24
      // bytes and this end 1424.
      const uint32_t now = Now();
      // The flag, not a zero time, tells that no test has gone out yet, so the first request is
      // answered whatever the clock reads.
      if (test_sent_.exchange(true)) {
        uint32_t last = last_test_.load();
        // The signed difference survives the wrap of the 32-bit clock: last 0xFFFFFF00 and now
        // 0x100 give 512 ms, enough for another test. When two requests race, the exchange lets
        // one through and the other is consumed unanswered.
        if (static_cast<int32_t>(now - last) < kTestIntervalMs ||
            !last_test_.compare_exchange_strong(last, now))
          return true;
      } else {
        last_test_ = now;
      }
      PROBELOG(2) << "Remote channel has requested MTU probe, sending packet";
      SendMtuProbe();
      return true;
    }
    case FakeRTPMessage::MTU_ACK: {
      if (length < FakeRTPMessage::kHeaderLength + 2u) return true;
      const uint8_t* bytes = static_cast<const uint8_t*>(data);
      const uint16_t mtu = static_cast<uint16_t>(
          (bytes[FakeRTPMessage::kHeaderLength] << 8) | bytes[FakeRTPMessage::kHeaderLength + 1]);
      PROBELOG(2) << "Received MTU ack. Remote has received MTU packet. mtu = " << mtu;
      return true;
    }
    default:
      return false;
  }
}

void MtuProbe::ChannelWritable(CallMediaChannelPtr channel, bool writable) {
  // Only a change restarts or stops the requests: the channel replays its
  // writability to every subscriber whenever one subscribes, which must not
  // start a finished test again.
  if (writable_.exchange(writable) == writable || !worker_ || closed_) return;
  worker_->Clear(this);
  if (writable) worker_->Post(this, MSG_REQUEST);
}

void MtuProbe::ChannelClosed(CallMediaChannelPtr channel) {
  CallMediaChannelPtr own = GetChannel();
  if (channel != own) PROBELOG(4) << "ASSERTION FAILED!: (channel==GetChannel())";
  // Set before the Clear: a request handler already past its check may still post one more
  // message, which then finds the flag and ends the chain.
  closed_ = true;
  if (worker_) worker_->Clear(this);
  // This reference keeps the probe alive through both removals below, even if the channel held the
  // last other one.
  std::shared_ptr<MtuProbe> self = weak_from_this().lock();
  if (!channel || !self) return;
  channel->RemovePacketFilter(self);
  channel->Unsubscribe(self);
}

}  // namespace policy
}  // namespace mox
