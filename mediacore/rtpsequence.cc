#include "mediacore/rtpsequence.h"

namespace {
constexpr uint32_t kSeqMod = 65536;
}  // namespace

void RtpInitSeq(mox::rtp_media_source* s, uint16_t seq) {
  s->max_seq = seq;
  s->base_seq = seq;
  s->bad_seq = kSeqMod + 1;
  s->cycles = 0;
  s->received = 0;
  s->received_prior = 0;
  s->expected_prior = 0;
}

int RtpUpdateSeq(mox::rtp_media_source* s, uint16_t seq, bool* restarted) {
  if (restarted) *restarted = false;
  const uint16_t udelta = static_cast<uint16_t>(seq - s->max_seq);
  if (s->probation) {
    // Compared without wrapping: 0 never follows 65535 during probation.
    if (static_cast<uint32_t>(seq) == static_cast<uint32_t>(s->max_seq) + 1) {
      s->probation--;
      s->max_seq = seq;
      if (s->probation == 0) {
        RtpInitSeq(s, seq);
        if (restarted) *restarted = true;
        s->received++;
        return 1;
      }
    } else {
      s->probation = kRtpMinSequential - 1;
      s->max_seq = seq;
    }
    return 0;
  }
  if (udelta < kRtpMaxDropout) {
    if (seq < s->max_seq) s->cycles += kSeqMod;  // Wrapped.
    s->max_seq = seq;
  } else if (udelta <= kSeqMod - kRtpMaxMisorder) {
    if (seq == s->bad_seq) {
      // Two packets in sequence after the jump: the sender restarted.
      RtpInitSeq(s, seq);
      if (restarted) *restarted = true;
    } else {
      s->bad_seq = (seq + 1u) & (kSeqMod - 1);
      return 0;
    }
  }
  // Otherwise a duplicate or a reordered packet: counted, nothing else.
  s->received++;
  return 1;
}
