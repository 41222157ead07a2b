// The capture and render endpoints of the voice engine over the mixer
// layer: an endpoint is a PCM device chosen by its description among
// ALSA's name hints, with the mixer of its card. Opening the capture
// endpoint points the card's capture-source selector at the endpoint and
// brings its "Mic Boost" to 20 dB; while an endpoint is open its volume is
// watched on the mixer change thread, and each change reaches the owner's
// notifications as MicGainChanged (capture) or SpeakerLevelChanged
// (render).
//
// ALSA has no signal path to walk from an endpoint to the card's inputs:
// the selector is any enumerated capture element of the card, and the item
// chosen is the one named in the endpoint's description (the longest such
// name); the boost is the element named "Mic Boost".
//
// Opening and closing run on the caller's thread (the voice engine's
// control thread); the volume callbacks run on the change thread and only
// forward. The helper is owned by whoever made it (the audio subsystem).
#ifndef MEDIACORE_AUDIOCLIENTANDENDPOINTHELPER_H_
#define MEDIACORE_AUDIOCLIENTANDENDPOINTHELPER_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/audiodevices.h"
#include "mediacore/audiomixer.h"
#include "mediacore/hresult.h"
#include "mediacore/mixerchangethread.h"

enum EDataFlow {
  eRender = 0,   // Playback endpoints.
  eCapture = 1,  // Capture endpoints.
};

// The owner of the volume callbacks: whoever holds the program's
// registered notifications (the voice engine).
class AudioEndpointOwner {
 public:
  virtual ~AudioEndpointOwner() = default;
  // The registered notifications (not owned), or null while none are.
  virtual mox::AudioEngineNotifications* AudioEngineNotifications() = 0;
};

// What the helpers reach of the system; ALSA's by default, the tests'
// hints and fake mixers in CI.
struct AudioEndpointSystem {
  // The PCM hints to list the endpoints from; false when they cannot be
  // listed.
  std::function<bool(std::vector<AudioDeviceHint>*)> list_hints;
  // The mixer of control device |card| (MixerCardFor), or null with
  // |*error| set.
  std::function<std::shared_ptr<AudioMixer>(const std::string& card, std::string* error)>
      open_mixer;
  MixerChangeThread* change_thread = nullptr;  // Not owned; outlives the helpers.

  // ALSA's hints followed by the program's own devices, ALSA's mixers, the
  // shared change thread.
  static AudioEndpointSystem Alsa();
};

// An activated endpoint.
struct AudioEndpoint {
  std::string name;                   // Its description; empty for the default.
  std::string id;                     // The PCM device to open ("default").
  std::shared_ptr<AudioMixer> mixer;  // Its card's; null when it has none.
};

// The volume changes of one endpoint, forwarded to the owner. Kind 0 is
// capture, 1 render.
struct AUDIO_VOLUME_NOTIFICATION_DATA {
  float fMasterVolume;
  bool bMuted;
};

class CAudioEndpointVolumeCallback : public MixerVolumeListener {
 public:
  CAudioEndpointVolumeCallback(AudioEndpointOwner* owner, int kind) : owner_(owner), kind_(kind) {}
  // E_INVALIDARG for null data; S_OK otherwise, having logged the gain and
  // told the owner's notifications when it has some.
  HRESULT OnNotify(const AUDIO_VOLUME_NOTIFICATION_DATA* data);
  void VolumeChanged(AudioDirection direction, float scalar) override;

 private:
  AudioEndpointOwner* const owner_;  // Not owned.
  const int kind_;
};

class CAudioSessionEvents : public MixerVolumeListener {
 public:
  CAudioSessionEvents(AudioEndpointOwner* owner, int kind) : owner_(owner), kind_(kind) {}
  HRESULT OnSimpleVolumeChanged(float newVolume, bool mute, const void* context);
  void VolumeChanged(AudioDirection direction, float scalar) override;

 private:
  AudioEndpointOwner* const owner_;  // Not owned.
  const int kind_;
};

// Lists, finds and activates endpoints.
class DeviceTopologyAPIHelper {
 public:
  static constexpr size_t kRecordSize = 1025;  // One endpoint in ListEndpoints.
  static constexpr size_t kNameSize = 512;     // The name's and the id's share.
  // The most endpoints listed per direction.
  static constexpr unsigned kMaxEndpoints = 256;
  // The microphone boost wanted of a capture endpoint, in dB.
  static constexpr double kBoostDecibels = 20.0;

