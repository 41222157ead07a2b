// Status codes, picture formats and picture types shared by the classes of
// Mox264Codec. Every operation of the library answers 0 for success or one of
// the negative codes below; none of them throws.
#ifndef CODEC_UMCSTRUCTURES_H_
#define CODEC_UMCSTRUCTURES_H_

#include <cstdint>

namespace UMC {

typedef int32_t Status;

enum : Status {
  UMC_OK = 0,                          // Success.
  UMC_ERR_SLICES_EXHAUSTED = -876,     // A picture needed more than 128 slices.
  UMC_ERR_NOTHING_CHANGED = -879,      // SetParams changed no rate, or the rate control is off.
  UMC_ERR_INVALID_PARAMS = -882,       // A malformed parameter-file line or invalid arguments.
  UMC_ERR_ALLOC = -883,                // A buffer or the coder itself could not be made.
  UMC_ERR_OPEN_FAILED = -894,          // The parameter file cannot be opened.
  UMC_ERR_NOT_ENOUGH_BUFFER = -896,    // The caller's buffer cannot take the picture.
  UMC_ERR_INVALID_STREAM = -897,       // The coded data is not a picture the decoder can use.
  UMC_ERR_INVALID_FRAME_SIZE = -899,   // A frame size of zero or above 1920 x 1088 at Init.
  UMC_ERR_NULL_PTR = -995,             // No parameters, or parameters of the wrong kind.
  UMC_ERR_NOT_INITIALIZED = -998,      // The coder was not made (no Init, or a failed one).
  UMC_ERR_NOT_ENOUGH_DATA = -999,      // The coder gave no output for this input.
};

// "UMC_ERR_SLICES_EXHAUSTED" for -876; "UMC_STATUS_UNKNOWN" for other codes.
const char* StatusName(Status status);

// The picture layouts that VideoData describes.
enum ColorFormat {
  YUV420 = 0,  // Planar 4:2:0, 8 bits: Y plane, then U, then V (I420).
  YUY2 = 1,    // Packed 4:2:2, 8 bits: Y0 U Y1 V per two pixels.
};

enum FrameType {
  NONE_PICTURE = 0,
  I_PICTURE = 1,
  P_PICTURE = 2,
  B_PICTURE = 3,
};

// The largest picture the library codes: the largest frame size of H.264
// level 4.1 (8160 macroblocks, 1920 x 1088).
constexpr int kMaxFrameWidth = 1920;
constexpr int kMaxFrameHeight = 1088;

}  // namespace UMC

#endif  // CODEC_UMCSTRUCTURES_H_
