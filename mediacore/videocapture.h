// The capture layer: one small interface over a camera's V4L2 answers
// (formats, frame sizes, setting a format, mmap streaming), with two ends
// behind it: a V4L2 device node and the built-in test-pattern camera. Tests
// put a replayed device's recorded answers behind the same interface.
//
// VideoCaptureDevice drives one of them on a capture thread of its own and
// hands each frame whose length is the negotiated format's to its sink; a
// short or unknown frame is dropped and logged.
#ifndef MEDIACORE_VIDEOCAPTURE_H_
#define MEDIACORE_VIDEOCAPTURE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mediacore/platformthreadmanager.h"
#include "mediacore/videoformat.h"

struct CaptureSize {
  uint32_t width = 0, height = 0;
};

// The answers of one camera, as the V4L2 calls give them: each returns 0 or
// the errno of the call (EINVAL past the end of a list, EBUSY for a camera
// in use, EAGAIN when no frame came in time).
class VideoDeviceIo {
 public:
  virtual ~VideoDeviceIo() = default;
  virtual int Open() = 0;
  virtual void Close() = 0;
  virtual int EnumFormat(uint32_t index, uint32_t* pixelFormat) = 0;              // VIDIOC_ENUM_FMT
  virtual int EnumFrameSize(uint32_t pixelFormat, uint32_t index, CaptureSize* size) = 0;
  // VIDIOC_S_FMT: the driver may answer another size; |*sizeImage| is the
  // bytes of one frame it will deliver.
  virtual int SetFormat(uint32_t pixelFormat, CaptureSize* size, uint32_t* sizeImage) = 0;
  virtual int StartStreaming() = 0;  // VIDIOC_REQBUFS, mmap, VIDIOC_STREAMON
  // VIDIOC_DQBUF: the next filled buffer, valid until Requeue(*index).
  virtual int Dequeue(int timeoutMs, const uint8_t** data, uint32_t* bytesUsed,
                      uint32_t* index) = 0;
  virtual int Requeue(uint32_t index) = 0;  // VIDIOC_QBUF
  virtual void StopStreaming() = 0;         // VIDIOC_STREAMOFF, munmap
};

struct VideoDeviceName {
  std::string display_name;  // What the user picks.
  std::string path;          // "/dev/video0"; kTestPatternCameraPath for the test pattern.
};
// The test-pattern camera first, then every V4L2 capture node; a node whose
// card name is empty is listed with an empty name.
std::vector<VideoDeviceName> ListVideoDevices();

// The device behind |displayName| (a name, a node path or an engine entry
// "name~path"); null when none.
std::unique_ptr<VideoDeviceIo> OpenVideoDeviceIo(const std::string& displayName);
std::unique_ptr<VideoDeviceIo> CreateV4l2DeviceIo(const std::string& path);

// The test-pattern camera: a moving colour-bar pattern in |pixelFormat|
// (YUYV, YU12 or RGB3/BGR3) at the size asked, |fps| frames a second on a
// fixed schedule. Each frame's top band codes its number and its capture
// time (see ReadFrameCode). One camera of a name is open at a time (EBUSY).
std::unique_ptr<VideoDeviceIo> CreateTestPatternCamera(const std::string& name, uint32_t fps);

// The code of a frame: 64 cells across the top 1/30 of the picture, each
// black (0) or white (1): bits 0..31 the frame number, 32..63 the capture
// time in milliseconds of the monotonic tick (MillisecondTick).
struct FrameCode {
  uint32_t number = 0;
  uint32_t time_ms = 0;
};
// Reads the code from |luma| samples (|step| bytes apart in a row, rows
// |stride| bytes apart) of a |width| x |height| picture. False when a cell
// is neither clearly black nor white.
bool ReadFrameCode(const uint8_t* luma, int width, int height, int step, int stride,
                   FrameCode* code);
bool ReadFrameCodeYuy2(const uint8_t* frame, int width, int height, FrameCode* code);
// The frame number alone: the left half of the band (a picture placed over
// the right of it leaves the number readable).
bool ReadFrameNumber(const uint8_t* luma, int width, int height, int step, int stride,
                     uint32_t* number);

// Receives each good frame on the capture thread.
class CaptureFrameSink {
 public:
  virtual ~CaptureFrameSink() = default;
  virtual void OnFrame(const VideoMediaType& format, const uint8_t* data, size_t bytes) = 0;
};

class VideoCaptureDevice : public CaptureFormatSource {
 public:
  explicit VideoCaptureDevice(std::unique_ptr<VideoDeviceIo> io);
  ~VideoCaptureDevice() override;

  // Opens the device and reads its formats and frame sizes. EBUSY: the
  // camera is in use.
  int Open();
  // The formats read at Open, one per pixel format and frame size.
  int GetNumberOfCapabilities() override;
  HRESULT GetStreamCaps(int index, VideoMediaType* type) override;
  // Sets |type| on the device; the negotiated format is the driver's answer.
  int SetFormat(const VideoMediaType& type);
  const VideoMediaType& format() const { return format_; }
  // Streams to |sink| (not owned) on the "Video Capture" thread.
  int Start(CaptureFrameSink* sink);
  void Stop();
  bool streaming() const { return thread_.running(); }

  uint64_t frames_delivered() const { return delivered_.load(); }
  uint64_t frames_dropped() const { return dropped_.load(); }

 private:
  static int ThreadProc(void* self);
  void Run();

  std::unique_ptr<VideoDeviceIo> io_;
  bool open_ = false;
  std::vector<VideoMediaType> caps_;
  VideoMediaType format_;
  uint32_t size_image_ = 0;
  CaptureFrameSink* sink_ = nullptr;
  PlatformThreadManager thread_;
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> dropped_{0};
};

#endif  // MEDIACORE_VIDEOCAPTURE_H_
