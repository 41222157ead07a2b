// The hardware side of the video engine: CWindowsVideoSubsystem owns the
// H.264 codec controller, serialises encoding and decoding on its codec
// lock, and owns the video devices. The device the engine works with is
// CWindowsVideoSourceAndSink, one full-duplex graph (camera, local and far
// end's pictures in one window) with the outgoing video processor that
// connects the camera to the call's channel. CWindowsVideoSource (camera
// alone) and CWindowsVideoSink (far end alone) are the two half-duplex
// devices the subsystem can make besides.
//
// The subsystem is owned by the engine and made by its first Init. Device
// operations come from the engine's callers (the UI thread, where the
// graphs' widgets live) and are not locked; EncodeFrame runs on the
// outgoing video thread, DecodeFrame on the incoming one, one at a time.
#ifndef MEDIACORE_WINDOWSVIDEOSUBSYSTEM_H_
#define MEDIACORE_WINDOWSVIDEOSUBSYSTEM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "libmoxxmpp/codec.h"
#include "mediacore/directshowcapture.h"
#include "mediacore/directshowfullduplex.h"
#include "mediacore/directshowrender.h"
#include "mediacore/h264ctl.h"
#include "mediacore/hresult.h"
#include "mediacore/incomingvideoprocessor.h"
#include "mediacore/mediacoreexport.h"
#include "mediacore/outgoingvideoprocessor.h"
#include "mediacore/videodevice.h"

class CMoxVideoEngine;
class CWindowsVideoSubsystem;
class QWidget;

// A device's outgoing video processor behind the capture graph: the graph
// hands every camera copy to this holder, which passes it on under its lock
// while a processor exists, so that a processor goes only between two
// copies. The device owns it; the copies come on the capture thread.
class MEDIACORE_HIDDEN OutgoingProcessorSlot : public VideoFrameConsumer {
 public:
  ~OutgoingProcessorSlot() override;
  // Makes the processor for |owner| and fills its pool; nothing when one
  // exists.
  void Create(IVideoEncoderOwner* owner);
  // Stops and frees the processor (its thread ends first).
  void Destroy();
  COutgoingVideoSampleProcessor* get() const { return processor_.get(); }

  int GetState() override;
  SampleQueue* FreePool() override;
  SampleQueue* FrameQueue() override;
  bool Deliver(const uint8_t* frame, uint32_t bytes) override;

 private:
  std::mutex lock_;  // Held across a delivery and while the processor goes.
  std::unique_ptr<COutgoingVideoSampleProcessor> processor_;
};

// The network face of the half-duplex devices.
class MEDIACORE_HIDDEN INetworkSubsystem {
 public:
  virtual ~INetworkSubsystem() = default;
  virtual HRESULT AttachChannel(CMoxVideoChannel* channel) = 0;
  virtual HRESULT StartStreaming() = 0;
  virtual HRESULT StopStreaming() = 0;
  virtual HRESULT DetachChannel() = 0;
};

// The graph's device control: 1 without a graph.
class MEDIACORE_HIDDEN IDeviceControl {
 public:
  virtual ~IDeviceControl() = default;
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
};
constexpr HRESULT kNoVideoGraph = 1;

// The incoming processor's owner through the channel a device has
// attached: its jitter buffer, listener, fast-update request and
// statistics. The channel (not owned) is read by the processor's thread.
class MEDIACORE_HIDDEN ChannelIncomingOwner : public IIncomingVideoOwner {
 public:
  IVideoPlayout* ReceivingPlayout() override;
  mox::VideoChannelNotifications* ReceivingListener() override;
  void GenerateFastUpdateRequest() override;
  End2EndIncomingStats* ReceivingStats() override;

 protected:
  std::atomic<CMoxVideoChannel*> channel_{nullptr};  // Not owned.
};