  explicit DeviceTopologyAPIHelper(AudioEndpointSystem system);

  // The number of endpoints of |dataFlow|; E_FAIL when none can be listed.
  HRESULT CountEndpoints(EDataFlow dataFlow, unsigned* count);
  // Fills |records| (|count| × kRecordSize bytes, cleared first): bytes
  // 0..511 the description, 512..1023 the PCM identifier, each cut to 511
  // bytes and NUL-terminated, byte 1024 zero. E_INVALIDARG when |count| is
  // not the number of endpoints; E_POINTER for null records.
  HRESULT ListEndpoints(unsigned count, EDataFlow dataFlow, char* records);
  // The index of the last endpoint described as |deviceName| without
  // regard to case; -1 when none is.
  HRESULT FindCaptureDeviceIndex(const std::string& deviceName, int* index);
  HRESULT FindRenderDeviceIndex(const std::string& deviceName, int* index);
  // Endpoint |index| (-1: the default) with its card's mixer; a capture
  // endpoint's topology is configured. S_FALSE when the card has no mixer
  // (the first such failure is logged); E_INVALIDARG for an index past the
  // list; E_POINTER without |endpoint|.
  HRESULT ActivateEndpoint(EDataFlow dataFlow, int index, AudioEndpoint* endpoint);
  // Finds (an empty name: the default), activates and starts watching the
  // endpoint's volume for |listener| (not owned); |*watch| is the watch's
  // id, 0 when nothing is watched.
  HRESULT OpenCaptureDevice(const std::string& deviceName, MixerVolumeListener* listener,
                            AudioEndpoint* endpoint, int* watch);
  HRESULT OpenRenderDevice(const std::string& deviceName, MixerVolumeListener* listener,
                           AudioEndpoint* endpoint, int* watch);
  void StopWatching(int watch);

  // The selector set to the endpoint's item, and every channel of "Mic
  // Boost" to the largest level not above |boostDecibels| (BoostLevel).
  // E_FAIL without a mixer or when a setting failed.
  HRESULT ConfigureCaptureTopology(const AudioEndpoint& endpoint, double boostDecibels);

 private:
  // The endpoints of |dataFlow|, in the hints' order.
  bool Endpoints(EDataFlow dataFlow, std::vector<AudioDeviceHint>* endpoints);
  HRESULT FindIndex(EDataFlow dataFlow, const std::string& deviceName, int* index);
  HRESULT OpenDevice(EDataFlow dataFlow, const std::string& deviceName,
                     MixerVolumeListener* listener, AudioEndpoint* endpoint, int* watch);

  const AudioEndpointSystem system_;
  std::mutex mutex_;  // Guards mixer_failure_logged_.
  bool mixer_failure_logged_ = false;
};

class CVistaAudioClientAndEndpointHelper {
 public:
  explicit CVistaAudioClientAndEndpointHelper(AudioEndpointOwner* owner,
                                              AudioEndpointSystem system = AudioEndpointSystem::Alsa());
  virtual ~CVistaAudioClientAndEndpointHelper();
  CVistaAudioClientAndEndpointHelper(const CVistaAudioClientAndEndpointHelper&) = delete;
  CVistaAudioClientAndEndpointHelper& operator=(const CVistaAudioClientAndEndpointHelper&) = delete;

  // Closes the open endpoint of that side, then opens the one described as
  // |deviceName| (empty or unknown: the default). S_FALSE when it opened
  // without a mixer: its volume is then not watched.
  HRESULT OpenCaptureEndpoint(const std::string& deviceName);
  HRESULT OpenRenderEndpoint(const std::string& deviceName);
  void CloseRenderEndpoint();

  // The endpoints last opened (the default one before any open).
  AudioEndpoint capture_endpoint();
  AudioEndpoint render_endpoint();

 private:
  // Stops the side's watch and forgets its endpoint.
  void Close(AudioEndpoint* endpoint, int* watch);
  HRESULT Open(EDataFlow dataFlow, const std::string& deviceName, AudioEndpoint* slot,
               int* watch_slot);

  CAudioEndpointVolumeCallback capture_callback_;
  CAudioSessionEvents render_events_;
  DeviceTopologyAPIHelper topology_;
  std::mutex mutex_;  // Guards the endpoints and watches.
  AudioEndpoint capture_;
  int capture_watch_ = 0;
  AudioEndpoint render_;
  int render_watch_ = 0;
};

#endif  // MEDIACORE_AUDIOCLIENTANDENDPOINTHELPER_H_
