// The colour stage between camera and local view: every camera frame is
// scaled to 320 x 240 YUY2 (153600 bytes) by libswscale, handed to the
// preview, and a copy goes to the outgoing video queue for encoding. That
// copy is why this stage is a frame duplicator.
//
// Receive runs on the capture thread; the format calls on the control thread
// before streaming starts.
#ifndef MEDIACORE_COLORSPACE_H_
#define MEDIACORE_COLORSPACE_H_

#include <cstdint>
#include <mutex>
#include <vector>

#include "mediacore/samplequeue.h"
#include "mediacore/videocapture.h"
#include "mediacore/videoformat.h"

// Where the duplicates go: the outgoing video processor's free pool and
// frame queue. A device whose processor comes and goes overrides Deliver to
// hand each copy on under its own lock.
class VideoFrameConsumer {
 public:
  virtual ~VideoFrameConsumer() = default;
  virtual int GetState() = 0;  // 2: running.
  virtual SampleQueue* FreePool() = 0;
  virtual SampleQueue* FrameQueue() = 0;
  // One copy of |bytes| at |frame| (not kept), on the capture thread: while
  // running, an element of the free pool is filled and queued (the push
  // retried until it takes). True when queued; an element that cannot take
  // the frame goes back to the pool with "Failed to get buffer from
  // QueueElement" in the log.
  virtual bool Deliver(const uint8_t* frame, uint32_t bytes);
};

// Shows the newest 320 x 240 YUY2 frame.
class FramePreview {
 public:
  virtual ~FramePreview() = default;
  virtual void ShowFrame(const uint8_t* yuy2) = 0;
};

struct AllocatorProperties {
  int32_t cBuffers = 0, cbBuffer = 0, cbAlign = 0, cbPrefix = 0;
};

enum class PinDirection { kInput, kOutput, kOther };

class CMoxColorSpace : public CaptureFrameSink {
 public:
  explicit CMoxColorSpace(VideoFrameConsumer* consumer);  // Not owned; may be null.
  ~CMoxColorSpace() override;

  void SetPreview(FramePreview* preview);  // Not owned; null for none.

  HRESULT CheckInputType(const VideoMediaType&) { return S_OK; }
  // Both video-info formats of one major type: the input's frame time is set
  // to 666666 and both are stored.
  HRESULT CheckTransform(VideoMediaType* input, const VideoMediaType& output);
  // Position 0: 320 x 240 YUY2 of 153600 bytes at 30 frames a second.
  HRESULT GetMediaType(int position, VideoMediaType* type);
  HRESULT SetMediaType(PinDirection direction, const VideoMediaType& type);
  // |input| is the camera's allocator (null: not connected); |actual| is
  // what the output allocator granted for |request|.
  HRESULT DecideBufferSize(const AllocatorProperties* input, AllocatorProperties* request,
                           const AllocatorProperties& actual);

  // One camera frame: converted into |output| (kOutputFrameBytes), shown and
  // duplicated. A frame of the wrong length is dropped and logged; the
  // preview keeps its last frame.
  HRESULT Receive(const VideoMediaType* announced, const uint8_t* data, size_t bytes);
  void OnFrame(const VideoMediaType& format, const uint8_t* data, size_t bytes) override;

  bool input_connected() const { return input_connected_; }
  const VideoInfoHeader& input_format() const { return input_format_; }
  const VideoInfoHeader& output_format() const { return output_format_; }
  uint64_t frames_queued() const { return queued_; }

 private:
  HRESULT Transform(const uint8_t* data, size_t bytes);
  void Duplicate();

  VideoFrameConsumer* consumer_;
  std::mutex preview_lock_;
  FramePreview* preview_ = nullptr;
  bool input_connected_ = false;
  uint32_t input_subtype_ = 0;
  VideoInfoHeader input_format_;
  VideoInfoHeader output_format_;
  FrameScaler scaler_;
  std::vector<uint8_t> output_;
  uint64_t queued_ = 0;
};

#endif  // MEDIACORE_COLORSPACE_H_