class MEDIACORE_HIDDEN CWindowsVideoSourceAndSink : public IFullDuplexVideoDevice,
                                                    public IDeviceControl,
                                                    public ChannelIncomingOwner {
 public:
  // |owner| (not owned) is the subsystem that made it; may be null (then
  // Initialize fails).
  explicit CWindowsVideoSourceAndSink(CWindowsVideoSubsystem* owner);
  // Stops the graph, detaches the channel (the processor's thread ends
  // first) and then frees the graph.
  ~CWindowsVideoSourceAndSink() override;

  // Opens cameras through |opener| instead of the system's (tests).
  void set_device_opener(CDirectShowFullDuplexProxy::DeviceOpener opener) {
    opener_ = std::move(opener);
  }

  // IFullDuplexVideoDevice. Initialize makes the full-duplex graph for the
  // camera |entry|, replacing an earlier one; E_FAIL without an owner.
  HRESULT Initialize(const std::string& entry, const mox::Codec& codec) override;
  // The first AttachChannel makes both processors; DetachChannel stops
  // and frees them (their threads end first). Receiving runs the incoming
  // processor (state 2) or stops it (state 0).
  HRESULT AttachChannel(CMoxVideoChannel* channel) override;
  HRESULT DetachChannel() override;
  HRESULT StartSending() override;
  HRESULT StopSending() override;
  HRESULT StartReceiving() override;
  HRESULT StopReceiving() override;
  bool IsReceiving() override;
  bool SetMTU(unsigned mtu) override;
  bool GetMTU(unsigned* mtu) override;
  bool SetRateControlInfo(unsigned bitrate, unsigned second) override;
  bool ForceKeyFrame() override;
  // |window| is the WId of the window's widget; null stops the graph.
  HRESULT SetVideoWindow(void* window) override;
  HRESULT ShowLocalVideo(bool) override { return E_NOTIMPL; }
  HRESULT ShowRemoteVideo(bool) override { return E_NOTIMPL; }
  // Positions as fractions of the window: S_OK when the graph placed the
  // picture, E_FAIL without a graph.
  HRESULT SetLocalWindowPosition(float x, float y, float width, float height) override;
  // |bitmap| is a QImage (not taken; null clears) for the scene's local
  // overlay, which is filled while the graph has its camera but never
  // drawn: E_FAIL whatever was filled.
  HRESULT SetLocalWindowBitmapOverlay(void* bitmap, void* mask, int x, int y, uint32_t colourKey,
                                      int flags, float alpha) override;
  HRESULT SetRemoteWindowPosition(float x, float y, float width, float height) override;
  // |bitmap| is a QImage (not taken; null clears): S_OK when the graph
  // shows it.
  HRESULT SetRemoteWindowBitmapOverlay(void* bitmap, void* mask, int x, int y, uint32_t colourKey,
                                       int flags, float alpha) override;
  // The camera's newest picture (local) or the far end's (remote) as a
  // 32-bit BMP file; E_FAIL without a graph or a picture, or when the file
  // cannot be written.
  HRESULT GrabLocalVideoImage(std::string file, std::string second) override;
  HRESULT GrabRemoteVideoImage(std::string file, std::string second) override;
  bool SetGraphRemoteOverlay(void* bitmap, long id, int x, int y, uint32_t colourKey,
                             float alpha) override;
  bool SetGraphLocalOpacity(float opacity) override;
  bool SetGraphRemoteOpacity(float opacity) override;
  HRESULT RepaintRemote() override;
  CMoxVideoChannel* GetAttachedChannel() override { return channel_.load(); }

  // IDeviceControl. Stop resets the subsystem's decoder first.
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;

  COutgoingVideoSampleProcessor* GetOutgoingProcessor() { return outgoing_.get(); }
  CIncomingVideoSampleProcessor* GetIncomingProcessor() { return incoming_.get(); }
  CDirectShowFullDuplexProxy* proxy() { return proxy_.get(); }
  // The codec controller's resize: ends the far end's delivery, and the
  // push source's sample size (bytes of one YUY2 picture of the far end).
  void StopIncomingDelivery();
  void SetPushSampleSize(size_t bytes);
  // The push source lets go of the incoming processor's queues (after its
  // pause) and the processor stops.
  void DetachIncomingFeed();
  size_t push_sample_size() const { return push_sample_size_; }

 private:
  HRESULT SaveStream(int stream, const std::string& file);

  CWindowsVideoSubsystem* owner_;  // Not owned.
  CDirectShowFullDuplexProxy::DeviceOpener opener_;
  OutgoingProcessorSlot outgoing_;  // Declared before the graph: outlives it.
  std::unique_ptr<CIncomingVideoSampleProcessor> incoming_;
  std::unique_ptr<CDirectShowFullDuplexProxy> proxy_;
  size_t push_sample_size_ = 0;
};

