// What the voice and video channels count of their RTP streams: the
// network statistics with the smoothed report intervals, the received
// source's SSRC and sequence state, the sending SSRC (held from the
// process's set until the record goes) and the period's byte counts.
//
// Any thread: the network thread counts what it receives, the sending
// thread what it sends, the engine's callers read. One lock guards all
// but the period's counts, which are atomic.
#ifndef MEDIACORE_RTPCHANNELSTATS_H_
#define MEDIACORE_RTPCHANNELSTATS_H_

#include <atomic>
#include <cstdint>
#include <mutex>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/mediacoreexport.h"

class MEDIACORE_HIDDEN RtpChannelStats {
 public:
  // |now|: the millisecond tick the report intervals start from.
  explicit RtpChannelStats(uint32_t now);
  ~RtpChannelStats();  // Gives the sending SSRC back.
  RtpChannelStats(const RtpChannelStats&) = delete;
  RtpChannelStats& operator=(const RtpChannelStats&) = delete;

  uint32_t started() const { return started_; }  // The |now| it was made at.
  mox::MULTIMEDIA_NETWORK_STATS Stats() const;
  // A new one first, or with |renew| (kept when none can be had).
  uint32_t SendingSsrc(bool renew);
  uint32_t ReceivingSsrc() const;
  mox::rtp_media_source Source() const;

  // A received packet of |length| bytes: an SSRC other than the one held
  // starts the source over at |seq|, on probation; the sequence is counted
  // and, with |countBytes|, the bytes too. The period counts |length|.
  void CountReceived(uint32_t ssrc, uint16_t seq, uint32_t length, bool countBytes);
  // A packet of |length| bytes handed to the transport.
  void CountSent(uint32_t length);
  void CountPeriodSent(uint32_t length) { period_bytes_sent_ += length; }
  // |bytes| and |frames| sent or received, with the smoothed interval
  // between reports at |now|.
  void Report(unsigned long bytes, unsigned long frames, bool sent, uint32_t now);
  // The new total of discarded packets.
  uint32_t CountPacketsDiscarded(uint32_t n);
  void CountPacketLate();
  void CountFrameDiscarded();

  // The receive source's sequence bookkeeping on |source| (the caller's
  // lock or the record's): a start, or a restart after a jump, starts the
  // period over. UpdateSeq answers 1 for a valid packet.
  void InitSeq(mox::rtp_media_source* source, uint16_t seq);
  int UpdateSeq(mox::rtp_media_source* source, uint16_t seq);
  void ResetPeriod();
  // The counters from 0 (what the jitter buffer added is kept) and the
  // report ticks at 0.
  void Reset();

 private:
  const uint32_t started_;
  mutable std::mutex lock_;  // Guards everything below but the period counts.
  mox::MULTIMEDIA_NETWORK_STATS stats_;
  uint32_t last_send_report_;
  uint32_t last_receive_report_;
  mox::rtp_media_source source_;
  uint32_t receiving_ssrc_ = 0;
  uint32_t sending_ssrc_ = 0;
  std::atomic<uint32_t> period_bytes_received_{0};
  std::atomic<uint32_t> period_bytes_sent_{0};
};

#endif  // MEDIACORE_RTPCHANNELSTATS_H_
