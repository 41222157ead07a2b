/*
 * Delivers camera frames to a sink from a capture thread, with a V4L2 node or a generated test
 * pattern behind one device interface. A device is opened, which lists its formats and sizes, then
 * given a format, then started; the thread dequeues a frame, passes it on if its size fits the
 * format, and requeues the buffer. Device calls return 0 or an errno value: EAGAIN means no frame
 * yet, EINTR ends the capture quietly and other errors end it with a log line. The pattern camera
 * writes its frame number and time into a black and white band at the top, which the ReadFrame
 * functions decode again.
 */
#include "mediacore/videocapture.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include "mediacore/mediacorelog.h"
#include "mediacore/samplequeue.h"
#include "mediacore/threadname.h"
#include "mediacore/win32engines.h"

namespace {

const char kSource[] = "VideoCapture";

// Enough for every format and size a camera lists; a driver that answers
// more is cut off here.
constexpr uint32_t kMaxListed = 64;

// An unknown format keeps its own code as the compression and gets 0 bits, so a camera's other
// formats still appear in the capability list.
uint32_t CompressionOf(uint32_t pixelFormat, uint16_t* bits) {
  switch (pixelFormat) {
    case kPixelYuyv: *bits = 16; return kCompressionYuy2;
    case kPixelI420: *bits = 12; return kCompressionI420;
    case kPixelRgb24:
    case kPixelBgr24: *bits = 24; return kCompressionRgb;
    default: *bits = 0; return pixelFormat;
  }
}

// Returns 0 or the errno value itself, not ioctl's -1. Calls interrupted by a signal are repeated,
// so EINTR never comes from here; Run would take it as the signal to end.
int Xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? errno : 0;
}

// The structure is zeroed because V4L2 expects reserved fields to be 0. Type and memory must match
// those given to VIDIOC_REQBUFS.
v4l2_buffer MmapBuffer(uint32_t index) {
  v4l2_buffer b;
  memset(&b, 0, sizeof b);
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = index;
  return b;
}

// A V4L2 capture node with mmap streaming.
class V4l2DeviceIo : public VideoDeviceIo {
 public:
  explicit V4l2DeviceIo(const std::string& path) : path_(path) {}
  ~V4l2DeviceIo() override { Close(); }