// The camera alone, with the local view in a window the owner gives.
class MEDIACORE_HIDDEN CWindowsVideoSource : public INetworkSubsystem, public IDeviceControl {
 public:
  CWindowsVideoSource() = default;
  ~CWindowsVideoSource() override;

  // Builds the capture graph for the camera |name| with the colour stage.
  HRESULT Initialize(const std::string& name, CWindowsVideoSubsystem* owner,
                     const mox::Codec& codec);
  // The graph once more for the preview |window| (null: none).
  HRESULT SetPreviewWindow(QWidget* window);

  // INetworkSubsystem: the processor is made by AttachChannel and sends
  // in state 2.
  HRESULT AttachChannel(CMoxVideoChannel* channel) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT DetachChannel() override;

  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;

  // The capture graph's own (E_POINTER without a graph).
  HRESULT GetFrameRate(int* rate);
  HRESULT SetVideoPosition(int left, int top, int right, int bottom);
  HRESULT Repaint();  // E_FAIL without a view.

  COutgoingVideoSampleProcessor* GetOutgoingProcessor() { return outgoing_.get(); }
  CMoxVideoChannel* GetAttachedChannel() { return channel_; }
  CDirectShowCapture* graph() { return graph_.get(); }

 private:
  CWindowsVideoSubsystem* owner_ = nullptr;  // Not owned.
  std::string name_;
  OutgoingProcessorSlot outgoing_;  // Declared before the graph: outlives it.
  std::unique_ptr<CDirectShowCapture> graph_;
  CMoxVideoChannel* channel_ = nullptr;  // Not owned.
};

// The far end alone: the push render graph in the window the owner gives.
class MEDIACORE_HIDDEN CWindowsVideoSink : public INetworkSubsystem,
                                           public IDeviceControl,
                                           public VideoRenderConsumer,
                                           public ChannelIncomingOwner {
 public:
  CWindowsVideoSink() = default;
  ~CWindowsVideoSink() override;

  // Builds the render graph in |window| (may be null: shown once a window
  // is given to the graph).
  HRESULT OpenPlayback(const std::string& name, QWidget* window, CWindowsVideoSubsystem* owner,
                       const mox::Codec& codec);

  // INetworkSubsystem. AttachChannel keeps the channel and makes the
  // incoming processor with its pool, whose queues the render graph's
  // push source is given; E_FAIL without a graph (no processor then).
  // Streaming runs the processor (state 2) or stops it (state 0), and
  // answers E_FAIL either way. DetachChannel lets the push source go of
  // the queues (after its pause), then the processor's thread ends.
  HRESULT AttachChannel(CMoxVideoChannel* channel) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT DetachChannel() override;
  // The far end's picture size: width x height x 2 bytes a picture for
  // the processor, then the graph's frame size (its result).
  HRESULT SetFrameSize(int width, int height);

  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;

  // VideoRenderConsumer: the incoming processor, once a channel came.
  VideoSampleSource* GetIncomingVideoProcessor() override { return incoming_.get(); }
  CIncomingVideoSampleProcessor* GetIncomingProcessor() { return incoming_.get(); }

  CDirectShowRender* graph() { return graph_.get(); }
  CMoxVideoChannel* GetAttachedChannel() { return channel_.load(); }
  CWindowsVideoSubsystem* GetSubsystem() { return owner_; }

 private:
  CWindowsVideoSubsystem* owner_ = nullptr;  // Not owned.
  std::unique_ptr<CDirectShowRender> graph_;
  // Made by AttachChannel; its thread ends before the channel goes.
  std::unique_ptr<CIncomingVideoSampleProcessor> incoming_;
};

