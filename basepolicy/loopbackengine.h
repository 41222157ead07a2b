// The media engine pair of the loopback mode ("-loopback"): engines that
// need no devices and no media threads, whose channels send every datagram
// they receive straight back to the peer, so that calls are signalled,
// negotiated and connected as usual on a machine without the media
// library's engines. Owned by the policy through a shared pointer; started
// on the user-interface thread. Also the idle engines tests build on.
#ifndef BASEPOLICY_LOOPBACKENGINE_H_
#define BASEPOLICY_LOOPBACKENGINE_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/mediaengine.h"

namespace mox {

// Idle engines: no codecs, devices or channels, and every start succeeds.
// Tests derive their recording engines from them.
template <typename Base>
class IdleEngine : public Base {
 public:
  bool Init(const MediaEngine::InitParams*) override { return true; }
  void Terminate() override {}
  MediaChannel* CreateChannel() override { return nullptr; }
  std::vector<Codec> GetCodecs() override { return {}; }
  bool FindCodec(const Codec&) override { return false; }
  int GetCodecPreference(const Codec&) override { return 0; }
  bool IsSendEnabled() override { return false; }
  void SetSendEnabled(bool) override {}
  bool IsReceiveEnabled() override { return false; }
  void SetReceiveEnabled(bool) override {}
  std::string GetCaptureDevice() override { return {}; }
  MediaEngineCapDevRetCode SetCaptureDevice(const std::string&) override { return kCapDevOk; }
  std::vector<std::string> GetAvailableCaptureDevices() override { return {}; }
  MediaChannel* GetChannel(int) override { return nullptr; }
};

// The audio operations of an engine without devices: no echo cancellation,
// gain control or noise suppression, levels 0, no render devices, and
// capture and playback that answer |kStartResult|.
template <typename Base, int kStartResult>
class AudioEngineWithoutDevices : public Base {
 public:
  bool HasAEC() override { return false; }
  void EnableAEC(bool) override {}
  bool HasAGC() override { return false; }
  void EnableAGC(bool) override {}
  bool HasNS() override { return false; }
  void EnableNS(bool) override {}
  float GetMicLevel() override { return 0; }
  void SetMicLevel(float) override {}
  float GetSpeakerLevel() override { return 0; }
  void SetSpeakerLevel(float) override {}
  std::string GetRenderDevice() override { return {}; }
  void SetRenderDevice(const std::string&) override {}
  std::vector<std::string> GetAvailableRenderDevices() override { return {}; }
  int StartAudioCapture() override { return kStartResult; }
  int StopAudioCapture() override { return kStartResult; }
  int StartAudioPlayback() override { return kStartResult; }
  int StopAudioPlayback() override { return kStartResult; }
  void Subscribe(AudioEngineNotifications*) override {}
  void Unsubscribe(AudioEngineNotifications*) override {}
};

class IdleAudioEngine : public AudioEngineWithoutDevices<IdleEngine<AudioEngine>, 0> {};

class IdleVideoEngine : public IdleEngine<VideoEngineWithoutWindows> {
 public:
  void RegisterForVideoEngineNotifications(VideoEngineNotifications*) override {}
  void UnregisterFromVideoEngineNotifications() override {}
};

// The channel both loopback engines make: while playing out and sending it
// hands every datagram it receives to its send transport unchanged, and
// does nothing else. It is neither a mox::AudioChannel nor a
// mox::VideoChannel. Received datagrams come on the network thread, the
// flags and the transport from the program's threads; |transport_lock_|
// guards the transport and each hand-over, so that clearing it returns
// only after a hand-over under way.
class LoopbackAudioChannel : public MediaChannel {
 public:
  void ReceivePacket(const void* packet, unsigned length) override;
  bool SetSendCodec(const Codec&) override { return true; }
  void GetSendCodec(Codec*) override {}
  bool SetReceiveCodec(const Codec&) override { return true; }
  void GetReceiveCodec(Codec*) override {}
  void SetPlayout(bool on) override { playout_.store(on); }
  void SetSend(bool on) override { send_.store(on); }
  void SetSendTransport(SendTransport* transport) override;
  int GetChannelId() override { return 0; }
  void GetNetworkStats(MULTIMEDIA_NETWORK_STATS*) override {}
  bool IsLoopback() override { return true; }
  uint64_t GetOutgoingSampleTimestamp() override { return 0; }
  uint64_t GetIncomingSampleTimestamp() override { return 0; }
  unsigned long GetSendingRTPSSRC(bool) override { return 0; }
  unsigned long GetRecvingRTPSSRC() override { return 0; }
  // No source is kept: an empty record.
  rtp_media_source GetRTPStats() override { return rtp_media_source(); }
  void ResetPeriodNetworkStats() override {}
  void RegisterForChannelErrorNotifications(MediaChannelErrorNotifications*) override {}
  void UnregisterFromChannelErrorNotifications() override {}

