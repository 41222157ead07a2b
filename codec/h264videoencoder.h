// The H.264 encoder of Mox264Codec, over libx264. Each picture is cut into
// slices by coded size, so that every slice travels as one RTP packet: a
// slice ends once it has used the budget of mtu_size x 8 - 3072 bits, and the
// first slice of a key frame also keeps room for the parameter sets that
// share its record. Each slice is copied into a 1750-byte buffer of its own
// (all made at Init) before it goes to the caller's output buffer; a slice
// that does not fit its buffer replaces the picture by a substitute and makes
// the next picture a key frame. Used by one thread at a time (Mediacore's
// outgoing video thread).
#ifndef CODEC_H264VIDEOENCODER_H_
#define CODEC_H264VIDEOENCODER_H_

#include <cstdint>
#include <memory>

#include "codec/h264encoderparams.h"
#include "codec/mediadata.h"
#include "codec/umcstructures.h"

namespace UMC_H264_ENCODER {

// Where one slice of the last coded picture lies in the caller's output
// buffer. Slice 0 covers the start of the output up to the end of its own NAL
// unit (parameter sets of a key frame included); every later slice one NAL
// unit. Valid until the next GetFrame or until that buffer goes.
struct CLIENT_SLICE_DATA {
  uint8_t* slice_address;
  uint16_t slice_size;
};

}  // namespace UMC_H264_ENCODER

namespace UMC {

// At most this many slices per picture.
constexpr int kMaxSlicesPerPicture = 128;
// The capacity of one slice's buffer, in bytes.
constexpr int kSliceBufferSize = 1750;
// Bits of the MTU that a slice's macroblocks may not use (headers of the
// slice, the RTP packet and the transport).
constexpr int kSliceReserveBits = 3072;

class H264VideoEncoder {
 public:
  H264VideoEncoder();
  ~H264VideoEncoder();
  H264VideoEncoder(const H264VideoEncoder&) = delete;
  H264VideoEncoder& operator=(const H264VideoEncoder&) = delete;

  // Takes H264EncoderParams (copied) or VideoEncoderParams (size, bitrate and
  // frame rate taken over), sets mtu_size to 1340, checks the values and makes
  // all buffers. UMC_ERR_INVALID_FRAME_SIZE for a record of neither kind or a
  // size of 0 or above 1920 x 1088; UMC_ERR_ALLOC when a buffer or libx264's
  // encoder cannot be made (nothing is kept then).
  Status Init(BaseCodecParams* params);
  // Codes the picture |in| (a VideoData of the Init size, YUV420 or YUY2) into
  // |out|'s buffer and sets its data size and frame type.
  // UMC_ERR_SLICES_EXHAUSTED when it needs more than 128 slices (or more
  // than the slice states Init made); UMC_ERR_NOT_ENOUGH_BUFFER when |out|
  // cannot take it; UMC_ERR_NOT_ENOUGH_DATA when nothing came out;
  // UMC_ERR_INVALID_PARAMS for a picture of another size or format;
  // UMC_ERR_NOT_INITIALIZED before Init. Each failure makes the next picture
  // a key frame.
  Status GetFrame(MediaData* in, MediaData* out);
  // Copies the running parameters into |info| (H264EncoderParams or
  // VideoEncoderParams). UMC_ERR_NULL_PTR for anything else.
  Status GetInfo(BaseCodecParams* info);
  // Takes mtu_size (whatever follows; in force for the next picture), then a
  // new bitrate or frame rate for the rate control. UMC_ERR_NULL_PTR for no
  // encoder parameters; UMC_ERR_NOTHING_CHANGED when neither rate differs
  // or the rate control is off (constant quantiser).
  Status SetParams(BaseCodecParams* params);
  Status Close();
  // The next picture is a key frame.
  Status Reset();
  // Writes one record per slice of the last coded picture into |records|
  // (room for 128) and returns the count.
  uint8_t Get264Slices(UMC_H264_ENCODER::CLIENT_SLICE_DATA* records);
  // The next picture is an IDR picture with its parameter sets, and the
  // key-frame interval restarts.
  void SetIsKeyFrame();

 private:
  struct Core;
  std::unique_ptr<Core> core_;  // Null until Init succeeds.
};

}  // namespace UMC

#endif  // CODEC_H264VIDEOENCODER_H_
