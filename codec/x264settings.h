// How the encoder's parameters become libx264's settings. Shared by the
// encoder and by the benchmark that calls libx264 directly with the same
// settings.
#ifndef CODEC_X264SETTINGS_H_
#define CODEC_X264SETTINGS_H_

#include <cstdint>
extern "C" {
#include <x264.h>
}

#include "codec/h264encoderparams.h"

namespace UMC {

// The largest slice NAL unit (start code included) that keeps a record within
// mtu_size x 8 - 3072 bits, when |parameter_set_bytes| share the first
// slice's record. At least 1.
int SliceLimitBytes(int32_t mtu_size, int parameter_set_bytes);

// Pictures per sweep of the intra refresh for |level| 1..10; 0 for level 0.
int IntraRefreshPeriod(int32_t level);

// Sets the rate libx264 aims at (rate control on) to |kbps|, with a decoder
// buffer of a quarter second that also keeps one picture within 128 slices
// of |x|->i_slice_max_size bytes.
void SetX264Rate(int kbps, x264_param_t* x);

// Fills |x| with the settings of |params| and the slice limit |slice_bytes|
// (and |x264_bitrate_kbps| as the rate libx264 aims at). False when libx264
// refuses its preset.
bool FillX264Params(const H264EncoderParams& params, int slice_bytes, int x264_bitrate_kbps,
                    x264_param_t* x);

}  // namespace UMC

#endif  // CODEC_X264SETTINGS_H_
