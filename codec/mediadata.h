// The data carriers of Mox264Codec: MediaData is a byte buffer with a data
// size (coded pictures in and out), VideoData a picture of a given size and
// format over a surface the caller owns or the object allocated.
// Used by one thread at a time; neither class is copyable.
#ifndef CODEC_MEDIADATA_H_
#define CODEC_MEDIADATA_H_

#include <cstddef>
#include <cstdint>

#include "codec/umcstructures.h"

namespace UMC {

class MediaData {
 public:
  // Allocates |size| bytes when |size| is above 0.
  explicit MediaData(size_t size = 0);
  virtual ~MediaData();
  MediaData(const MediaData&) = delete;
  MediaData& operator=(const MediaData&) = delete;

  // Replaces the buffer by |size| bytes of its own. UMC_ERR_ALLOC on failure.
  Status Alloc(size_t size);
  // Releases an owned buffer and forgets a borrowed one.
  virtual Status Close();
  // Empties the data; the buffer stays.
  virtual Status Reset();
  // Borrows |size| bytes at |address| (not owned; must outlive their use).
  Status SetBufferPointer(uint8_t* address, size_t size);
  // UMC_ERR_NOT_ENOUGH_BUFFER when |size| exceeds the buffer.
  Status SetDataSize(size_t size);

  uint8_t* GetBufferPointer() const { return buffer_; }
  size_t GetBufferSize() const { return buffer_size_; }
  size_t GetDataSize() const { return data_size_; }
  FrameType GetFrameType() const { return frame_type_; }
  void SetFrameType(FrameType type) { frame_type_ = type; }

 private:
  uint8_t* buffer_ = nullptr;
  size_t buffer_size_ = 0;
  size_t data_size_ = 0;
  bool owned_ = false;  // buffer_ was allocated by Alloc.
  FrameType frame_type_ = NONE_PICTURE;
};

class VideoData : public MediaData {
 public:
  VideoData();
  ~VideoData() override;

  // Describes a picture of |width| x |height| in |format| with |bit_depth|
  // bits per sample. UMC_ERR_INVALID_PARAMS for a size of 0 or above
  // 1920 x 1088, odd sizes, an unknown format or a depth other than 8.
  Status Init(int width, int height, ColorFormat format, int bit_depth = 8);
  // Points the picture at the caller's |size| bytes (not owned); the
  // surface holds a picture when |size| >= GetMappingSize().
  Status SetSurface(uint8_t* address, size_t size);
  Status Close() override;

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  ColorFormat GetColorFormat() const { return format_; }
  // Bytes of one picture in the declared size and format.
  size_t GetMappingSize() const;

 private:
  int width_ = 0;
  int height_ = 0;
  ColorFormat format_ = YUV420;
};

}  // namespace UMC

#endif  // CODEC_MEDIADATA_H_
