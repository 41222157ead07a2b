// The bitrate manager of an audio channel. Audio goes out at a fixed
// 24000 bit/s, so it adapts nothing: it keeps the shared timers and states,
// announces 24000 where a manager announces its start bitrate, sends the
// reception report every 2 s while sending and feeds the peer's reports
// into the remote figures. Threads and ownership as its base.
#ifndef LIBMOXXMPP_AUDIOBITRATEMANAGER_H_
#define LIBMOXXMPP_AUDIOBITRATEMANAGER_H_

#include <cstdint>

#include "libmoxxmpp/bitratemanager.h"

namespace mox {

class AudioBitrateManager : public BitrateManagerBase {
 public:
  static const uint32_t kStartBitrate = 24000;

  AudioBitrateManager(netbase::Thread* thread, MediaChannelImpl* channel);

  void OnInit() override;
  void StartNewRoute() override;
  // Announces 24000 every time it runs while sending, changed or not.
  void NewRoute() override;
  void OnMonitorCall() override;
  // The reception report with an all-zero extension block; then the next
  // one in 2000 ms.
  void OnSendRTCPReport() override;
  // The requested bitrate a report carries is not used.
  void RTCPReportRecvd(const void* bytes, size_t length) override;

  uint32_t current_bitrate();

 protected:
  void AnnounceStartBitrate() override;

 private:
  uint32_t m_currentBitrate = 0;  // Guarded by state_lock_.
};

}  // namespace mox

#endif  // LIBMOXXMPP_AUDIOBITRATEMANAGER_H_