  // With O_NONBLOCK a dequeue without a ready frame returns at once, and the waiting is left to
  // poll. The check uses device_caps, which describes this node, because one camera may have
  // further nodes that do not capture. A node that cannot capture or stream is closed again and
  // reported as ENODEV.
  int Open() override {
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return errno;
    v4l2_capability cap;
    memset(&cap, 0, sizeof cap);
    int r = Xioctl(fd_, VIDIOC_QUERYCAP, &cap);
    if (r == 0 && !(cap.device_caps & V4L2_CAP_VIDEO_CAPTURE)) r = ENODEV;
    if (r == 0 && !(cap.device_caps & V4L2_CAP_STREAMING)) r = ENODEV;
    if (r != 0) Close();
    return r;
  }
  // Also called by the destructor, so it has to work on a device that is already closed. Buffers
  // are unmapped before the descriptor goes.
  void Close() override {
    StopStreaming();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // The driver answers EINVAL past its last format, which is how the caller's loop finds the end.
  int EnumFormat(uint32_t index, uint32_t* pixelFormat) override {
    v4l2_fmtdesc desc;
    memset(&desc, 0, sizeof desc);
    desc.index = index;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const int r = Xioctl(fd_, VIDIOC_ENUM_FMT, &desc);
    if (r == 0) *pixelFormat = desc.pixelformat;
    return r;
  }
  int EnumFrameSize(uint32_t pixelFormat, uint32_t index, CaptureSize* size) override {
    v4l2_frmsizeenum e;
    memset(&e, 0, sizeof e);
    e.index = index;
    e.pixel_format = pixelFormat;
    const int r = Xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &e);
    if (r != 0) return r;
    if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      size->width = e.discrete.width;
      size->height = e.discrete.height;
    } else {
      // A stepwise range: its smallest size that covers 320 x 240.
      size->width = std::min(std::max(320u, e.stepwise.min_width), e.stepwise.max_width);
      // The height is clamped like the width: a range of 120 to 1080 gives 240, one that starts at
      // 480 gives 480, and one that ends at 144 gives 144.
      size->height = std::min(std::max(240u, e.stepwise.min_height), e.stepwise.max_height);
      // A range counts as a single size, so index 1 ends the list.
      if (index > 0) return EINVAL;
    }
    return 0;
  }
  // The size goes both ways: a driver may choose another one than asked for, and the caller must
  // go on with the size that comes back.
  int SetFormat(uint32_t pixelFormat, CaptureSize* size, uint32_t* sizeImage) override {
    v4l2_format f;
    memset(&f, 0, sizeof f);
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = size->width;
    f.fmt.pix.height = size->height;
    f.fmt.pix.pixelformat = pixelFormat;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    const int r = Xioctl(fd_, VIDIOC_S_FMT, &f);
    if (r != 0) return r;
    // VIDIOC_S_FMT can succeed with a substitute format. That is refused, since the caller would
    // read the bytes in the wrong layout.
    if (f.fmt.pix.pixelformat != pixelFormat) return EINVAL;
    size->width = f.fmt.pix.width;
    size->height = f.fmt.pix.height;
    *sizeImage = f.fmt.pix.sizeimage;
    return 0;
  }
  // Asks for buffers, maps and queues them, and only then turns the stream on. An error part of
  // the way leaves the buffers mapped so far in buffers_; the caller has to call StopStreaming to
  // release them, as VideoCaptureDevice::Start does.
  int StartStreaming() override {
    v4l2_requestbuffers req;
    memset(&req, 0, sizeof req);
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    int r = Xioctl(fd_, VIDIOC_REQBUFS, &req);
    if (r != 0) return r;
    // The driver writes the number it granted back into req.count, which may differ from the 4
    // requested.
    for (uint32_t i = 0; i < req.count && i < 8; ++i) {
      v4l2_buffer b = MmapBuffer(i);
      if ((r = Xioctl(fd_, VIDIOC_QUERYBUF, &b)) != 0) return r;
      void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
      if (p == MAP_FAILED) return errno;
      buffers_.push_back({static_cast<uint8_t*>(p), b.length});
      // A driver fills only queued buffers, so they are handed over before the stream starts.
      if ((r = Xioctl(fd_, VIDIOC_QBUF, &b)) != 0) return r;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    r = Xioctl(fd_, VIDIOC_STREAMON, &type);
    streaming_ = r == 0;
    return r;
  }
  // The returned pointer leads straight into the mapped buffer and holds good only until that
  // index is requeued or streaming stops.
  int Dequeue(int timeoutMs, const uint8_t** data, uint32_t* bytesUsed,
              uint32_t* index) override {
    pollfd p = {fd_, POLLIN, 0};
    const int n = poll(&p, 1, timeoutMs);
    // Unlike in Xioctl, an interrupted wait is passed on as EINTR, which makes Run leave its loop.
    if (n < 0) return errno;
    if (n == 0) return EAGAIN;
    v4l2_buffer b = MmapBuffer(0);
    const int r = Xioctl(fd_, VIDIOC_DQBUF, &b);
    if (r != 0) return r;
    // The index comes from the driver and is checked before it selects a mapping.
    if (b.index >= buffers_.size()) return EIO;
    *index = b.index;
    *data = buffers_[b.index].data;
    // The driver's count, never more than was mapped.
    *bytesUsed = std::min(b.bytesused, static_cast<uint32_t>(buffers_[b.index].length));
    return 0;
  }
  // Gives the buffer back to the driver, which may overwrite it from then on.
  int Requeue(uint32_t index) override {
    v4l2_buffer b = MmapBuffer(index);
    return Xioctl(fd_, VIDIOC_QBUF, &b);
  }
  // The stream is turned off before the unmapping, so the driver no longer fills the buffers. The
  // unmapping does not depend on streaming_, because a start that failed midway leaves mappings
  // without a running stream.
  void StopStreaming() override {
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      Xioctl(fd_, VIDIOC_STREAMOFF, &type);
      streaming_ = false;
    }
    for (const Mapped& m : buffers_) munmap(m.data, m.length);
    buffers_.clear();
  }

 private:
  struct Mapped {
    uint8_t* data;
    size_t length;
  };
  std::string path_;
  int fd_ = -1;
  bool streaming_ = false;
  // The position in this vector is the driver's buffer index, which holds because StartStreaming
  // appends them in index order.
  std::vector<Mapped> buffers_;
};

