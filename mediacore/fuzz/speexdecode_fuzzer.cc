// A peer's voice payload, as the audio jitter buffer hands it to the
// decoder: any bytes, any length. The decoder must refuse what does not fit
// its bit buffer and never write past one frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediacore/speexcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SpeexCodecState* state = [] {
    auto* s = new SpeexCodecState;
    SpeexCodecStateInit(s);
    return s;
  }();
  // Exactly one wideband frame, so that the sanitizer sees any overrun.
  std::vector<int16_t> out(320);
  Speex_DecodeFrames(state, out.data(), data, static_cast<int>(size));
  return 0;
}
