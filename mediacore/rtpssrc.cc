/*
 * Draws random SSRCs and keeps those in use in one process-wide set under one mutex.
 * AcquireRtpSsrc adds to the set and ReleaseRtpSsrc removes, so a value can be drawn again once
 * released.
 */
#include "mediacore/rtpssrc.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "mediacore/mediacorelog.h"

namespace {

const char kSource[] = "RtpSsrc";

std::mutex& HeldLock() {
  static std::mutex lock;
  return lock;
}
std::set<uint32_t>& Held() {  // Guarded by HeldLock().
  static std::set<uint32_t> held;
  return held;
}

}  // namespace

// A call cut short by a signal is repeated; a short read has no errno of its own and is logged as
// EIO.
bool RtpRandomWord(uint32_t* word) {
  for (;;) {
    const ssize_t n = getrandom(word, sizeof *word, 0);
    if (n == static_cast<ssize_t>(sizeof *word)) return true;
    if (n < 0 && errno == EINTR) continue;
    MEDIACORE_LOG(kSource, 4) << "getrandom failed: " << strerror(n < 0 ? errno : EIO);
    return false;
  }
}

uint32_t AcquireRtpSsrc() {
  std::lock_guard<std::mutex> lock(HeldLock());
  for (;;) {
    uint32_t word = 0;
    if (!RtpRandomWord(&word)) return 0;
    // The result lies between 268435456 and 4294901759, so the sum cannot overflow and 0 stays
    // free to mean failure. A word of 4026466305 wraps to 268435457.
    const uint32_t ssrc = kMinRtpSsrc + word % kRtpSsrcSpan;
    // insert refuses a value already held, and the loop draws again.
    if (Held().insert(ssrc).second) return ssrc;
  }
}

void ReleaseRtpSsrc(uint32_t ssrc) {
  if (ssrc == 0) return;
  std::lock_guard<std::mutex> lock(HeldLock());
  Held().erase(ssrc);
}
