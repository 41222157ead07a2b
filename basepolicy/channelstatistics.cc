/*
 * Turns one channel's counters into a table of printed rows. The text functions map an integer
 * code to a string literal and answer a placeholder for a value outside their range, so unexpected
 * input still gives a printable row. Ratios go through StatisticsPercent() and large counters
 * through ToHumanReadable(). No state is kept between calls.
 */
#include "basepolicy/channelstatistics.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

#include "basepolicy/diagnostictext.h"
#include "basepolicy/uipolicysessionmanager.h"

namespace mox {
namespace policy {

// Adding 0.0005 before floor() rounds to the nearest tenth of a percent: 1 of 3 gives 0.3338 *
// 1000 = 333.8, cut to 333, then 33.3. The zero test keeps a channel without traffic from dividing
// 0 by 0.
double StatisticsPercent(double part, double whole) {
  if (whole == 0) return 0;
  return std::floor((part / whole + 0.0005) * 1000) / 10;
}

const char* MediaTypeText(int mediaType) {
  switch (mediaType) {
    case 0: return "Audio";
    case 1: return "Video";
    default: return "???";
  }
}

const char* ChannelStateText(int state) {
  switch (state) {
    case 0: return "Disconnected";
    case 1: return "ReadOnly";
    case 2: return "WriteOnly";
    case 3: return "Connected";
    default: return "???";
  }
}

const char* ConnectionTypeText(int connectionType) {
  switch (connectionType) {
    case 0: return "LocalAddress";
    case 1: return "Stun";
    case 2: return "Relay";
    default: return "???";
  }
}

const char* XmppErrorText(int error) {
  // The engine's codes are the first fourteen reasons a session closes for.
  if (error < 0 || error > UiPolicySessionNotifications::ERROR_INVALID_SERVER_INFO) {
    return "UNKNOWN";
  }
  // The cast relies on the check above: a larger code could otherwise print the name of an
  // unrelated close reason.
  return SessionCloseReasonName(static_cast<UiPolicySessionNotifications::SessionCloseReason>(error));
}

StatisticsTable BuildChannelStatisticsRows(const MediaChannelStats& s) {
  StatisticsTable rows;
  rows["Media Type"] = MediaTypeText(s.m_kind);
  // back() is undefined on an empty list, hence the test; otherwise the last route in the list is
  // described.
  rows["Channel Description"] = s.m_routes.empty() ? std::string() : s.m_routes.back().description;
  rows["State"] = ChannelStateText(s.m_connectionState);
  // The channel's list keeps only the latest routes; its count has them all.
  rows["Route Changes"] =
      ToString(static_cast<unsigned>(std::max<uint64_t>(s.m_routes.size(), s.m_routeCount)));
  rows["Network Bytes Sent"] = ToHumanReadable(s.m_networkBytesSent);
  rows["Network Bytes Received"] = ToHumanReadable(s.m_networkBytesReceived);
  rows["Network Bytes Lost"] = ToHumanReadable(s.m_networkBytesDropped);
  rows["Oversized Sent Packets"] = ToHumanReadable(s.m_oversizedPackets);
  rows["Network Bytes Lost %"] = ToHumanReadable(StatisticsPercent(
      static_cast<double>(s.m_networkBytesDropped),
      static_cast<double>(s.m_networkBytesDropped + s.m_networkBytesReceived)));
  rows["Network Packets Sent"] = ToHumanReadable(s.m_networkPacketsSent);
  rows["Network Packets Received"] = ToHumanReadable(s.m_networkPacketsReceived);
  rows["Network Packets Lost"] = ToHumanReadable(s.m_networkPacketsDropped);
  {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    // Overall loss, then in brackets the smoothed rate and the interval's loss: 5 dropped with 95
    // received, a smoothed rate of 12 and 1 lost of 8 print "5.0 [ 1.2, 12.5 ]". The first sum is
    // formed in double so that it cannot wrap.
    os << std::fixed << std::setprecision(1)
       << StatisticsPercent(s.m_networkPacketsDropped,
                            static_cast<double>(s.m_networkPacketsDropped) +
                                s.m_networkPacketsReceived)
       << " [ " << s.m_smoothedLossRate / 10.0 << ", "
       << StatisticsPercent(s.m_intervalPacketsLost, s.m_intervalPackets) << " ]";
    rows["Network Packets Lost %"] = os.str();
  }
  rows["Connection Type"] = ConnectionTypeText(s.m_connectionType);
  rows["Selected Bitrate"] = ToHumanReadable(s.m_selectedBitrate);
  rows["Est. Send Bitrate"] = ToHumanReadable(s.m_estSendBitrate);
  rows["Est. Recv Bitrate"] = ToHumanReadable(s.m_estRecvBitrate);
  rows["Round-Trip Time (ms)"] = ToString(s.m_roundTripTime);
  rows["RTT - Max (ms)"] = ToString(s.m_roundTripTimeMax);
  rows["RTT - Mean (ms)"] = ToString(s.m_roundTripTimeMean);
  // A variance a rounding error made negative counts as none.
  double variance = s.m_roundTripTimeVariance > 0 ? s.m_roundTripTimeVariance : 0.0;
  // An estimate, not a measured percentile: 1.645 standard deviations above the mean is the
  // one-sided 95% point of a normal distribution. Mean 100 and variance 400 give 100 + 1.645 * 20
  // = 132.9.
  rows["RTT - 95th percentile (ms)"] =
      ToString(static_cast<double>(s.m_roundTripTimeMean) + 1.645 * std::sqrt(variance));
  rows["Remote Receiver Packets Lost"] = ToHumanReadable(s.m_remoteRcvrReportedPacketsLost);
  // The reported rate counts in 256ths, so 64 prints as 25.
  rows["Remote Receiver Packet Loss Rate %"] =
      ToHumanReadable(StatisticsPercent(s.m_remoteRcvrReportedPacketLossRate, 256));
  // emplace() leaves an existing key untouched, where assignment through [] would overwrite the
  // common row.
  for (const auto& row : s.m_values) rows.emplace(row.first, row.second);
  return rows;
}

}  // namespace policy
}  // namespace mox
