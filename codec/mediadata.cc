/*
 * Keeps a buffer that is either allocated here or borrowed from the caller, with its capacity
 * apart from the bytes in use, and adds picture geometry for video. Alloc and SetBufferPointer
 * both close the old buffer first, so owned_ always describes the current pointer. VideoData::Init
 * sets only size and format; the memory comes separately, and the codecs compare its sizes with
 * GetMappingSize.
 */
#include "codec/mediadata.h"

#include <cstdlib>

namespace UMC {

const char* StatusName(Status status) {
  switch (status) {
    case UMC_OK: return "UMC_OK";
    case UMC_ERR_SLICES_EXHAUSTED: return "UMC_ERR_SLICES_EXHAUSTED";
    case UMC_ERR_NOTHING_CHANGED: return "UMC_ERR_NOTHING_CHANGED";
    case UMC_ERR_INVALID_PARAMS: return "UMC_ERR_INVALID_PARAMS";
    case UMC_ERR_ALLOC: return "UMC_ERR_ALLOC";
    case UMC_ERR_OPEN_FAILED: return "UMC_ERR_OPEN_FAILED";
    case UMC_ERR_NOT_ENOUGH_BUFFER: return "UMC_ERR_NOT_ENOUGH_BUFFER";
    case UMC_ERR_INVALID_STREAM: return "UMC_ERR_INVALID_STREAM";
    case UMC_ERR_INVALID_FRAME_SIZE: return "UMC_ERR_INVALID_FRAME_SIZE";
    case UMC_ERR_NULL_PTR: return "UMC_ERR_NULL_PTR";
    case UMC_ERR_NOT_INITIALIZED: return "UMC_ERR_NOT_INITIALIZED";
    case UMC_ERR_NOT_ENOUGH_DATA: return "UMC_ERR_NOT_ENOUGH_DATA";
  }
  return "UMC_STATUS_UNKNOWN";
}

MediaData::MediaData(size_t size) {
  if (size > 0) Alloc(size);
}

MediaData::~MediaData() { MediaData::Close(); }

Status MediaData::Alloc(size_t size) {
  MediaData::Close();
  buffer_ = static_cast<uint8_t*>(std::malloc(size));
  if (!buffer_) return UMC_ERR_ALLOC;
  buffer_size_ = size;
  owned_ = true;
  return UMC_OK;
}

Status MediaData::Close() {
  // A borrowed buffer is only forgotten; its owner must keep it alive until then.
  if (owned_) std::free(buffer_);
  buffer_ = nullptr;
  buffer_size_ = 0;
  data_size_ = 0;
  owned_ = false;
  return UMC_OK;
}

Status MediaData::Reset() {
  data_size_ = 0;
  frame_type_ = NONE_PICTURE;
  return UMC_OK;
}

Status MediaData::SetBufferPointer(uint8_t* address, size_t size) {
  MediaData::Close();
  buffer_ = address;
  // A null address gets capacity 0, so any later nonzero data size is refused.
  buffer_size_ = address ? size : 0;
  return UMC_OK;
}

Status MediaData::SetDataSize(size_t size) {
  // Keeps the bytes in use within the capacity; a refused size leaves the old one.
  if (size > buffer_size_) return UMC_ERR_NOT_ENOUGH_BUFFER;
  data_size_ = size;
  return UMC_OK;
}

VideoData::VideoData() = default;
VideoData::~VideoData() = default;

Status VideoData::Init(int width, int height, ColorFormat format, int bit_depth) {
  if (width <= 0 || height <= 0 || width > kMaxFrameWidth || height > kMaxFrameHeight ||
      (width & 1) || (height & 1) || (format != YUV420 && format != YUY2) || bit_depth != 8) {
    return UMC_ERR_INVALID_PARAMS;
  }
  width_ = width;
  height_ = height;
  format_ = format;
  return UMC_OK;
}

Status VideoData::SetSurface(uint8_t* address, size_t size) {
  Status status = SetBufferPointer(address, size);
  // Marks the whole surface as filled, which the encoder's data-size check relies on.
  if (status == UMC_OK && address) status = SetDataSize(size);
  return status;
}

Status VideoData::Close() {
  width_ = height_ = 0;
  return MediaData::Close();
}

size_t VideoData::GetMappingSize() const {
  size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  // At 640 x 480 this is 614400 bytes for YUY2 and 460800 for YUV420.
  return format_ == YUY2 ? pixels * 2 : pixels * 3 / 2;
}

}  // namespace UMC
