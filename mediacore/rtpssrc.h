// The SSRCs of Mediacore's channels: drawn from the kernel's generator
// (getrandom), in the range the channels have always used (at least
// 268435456), and never one that another live channel of this process
// holds, so that voice and video never share a source. Any thread.
#ifndef MEDIACORE_RTPSSRC_H_
#define MEDIACORE_RTPSSRC_H_

#include <cstdint>

#include "mediacore/mediacoreexport.h"

constexpr uint32_t kMinRtpSsrc = 268435456u;
constexpr uint32_t kRtpSsrcSpan = 4026466304u;  // kMinRtpSsrc + span stays below 2^32.

// A new SSRC held until ReleaseRtpSsrc; 0 when the generator failed (the
// failure is logged).
MEDIACORE_HIDDEN uint32_t AcquireRtpSsrc();
// Gives |ssrc| back; 0 is ignored.
MEDIACORE_HIDDEN void ReleaseRtpSsrc(uint32_t ssrc);

// One word from the kernel's generator, for the other values a stream
// starts from (sequence number, timestamp); false, logged, when it failed.
MEDIACORE_HIDDEN bool RandomRtpWord(uint32_t* word);

#endif  // MEDIACORE_RTPSSRC_H_
