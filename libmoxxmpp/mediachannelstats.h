// The statistics record of one media channel of a call. The call library's
// channel fills it on request; the policy prints it into the statistics
// tables of the user interface. A plain copyable record: the caller owns it.
#ifndef LIBMOXXMPP_MEDIACHANNELSTATS_H_
#define LIBMOXXMPP_MEDIACHANNELSTATS_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace mox {

// One change of the channel's network route to a new best connection.
struct MediaChannelRoute {
  std::string description;  // The connection's description text.
  std::time_t time = 0;     // When the route changed, seconds since 1970.
};

struct MediaChannelStats {
  static constexpr size_t kMaxRoutes = 64;

  // Of the best connection at the last connection report: 0 neither,
  // 1 readable only, 2 writable only, 3 readable and writable; -1 before any.
  int m_connectionState = -1;
  int m_kind = -1;  // 0 audio, 1 video, -1 unset.
  // The latest route changes, oldest first, at most kMaxRoutes of them; a
  // path that flaps keeps replacing the oldest.
  std::vector<MediaChannelRoute> m_routes;
  uint64_t m_routeCount = 0;  // Every route change since the channel began.
  uint64_t m_networkBytesSent = 0;
  uint64_t m_networkBytesReceived = 0;
  uint32_t m_networkPacketsSent = 0;
  uint32_t m_networkPacketsReceived = 0;
  int m_connectionType = -1;  // 0 local, 1 through STUN, 2 through a relay, -1 unknown.
  uint32_t m_selectedBitrate = 0;  // Bits per second.
  uint32_t m_estSendBitrate = 0;
  uint32_t m_estRecvBitrate = 0;
  uint64_t m_networkBytesDropped = 0;     // Sent by the far end, never arrived.
  uint32_t m_networkPacketsDropped = 0;
  uint32_t m_intervalPacketsLost = 0;     // Lost in the last complete report interval.
  uint32_t m_smoothedLossRate = 0;        // Tenths of a percent.
  uint32_t m_roundTripTime = 0;           // Milliseconds.
  uint32_t m_roundTripTimeMax = 0;
  float m_roundTripTimeMean = 0;
  float m_roundTripTimeVariance = 0;      // Square milliseconds.
  uint32_t m_packetsSinceReport = 0;
  uint32_t m_bytesSinceReport = 0;
  uint32_t m_intervalPackets = 0;         // Received in the last complete report interval.
  uint32_t m_remoteRcvrReportedPacketsLost = 0;
  uint32_t m_remoteRcvrReportedPacketLossRate = 0;  // Fraction lost, of 256.
  uint64_t m_oversizedPackets = 0;        // Larger than the path's size limit.
  std::map<std::string, std::string> m_values;  // Further statistics by name.
};

// The record of a video channel.
struct MediaChannelStatsEx : MediaChannelStats {
  MediaChannelStatsEx() { m_kind = 1; }
  uint32_t m_engineStats[4] = {0, 0, 0, 0};  // Copied from the media engine.
  uint64_t m_framesSent = 0;
  uint64_t m_framesRecvd = 0;
  uint32_t m_packetsDiscarded = 0;
  uint32_t m_packetsLate = 0;
  uint32_t m_framesDiscarded = 0;
  uint32_t m_avgTimeSinceLastFrameSent = 0;
  uint32_t m_avgTimeSinceLastFrameRecvd = 0;
  uint32_t m_FURsSent = 0;
  uint32_t m_FURsReceived = 0;
  uint32_t m_IFramesSent = 0;
  uint32_t m_IFramesReceived = 0;
  uint16_t m_mtu = 0;
  uint32_t m_captureFPS = 0;
  uint32_t m_renderFPS = 0;
};

}  // namespace mox

#endif  // LIBMOXXMPP_MEDIACHANNELSTATS_H_
