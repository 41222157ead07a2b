// The media engines as the policy and the call library see them: one
// mox::MultimediaEngine hands out an audio engine and a video engine, each
// made and freed by the media library that implements it (or by the
// loopback engine of the policy). The media library shares this one
// definition; only the virtual interfaces cross between them, so the order
// of every interface's operations is part of that boundary.
//
// Ownership: engines belong to whoever made them (the media library's
// Destroy functions); channels are made by an engine and deleted by the
// program through their virtual destructors; notification and transport
// objects stay the program's and are only pointed to.
//
// Threads: the policy starts and stops the engines on the user-interface
// thread; received packets arrive on the network thread; the engines call
// their subscribers and transports from threads of their own.
#ifndef LIBMOXXMPP_MEDIAENGINE_H_
#define LIBMOXXMPP_MEDIAENGINE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/codec.h"

// The interfaces keep default visibility in the media library, which hides
// everything else: their type information must be one across the boundary
// for the run-time type tests of the engines' start records.
#define MOX_MEDIA_INTERFACE __attribute__((visibility("default")))

namespace mox {

// A window the engines draw into or parent their own windows to; null for
// none. Only the media library looks inside it.
typedef void* WindowHandle;
// A bitmap or device context handed through to the media library.
typedef void* GraphicsHandle;

// What SetCaptureDevice reports.
typedef int32_t MediaEngineCapDevRetCode;
const MediaEngineCapDevRetCode kCapDevOk = 0;            // The device was selected (and started).
const MediaEngineCapDevRetCode kCapDevUnchanged = 1;     // It was selected already.
const MediaEngineCapDevRetCode kCapDevNoDefault = -2;    // An empty name found no device.
const MediaEngineCapDevRetCode kCapDevCannotStart = -3;  // The chosen device did not start.

// The byte, frame and loss counts of one channel, as GetNetworkStats
// copies them out.
struct MOX_MEDIA_INTERFACE MULTIMEDIA_NETWORK_STATS {
  uint64_t bytes_sent = 0;        // RTP bytes handed to the transport.
  uint64_t bytes_received = 0;    // RTP bytes received.
  uint64_t frames_sent = 0;       // Video: frames reported sent; voice: packets.
  uint64_t frames_received = 0;   // Video: frames decoded; voice: packets accepted.
  uint32_t packets_late = 0;
  uint32_t packets_discarded = 0;  // Refused or lost packets.
  uint32_t frames_discarded = 0;
  uint32_t send_interval = 0;     // Smoothed milliseconds between sent frames.
  uint32_t receive_interval = 0;  // Smoothed milliseconds between received frames.
  std::map<std::string, std::string> extra;  // Named statistics of the jitter buffer.
};

// The state of one received RTP source (RFC 3550, appendix A.1).
struct MOX_MEDIA_INTERFACE rtp_media_source {
  uint16_t max_seq = 0;  // Highest sequence number seen.
  uint32_t cycles = 0;   // Wraps of the sequence number, times 65536.
  uint32_t base_seq = 0;
  uint32_t bad_seq = 0;  // The number after a large jump, expected next.
  uint32_t probation = 0;
  uint32_t received = 0;
  uint32_t expected_prior = 0;
  uint32_t received_prior = 0;
  uint32_t transit = 0;
  uint32_t jitter = 0;
  uint64_t period_octets = 0;  // Received since the last ResetPeriodNetworkStats.
};

class MediaChannel;
class MultimediaEngine;

// The media library's start record of an engine is derived from
// MediaEngine::InitParams; an engine takes its own kind by a run-time type
// test and defaults for any other.
class MOX_MEDIA_INTERFACE MediaEngine {
 public:
  struct MOX_MEDIA_INTERFACE InitParams {
    virtual ~InitParams() {}
  };