class MEDIACORE_HIDDEN CWindowsVideoSubsystem : public IVideoHardwareSubsystem,
                                                public IVideoEncoderOwner,
                                                public IVideoFrameDecoder {
 public:
  // |engine| (not owned, may be null) gives the video channel; |window| is
  // the engine's video window (the WId of its widget, 0 for none).
  // |paramFile| empty: the encoder's "h264.txt" beside Mediacore. Makes the
  // codec controller and the full-duplex device.
  CWindowsVideoSubsystem(CMoxVideoEngine* engine, uintptr_t window, const mox::Codec& sending,
                         const mox::Codec& receiving,
                         const std::string& paramFile = std::string());
  // Frees the full-duplex device (its processor's thread ends first), the
  // source and the sink, then the codec.
  ~CWindowsVideoSubsystem() override;
  CWindowsVideoSubsystem(const CWindowsVideoSubsystem&) = delete;
  CWindowsVideoSubsystem& operator=(const CWindowsVideoSubsystem&) = delete;

  // A new half-duplex device of |name|, replacing the old one once it has
  // stopped (a failed stop keeps it and is returned). The first argument is
  // not used.
  HRESULT CreateVideoSink(int unused, const std::string& name);
  HRESULT CreateVideoSource(int unused, const std::string& name);
  HRESULT SourceRun();
  HRESULT SourcePause();
  HRESULT SourceStop();
  HRESULT SinkRun();
  HRESULT SinkPause();
  // Stops the sink (kNoVideoGraph without one) and starts the decoder over
  // at 640 x 480; 0 when there is a codec.
  HRESULT StopVideoSink();
  CWindowsVideoSink* GetVideoSink() { return sink_.get(); }
  CWindowsVideoSource* GetVideoSource() { return source_.get(); }
  INetworkSubsystem* GetSinkNetworkSubsystem() { return sink_.get(); }
  INetworkSubsystem* GetSourceNetworkSubsystem() { return source_.get(); }

  // IVideoHardwareSubsystem and IVideoEncoderOwner.
  IFullDuplexVideoDevice* GetFullDuplexDevice() override { return device_.get(); }
  HRESULT RepaintLocalVideo() override;
  bool GetDecoderSize(int* width, int* height) override;
  // A jitter buffer that decodes through this subsystem.
  std::unique_ptr<IVideoJitterBuffer> CreateJitterBuffer(CMoxVideoChannel* channel) override;
  // Under the codec lock, the codec made first when it is missing; E_FAIL
  // when it cannot be made.
  int EncodeFrame(H264PacketList* packets, const uint8_t* frame, size_t length, unsigned mtu,
                  bool keyFrame, uint32_t bitrate, bool* isKeyFrame) override;
  // As h264Ctl::h264_DecodeFrames, under the codec lock.
  int DecodeFrame(uint8_t* output, const uint8_t* input, size_t inputLength,
                  size_t outputCapacity, bool* isKeyFrame) override;

  CWindowsVideoSourceAndSink* GetVideoSourceAndSink() { return device_.get(); }
  CMoxVideoEngine* GetEngine() { return engine_; }
  uintptr_t video_window() const { return window_; }
  // Opens every device's cameras through |opener| (tests).
  void set_device_opener(CDirectShowFullDuplexProxy::DeviceOpener opener);

 private:
  h264Ctl* CodecLocked();  // With codec_lock_ held: the codec, made if missing.

  std::unique_ptr<CWindowsVideoSink> sink_;
  std::unique_ptr<CWindowsVideoSource> source_;
  uintptr_t window_;
  CMoxVideoEngine* engine_;  // Not owned.
  std::unique_ptr<CWindowsVideoSourceAndSink> device_;
  std::mutex codec_lock_;  // Guards codec_ and every call into it.
  std::unique_ptr<h264Ctl> codec_;
  mox::Codec sending_, receiving_;
  std::string param_file_;
  CDirectShowFullDuplexProxy::DeviceOpener opener_;
};

// The engine's factory: the subsystem with the engine's window and its
// small (sending) and large (receiving) codecs.
MEDIACORE_HIDDEN std::unique_ptr<IVideoHardwareSubsystem> CreateWindowsVideoSubsystem(
    CMoxVideoEngine* engine, uint32_t window, const mox::Codec& small, const mox::Codec& large);

#endif  // MEDIACORE_WINDOWSVIDEOSUBSYSTEM_H_
