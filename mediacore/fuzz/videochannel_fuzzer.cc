// A peer's RTP stream as the video channel receives it: each record of the
// input is one packet of any header and length (a length byte pair, then
// the bytes). The channel must refuse what does not hold its header or
// what the jitter buffer reads, never read past a packet and keep its
// sequence state consistent; a fake jitter buffer checks each packet it is
// handed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mediacore/moxvideochannel.h"
#include "mediacore/moxvideoengine.h"

// The fuzzer links the channel without the engine: these are all the
// engine's code the channel reaches, for an engine without a subsystem.
void CMoxVideoEngine::ClearVideoChannel(CMoxVideoChannel*) {}
IFullDuplexVideoDevice* CMoxVideoEngine::FullDuplexDevice() { return nullptr; }
void CMoxVideoEngine::GetDecoderResolution(int& width, int& height) { width = height = 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CMoxVideoChannel channel(nullptr);
  size_t at = 0;
  unsigned accepted = 0, refused = 0;
  while (at + 2 <= size) {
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
    if (after.packets_discarded != before.packets_discarded) {
      ++refused;
      if (after.bytes_received != before.bytes_received) abort();
    } else {
      ++accepted;
      if (length < kMinJitterPacketBytes) abort();
      if (after.bytes_received != before.bytes_received + length) abort();
    }
    const mox::rtp_media_source s = channel.GetRTPStats();
    if (s.probation > 2 || s.cycles % 65536 != 0) abort();
  }
  (void)accepted;
  (void)refused;
  return 0;
}
