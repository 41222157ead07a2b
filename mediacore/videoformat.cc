/*
 * Picks a camera format and turns its frames into YUY2. SelectCaptureFormat copies the offers of a
 * CaptureFormatSource into descriptors and answers with one of them; ConvertFrameToYUY2 converts a
 * frame at its own size, FrameScaler::Scale to 320 x 240. Both rely on SwsConvert, which holds the
 * frame's length against FrameBytes before libswscale reads it, except that ConvertFrameToYUY2
 * hands YUY2 input back unconverted. The one state kept between calls is a scaler's libswscale
 * context, so two threads must not use the same FrameScaler at once.
 */
#include "mediacore/videoformat.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "mediacore/mediacorelog.h"

namespace {

const char kSource[] = "VideoFormat";

// AV_PIX_FMT_NONE marks a subtype with no conversion; SwsConvert refuses it before touching
// libswscale.
AVPixelFormat PixelFormatOf(uint32_t subtype) {
  switch (subtype) {
    case kPixelYuyv: return AV_PIX_FMT_YUYV422;
    case kPixelI420: return AV_PIX_FMT_YUV420P;
    case kPixelRgb24: return AV_PIX_FMT_RGB24;
    case kPixelBgr24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_NONE;
  }
}

bool IsRgb(uint32_t subtype) { return subtype == kPixelRgb24 || subtype == kPixelBgr24; }

// One conversion through |*context| (kept between calls for the same sizes):
// the source planes are laid out from |source| as V4L2 packs them, an RGB
// frame stored bottom-up is read from its last row so the output is top-down.
bool SwsConvert(SwsContext** context, uint32_t subtype, int width, int height, bool bottomUp,
                const uint8_t* source, size_t sourceBytes, int outWidth, int outHeight,
                uint8_t* output, int outStride) {
  const AVPixelFormat format = PixelFormatOf(subtype);
  const size_t needed = FrameBytes(subtype, width, height);
  if (format == AV_PIX_FMT_NONE || needed == 0 || !source || !output) return false;
  // sws_scale is given no buffer length, so this test is what keeps it from reading past |source|.
  // A longer frame is refused too, since its layout is not the one assumed below.
  if (sourceBytes != needed) {
    MEDIACORE_LOG(kSource, 2) << "Dropping a frame of " << sourceBytes << " bytes; "
                              << width << "x" << height << " takes " << needed;
    return false;
  }
  *context = sws_getCachedContext(*context, width, height, format, outWidth, outHeight,
                                  AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
  // sws_getCachedContext frees the old context when the sizes or format change. Storing its answer
  // even when null leaves the caller no stale pointer to free again.
  if (!*context) return false;
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  // RGB input is full range (1), YUV input studio range (0), and the output is studio range.
  // Brightness 0 with contrast and saturation at 1 << 16 (1.0 in 16.16 fixed point) leaves the
  // picture unadjusted.
  sws_setColorspaceDetails(*context, coefficients, IsRgb(subtype) ? 1 : 0, coefficients, 0, 0,
                           1 << 16, 1 << 16);
  const uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  int strides[4] = {0, 0, 0, 0};
  if (subtype == kPixelI420) {
    planes[0] = source;
    strides[0] = width;
    // The planes follow each other without padding. At 320 x 240 the second starts at 76800 and
    // the third at 76800 + 160 * 120 = 96000, ending at 115200, which is what FrameBytes gives.
    planes[1] = source + static_cast<size_t>(width) * height;
    strides[1] = width / 2;
    planes[2] = planes[1] + static_cast<size_t>(width / 2) * (height / 2);
    strides[2] = width / 2;
  } else {
    const int stride = subtype == kPixelYuyv ? width * 2 : (width * 3 + 3) & ~3;
    if (IsRgb(subtype) && bottomUp) {
      // Starts at the last stored row and walks backwards: a 320 x 240 RGB frame has rows of 960
      // bytes, so reading begins at 960 * 239 = 229440 with stride -960.
      planes[0] = source + static_cast<size_t>(stride) * (height - 1);
      strides[0] = -stride;
    } else {
      planes[0] = source;
      strides[0] = stride;
    }
  }
  uint8_t* out[4] = {output, nullptr, nullptr, nullptr};
  int outStrides[4] = {outStride, 0, 0, 0};
  // sws_scale returns the number of rows written; fewer than |outHeight| counts as a failure.
  return sws_scale(*context, planes, strides, 0, height, out, outStrides) == outHeight;
}

}  // namespace

// 0 means "no such frame", so callers must test for it. YUYV shares colour between two pixels and
// needs an even width; I420 needs both sides even. RGB rows are padded to 4 bytes: a width of 322
// takes 968 bytes a row, not 966.
size_t FrameBytes(uint32_t subtype, int width, int height) {
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return 0;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  switch (subtype) {
    case kPixelYuyv: return (width % 2) ? 0 : w * h * 2;
    case kPixelI420: return (width % 2 || height % 2) ? 0 : w * h * 3 / 2;
    case kPixelRgb24:
    case kPixelBgr24: return ((w * 3 + 3) & ~static_cast<size_t>(3)) * h;
    default: return 0;
  }
}

CVideoFormatDescriptor::CVideoFormatDescriptor(uint32_t compression, uint32_t subtype,
                                               int32_t width, int32_t height, uint16_t bits,
                                               uint32_t size) {
  type_.majortype = kMajorTypeVideo;
  type_.subtype = subtype;
  type_.fixed_size_samples = true;
  type_.temporal_compression = false;
  // A size of 0 asks for it to be worked out: 320 x 240 gives 153600 for YUY2 and 230400 for
  // RGB24. I420 has its own branch because 12 / 8 would truncate to 1. Other compressions keep 0.
  if (size == 0) {
    const int64_t w = width, h = height < 0 ? -static_cast<int64_t>(height) : height;
    if (compression == kCompressionRgb || compression == kCompressionYuy2) {
      size = static_cast<uint32_t>(w * (bits / 8) * h);
    } else if (compression == kCompressionI420) {
      size = static_cast<uint32_t>(w * h * 3 / 2);
    }
  }
  type_.sample_size = size;
  VideoInfoHeader& f = type_.format;
  // In 100 ns units, so about 30 frames a second, whatever rate the camera really runs at.
  f.AvgTimePerFrame = 333333;
  f.bmiHeader.biSize = 40;
  f.bmiHeader.biWidth = width;
  f.bmiHeader.biHeight = height;
  f.bmiHeader.biPlanes = 1;
  f.bmiHeader.biBitCount = bits;
  f.bmiHeader.biCompression = compression;
  f.bmiHeader.biSizeImage = size;
}

VideoFormatList PreferredCaptureFormats() {
  return {CVideoFormatDescriptor(kCompressionYuy2, kPixelYuyv, 320, 240, 16, 0),
          CVideoFormatDescriptor(kCompressionI420, kPixelI420, 320, 240, 12, 0),
          CVideoFormatDescriptor(kCompressionRgb, kPixelBgr24, 320, 240, 24, 0)};
}

// Whole-byte depths give a row rounded up to 4 bytes: 24 bits at width 322 is 966, rounded to 968.
// Other depths, such as the 12 bits of I420, give the width, which is the row length of the luma
// plane.
int BaseStride(const BitmapInfoHeader& header) {
  if (header.biBitCount != 0 && header.biBitCount % 8 == 0) {
    return (header.biBitCount / 8 * header.biWidth + 3) & ~3;
  }
  return header.biWidth;
}

FrameGeometry GetFrameGeometry(const VideoInfoHeader& format, bool topDown) {
  const BitmapInfoHeader& h = format.bmiHeader;
  FrameGeometry g;
  const int base = BaseStride(h);
  const int fullHeight = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // The sign of the height decides, not the compression: a YUY2 header of height 240 also gets a
  // negative stride unless |topDown| is set.
  const bool bottomUp = h.biHeight >= 0 && !topDown;
  int top = 0, left = 0;
  if (format.rcTarget.empty()) {
    g.width = h.biWidth;
    g.height = fullHeight;
  } else {
    g.width = format.rcTarget.right - format.rcTarget.left;
    g.height = format.rcTarget.bottom - format.rcTarget.top;
    top = format.rcTarget.top;
    left = format.rcTarget.left;
  }
  const size_t leftBytes = static_cast<size_t>(h.biBitCount) * left / 8;
  if (bottomUp) {
    g.stride = -base;
    // Counts picture rows from the end of the buffer. For 24 bits at 320 x 240 with a target top
    // of 10, the first line is at 960 * (240 - 10 - 1) = 219840, and the negative stride moves
    // down the picture from there.
    g.first_line = static_cast<size_t>(base) * (fullHeight - top - 1) + leftBytes;
  } else {
    g.stride = base;
    g.first_line = static_cast<size_t>(base) * top + leftBytes;
  }
  return g;
}

// The compression code decides the colour format and overrides |subtype| for YUY2 and I420.
// |subtype| matters just for RGB, where a value that is not an RGB format falls back to blue,
// green, red.
CVideoFormatHelper::CVideoFormatHelper(const VideoInfoHeader& header, uint32_t subtype)
    : header_(header), subtype_(subtype) {
  switch (header.bmiHeader.biCompression) {
    case kCompressionYuy2: color_format_ = kColorYuy2; subtype_ = kPixelYuyv; break;
    case kCompressionI420: color_format_ = kColorI420; subtype_ = kPixelI420; break;
    case kCompressionRgb:
      color_format_ = kColorRgb24;
      if (!IsRgb(subtype_)) subtype_ = kPixelBgr24;
      break;
    default: color_format_ = kColorUnknown; break;
  }
  bit_count_ = header.bmiHeader.biBitCount;
  stride_ = BaseStride(header.bmiHeader);
  // Bottom-up applies to RGB alone here, so a YUY2 or I420 stride stays positive whatever the sign
  // of the height.
  if (color_format_ == kColorRgb24 && header.bmiHeader.biHeight >= 0) stride_ = -stride_;
}

HRESULT ConvertFrameToYUY2(const CVideoFormatHelper& helper, const uint8_t* source,
                           size_t sourceBytes, size_t outputBytes, uint8_t** output,
                           bool* ownsBuffer, int destStep) {
  // Once these two pointers are known to be good, the outputs are cleared, so each later failure
  // leaves a null buffer that the caller does not own.
  if (!output || !ownsBuffer) return E_POINTER;
  *output = nullptr;
  *ownsBuffer = false;
  const BitmapInfoHeader& h = helper.header().bmiHeader;
  const int width = h.biWidth;
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (helper.color_format() == kColorUnknown || !source) return E_FAIL;
  if (helper.color_format() == kColorYuy2) {
    // On this path |*output| points into |source| itself: it lives no longer than the frame, and
    // writing through it changes the frame. |outputBytes| and |destStep| are not used, and a
    // longer frame is accepted, unlike in the converted formats.
    if (sourceBytes < FrameBytes(kPixelYuyv, width, height)) return E_FAIL;
    *output = const_cast<uint8_t*>(source);
    return S_OK;
  }
  const int step = destStep > 0 ? destStep : width * 2;
  // With |destStep| 0 a 320 x 240 frame needs 640 * 240 = 153600 bytes; a step of 768 needs
  // 184320.
  if (step < width * 2 || outputBytes < static_cast<size_t>(step) * height) {
    MEDIACORE_LOG(kSource, 4) << "CVideoFormatHelper::ConvertFrameToYUY2() output of "
                              << outputBytes << " bytes is too small";
    LogData(&helper.header());
    return E_FAIL;
  }
  uint8_t* buffer = new (std::nothrow) uint8_t[outputBytes];
  if (!buffer) return E_FAIL;
  // Made and freed within this call, so nothing is shared between callers, at the cost of setting
  // up a context per frame; FrameScaler keeps its own instead.
  SwsContext* context = nullptr;
  const bool bottomUp = helper.color_format() == kColorRgb24 && h.biHeight >= 0;
  const bool done = SwsConvert(&context, helper.subtype(), width, height, bottomUp, source,
                               sourceBytes, width, height, buffer, step);
  sws_freeContext(context);
  if (!done) {
    delete[] buffer;
    LogData(&helper.header());
    return E_FAIL;
  }
  *output = buffer;
  *ownsBuffer = true;
  return S_OK;
}

void LogData(const VideoInfoHeader* header) {
  if (!header) return;
  const BitmapInfoHeader& h = header->bmiHeader;
  MEDIACORE_LOG(kSource, 4) << "Helper width: " << h.biWidth;
  MEDIACORE_LOG(kSource, 4) << "Helper video height: " << h.biHeight;
  MEDIACORE_LOG(kSource, 4) << "Helper video bits-per-sample: " << h.biBitCount;
  if (h.biCompression == kCompressionRgb) {
    MEDIACORE_LOG(kSource, 4) << "Helper video format: RGB";
  } else if (h.biCompression == kCompressionI420) {
    MEDIACORE_LOG(kSource, 4) << "Helper video format: I420";
  } else if (h.biCompression == kCompressionYuy2) {
    MEDIACORE_LOG(kSource, 4) << "Helper video format: YUY2";
  } else {
    MEDIACORE_LOG(kSource, 4) << "Helper video format: " << h.biCompression;
  }
}

// Matches by subtype and exact size, the height's sign included, so 240 and -240 differ. Entries
// that cannot be read are skipped, and a match returns the source's own success code.
HRESULT IsCaptureFormatSupported(CaptureFormatSource* pin, uint32_t majortype,
                                 const VideoMediaType& wanted) {
  if (!pin) return E_FAIL;
  const int count = pin->GetNumberOfCapabilities();
  for (int i = 0; i < count; ++i) {
    VideoMediaType type;
    const HRESULT hr = pin->GetStreamCaps(i, &type);
    if (FAILED(hr)) continue;
    if (type.majortype == majortype && type.subtype == wanted.subtype &&
        type.format.bmiHeader.biWidth == wanted.format.bmiHeader.biWidth &&
        type.format.bmiHeader.biHeight == wanted.format.bmiHeader.biHeight) {
      return hr;
    }
  }
  return E_FAIL;
}

HRESULT SelectCaptureFormat(CaptureFormatSource* pin, VideoMediaType* out,
                            const VideoFormatList& preferred) {
  if (!pin || !out) return E_FAIL;
  VideoFormatList camera;
  const int count = pin->GetNumberOfCapabilities();
  for (int i = 0; i < count; ++i) {
    VideoMediaType type;
    if (FAILED(pin->GetStreamCaps(i, &type))) continue;
    if (type.majortype != kMajorTypeVideo || !type.has_video_info) continue;
    const BitmapInfoHeader& h = type.format.bmiHeader;
    // Just these six values are carried over. The descriptor sets its own frame time and leaves
    // the rectangles empty, so |*out| does not hold the camera's values for them.
    camera.emplace_back(h.biCompression, type.subtype, h.biWidth, h.biHeight, h.biBitCount,
                        type.sample_size);
  }
  // Preferences form the outer loop, so their order beats the camera's: if I420 is listed before
  // YUY2, both at 320 x 240, YUY2 is still chosen.
  for (const CVideoFormatDescriptor& want : preferred) {
    for (const CVideoFormatDescriptor& offer : camera) {
      if (offer.compression() == want.compression() && offer.width() == want.width() &&
          offer.height() == want.height()) {
        *out = offer.type();
        return S_OK;
      }
    }
  }
  // No exact size: the smallest larger format of a preferred compression
  // (earlier preferences win a tie), which the colour stage scales down.
  const CVideoFormatDescriptor* best = nullptr;
  int64_t bestArea = 0;
  for (const CVideoFormatDescriptor& want : preferred) {
    for (const CVideoFormatDescriptor& offer : camera) {
      const int64_t area = static_cast<int64_t>(offer.width()) * std::abs(offer.height());
      // The strict comparison keeps the earlier preference on equal areas, but a smaller area
      // beats preference: I420 at 352 x 288 (101376) wins over YUY2 at 640 x 480 (307200).
      if (offer.compression() == want.compression() && offer.width() >= want.width() &&
          std::abs(offer.height()) >= want.height() && (!best || area < bestArea)) {
        // Points into |camera|, which is not changed after it is filled, so the pointer holds
        // until the copy below.
        best = &offer;
        bestArea = area;
      }
    }
  }
  if (!best) return E_FAIL;
  *out = best->type();
  MEDIACORE_LOG(kSource, 2) << "Capturing at " << best->width() << "x" << best->height()
                            << ", scaled to 320x240";
  // S_FALSE is a success code: FAILED() does not tell it from an exact match, so a caller that
  // cares must compare the value.
  return S_FALSE;
}

uint32_t SecondsSince1900() {
  timeval now;
  gettimeofday(&now, nullptr);
  // Adds the seconds from 1900 to 1970: 70 years with 17 leap days, 25567 * 86400. The 32-bit
  // result wraps in 2036, so compare two values by their unsigned difference.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) + 2208988800ull);
}

// Defined here so the header needs no libswscale types; the destructor must stay below it, because
// unique_ptr needs the complete type to delete it.
struct FrameScaler::Context {
  SwsContext* sws = nullptr;
};

FrameScaler::FrameScaler() : context_(new Context) {}
FrameScaler::~FrameScaler() { sws_freeContext(context_->sws); }

// The context is reused while size and format stay the same and rebuilt when they change. |output|
// must have room for kOutputFrameBytes, as its size is not passed and cannot be checked.
bool FrameScaler::Scale(uint32_t subtype, int width, int height, bool bottomUp,
                        const uint8_t* source, size_t sourceBytes, uint8_t* output) {
  return SwsConvert(&context_->sws, subtype, width, height, bottomUp, source, sourceBytes,
                    kOutputWidth, kOutputHeight, output, kOutputWidth * 2);
}
