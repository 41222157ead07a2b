// What a media channel asks of the bitrate manager it owns: the manager
// follows the channel's route and send state, and keeps the far end's last
// sender reports and its report about our stream for the channel's
// statistics. The audio and video channels make their managers; every call
// comes from the channel's worker thread except the report reads, which
// come from whichever thread reads the channel's statistics.
#ifndef LIBMOXXMPP_BITRATEMANAGER_H_
#define LIBMOXXMPP_BITRATEMANAGER_H_

#include <cstdint>

namespace mox {

// The far end's figures as the last reports gave them.
struct RemoteReportFigures {
  uint32_t packets_sent = 0;   // Sender packet count of its last sender report.
  uint32_t octets_sent = 0;    // Sender octet count of that report.
  int32_t packets_delta = 0;   // Packet-count increase between its last two reports.
  uint32_t cumulative_lost = 0;     // Its count of our packets lost (24 bits).
  uint32_t fraction_lost_average = 0;  // Its smoothed fraction lost of ours, of 256.
};

class BitrateManagerBase {
 public:
  virtual ~BitrateManagerBase() {}
  virtual void NewRoute() = 0;
  virtual void SetSend(bool send) = 0;
  virtual void Resume() = 0;
  virtual void Pause() = 0;
  // Drops the manager's pending work; nothing runs after it.
  virtual void Stop() = 0;
  virtual RemoteReportFigures GetRemoteReportFigures() = 0;
};

}  // namespace mox

#endif  // LIBMOXXMPP_BITRATEMANAGER_H_
