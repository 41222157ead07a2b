/*
 * Keeps one channel's RTP counters, source state and SSRCs behind a single lock, with the period's
 * byte counts as atomics outside it. A received packet goes through CountReceived to the shared
 * sequence rules, and a source that starts or restarts there also clears the period. InitSeq,
 * UpdateSeq and ResetPeriod take no lock, because CountReceived calls the first two with the
 * non-recursive lock held.
 */
#include "mediacore/rtpchannelstats.h"

#include <map>
#include <string>

#include "mediacore/rtpsequence.h"
#include "mediacore/rtpssrc.h"

RtpChannelStats::RtpChannelStats(uint32_t now)
    : started_(now), last_send_report_(now), last_receive_report_(now) {}

RtpChannelStats::~RtpChannelStats() { ReleaseRtpSsrc(sending_ssrc_); }

mox::MULTIMEDIA_NETWORK_STATS RtpChannelStats::Stats() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stats_;
}

uint32_t RtpChannelStats::SendingSsrc(bool renew) {
  std::lock_guard<std::mutex> guard(lock_);
  if (sending_ssrc_ == 0 || renew) {
    // Drawn before the old one is released, so a renewal cannot return the same value and a failed
    // draw keeps what was held.
    const uint32_t fresh = AcquireRtpSsrc();
    if (fresh != 0) {
      ReleaseRtpSsrc(sending_ssrc_);
      sending_ssrc_ = fresh;
    }
  }
  return sending_ssrc_;
}

uint32_t RtpChannelStats::ReceivingSsrc() const {
  std::lock_guard<std::mutex> guard(lock_);
  return receiving_ssrc_;
}

mox::rtp_media_source RtpChannelStats::Source() const {
  std::lock_guard<std::mutex> guard(lock_);
  return source_;
}

void RtpChannelStats::CountReceived(uint32_t ssrc, uint16_t seq, uint32_t length,
                                    bool countBytes) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (receiving_ssrc_ == 0 || receiving_ssrc_ != ssrc) {
      receiving_ssrc_ = ssrc;
      InitSeq(&source_, seq);
      // One below |seq|, so this packet counts as the first in sequence: for 100, max_seq is 99
      // and UpdateSeq leaves probation at 1; 101 then makes the source valid with received at 1.
      source_.max_seq = static_cast<uint16_t>(seq - 1);
      source_.probation = kRtpMinSequential;
    }
    UpdateSeq(&source_, seq);
    if (countBytes) stats_.bytes_received += length;
  }
  // Added after UpdateSeq, whose reset of the period would otherwise wipe this packet's bytes.
  period_bytes_received_ += length;
}

void RtpChannelStats::CountSent(uint32_t length) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stats_.bytes_sent += length;
  }
  period_bytes_sent_ += length;
}

void RtpChannelStats::Report(unsigned long bytes, unsigned long frames, bool sent, uint32_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  uint64_t& total_frames = sent ? stats_.frames_sent : stats_.frames_received;
  uint32_t& last = sent ? last_send_report_ : last_receive_report_;
  uint32_t& interval = sent ? stats_.send_interval : stats_.receive_interval;
  (sent ? stats_.bytes_sent : stats_.bytes_received) += bytes;
  total_frames += frames;
  if (frames != 0) {
    // Unsigned, so it survives the tick's wrap: from 4294967290 to 10 is 16 ms.
    const uint32_t d = now - last;
    last = now;
    // Each report weighs half: an interval of 20 followed by gaps of 40 and 40 becomes 30, then
    // 35.
    interval = total_frames == 1 ? d : (interval + d) / 2;
  }
}

uint32_t RtpChannelStats::CountPacketsDiscarded(uint32_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  stats_.packets_discarded += n;
  return stats_.packets_discarded;
}

void RtpChannelStats::CountPacketLate() {
  std::lock_guard<std::mutex> guard(lock_);
  ++stats_.packets_late;
}

void RtpChannelStats::CountFrameDiscarded() {
  std::lock_guard<std::mutex> guard(lock_);
  ++stats_.frames_discarded;
}

void RtpChannelStats::InitSeq(mox::rtp_media_source* source, uint16_t seq) {
  RtpInitSeq(source, seq);
  ResetPeriod();
}

// The period restarts when probation ends and after a confirmed jump: with max_seq at 1000, 30000
// answers 0 and 30001 right after it restarts the source.
int RtpChannelStats::UpdateSeq(mox::rtp_media_source* source, uint16_t seq) {
  bool restarted = false;
  const int valid = RtpUpdateSeq(source, seq, &restarted);
  if (restarted) ResetPeriod();
  return valid;
}

void RtpChannelStats::ResetPeriod() {
  period_bytes_received_ = 0;
  period_bytes_sent_ = 0;
}

void RtpChannelStats::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  // Copied out first, as the assignment below clears the whole record. The SSRCs, source state and
  // period counts are left alone.
  const std::map<std::string, std::string> extra = stats_.extra;
  stats_ = mox::MULTIMEDIA_NETWORK_STATS();
  stats_.extra = extra;
  last_send_report_ = 0;
  last_receive_report_ = 0;
}
