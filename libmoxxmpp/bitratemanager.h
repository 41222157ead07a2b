// The bitrate manager of a media channel: a small state machine driven by
// messages on the channel's worker thread. While the channel sends it sends
// the peer a reception report every 2 s and runs a monitor step 5 s after a
// new route or the start of sending and then every 20 s; reports from the
// peer update the remote figures kept here, which the channel's statistics
// read. A new send bitrate is announced through SignalNewBitrate.
//
// Threads: the timers are messages on |m_thread| (the channel's worker
// thread); the channel calls in under its own lock, from its worker thread
// and, for Pause and Resume, from the policy's threads; the remote figures
// are read from whichever thread reads the channel's statistics. The state
// lock and the figures lock are leaves: nothing is called out under them.
//
// Ownership: the channel owns its manager; the manager points to the
// channel (not owned), which outlives it. Stop and destruction clear every
// message of the manager, so no report is built for a closed channel.
#ifndef LIBMOXXMPP_BITRATEMANAGER_H_
#define LIBMOXXMPP_BITRATEMANAGER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "libmoxxmpp/mediachannelstats.h"
#include "libmoxxmpp/mediaengine.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"

namespace netbase {
class Thread;
}

namespace mox {

class MediaChannelImpl;
class RTCPReport;

// The far end's figures as the last reports gave them.
struct RemoteReportFigures {
  uint32_t packets_sent = 0;   // Sender packet count of its last sender report.
  uint32_t octets_sent = 0;    // Sender octet count of that report.
  int32_t packets_delta = 0;   // Packet-count increase between its last two reports.
  uint32_t cumulative_lost = 0;     // Its count of our packets lost (24 bits).
  uint32_t fraction_lost_average = 0;  // Its smoothed fraction lost of ours, of 256.
};

// What one reception report says about the stream received, after
// RFC 3550 appendix A.3.
struct ReceptionFigures {
  int32_t cumulative_lost = 0;  // Kept within the 24-bit signed field.
  int64_t lost_interval = 0;
  int64_t expected_interval = 0;
  uint8_t fraction_lost = 0;
  uint32_t extended_highest = 0;  // Cycles plus the highest sequence number.
};

class BitrateManagerBase : public netbase::MessageHandler {
 public:
  // States.
  enum { kStopped = -1, kStarted = 0, kNewRoute = 1, kMonitoring = 2 };
  // Messages, posted to itself without a payload.
  enum { MSG_INIT = 0, MSG_START_ROUTE = 1, MSG_MONITOR_CALL = 2, MSG_SEND_RTCP_REPORT = 3 };
  static const int kReportIntervalMs = 2000;
  static const int kFirstMonitorMs = 5000;
  static const int kMonitorIntervalMs = 20000;

  // |thread| (not owned; may be null for a manager that never schedules)
  // runs the timers; |channel| (not owned, may be null) is the owner.
  explicit BitrateManagerBase(netbase::Thread* thread = nullptr,
                              MediaChannelImpl* channel = nullptr);
  ~BitrateManagerBase() override;

  void OnMessage(netbase::Message* msg) override;

  virtual void OnInit();
  virtual void StartIfSending();
  virtual void OnMonitorCall();
  virtual void StartNewRoute();
  virtual void ScheduleMonitorCall();
  // State 0..2: clears the timers, enters state 1 and posts a report in
  // 2000 ms. "Invalid state" in state -1.
  virtual void NewRoute();
  // "Invalid state" in state -1, where the flag stays as it was.
  virtual void SetSend(bool send);
  virtual void Resume();
  virtual void Pause();
  // Clears every message of this manager and enters state -1.
  virtual void Stop();
  virtual void SetMaxBitrate(unsigned long bitrate) {}
  virtual unsigned long GetMaxBitrate() { return 0; }
  virtual void OnSendRTCPReport() {}
  // A datagram (not owned, read during the call) that may be a report.
  virtual void RTCPReportRecvd(const void* bytes, size_t length);
  virtual void FastUpdateRequest() {}
  // Any thread.
  virtual RemoteReportFigures GetRemoteReportFigures();

  // |report| in host order, of which |length| bytes were received: takes
  // a sender report's counts, reads the blocks that lie in those bytes
  // (two at most) and answers the bitrate the peer requests, 0 for none.
  unsigned long UpdateRemoteRTCPStatistics(const RTCPReport& report, size_t length);

  int state();
  bool sending();

  // Emitted on |m_thread| with the new send bitrate in bits per second.
  sigs::signal1<unsigned long> SignalNewBitrate;

 protected:
  // Where a manager announces its start bitrate inside SetSend (the new
  // route that was pending is taken up); nothing here.
  virtual void AnnounceStartBitrate() {}
  // Emits |bitrate|; a subscriber's exception is logged under |operation|.
  void EmitNewBitrate(unsigned long bitrate, const char* operation);
  void PostSelf(int delay_ms, uint32_t id);
  void ClearAll();
  // Posts the next report unless the manager was stopped meanwhile.
  void ScheduleNextReport();

  // Builds and sends the reception report about what the channel's engine
  // channel received, with ReceiveTarget in the extension block.
  // |audio| selects the engine channel's kind and the log texts.
  void SendReceptionReport(bool audio);
  // Called inside each report that gets built, after its reception figures
  // and before the report is filled, with the engine channel's record (a
  // copy) of the received stream; called outside every lock.
  virtual void OnReceptionFigures(const ReceptionFigures& figures,
                                  const rtp_media_source& source) {}
  // What the report's extension block carries; 0 here.
  virtual uint32_t ReceiveTarget() { return 0; }
  // Checks |bytes| as a report and reads it; the requested bitrate.
  unsigned long ReadReceivedReport(const void* bytes, size_t length);

  netbase::Thread* const m_thread;
  MediaChannelImpl* const m_channel;

  std::mutex state_lock_;  // Guards the state and the flags below (and a manager's own).
  int m_state = kStopped;
  bool m_send = false;
  bool m_initPending = false;
  bool m_paused = false;

 private:
  std::mutex figures_lock_;  // Guards the remote figures and the record below.
  uint32_t m_remotePacketsSent = 0;
  uint32_t m_lastSrTimestamp = 0;
  uint32_t m_remoteOctetsSent = 0;
  uint32_t m_prevRemotePacketsSent = 0;
  int32_t m_remotePacketsDelta = 0;
  uint32_t m_cumulativeLost = 0;
  uint32_t m_fractionLostAverage = 0;
  // The A.3 priors of the received stream: the engine hands out copies of
  // its source record, so they are kept here between reports.
  uint32_t expected_prior_ = 0;
  uint32_t received_prior_ = 0;

  const std::chrono::system_clock::time_point m_ntpEpoch;
  // The channel's statistics as the last report read them, kept so that
  // the next one fills its named values into the same nodes and strings
  // rather than making them anew every 2 s. Only SendReceptionReport, on
  // the manager's thread, touches it; it reads the sent counts alone.
  MediaChannelStats report_stats_;
};

// RFC 3550 appendix A.3 over |source| with the priors of the last report,
// which it updates.
ReceptionFigures ComputeReceptionFigures(uint32_t cycles, uint32_t max_seq, uint32_t base_seq,
                                         uint32_t received, uint32_t* expected_prior,
                                         uint32_t* received_prior);

}  // namespace mox

#endif  // LIBMOXXMPP_BITRATEMANAGER_H_
