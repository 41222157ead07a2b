// The sequence bookkeeping of a received RTP source (RFC 3550 A.1) that the
// video and voice channels share: a source starts on probation, follows
// the sequence across its wraps and restarts after two packets in
// sequence past a large jump. The caller serialises the calls per source.
#ifndef MEDIACORE_RTPSEQUENCE_H_
#define MEDIACORE_RTPSEQUENCE_H_

#include <cstdint>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/mediacoreexport.h"

constexpr int kRtpMinSequential = 2, kRtpMaxDropout = 3000, kRtpMaxMisorder = 100;

// Starts |source| over at |seq|.
MEDIACORE_HIDDEN void RtpInitSeq(mox::rtp_media_source* source, uint16_t seq);
// Counts |seq| in |source|: 1 for a valid packet, 0 for one on probation
// or after a jump. |*restarted| (may be null) is set when the source was
// started over at |seq|.
MEDIACORE_HIDDEN int RtpUpdateSeq(mox::rtp_media_source* source, uint16_t seq, bool* restarted);

#endif  // MEDIACORE_RTPSEQUENCE_H_
