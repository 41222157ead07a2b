// Received datagrams offered to an audio bitrate manager as a peer sends
// them (RTCPReportRecvd), and the same bytes read as a record of which only
// the datagram's length was received (UpdateRemoteRTCPStatistics): nothing
// is read past either, and the figures stay within their fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "libmoxxmpp/audiobitratemanager.h"
#include "libmoxxmpp/rtcpreport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No thread and no channel: the manager reads, schedules nothing.
  static mox::AudioBitrateManager* manager = new mox::AudioBitrateManager(nullptr, nullptr);
  manager->RTCPReportRecvd(data, size);

  auto record = std::make_unique<mox::RTCPReport>();
  const size_t taken = size < sizeof(*record) ? size : sizeof(*record);
  memset(static_cast<void*>(record.get()), 0, sizeof(*record));
  memcpy(static_cast<void*>(record.get()), data, taken);
  manager->UpdateRemoteRTCPStatistics(*record, taken);

  const mox::RemoteReportFigures f = manager->GetRemoteReportFigures();
  if (f.cumulative_lost > 0xFFFFFF || f.fraction_lost_average > 255) __builtin_trap();
  return 0;
}