 private:
  std::atomic<bool> playout_{false};
  std::atomic<bool> send_{false};
  std::mutex transport_lock_;  // Guards transport_ and each hand-over.
  SendTransport* transport_ = nullptr;  // Not owned.
};

// The loopback engines' ten codecs, in the order they are offered, each
// with channels 1: Speex at 16000 and 8000, PCMU, PCMA, CN, red, L16 at
// 16000 and 8000, telephone-event and H.264 at 90000.
std::vector<Codec> LoopbackCodecs();

// Whether |sought| is |listed|: by name for payload ids of 96 and above,
// by id below, with equal clock rates and channel counts either way.
bool LoopbackCodecEquals(const Codec& listed, const Codec& sought);

// The operations both loopback engines answer alike, over their codec list
// (empty until Init; guarded by |codecs_lock_|).
template <typename Base>
class LoopbackEngineBase : public Base {
 public:
  // Builds the codec list (a second Init builds it again, not twice over).
  bool Init(const MediaEngine::InitParams*) override {
    std::lock_guard<std::mutex> hold(codecs_lock_);
    codecs_ = LoopbackCodecs();
    return true;
  }
  void Terminate() override {}
  // A new LoopbackAudioChannel, owned by the caller.
  MediaChannel* CreateChannel() override { return new LoopbackAudioChannel(); }
  std::vector<Codec> GetCodecs() override {
    std::lock_guard<std::mutex> hold(codecs_lock_);
    return codecs_;
  }
  bool FindCodec(const Codec& codec) override { return Preference(codec, nullptr); }
  // The preference of the first equal codec; -1 when there is none.
  int GetCodecPreference(const Codec& codec) override {
    int preference = -1;
    Preference(codec, &preference);
    return preference;
  }
  bool IsSendEnabled() override { return true; }
  void SetSendEnabled(bool) override {}
  bool IsReceiveEnabled() override { return true; }
  void SetReceiveEnabled(bool) override {}
  std::string GetCaptureDevice() override { return {}; }
  MediaEngineCapDevRetCode SetCaptureDevice(const std::string&) override {
    return kCapDevCannotStart;
  }
  std::vector<std::string> GetAvailableCaptureDevices() override { return {}; }
  MediaChannel* GetChannel(int) override { return nullptr; }

 private:
  bool Preference(const Codec& codec, int* preference) {
    std::lock_guard<std::mutex> hold(codecs_lock_);
    for (const Codec& listed : codecs_) {
      if (!LoopbackCodecEquals(listed, codec)) continue;
      if (preference) *preference = listed.preference;
      return true;
    }
    return false;
  }

  std::mutex codecs_lock_;  // Guards codecs_.
  std::vector<Codec> codecs_;
};

// Capture and playback never start (-1); nothing else there either.
class LoopbackAudioEngine
    : public AudioEngineWithoutDevices<LoopbackEngineBase<AudioEngine>, -1> {};

// Every window, overlay, position, opacity, image-grab, repaint,
// registration and zoom operation does nothing and answers 0 or false.
class LoopbackVideoEngine : public LoopbackEngineBase<VideoEngine> {
 public:
  int SetVideoWindow(WindowHandle) override { return 0; }
  void ShowLocalVideo(bool) override {}
  void ShowRemoteVideo(bool) override {}
  bool SetLocalWindowBitmapOverlay(GraphicsHandle, GraphicsHandle, GraphicsHandle, int, int,
                                   uint32_t, int, float) override {
    return false;
  }
  bool SetLocalWindowBitmapOverlay(GraphicsHandle, GraphicsHandle, int, int, uint32_t, int,
                                   float) override {
    return false;
  }
  bool SetRemoteWindowBitmapOverlay(GraphicsHandle, GraphicsHandle, long, int, int, uint32_t, int,
                                    float) override {
    return false;
  }
  bool SetRemoteWindowBitmapOverlay(GraphicsHandle, GraphicsHandle, int, int, uint32_t, int,
                                    float) override {
    return false;
  }
  int SetRemoteWindowPosition(WindowHandle, float, float, float, float) override { return 0; }
  int SetRemoteWindowPosition(float, float, float, float) override { return 0; }
  void SetLocalWindowOpacity(float) override {}
  void SetRemoteWindowOpacity(float) override {}
  int SetLocalWindow(WindowHandle, int, float, float, float, float) override { return 0; }
  int SetRemoteWindow(int, WindowHandle, int, float, float, float, float, WindowHandle) override {
    return 0;
  }
  bool SetBitmapOverlay(GraphicsHandle, GraphicsHandle, GraphicsHandle, int, int, uint32_t, int,
                        float) override {
    return false;
  }
  int SetLocalWindowPosition(float, float, float, float) override { return 0; }
  int GrabLocalVideoImage(const std::string&, const std::string&) override { return 0; }
  int GrabRemoteVideoImage(const std::string&, const std::string&) override { return 0; }
  int RepaintLocalVideo() override { return 0; }
  int RepaintRemoteVideo() override { return 0; }
  void RegisterForVideoEngineNotifications(VideoEngineNotifications*) override {}
  void UnregisterFromVideoEngineNotifications() override {}
  void ZoomVideo() override {}
};

class LoopbackEngine : public MultimediaEngine {
 public:
  LoopbackEngine();
  // The parameter block is not looked at: the audio engine and then the
  // video engine start with none; false as soon as one fails.
  bool Init(const MultimediaEngineInitParams* params) override;
  // Does nothing: the engines hold nothing to stop.
  void Terminate() override {}
  AudioEnginePtr GetAudioEngine() override { return audio_; }
  VideoEnginePtr GetVideoEngine() override { return video_; }
  bool HasAudioEngine() override { return audio_ != nullptr; }
  bool HasVideoEngine() override { return video_ != nullptr; }

 private:
  std::shared_ptr<LoopbackAudioEngine> audio_;
  std::shared_ptr<LoopbackVideoEngine> video_;
};

}  // namespace mox

#endif  // BASEPOLICY_LOOPBACKENGINE_H_
