// Video-format knowledge the capture path shares: the media type of one
// camera format (a VIDEOINFOHEADER-shaped record over a V4L2 pixel format),
// the descriptor lists the format choice compares, the format helper that
// turns a frame into YUY2, the row geometry of a frame, and the scaler that
// brings every camera frame to the 320 x 240 YUY2 the encoder and the local
// view take.
#ifndef MEDIACORE_VIDEOFORMAT_H_
#define MEDIACORE_VIDEOFORMAT_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "mediacore/hresult.h"

constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Compression codes of a frame header (0 is uncompressed RGB).
constexpr uint32_t kCompressionRgb = 0;
constexpr uint32_t kCompressionYuy2 = MakeFourcc('Y', 'U', 'Y', '2');
constexpr uint32_t kCompressionI420 = MakeFourcc('I', '4', '2', '0');

// Subtypes: the V4L2 pixel formats the capture layer speaks.
constexpr uint32_t kPixelYuyv = MakeFourcc('Y', 'U', 'Y', 'V');   // V4L2_PIX_FMT_YUYV
constexpr uint32_t kPixelI420 = MakeFourcc('Y', 'U', '1', '2');   // V4L2_PIX_FMT_YUV420
constexpr uint32_t kPixelRgb24 = MakeFourcc('R', 'G', 'B', '3');  // red, green, blue bytes
constexpr uint32_t kPixelBgr24 = MakeFourcc('B', 'G', 'R', '3');  // blue, green, red bytes

constexpr uint32_t kMajorTypeVideo = MakeFourcc('v', 'i', 'd', 's');
constexpr uint32_t kMajorTypeAudio = MakeFourcc('a', 'u', 'd', 's');

constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT VFW_S_NO_MORE_ITEMS = static_cast<HRESULT>(0x00040103u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);

// The frame the encoder and the local view take.
constexpr int kOutputWidth = 320;
constexpr int kOutputHeight = 240;
constexpr uint32_t kOutputFrameBytes = kOutputWidth * kOutputHeight * 2;  // 153600

struct VideoRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
};

struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // >= 0 bottom-up (RGB), < 0 top-down.
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0, biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0, biClrImportant = 0;
};

struct VideoInfoHeader {
  VideoRect rcSource, rcTarget;
  uint32_t dwBitRate = 0, dwBitErrorRate = 0;
  int64_t AvgTimePerFrame = 0;  // 100 ns units.
  BitmapInfoHeader bmiHeader;
};
static_assert(sizeof(VideoInfoHeader) == 88, "the header keeps its 88 bytes");

struct VideoMediaType {
  uint32_t majortype = kMajorTypeVideo;
  uint32_t subtype = 0;  // A V4L2 pixel format.
  bool fixed_size_samples = true;
  bool temporal_compression = false;
  uint32_t sample_size = 0;
  bool has_video_info = true;  // The format block is a VideoInfoHeader.
  VideoInfoHeader format;
};

// One format: built from a compression code, subtype, size and bit depth.
class CVideoFormatDescriptor {
 public:
  CVideoFormatDescriptor(uint32_t compression, uint32_t subtype, int32_t width, int32_t height,
                         uint16_t bits, uint32_t size);
  explicit CVideoFormatDescriptor(const VideoMediaType& type) : type_(type) {}
  const VideoMediaType& type() const { return type_; }
  uint32_t compression() const { return type_.format.bmiHeader.biCompression; }
  int32_t width() const { return type_.format.bmiHeader.biWidth; }
  int32_t height() const { return type_.format.bmiHeader.biHeight; }

 private:
  VideoMediaType type_;
};
typedef std::list<CVideoFormatDescriptor> VideoFormatList;

// YUY2, then I420, then RGB24, each 320 x 240: what the graphs ask first.
VideoFormatList PreferredCaptureFormats();

// The row geometry of a frame: |topDown| asks for the raw layout.
struct FrameGeometry {
  int width = 0, height = 0, stride = 0;
  size_t first_line = 0;  // Byte offset of the first line read.
};
FrameGeometry GetFrameGeometry(const VideoInfoHeader& format, bool topDown);
int BaseStride(const BitmapInfoHeader& header);

// The bytes one frame of |type| holds (0 for an unknown layout).
size_t FrameBytes(uint32_t subtype, int width, int height);

// Colour-format codes.
constexpr int kColorYuy2 = 2;
constexpr int kColorI420 = 5;
constexpr int kColorRgb24 = 12;
constexpr int kColorUnknown = -1;

class CVideoFormatHelper {
 public:
  // |subtype| tells the RGB byte order (kPixelRgb24 or kPixelBgr24; a
  // Windows-style RGB frame is blue, green, red).
  explicit CVideoFormatHelper(const VideoInfoHeader& header, uint32_t subtype = kPixelBgr24);
  const VideoInfoHeader& header() const { return header_; }
  int color_format() const { return color_format_; }
  int stride() const { return stride_; }
  uint32_t subtype() const { return subtype_; }

 private:
  VideoInfoHeader header_;
  uint32_t subtype_;
  int stride_ = 0;
  uint16_t bit_count_ = 16;
  int color_format_ = kColorUnknown;
};

// Converts |source| (|sourceBytes| long; a shorter frame than the header's
// is refused, never read past) to YUY2 at the header's size. YUY2 is handed
// through (|*ownsBuffer| false); otherwise |outputBytes| are allocated
// (delete[] by the caller when |*ownsBuffer|), rows |destStep| bytes apart
// (0: 2 x width). 0 after a conversion, E_FAIL otherwise.
HRESULT ConvertFrameToYUY2(const CVideoFormatHelper& helper, const uint8_t* source,
                           size_t sourceBytes, size_t outputBytes, uint8_t** output,
                           bool* ownsBuffer, int destStep);

// Writes the helper's format to the log (level 4).
void LogData(const VideoInfoHeader* header);

// What the capture layer lists: every format a camera offers.
class CaptureFormatSource {
 public:
  virtual ~CaptureFormatSource() = default;
  virtual int GetNumberOfCapabilities() = 0;
  virtual HRESULT GetStreamCaps(int index, VideoMediaType* type) = 0;
};

HRESULT IsCaptureFormatSupported(CaptureFormatSource* pin, uint32_t majortype,
                                 const VideoMediaType& wanted);
// The first preference the camera offers, in preference order; when the
// camera has none of them exactly, its smallest format of a preferred
// compression that covers 320 x 240 (the colour stage scales it down).
HRESULT SelectCaptureFormat(CaptureFormatSource* pin, VideoMediaType* out,
                            const VideoFormatList& preferred);

uint32_t SecondsSince1900();

// Scales and converts any frame of the capture formats to 320 x 240 YUY2
// (153600 bytes, top-down) with libswscale, BT.601 studio range. Frames
// whose length is not the format's are refused.
class FrameScaler {
 public:
  FrameScaler();
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // |bottomUp| for RGB frames stored last row first.
  bool Scale(uint32_t subtype, int width, int height, bool bottomUp, const uint8_t* source,
             size_t sourceBytes, uint8_t* output /* kOutputFrameBytes */);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

#endif  // MEDIACORE_VIDEOFORMAT_H_
