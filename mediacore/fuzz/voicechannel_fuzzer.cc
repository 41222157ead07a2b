// A peer's voice stream as the voice channel receives it while playout
// runs, between ticks of the incoming audio processor. Each record of the
// input is one byte of kind, then for a packet a length byte pair and the
// bytes: kind 0 is a tick of the processor (the next byte is how far past
// the last packet it runs, in 10 ms steps, up to 2.55 s), anything else a
// packet of any header and length. The channel must refuse what is no
// Speex frame, never read past a packet, keep its sequence state and its
// processor's pool whole, and the ring must stay within its FIFO.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "mediacore/incomingsampleprocessor.h"
#include "mediacore/moxvideoengine.h"
#include "mediacore/moxvoicechannel.h"
#include "mediacore/moxvoiceengine.h"
#include "mediacore/samplequeue.h"
#include "mediacore/windowsaudiosubsystem.h"

// The video channel's file comes for the statistics record the channels
// share; these are all of the video engine it reaches.
void CMoxVideoEngine::ClearVideoChannel(CMoxVideoChannel*) {}
IFullDuplexVideoDevice* CMoxVideoEngine::FullDuplexDevice() { return nullptr; }
void CMoxVideoEngine::GetDecoderResolution(int& width, int& height) { width = height = 0; }

namespace {

struct Call {
  Call() {
    setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
    setenv("XDG_STATE_HOME", "/nonexistent", 1);
    engine.Init(nullptr);
    engine.SetCaptureDevice("tovo-null");
    engine.SetRenderDevice("tovo-null");
    channel.reset(dynamic_cast<CMoxVoiceChannel*>(engine.CreateChannel()));
    channel->SetPlayout(true);
    incoming = engine.WindowsAudioSubsystem()->GetSink()->GetIncomingProcessor();
    // The fuzzer ticks the processor itself, between the packets.
    incoming->DestroyThreadAndEvents();
  }
  CMoxVoiceEngine engine{nullptr};
  std::unique_ptr<CMoxVoiceChannel> channel;
  CIncomingSampleProcessor* incoming = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Call* call = new Call;
  CMoxVoiceChannel& channel = *call->channel;
  CIncomingSampleProcessor& incoming = *call->incoming;
  size_t at = 0;
  while (at < size) {
    const uint8_t kind = data[at++];
    if (kind == 0) {
      const uint32_t past = at < size ? data[at++] * 10u : 0;
      incoming.RunCycle(incoming.jitter().LastArrival() + past, 1 + past % 3);
      if (incoming.jitter().FifoContents() > CAudioJitter::kFifoSamples) abort();
      continue;
    }
    if (at + 2 > size) break;
    size_t length = (size_t(data[at]) << 8) | data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    // Exactly the packet's bytes on the heap: a read past them is a report.
    std::unique_ptr<uint8_t[]> packet(new uint8_t[length ? length : 1]);
    for (size_t i = 0; i < length; ++i) packet[i] = data[at + i];
    at += length;
    mox::MULTIMEDIA_NETWORK_STATS before;
    channel.GetNetworkStats(&before);
    channel.ReceivePacket(packet.get(), static_cast<unsigned>(length));
    mox::MULTIMEDIA_NETWORK_STATS after;
    channel.GetNetworkStats(&after);
    if (after.bytes_received != before.bytes_received) {
      if (length < 12 || length > 12 + 320) abort();
      if (after.bytes_received != before.bytes_received + length) abort();
    } else if (after.packets_discarded == before.packets_discarded) {
      abort();  // Neither taken nor refused.
    }
    const mox::rtp_media_source s = channel.GetRTPStats();
    if (s.probation > 2 || s.cycles % 65536 != 0) abort();
    AudioProcessorQueues* q = incoming.queues();
    if (q->free_pool.count + q->filled.count != CIncomingSampleProcessor::kPoolNodes) abort();
    // The received-packet copies are the capture's to return: the fuzzer
    // returns them so that the pool keeps serving.
    QueueElement* node = nullptr;
    while (q->free_pool.count == 0 && SampleQueuePop(&q->filled, &node, true) && node) {
      SampleQueuePush(&q->free_pool, node);
      node = nullptr;
    }
  }
  return 0;
}
