// The H.264 decoder of Mox264Codec, over libavcodec. GetFrame takes one
// picture's coded slices (at most 128 x 1750 bytes), decodes them into frames
// of libavcodec's own and copies the picture into the caller's surface only
// when the surface's declared size holds it. Used by one thread at a time
// (Mediacore's incoming video thread).
#ifndef CODEC_H264VIDEODECODER_H_
#define CODEC_H264VIDEODECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/h264encoderparams.h"
#include "codec/mediadata.h"
#include "codec/umcstructures.h"

namespace UMC {

// The most coded bytes one picture may bring: 128 slices of 1750 bytes.
constexpr size_t kMaxCodedPictureBytes = 128 * 1750;

class VideoDecoderParams : public BaseCodecParams {
 public:
  struct Info {
    int width = 0;   // Of the last decoded picture; 0 before the first.
    int height = 0;
  };
  Info info;
  int num_threads = 1;
};

class H264VideoDecoderParams : public VideoDecoderParams {
 public:
  H264VideoDecoderParams() = default;
};

class H264VideoDecoder {
 public:
  H264VideoDecoder();
  ~H264VideoDecoder();
  H264VideoDecoder(const H264VideoDecoder&) = delete;
  H264VideoDecoder& operator=(const H264VideoDecoder&) = delete;

  // Makes libavcodec's decoder and every buffer. |params| may be null.
  // UMC_ERR_ALLOC when something cannot be made (nothing is kept then).
  Status Init(BaseCodecParams* params);
  // Decodes the coded picture |in| into |out| (a VideoData, YUV420, whose
  // Init size is the size of its surface). UMC_ERR_NOT_ENOUGH_BUFFER, with
  // nothing written, when the surface is of another size or too small:
  // GetInfo then tells the picture's size. UMC_ERR_INVALID_STREAM for input
  // above kMaxCodedPictureBytes, undecodable data or a picture above
  // 1920 x 1088; UMC_ERR_NOT_ENOUGH_DATA when no picture came out;
  // UMC_ERR_NOT_INITIALIZED before Init.
  Status GetFrame(MediaData* in, MediaData* out);
  // The size of the last decoded picture, into VideoDecoderParams.
  Status GetInfo(BaseCodecParams* info);
  // The decoder takes nothing while it runs: UMC_OK.
  Status SetParams(BaseCodecParams* params);
  Status Close();
  // Forgets the pictures decoded so far; the next must be a key frame.
  Status Reset();

  // Operations of the decoder interface that this decoder does not carry.
  // No user data in the stream: UMC_ERR_NOT_ENOUGH_DATA.
  Status GetUserData(MediaData* data);
  // No pictures are skipped: 0.
  int GetSkipInfo() const { return 0; }
  // The speed stays; |num| is left as it is. UMC_OK.
  Status ChangeVideoDecodingSpeed(int& num) { return UMC_OK; }
  void ResetSkipCount() {}
  // Skips nothing: UMC_OK.
  Status SkipVideoFrame(int count) { return UMC_OK; }
  // Copies the last decoded picture into |out| as GetFrame does;
  // UMC_ERR_NOT_ENOUGH_DATA when there is none.
  Status PreviewLastFrame(VideoData* out);
  uint32_t GetNumOfSkippedFrames() const { return 0; }

 private:
  struct Core;
  std::unique_ptr<Core> core_;  // Null until Init succeeds.
};

// The processor facts the decoder's user keeps; nothing is asked of them.
class SysInfo {
 public:
  SysInfo() = default;
  ~SysInfo() = default;
};

}  // namespace UMC

#endif  // CODEC_H264VIDEODECODER_H_
