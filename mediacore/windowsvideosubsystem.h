// The video subsystem's least part: the engine's video subsystem with its
// H.264 codec controller, and its video source-and-sink device, which holds
// the full-duplex graph the far end's pictures are shown in. The video send
// path completes both (capture, the outgoing and incoming processors).
//
// CWindowsVideoSubsystem is owned by the engine; its encode entry is called
// on the outgoing video thread and its decode entry on the incoming one. The
// device lives on the UI thread but is resized from the incoming video
// thread when the far end's picture size changes.
#ifndef MEDIACORE_WINDOWSVIDEOSUBSYSTEM_H_
#define MEDIACORE_WINDOWSVIDEOSUBSYSTEM_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "libmoxxmpp/codec.h"
#include "mediacore/directshowfullduplex.h"
#include "mediacore/h264ctl.h"
#include "mediacore/hresult.h"
#include "mediacore/mediacoreexport.h"

class CMoxVideoEngine;

class MEDIACORE_HIDDEN CWindowsVideoSourceAndSink {
 public:
  // |consumer| (not owned, may be null) takes the camera's copies for
  // encoding; |preferred| are the capture formats asked for.
  CWindowsVideoSourceAndSink(VideoFrameConsumer* consumer, const VideoFormatList& preferred);
  ~CWindowsVideoSourceAndSink();

  // Opens cameras through |opener| instead of the system's (tests).
  void set_device_opener(CDirectShowFullDuplexProxy::DeviceOpener opener) {
    opener_ = std::move(opener);
  }
  // Makes the full-duplex graph for the camera |displayName|, replacing an
  // earlier one.
  HRESULT Initialize(const std::string& displayName);
  // Forwards to the graph; E_FAIL without one. Stop ends incoming delivery
  // first.
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  void StopIncomingDelivery();

  CDirectShowFullDuplexProxy* proxy() { return proxy_.get(); }
  // The push source's sample: bytes of one YUY2 picture of the far end.
  void SetPushSampleSize(size_t bytes) { push_sample_size_ = bytes; }
  size_t push_sample_size() const { return push_sample_size_; }

 private:
  VideoFrameConsumer* consumer_;  // Not owned.
  VideoFormatList preferred_;
  CDirectShowFullDuplexProxy::DeviceOpener opener_;
  std::unique_ptr<CDirectShowFullDuplexProxy> proxy_;
  size_t push_sample_size_ = 0;
};

class MEDIACORE_HIDDEN CWindowsVideoSubsystem {
 public:
  // |engine| (not owned, may be null) gives the first video channel;
  // |device| (not owned, may be null) is the render device.
  CWindowsVideoSubsystem(CMoxVideoEngine* engine, CWindowsVideoSourceAndSink* device,
                         const mox::Codec& sending, const mox::Codec& receiving);
  // Waits for the calls inside the controller to leave.
  ~CWindowsVideoSubsystem();

  // The controller's entries; the controller is made by the first of them.
  // E_FAIL when it cannot be made.
  int EncodeFrames(unsigned mtu, H264PacketList* packets, const uint8_t* picture,
                   size_t pictureSize, bool forceKeyFrame, uint32_t bitrate, bool* isKeyFrame);
  int DecodeFrames(size_t codedLength, uint8_t* destination, const uint8_t* coded,
                   size_t destinationSize, bool* isKeyFrame);
  // A new call: the decoder starts over at 640 x 480.
  void ResetDecoder();

  CWindowsVideoSourceAndSink* GetVideoSourceAndSink() { return device_; }
  CMoxVideoEngine* GetEngine() { return engine_; }
  // Where the controller reads its parameter file; empty: beside Mediacore.
  void set_param_file(const std::string& path) { param_file_ = path; }

 private:
  h264Ctl* Enter();  // Counts the call in; null when no controller.
  void Leave();

  CMoxVideoEngine* engine_;              // Not owned.
  CWindowsVideoSourceAndSink* device_;   // Not owned.
  mox::Codec sending_, receiving_;
  std::string param_file_;
  std::mutex lock_;                      // Guards ctl_ creation and calls_.
  std::condition_variable idle_;         // Signalled when the last call leaves.
  int calls_ = 0;
  std::unique_ptr<h264Ctl> ctl_;
};

#endif  // MEDIACORE_WINDOWSVIDEOSUBSYSTEM_H_