  virtual ~MediaEngine() {}
  // True when the engine started; |params| (not owned, may be null).
  virtual bool Init(const InitParams* params) = 0;
  virtual void Terminate() = 0;
  // A new channel, owned by the caller (deleted through its destructor);
  // null when none can be made.
  virtual MediaChannel* CreateChannel() = 0;
  virtual std::vector<Codec> GetCodecs() = 0;
  virtual bool FindCodec(const Codec& codec) = 0;
  virtual int GetCodecPreference(const Codec& codec) = 0;
  virtual bool IsSendEnabled() = 0;
  virtual void SetSendEnabled(bool enabled) = 0;
  virtual bool IsReceiveEnabled() = 0;
  virtual void SetReceiveEnabled(bool enabled) = 0;
  virtual std::string GetCaptureDevice() = 0;
  // An empty name selects the first device there is.
  virtual MediaEngineCapDevRetCode SetCaptureDevice(const std::string& name) = 0;
  virtual std::vector<std::string> GetAvailableCaptureDevices() = 0;
  // The newest channel made (not owned); the argument is not used.
  virtual MediaChannel* GetChannel(int index) = 0;
};

// Implemented by whoever wants to hear of the video engine's devices; the
// engine keeps one such subscriber (not owned) and calls it on the thread
// that watches the devices.
class MOX_MEDIA_INTERFACE VideoEngineNotifications {
 public:
  virtual ~VideoEngineNotifications() {}
  // Never raised by the media library.
  virtual void VideoEngineEvent(int, int) {}
  virtual void DeviceArrived(const std::string& device) = 0;
  virtual void DeviceRemoved(const std::string& device) = 0;
  // Never raised by the media library.
  virtual void VideoEngineEvent2(int, int) {}
};

class MOX_MEDIA_INTERFACE VideoEngine : public MediaEngine {
 public:
  virtual int SetVideoWindow(WindowHandle window) = 0;
  virtual void ShowLocalVideo(bool show) = 0;
  virtual void ShowRemoteVideo(bool show) = 0;
  virtual bool SetLocalWindowBitmapOverlay(GraphicsHandle window, GraphicsHandle bitmap,
                                           GraphicsHandle mask, int x, int y, uint32_t colourKey,
                                           int flags, float alpha) = 0;
  virtual bool SetLocalWindowBitmapOverlay(GraphicsHandle bitmap, GraphicsHandle mask, int x,
                                           int y, uint32_t colourKey, int flags, float alpha) = 0;
  virtual bool SetRemoteWindowBitmapOverlay(GraphicsHandle bitmap, GraphicsHandle mask, long id,
                                            int x, int y, uint32_t colourKey, int flags,
                                            float alpha) = 0;
  virtual bool SetRemoteWindowBitmapOverlay(GraphicsHandle bitmap, GraphicsHandle mask, int x,
                                            int y, uint32_t colourKey, int flags,
                                            float alpha) = 0;
  virtual int SetRemoteWindowPosition(WindowHandle window, float x, float y, float width,
                                      float height) = 0;
  virtual int SetRemoteWindowPosition(float x, float y, float width, float height) = 0;
  virtual void SetLocalWindowOpacity(float opacity) = 0;
  virtual void SetRemoteWindowOpacity(float opacity) = 0;
  virtual int SetLocalWindow(WindowHandle window, int flags, float x, float y, float width,
                             float height) = 0;
  // Places the far end's video of |channel| in |window|.
  virtual int SetRemoteWindow(int channel, WindowHandle window, int flags, float x, float y,
                              float width, float height, WindowHandle parent) = 0;
  virtual bool SetBitmapOverlay(GraphicsHandle window, GraphicsHandle bitmap, GraphicsHandle mask,
                                int x, int y, uint32_t colourKey, int flags, float alpha) = 0;
  virtual int SetLocalWindowPosition(float x, float y, float width, float height) = 0;
  // Saves a still of the local camera or of the far end's video; both
  // texts are handed through unchanged.
  virtual int GrabLocalVideoImage(const std::string& folder, const std::string& name) = 0;
  virtual int GrabRemoteVideoImage(const std::string& folder, const std::string& name) = 0;
  virtual int RepaintLocalVideo() = 0;
  virtual int RepaintRemoteVideo() = 0;
  // Replaces the single subscriber (not owned; may be null).
  virtual void RegisterForVideoEngineNotifications(VideoEngineNotifications* subscriber) = 0;
  virtual void UnregisterFromVideoEngineNotifications() = 0;
  virtual void ZoomVideo() = 0;
};

// A video engine that has no video device: the window operations answer
// what the media library's engine answers while it has none.
class MOX_MEDIA_INTERFACE VideoEngineWithoutWindows : public VideoEngine {
 public:
  static constexpr int kFail = static_cast<int>(0x80004005u);  // E_FAIL.
  int SetVideoWindow(WindowHandle) override { return 0; }
  void ShowLocalVideo(bool) override {}
  void ShowRemoteVideo(bool) override {}
  bool SetLocalWindowBitmapOverlay(GraphicsHandle, GraphicsHandle, GraphicsHandle, int, int,
                                   uint32_t, int, float) override {
    return false;
  }
  bool SetLocalWindowBitmapOverlay(GraphicsHandle, GraphicsHandle, int, int, uint32_t, int,
                                   float) override {
    return true;
  }
  bool SetRemoteWindowBitmapOverlay(GraphicsHandle, GraphicsHandle, long, int, int, uint32_t, int,
                                    float) override {
    return true;
  }
  bool SetRemoteWindowBitmapOverlay(GraphicsHandle, GraphicsHandle, int, int, uint32_t, int,
                                    float) override {
    return true;
  }
  int SetRemoteWindowPosition(WindowHandle, float x, float y, float w, float h) override {
    return SetRemoteWindowPosition(x, y, w, h);
  }
  int SetRemoteWindowPosition(float, float, float, float) override { return kFail; }
  void SetLocalWindowOpacity(float) override {}
  void SetRemoteWindowOpacity(float) override {}
  int SetLocalWindow(WindowHandle, int, float, float, float, float) override { return -1; }
  int SetRemoteWindow(int, WindowHandle, int, float, float, float, float, WindowHandle) override {
    return -1;
  }
  bool SetBitmapOverlay(GraphicsHandle, GraphicsHandle, GraphicsHandle, int, int, uint32_t, int,
                        float) override {
    return false;
  }
  int SetLocalWindowPosition(float, float, float, float) override { return kFail; }
  int GrabLocalVideoImage(const std::string&, const std::string&) override { return kFail; }
  int GrabRemoteVideoImage(const std::string&, const std::string&) override { return kFail; }
  int RepaintLocalVideo() override { return kFail; }
  int RepaintRemoteVideo() override { return kFail; }
  void ZoomVideo() override {}
};

// Implemented by whoever wants to hear of the audio engine's levels; the
// engine keeps one such subscriber (not owned).
class MOX_MEDIA_INTERFACE AudioEngineNotifications {
 public:
  virtual ~AudioEngineNotifications() {}
  virtual void MicGainChanged(float level) = 0;
  virtual void SpeakerLevelChanged(float level) = 0;
};

class MOX_MEDIA_INTERFACE AudioEngine : public MediaEngine {
 public:
  virtual bool HasAEC() = 0;
  virtual void EnableAEC(bool enable) = 0;
  virtual bool HasAGC() = 0;
  virtual void EnableAGC(bool enable) = 0;
  virtual bool HasNS() = 0;
  virtual void EnableNS(bool enable) = 0;
  virtual float GetMicLevel() = 0;
  virtual void SetMicLevel(float level) = 0;
  virtual float GetSpeakerLevel() = 0;
  virtual void SetSpeakerLevel(float level) = 0;
  virtual std::string GetRenderDevice() = 0;
  // Records the device to play to; an empty name is recorded like any other.
  virtual void SetRenderDevice(const std::string& name) = 0;
  virtual std::vector<std::string> GetAvailableRenderDevices() = 0;
  virtual int StartAudioCapture() = 0;
  virtual int StopAudioCapture() = 0;
  virtual int StartAudioPlayback() = 0;
  virtual int StopAudioPlayback() = 0;
  // Replaces the single subscriber (not owned; may be null).
  virtual void Subscribe(AudioEngineNotifications* subscriber) = 0;
  // Clears the single subscriber, whatever |subscriber| is.
  virtual void Unsubscribe(AudioEngineNotifications* subscriber) = 0;
};

// Where a channel's received packets enter.
class MOX_MEDIA_INTERFACE ReceiveTransport {
 public:
  virtual ~ReceiveTransport() {}
  // One RTP packet (not owned, read during the call only) on the network
  // thread.
  virtual void ReceivePacket(const void* packet, unsigned length) = 0;
};

// Where a channel's packets leave: implemented by the program.
class MOX_MEDIA_INTERFACE SendTransport {
 public:
  virtual ~SendTransport() {}
  // One RTP media packet; the bytes are read during the call only. The
  // bytes handed to the network, or negative when it took none.
  virtual int SendPacket(const void* data, int length) = 0;
  // A report or control packet, sent whenever the network is attached.
  virtual int SendRtcp(const void* data, int length) = 0;
};

// The one kind of error the media library raises on a channel.
enum MediaChannelErrors {
  kMediaChannelEncodeFailed = 0,  // The outgoing video could not be encoded.
};
enum MediaChannelErrorSeverity {
  kMediaChannelErrorSevere = 0,  // The channel sends nothing until it recovers.
};
inline const char* MediaChannelErrorName(MediaChannelErrors error) {
  return error == kMediaChannelEncodeFailed ? "kMediaChannelEncodeFailed" : "unknown";
}

class MOX_MEDIA_INTERFACE MediaChannelErrorNotifications {
 public:
  virtual ~MediaChannelErrorNotifications() {}
  virtual void SendError(MediaChannel* channel, MediaChannelErrors error,
                         MediaChannelErrorSeverity severity) = 0;
};

// One call's media in one direction pair. Statistics calls come from the
// program's threads; ReceivePacket from its network thread.
class MOX_MEDIA_INTERFACE MediaChannel : public ReceiveTransport {
 public:
  virtual bool SetSendCodec(const Codec& codec) = 0;
  virtual void GetSendCodec(Codec* out) = 0;
  virtual bool SetReceiveCodec(const Codec& codec) = 0;
  virtual void GetReceiveCodec(Codec* out) = 0;
  virtual void SetPlayout(bool on) = 0;
  virtual void SetSend(bool on) = 0;
  // Not owned; null stops sending.
  virtual void SetSendTransport(SendTransport* transport) = 0;
  virtual int GetChannelId() = 0;
  // A null |out| is ignored.
  virtual void GetNetworkStats(MULTIMEDIA_NETWORK_STATS* out) = 0;
  virtual bool IsLoopback() = 0;
  virtual uint64_t GetOutgoingSampleTimestamp() = 0;
  virtual uint64_t GetIncomingSampleTimestamp() = 0;
  virtual unsigned long GetSendingRTPSSRC(bool renew) = 0;
  virtual unsigned long GetRecvingRTPSSRC() = 0;
  // A copy of the received source's state.
  virtual rtp_media_source GetRTPStats() = 0;
  virtual void ResetPeriodNetworkStats() = 0;
  // Replaces the single error subscriber (not owned; may be null).
  virtual void RegisterForChannelErrorNotifications(MediaChannelErrorNotifications* s) = 0;
  virtual void UnregisterFromChannelErrorNotifications() = 0;
};

// Implemented by the program; raised by the video channel's threads.
class MOX_MEDIA_INTERFACE VideoChannelNotifications {
 public:
  virtual ~VideoChannelNotifications() {}
  virtual void RenderingIFrame(int channel) = 0;
  virtual void CapturedIFrame() = 0;
  virtual void CaptureFPS(int fps) = 0;
  virtual void RenderFPS(int channel, int fps) = 0;
  virtual void CodecChanged(int channel) = 0;
  // The far end's decoder needs a key frame.
  virtual void GenerateFastUpdateRequest() = 0;
};

class MOX_MEDIA_INTERFACE VideoChannel : public MediaChannel {
 public:
  virtual void SetMTU(unsigned mtu) = 0;
  virtual void SetIFrameInterval(unsigned interval) = 0;
  virtual void SetRateControlInfo(unsigned bitrate, unsigned second) = 0;
  // The outputs are left untouched when the channel has nothing to tell.
  virtual void GetMTU(unsigned* out) = 0;
  virtual void GetIFrameInterval(unsigned* out) = 0;
  virtual void GetRateControlInfo(unsigned* bitrate, unsigned* second) = 0;
  virtual void GenerateIFrame() = 0;
  virtual void SetAllowVideoErrors(bool allow) = 0;
  // Replaces the single subscriber (not owned; may be null).
  virtual void RegisterForVideoChannelNotifications(VideoChannelNotifications* s) = 0;
  virtual void UnregisterFromVideoChannelNotifications() = 0;
  virtual void SetCameraZoom(float zoom) = 0;
  virtual float GetCameraZoom() = 0;
  virtual int SetCaptureQuant(int quant) = 0;
  virtual int GetCaptureQuant() = 0;
  virtual int DebugSet(std::string name, int value) = 0;
  virtual int DebugGet(std::string name, int& out) = 0;
  virtual void GetDecoderResolution(int& width, int& height) = 0;
};

class MOX_MEDIA_INTERFACE AudioChannel : public MediaChannel {
 public:
  virtual float GetIncomingAudioEnergyLevel() = 0;
};

typedef std::shared_ptr<AudioEngine> AudioEnginePtr;
typedef std::shared_ptr<VideoEngine> VideoEnginePtr;

// The start parameters of a pair of engines; neither record is owned, and
// either may be null.
struct MultimediaEngineInitParams {
  const MediaEngine::InitParams* audio = nullptr;
  const MediaEngine::InitParams* video = nullptr;
};

// A pair of engines. Init and Terminate on the user-interface thread.
class MOX_MEDIA_INTERFACE MultimediaEngine {
 public:
  virtual ~MultimediaEngine() {}
  // |params| may be null. True when both engines started.
  virtual bool Init(const MultimediaEngineInitParams* params) = 0;
  virtual void Terminate() = 0;
  // Empty when the engine has none. The last holder of an engine returns
  // it to whoever made it.
  virtual AudioEnginePtr GetAudioEngine() = 0;
  virtual VideoEnginePtr GetVideoEngine() = 0;
  virtual bool HasAudioEngine() = 0;
  virtual bool HasVideoEngine() = 0;
};
typedef std::shared_ptr<MultimediaEngine> MultimediaEnginePtr;

}  // namespace mox

#endif  // LIBMOXXMPP_MEDIAENGINE_H_