// The names of the test-pattern cameras now open.
std::mutex g_open_patterns_lock;
std::set<std::string> g_open_patterns;

// One cell for each bit: the lower 32 carry the frame number, the upper 32 the time in
// milliseconds.
constexpr int kCodeCells = 64;

// The pattern's colours as luma and chroma (BT.601 studio range): white,
// yellow, cyan, green, magenta, red, blue, black.
const uint8_t kBarYuv[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                               {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

// Integer BT.601 conversion with factors scaled by 256; adding 128 rounds before the shift. White
// (235, 128, 128) gives (298 * 219 + 128) >> 8 = 255 in all three channels. The clamp catches
// mixtures that land outside 0 to 255.
void YuvToRgb(const uint8_t yuv[3], uint8_t rgb[3]) {
  const int c = yuv[0] - 16, d = yuv[1] - 128, e = yuv[2] - 128;
  const int r = (298 * c + 409 * e + 128) >> 8;
  const int g = (298 * c - 100 * d - 208 * e + 128) >> 8;
  const int b = (298 * c + 516 * d + 128) >> 8;
  rgb[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
  rgb[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
  rgb[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
}

// Generates its frames on demand inside Dequeue, paced by the steady clock, and imitates a real
// camera where callers depend on it: exclusive opening, EINVAL past the end of a list and EAGAIN
// on a timeout.
class TestPatternCamera : public VideoDeviceIo {
 public:
  // A rate of 0 becomes 30, which also keeps the division in Dequeue from dividing by zero.
  TestPatternCamera(const std::string& name, uint32_t fps) : name_(name), fps_(fps ? fps : 30) {}
  ~TestPatternCamera() override { Close(); }

  // The name is the camera's identity: a second instance with the same name gets EBUSY until the
  // first closes.
  int Open() override {
    std::lock_guard<std::mutex> lock(g_open_patterns_lock);
    if (!g_open_patterns.insert(name_).second) return EBUSY;
    open_ = true;
    return 0;
  }
  void Close() override {
    // Without this test, destroying an instance whose Open got EBUSY would remove the name held by
    // the instance that is really open.
    if (!open_) return;
    std::lock_guard<std::mutex> lock(g_open_patterns_lock);
    g_open_patterns.erase(name_);
    open_ = false;
  }
  int EnumFormat(uint32_t index, uint32_t* pixelFormat) override {
    static const uint32_t kFormats[] = {kPixelYuyv, kPixelI420, kPixelRgb24};
    if (index >= 3) return EINVAL;
    *pixelFormat = kFormats[index];
    return 0;
  }
  int EnumFrameSize(uint32_t, uint32_t index, CaptureSize* size) override {
    static const CaptureSize kSizes[] = {{320, 240}, {640, 480}, {1280, 720}};
    if (index >= 3) return EINVAL;
    *size = kSizes[index];
    return 0;
  }
  // Sizes outside the list are accepted too. The width must be at least 128, two pixels for each
  // code cell, and the height at least 30, so that the band of h / 30 rows is never empty.
  int SetFormat(uint32_t pixelFormat, CaptureSize* size, uint32_t* sizeImage) override {
    const size_t bytes = FrameBytes(pixelFormat, size->width, size->height);
    if (bytes == 0 || size->width < kCodeCells * 2 || size->height < 30) return EINVAL;
    format_ = pixelFormat;
    size_ = *size;
    *sizeImage = static_cast<uint32_t>(bytes);
    frame_.assign(bytes, 0);
    return 0;
  }
  int StartStreaming() override {
    // An empty frame means that SetFormat has not succeeded yet.
    if (frame_.empty()) return EINVAL;
    start_ = std::chrono::steady_clock::now();
    number_ = 0;
    return 0;
  }
  int Dequeue(int timeoutMs, const uint8_t** data, uint32_t* bytesUsed,
              uint32_t* index) override {
    // Due times are counted from the start and not from the previous frame, so delays do not add
    // up: at 30 fps frame 3 is due 100000 microseconds after the start. The 64-bit factor matters,
    // as a 32-bit product would overflow after frame 4294. A late caller gets the overdue frames
    // one after another, without gaps in the numbers.
    const auto due = start_ + std::chrono::microseconds(1000000ull * number_ / fps_);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The next frame lies beyond the caller's timeout, so the time is waited out and reported as
    // EAGAIN, as the V4L2 device does.
    if (due > limit) {
      PlatformThreadManager::Sleep(timeoutMs);
      return EAGAIN;
    }
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          due - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // Rounds up to whole milliseconds, so that 1 to 999 microseconds left still sleep for 1 ms
      // instead of spinning. A sleep that returns false is passed on as EINTR.
      if (!PlatformThreadManager::Sleep(static_cast<uint32_t>((left.count() + 999) / 1000))) {
        return EINTR;
      }
    }
    // There is a single frame buffer, redrawn here, so the data of one Dequeue is valid only until
    // the next. That is why the index is always 0 and Requeue has nothing to do.
    Draw(number_, MillisecondTick());
    ++number_;
    *data = frame_.data();
    *bytesUsed = static_cast<uint32_t>(frame_.size());
    *index = 0;
    return 0;
  }
  int Requeue(uint32_t) override { return 0; }
  void StopStreaming() override {}

 private:
  // Fills one row of YUV triples: the code band or the moving bars.
  void Row(bool code, uint64_t bits, uint32_t shift, std::vector<uint8_t>* yuv) const {
    const int w = static_cast<int>(size_.width);
    yuv->resize(static_cast<size_t>(w) * 3);
    for (int x = 0; x < w; ++x) {
      const uint8_t* c;
      if (code) {
        // Spreads 64 cells over the width: at 320 pixels a cell is 5 wide, and bit 0 is the
        // leftmost. A set bit is drawn in white, a clear one in black.
        const int cell = x * kCodeCells / w;
        c = kBarYuv[(bits >> cell) & 1 ? 0 : 7];
      } else {
        // Eight bars across the width, wrapping at the right edge. At width 320 and shift 4 the
        // second bar starts at x = 36 instead of 40, so the pattern moves to the left.
        c = kBarYuv[((x + shift) * 8 / w) % 8];
      }
      memcpy(&(*yuv)[static_cast<size_t>(x) * 3], c, 3);
    }
  }
  // A frame contains only two different rows, one of the code band and one of the bars. Both are
  // built once as YUV triples, converted to the pixel format and then copied down the picture.
  void Draw(uint32_t number, uint32_t timeMs) {
    const int w = static_cast<int>(size_.width), h = static_cast<int>(size_.height);
    // 8 rows at a height of 240, 24 at 720.
    const int band = h / 30;
    const uint64_t bits = number | (static_cast<uint64_t>(timeMs) << 32);
    // Four pixels per frame, so at width 320 the bars repeat after 80 frames.
    const uint32_t shift = (number * 4) % static_cast<uint32_t>(w);
    std::vector<uint8_t> codeRow, barRow;
    Row(true, bits, 0, &codeRow);
    Row(false, 0, shift, &barRow);
    if (format_ == kPixelYuyv) {
      std::vector<uint8_t> packed[2];
      for (int k = 0; k < 2; ++k) {
        const std::vector<uint8_t>& src = k ? barRow : codeRow;
        packed[k].resize(static_cast<size_t>(w) * 2);
        // Two pixels share four bytes: first luma, U, second luma, V. The chroma is that of the
        // left pixel, and src[x * 3 + 3] is the luma of its right neighbour.
        for (int x = 0; x < w; x += 2) {
          uint8_t* p = &packed[k][static_cast<size_t>(x) * 2];
          p[0] = src[x * 3];
          p[1] = src[x * 3 + 1];
          p[2] = src[x * 3 + 3];
          p[3] = src[x * 3 + 2];
        }
      }
      for (int y = 0; y < h; ++y) {
        // The comparison is the array index: 0 selects the code row within the band, 1 the bar row
        // below it.
        memcpy(&frame_[static_cast<size_t>(y) * w * 2], packed[y >= band].data(), w * 2);
      }
    } else if (format_ == kPixelI420) {
      uint8_t* yPlane = frame_.data();
      uint8_t* uPlane = yPlane + static_cast<size_t>(w) * h;
      uint8_t* vPlane = uPlane + static_cast<size_t>(w / 2) * (h / 2);
      for (int y = 0; y < h; ++y) {
        const std::vector<uint8_t>& src = y >= band ? barRow : codeRow;
        uint8_t* row = yPlane + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) row[x] = src[x * 3];
        // Chroma has half the resolution both ways. It is taken from even rows and, through the
        // step of 6 bytes, from every second pixel, without averaging.
        if (y % 2 == 0) {
          uint8_t* u = uPlane + static_cast<size_t>(y / 2) * (w / 2);
          uint8_t* v = vPlane + static_cast<size_t>(y / 2) * (w / 2);
          for (int x = 0; x < w / 2; ++x) {
            u[x] = src[x * 6 + 1];
            v[x] = src[x * 6 + 2];
          }
        }
      }
    } else {
      // Rows are padded to a multiple of 4 bytes: 322 pixels take 966 bytes and are stored in 968.
      // The padding stays 0.
      const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
      std::vector<uint8_t> packed[2];
      for (int k = 0; k < 2; ++k) {
        const std::vector<uint8_t>& src = k ? barRow : codeRow;
        packed[k].assign(stride, 0);
        for (int x = 0; x < w; ++x) {
          uint8_t rgb[3];
          YuvToRgb(&src[x * 3], rgb);
          uint8_t* p = &packed[k][static_cast<size_t>(x) * 3];
          const bool bgr = format_ == kPixelBgr24;
          p[0] = bgr ? rgb[2] : rgb[0];
          p[1] = rgb[1];
          p[2] = bgr ? rgb[0] : rgb[2];
        }
      }
      for (int y = 0; y < h; ++y) memcpy(&frame_[y * stride], packed[y >= band].data(), stride);
    }
  }

  std::string name_;
  uint32_t fps_;
  bool open_ = false;
  uint32_t format_ = 0;
  CaptureSize size_;
  // Sized by SetFormat and handed out by pointer from Dequeue, so a format change makes earlier
  // pointers invalid.
  std::vector<uint8_t> frame_;
  std::chrono::steady_clock::time_point start_;
  // The number of the next frame; it starts again at 0 with each StartStreaming.
  uint32_t number_ = 0;
};

}  // namespace

std::unique_ptr<VideoDeviceIo> CreateV4l2DeviceIo(const std::string& path) {
  return std::unique_ptr<VideoDeviceIo>(new V4l2DeviceIo(path));
}

std::unique_ptr<VideoDeviceIo> CreateTestPatternCamera(const std::string& name, uint32_t fps) {
  return std::unique_ptr<VideoDeviceIo>(new TestPatternCamera(name, fps));
}

// The test pattern always comes first, so the list is never empty, even without a readable /dev.
// Nodes that cannot be opened or do not capture are left out.
std::vector<VideoDeviceName> ListVideoDevices() {
  std::vector<VideoDeviceName> names = {{kTestPatternCameraName, kTestPatternCameraPath}};
  DIR* dir = opendir("/dev");
  if (!dir) return names;
  std::vector<std::string> paths;
  while (dirent* e = readdir(dir)) {
    if (strncmp(e->d_name, "video", 5) == 0 && paths.size() < kMaxListed) {
      paths.push_back(std::string("/dev/") + e->d_name);
    }
  }
  closedir(dir);
  // readdir has no fixed order. Sorting as text makes the result repeatable, though it puts
  // video10 before video2.
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap;
    memset(&cap, 0, sizeof cap);
    if (Xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && (cap.device_caps & V4L2_CAP_VIDEO_CAPTURE)) {
      // The length is limited to the field, in case the name fills it without a terminating zero.
      const char* card = reinterpret_cast<const char*>(cap.card);
      names.push_back({std::string(card, strnlen(card, sizeof cap.card)), path});
    }
    close(fd);
  }
  return names;
}

std::unique_ptr<VideoDeviceIo> OpenVideoDeviceIo(const std::string& displayName) {
  // An engine entry ("name~path") names its camera by the path part.
  const size_t tilde = displayName.find('~');
  const std::string wanted = tilde == std::string::npos ? displayName : displayName.substr(tilde + 1);
  // Name and path of the pattern both lead to the same camera identity, so two users of it compete
  // for one device whichever spelling they use.
  if (wanted == kTestPatternCameraName || wanted == kTestPatternCameraPath) {
    return CreateTestPatternCamera(kTestPatternCamera, 30);
  }
  for (const VideoDeviceName& name : ListVideoDevices()) {
    // The pattern's own entry is skipped because its path is not a V4L2 node. If cameras share a
    // display name the first in the list wins; a path picks out exactly one.
    if (name.path != kTestPatternCameraPath &&
        (name.display_name == wanted || name.path == wanted)) {
      return CreateV4l2DeviceIo(name.path);
    }
  }
  return nullptr;
}

namespace {

// The first |cells| cells of the band as bits; false for a cell neither
// clearly black nor white.
bool ReadCodeCells(const uint8_t* luma, int width, int height, int step, int stride, int cells,
                   uint64_t* out) {
  // |step| is the distance in bytes between luma samples, 2 for YUY2 and 1 for a plane of its own.
  // At least one pixel per cell and a band of one row are needed.
  if (!luma || width < kCodeCells || height < 30) return false;
  const int y = height / 60;  // The middle of the band.
  uint64_t bits = 0;
  for (int cell = 0; cell < cells; ++cell) {
    // Samples the middle of each cell, away from edges blurred by scaling or coding. At width 320
    // cell 0 is read at x = 2 and cell 63 at x = 317.
    const int x = (2 * cell + 1) * width / (2 * kCodeCells);
    const uint8_t v = luma[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * step];
    // The camera draws 235 and 16. Above 160 counts as white and up to 90 as black; a value
    // between them makes the whole reading fail instead of guessing a bit.
    if (v > 160) {
      bits |= 1ull << cell;
    } else if (v > 90) {
      return false;
    }
  }
  *out = bits;
  return true;
}

}  // namespace

// Needs all 64 cells to be readable and leaves |code| unchanged on failure.
bool ReadFrameCode(const uint8_t* luma, int width, int height, int step, int stride,
                   FrameCode* code) {
  uint64_t bits = 0;
  if (!code || !ReadCodeCells(luma, width, height, step, stride, kCodeCells, &bits)) return false;
  code->number = static_cast<uint32_t>(bits);
  code->time_ms = static_cast<uint32_t>(bits >> 32);
  return true;
}

// Reads only the left 32 cells, so the number can still be had when the time in the right half of
// the band is covered or damaged.
bool ReadFrameNumber(const uint8_t* luma, int width, int height, int step, int stride,
                     uint32_t* number) {
  uint64_t bits = 0;
  if (!number || !ReadCodeCells(luma, width, height, step, stride, 32, &bits)) return false;
  *number = static_cast<uint32_t>(bits);
  return true;
}

// In YUY2 every second byte is luma, starting with the first, and the rows are taken to be
// unpadded.
bool ReadFrameCodeYuy2(const uint8_t* frame, int width, int height, FrameCode* code) {
  return ReadFrameCode(frame, width, height, 2, width * 2, code);
}

VideoCaptureDevice::VideoCaptureDevice(std::unique_ptr<VideoDeviceIo> io) : io_(std::move(io)) {}

// The thread uses io_, so it is stopped before the device is closed.
VideoCaptureDevice::~VideoCaptureDevice() {
  Stop();
  if (io_ && open_) io_->Close();
}

// A repeated call returns 0 and keeps the existing list. A camera that lists nothing still opens,
// with no capabilities.
int VideoCaptureDevice::Open() {
  if (!io_) return ENODEV;
  if (open_) return 0;
  const int r = io_->Open();
  if (r != 0) {
    if (r == EBUSY) MEDIACORE_LOG(kSource, 4) << "The camera is in use";
    return r;
  }
  open_ = true;
  caps_.clear();
  // The first refused index ends a list. The limits, 64 formats and 256 entries in total, keep a
  // driver that never refuses from looping forever.
  for (uint32_t i = 0; i < kMaxListed; ++i) {
    uint32_t pixel = 0;
    if (io_->EnumFormat(i, &pixel) != 0) break;
    for (uint32_t j = 0; j < kMaxListed && caps_.size() < kMaxListed * 4; ++j) {
      CaptureSize size;
      if (io_->EnumFrameSize(pixel, j, &size) != 0) break;
      uint16_t bits = 0;
      const uint32_t compression = CompressionOf(pixel, &bits);
      const int32_t w = static_cast<int32_t>(size.width), h = static_cast<int32_t>(size.height);
      CVideoFormatDescriptor d(compression, pixel, w, h, bits,
                               static_cast<uint32_t>(FrameBytes(pixel, w, h)));
      caps_.push_back(d.type());
    }
  }
  return 0;
}

int VideoCaptureDevice::GetNumberOfCapabilities() { return static_cast<int>(caps_.size()); }

HRESULT VideoCaptureDevice::GetStreamCaps(int index, VideoMediaType* type) {
  if (index < 0 || index >= static_cast<int>(caps_.size()) || !type) return E_INVALIDARG;
  *type = caps_[index];
  return S_OK;
}

// Works only on an open device that is not streaming. The format kept is built from the size the
// camera answered, not from the one requested, and stays unchanged on failure.
int VideoCaptureDevice::SetFormat(const VideoMediaType& type) {
  if (!open_ || streaming()) return EINVAL;
  CaptureSize size;
  size.width = static_cast<uint32_t>(type.format.bmiHeader.biWidth);
  // A negative height in a bitmap header marks a top-down picture; the camera needs the plain
  // number of rows.
  size.height = static_cast<uint32_t>(std::abs(type.format.bmiHeader.biHeight));
  uint32_t sizeImage = 0;
  const int r = io_->SetFormat(type.subtype, &size, &sizeImage);
  if (r != 0) return r;
  const size_t expected = FrameBytes(type.subtype, size.width, size.height);
  // Consumers compute row positions from the width, so extra padding is refused. A 320 x 240 YUYV
  // picture takes 153600 bytes; a driver using rows of 704 bytes would answer 168960.
  if (expected == 0 || sizeImage != expected) {
    MEDIACORE_LOG(kSource, 4) << "The camera answers " << size.width << "x" << size.height
                              << " of " << sizeImage << " bytes, not " << expected;
    return EINVAL;
  }
  uint16_t bits = 0;
  const uint32_t compression = CompressionOf(type.subtype, &bits);
  // V4L2 frames are top-down, RGB too.
  format_ = CVideoFormatDescriptor(compression, type.subtype, static_cast<int32_t>(size.width),
                                   -static_cast<int32_t>(size.height), bits, sizeImage)
                .type();
  // A size other than 0 also tells Start that a format has been set.
  size_image_ = sizeImage;
  return 0;
}

// The sink is not owned and must last until Stop. It may be null; frames are then taken and
// returned without being counted. It is stored before the thread starts, because Run reads it
// without a lock. Both failure paths stop the streaming again, which releases buffers that were
// already mapped.
int VideoCaptureDevice::Start(CaptureFrameSink* sink) {
  if (!open_ || size_image_ == 0 || streaming()) return EINVAL;
  const int r = io_->StartStreaming();
  if (r != 0) {
    io_->StopStreaming();
    return r;
  }
  sink_ = sink;
  if (!thread_.Start(&VideoCaptureDevice::ThreadProc, this)) {
    io_->StopStreaming();
    return EAGAIN;
  }
  return 0;
}

void VideoCaptureDevice::Stop() {
  if (!thread_.running()) return;
  // The thread ends before the streaming does, since StopStreaming unmaps the buffers that the
  // thread and its sink read from.
  thread_.Stop();
  io_->StopStreaming();
}

int VideoCaptureDevice::ThreadProc(void* self) {
  // Has to happen on the new thread, as a thread can only name itself here.
  SetCurrentThreadName("Video Capture", CurrentSystemThreadId());
  static_cast<VideoCaptureDevice*>(self)->Run();
  return 0;
}

void VideoCaptureDevice::Run() {
  while (thread_.running()) {
    const uint8_t* data = nullptr;
    uint32_t used = 0, index = 0;
    // The 200 ms limit decides how soon a stop request is noticed when the camera sends nothing.
    const int r = io_->Dequeue(200, &data, &used, &index);
    if (r == EAGAIN) continue;
    if (r == EINTR) break;
    if (r != 0) {
      MEDIACORE_LOG(kSource, 4) << "The camera stopped delivering frames: " << strerror(r);
      break;
    }
    // Only full frames reach the sink, which may therefore rely on the size that belongs to
    // format_. A short frame is counted and logged, and capturing goes on.
    if (used != size_image_) {
      dropped_++;
      MEDIACORE_LOG(kSource, 2) << "Dropping a frame of " << used << " bytes; the format takes "
                                << size_image_;
    } else if (sink_) {
      // Called on the capture thread, with data that is valid only until the requeue below. The
      // sink must copy what it keeps, and a slow sink holds up the next frame.
      sink_->OnFrame(format_, data, used);
      delivered_++;
    }
    // Dropped frames are returned as well; otherwise the driver would run out of buffers and stop
    // delivering.
    io_->Requeue(index);
  }
}
