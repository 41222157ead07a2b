// The bitrate manager of a video channel. Receiving side: every 2-s report
// samples the loss of the incoming video, and every fifth report measures
// the incoming rate and derives the receive target that every report asks
// the peer to send with. Sending side: the target the peer's reports carry
// becomes the requested bitrate, which each monitor step applies within the
// floor of 80000 and the maximum; a maximum under the floor holds, and the
// start bitrate of 384000 never exceeds it. Threads and ownership as its base; the
// figures below are guarded by the base's state lock, the timers are used
// on the channel's thread only.
#ifndef LIBMOXXMPP_VIDEOBITRATEMANAGER_H_
#define LIBMOXXMPP_VIDEOBITRATEMANAGER_H_

#include <cstdint>

#include "libmoxxmpp/bitratecalculator.h"
#include "libmoxxmpp/bitratemanager.h"
#include "libmoxxmpp/elapsedtimer.h"
#include "tovo/propmgr/properties.h"

namespace mox {

class VideoBitrateManager : public BitrateManagerBase,
                            public tovo::propmgr::PropertiesNotificationsAdapter {
 public:
  static constexpr uint32_t kStartBitrate = 384000;
  static constexpr uint32_t kFloor = 80000;
  static constexpr uint32_t kDefaultMaximum = 768000;
  static constexpr uint32_t kStep = 32000;
  static constexpr uint32_t kAboveTolerance = 64000;
  static constexpr uint32_t kBelowTolerance = 32000;
  static constexpr int kLossHoldSeconds = 60;
  static constexpr int64_t kLargestLossSample = 1000;
  static constexpr int kRateReports = 5;

  // |clock| (not owned, null for the system's) times the rate periods and
  // the hold after loss.
  VideoBitrateManager(netbase::Thread* thread, MediaChannelImpl* channel,
                      ElapsedTimer::Clock* clock = nullptr);

  void OnInit() override;
  void StartNewRoute() override;
  // Announces 384000 while sending when it was not the bitrate already.
  void NewRoute() override;
  void OnMonitorCall() override;
  void OnSendRTCPReport() override;
  void RTCPReportRecvd(const void* bytes, size_t length) override;
  // Lowers the current bitrate at once (below the floor too) when it is
  // above the new maximum.
  void SetMaxBitrate(unsigned long bitrate) override;
  unsigned long GetMaxBitrate() override;

  uint32_t current_bitrate();
  uint32_t receive_target();
  uint32_t requested_bitrate();

 protected:
  void AnnounceStartBitrate() override;
  void OnReceptionFigures(const ReceptionFigures& figures,
                          const rtp_media_source& source) override;
  uint32_t ReceiveTarget() override;

 private:
  // Sets the start bitrate (within the maximum) into |start| and the
  // current bitrate; whether it changed.
  bool TakeStartBitrate(uint32_t* start);
  void EstimateReceiveTarget(uint64_t period_octets);

  // Guarded by state_lock_.
  uint32_t m_currentBitrate = 0;
  uint32_t m_receiveTarget = kStartBitrate;
  uint32_t m_requestedBitrate = kStartBitrate;
  uint32_t m_maxBitrate = kStartBitrate;

  History<int32_t> m_lossHistory{5};  // Packets lost per report interval.
  // On the channel's thread only.
  ElapsedTimer m_rateTimer;
  ElapsedTimer m_sinceLossTimer;
  bool m_lossState = false;
  bool m_prevPaused = false;
};

// The configured maximum video bitrate: the "MaximumVideoBitrate" value of
// the "VideoControl" properties as a decimal number (0 for a text that is
// none); 768000 when it is missing or empty.
unsigned long GetMaximumVideoBitrate();

}  // namespace mox

#endif  // LIBMOXXMPP_VIDEOBITRATEMANAGER_H_
