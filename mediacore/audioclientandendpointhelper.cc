/*
 * Turns PCM hints into capture and render endpoints, opens the mixer of the chosen endpoint's card
 * and passes volume changes on to the owner's notifications. An open runs from Open to OpenDevice,
 * which resolves the name to an index, lets ActivateEndpoint pick the device and mixer, and then
 * starts the watch. Changes travel the other way, from VolumeChanged on a callback object through
 * DISPATCH_LEVEL. The device list is read anew for each request, so an index or a count holds only
 * as long as the devices stay the same.
 */
#include "mediacore/audioclientandendpointhelper.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "mediacore/mediacorelog.h"

#define HELPERLOG(level) MEDIACORE_LOG("AudioClientAndEndpointHelper", (level))

namespace {

AudioDirection DirectionOf(EDataFlow dataFlow) {
  return dataFlow == eCapture ? AudioDirection::kCapture : AudioDirection::kPlayback;
}

const char* SideName(EDataFlow dataFlow) { return dataFlow == eCapture ? "capture" : "render"; }

// The level's dispatch of both callbacks (kind 0 capture, 1 render), in
// place so that the lines carry the callback's own name.
#define DISPATCH_LEVEL(owner, kind, level)                                         \
  do {                                                                             \
    mox::AudioEngineNotifications* notifications =                                 \
        (owner) ? (owner)->AudioEngineNotifications() : nullptr;                   \
    if (!notifications) break;                                                     \
    if ((kind) == 0) {                                                             \
      HELPERLOG(1) << "Capture Gain: " << (level);                                 \
      notifications->MicGainChanged(level);                                        \
    } else {                                                                       \
      HELPERLOG(1) << "Render Gain: " << (level);                                  \
      notifications->SpeakerLevelChanged(level);                                   \
    }                                                                              \
  } while (0)

// Copies at most 511 bytes and writes no terminator: the caller must have zeroed the field. A
// 600-byte text fills bytes 0 to 510 and leaves byte 511 as the NUL.
void CopyField(char* to, const std::string& text) {
  std::memcpy(to, text.data(), std::min(text.size(), DeviceTopologyAPIHelper::kNameSize - 1));
}

}  // namespace

HRESULT CAudioEndpointVolumeCallback::OnNotify(const AUDIO_VOLUME_NOTIFICATION_DATA* data) {
  if (!data) return E_INVALIDARG;
  // The macro's break leaves only its own do-while, so with no owner or no notifications the
  // method still returns S_OK.
  DISPATCH_LEVEL(owner_, kind_, data->fMasterVolume);
  return S_OK;
}

// The direction is ignored; the kind fixed at construction decides which notification is called.
void CAudioEndpointVolumeCallback::VolumeChanged(AudioDirection, float scalar) {
  // OnNotify reads only the volume, so the mute flag is just a filler.
  const AUDIO_VOLUME_NOTIFICATION_DATA data{scalar, false};
  OnNotify(&data);
}

// The mute flag and the context are unused; only the new volume is forwarded.
HRESULT CAudioSessionEvents::OnSimpleVolumeChanged(float newVolume, bool, const void*) {
  DISPATCH_LEVEL(owner_, kind_, newVolume);
  return S_OK;
}

void CAudioSessionEvents::VolumeChanged(AudioDirection, float scalar) {
  OnSimpleVolumeChanged(scalar, false, nullptr);
}

AudioEndpointSystem AudioEndpointSystem::Alsa() {
  AudioEndpointSystem system;
  system.list_hints = [](std::vector<AudioDeviceHint>* hints) {
    // The result tells only whether ALSA's hints could be read. The program's own devices go after
    // them and so do not shift the order of ALSA's.
    const bool listed = AlsaPcmHints(hints);
    const std::vector<AudioDeviceHint> own = ProjectAudioDevices();
    hints->insert(hints->end(), own.begin(), own.end());
    return listed;
  };
  system.open_mixer = [](const std::string& card, std::string* error) {
    return std::shared_ptr<AudioMixer>(OpenAlsaMixer(card, error));
  };
  system.change_thread = &MixerChangeThread::Shared();
  return system;
}

DeviceTopologyAPIHelper::DeviceTopologyAPIHelper(AudioEndpointSystem system)
    : system_(std::move(system)) {}

bool DeviceTopologyAPIHelper::Endpoints(EDataFlow dataFlow,
                                        std::vector<AudioDeviceHint>* endpoints) {
  std::vector<AudioDeviceHint> hints;
  // An unset list_hints counts as a failed listing; calling an empty std::function would throw.
  if (!system_.list_hints || !system_.list_hints(&hints)) return false;
  // The same endpoints, in the same order, as the device names the user
  // chooses from.
  *endpoints = AudioDevicesOf(hints, DirectionOf(dataFlow));
  // Cutting the list here, in the one place that every method lists through, makes counting,
  // listing and activating agree on the valid indexes, 0 to 255 at most.
  if (endpoints->size() > kMaxEndpoints) {
    HELPERLOG(3) << "Listing the first " << kMaxEndpoints << " of " << endpoints->size() << " "
                 << SideName(dataFlow) << " endpoints";
    endpoints->resize(kMaxEndpoints);
  }
  return true;
}

HRESULT DeviceTopologyAPIHelper::CountEndpoints(EDataFlow dataFlow, unsigned* count) {
  if (!count) return E_POINTER;
  std::vector<AudioDeviceHint> endpoints;
  // On failure the caller's count is left unwritten.
  if (!Endpoints(dataFlow, &endpoints)) return E_FAIL;
  *count = static_cast<unsigned>(endpoints.size());
  return S_OK;
}

HRESULT DeviceTopologyAPIHelper::ListEndpoints(unsigned count, EDataFlow dataFlow,
                                               char* records) {
  if (!records) return E_POINTER;
  std::vector<AudioDeviceHint> endpoints;
  if (!Endpoints(dataFlow, &endpoints)) return E_FAIL;
  // The caller sized its buffer from an earlier count, and devices may have come or gone since. If
  // 3 were counted and 4 are found now, nothing is written, rather than a record past the end.
  if (count != endpoints.size()) return E_INVALIDARG;
  // Must come before the copies, since the zeros left over serve as the terminators and as each
  // record's last byte.
  std::memset(records, 0, count * kRecordSize);
  for (unsigned i = 0; i < count; ++i) {
    CopyField(records + i * kRecordSize, endpoints[i].description);
    // The identifier sits 512 bytes into its record: for record 2 it starts at 2 * 1025 + 512 =
    // 2562.
    CopyField(records + i * kRecordSize + kNameSize, endpoints[i].id);
  }
  return S_OK;
}

HRESULT DeviceTopologyAPIHelper::FindIndex(EDataFlow dataFlow, const std::string& deviceName,
                                           int* index) {
  if (!index) return E_POINTER;
  *index = -1;
  unsigned count = 0;
  HRESULT hr = CountEndpoints(dataFlow, &count);
  if (FAILED(hr)) return hr;
  std::vector<char> records(static_cast<size_t>(count) * kRecordSize);
  // Lists a second time, so this fails if the number of endpoints changed after the count.
  hr = ListEndpoints(count, dataFlow, records.data());
  if (FAILED(hr)) return hr;
  for (unsigned i = 0; i < count; ++i) {
    // The loop does not stop at a match: with "Mic", "HDMI" and "mic" listed, the name "MIC" gives
    // 2. The comparison relies on the NUL that ListEndpoints guarantees within each name field.
    if (strcasecmp(&records[i * kRecordSize], deviceName.c_str()) == 0)
      *index = static_cast<int>(i);  // The last match wins.
  }
  return S_OK;
}

HRESULT DeviceTopologyAPIHelper::FindCaptureDeviceIndex(const std::string& deviceName,
                                                        int* index) {
  return FindIndex(eCapture, deviceName, index);
}

HRESULT DeviceTopologyAPIHelper::FindRenderDeviceIndex(const std::string& deviceName,
                                                       int* index) {
  return FindIndex(eRender, deviceName, index);
}

HRESULT DeviceTopologyAPIHelper::ActivateEndpoint(EDataFlow dataFlow, int index,
                                                  AudioEndpoint* endpoint) {
  if (!endpoint) return E_POINTER;
  // Built aside and stored only once the index has been accepted, so a failed call leaves the
  // caller's endpoint as it was.
  AudioEndpoint chosen;
  chosen.id = "default";
  // A negative index skips the listing altogether, so the default endpoint can be opened even when
  // no endpoints can be listed. Its name stays empty, which later keeps the capture-source
  // selector untouched.
  if (index >= 0) {
    std::vector<AudioDeviceHint> endpoints;
    if (!Endpoints(dataFlow, &endpoints)) return E_FAIL;
    if (static_cast<size_t>(index) >= endpoints.size()) return E_INVALIDARG;
    chosen.name = endpoints[index].description;
    chosen.id = endpoints[index].id;
  }
  const std::string card = MixerCardFor(chosen.id);
  std::string error;
  // An unset open_mixer leaves the mixer null and the error empty, which is handled below like a
  // card without a mixer.
  if (system_.open_mixer) chosen.mixer = system_.open_mixer(card, &error);
  *endpoint = chosen;
  if (!chosen.mixer) {
    // One flag serves both directions, so a helper logs this once even if capture and render both
    // lack a mixer.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!mixer_failure_logged_) {
      mixer_failure_logged_ = true;
      HELPERLOG(3) << "No mixer for the " << SideName(dataFlow) << " endpoint \"" << chosen.id
                   << "\": " << (error.empty() ? "none is made" : error)
                   << "; its volume is not watched";
    }
    // S_FALSE is a success code: FAILED() lets it pass and the endpoint stays usable, but a test
    // against S_OK tells that there is no mixer.
    return S_FALSE;
  }
  // A topology that cannot be configured does not keep the endpoint shut.
  if (dataFlow == eCapture) ConfigureCaptureTopology(*endpoint, kBoostDecibels);
  return S_OK;
}

HRESULT DeviceTopologyAPIHelper::OpenDevice(EDataFlow dataFlow, const std::string& deviceName,
                                            MixerVolumeListener* listener,
                                            AudioEndpoint* endpoint, int* watch) {
  if (!endpoint || !watch) return E_POINTER;
  *watch = 0;
  // Stays -1, the default endpoint, for an empty name, a failed search and an unknown name alike;
  // only the last two are logged.
  int index = -1;
  if (!deviceName.empty()) {
    // Endpoints that cannot be listed leave the default to open.
    if (FAILED(FindIndex(dataFlow, deviceName, &index))) index = -1;
    if (index < 0)
      HELPERLOG(2) << "No " << SideName(dataFlow) << " endpoint is named \"" << deviceName
                   << "\"; opening the default endpoint";
  }
  HRESULT hr = ActivateEndpoint(dataFlow, index, endpoint);
  if (FAILED(hr)) return hr;
  // Compares with S_OK and not with SUCCEEDED(), because S_FALSE means that endpoint->mixer is
  // null and there is nothing to watch.
  if (hr == S_OK && listener && system_.change_thread)
    *watch = system_.change_thread->Watch(endpoint->mixer, DirectionOf(dataFlow), listener);
  return hr;
}

HRESULT DeviceTopologyAPIHelper::OpenCaptureDevice(const std::string& deviceName,
                                                   MixerVolumeListener* listener,
                                                   AudioEndpoint* endpoint, int* watch) {
  return OpenDevice(eCapture, deviceName, listener, endpoint, watch);
}

HRESULT DeviceTopologyAPIHelper::OpenRenderDevice(const std::string& deviceName,
                                                  MixerVolumeListener* listener,
                                                  AudioEndpoint* endpoint, int* watch) {
  return OpenDevice(eRender, deviceName, listener, endpoint, watch);
}

void DeviceTopologyAPIHelper::StopWatching(int watch) {
  // Zero is the id for "no watch", so callers can pass on whatever an open gave them.
  if (watch && system_.change_thread) system_.change_thread->Unwatch(watch);
}

HRESULT DeviceTopologyAPIHelper::ConfigureCaptureTopology(const AudioEndpoint& endpoint,
                                                          double boostDecibels) {
  AudioMixer* mixer = endpoint.mixer.get();
  if (!mixer) return E_FAIL;
  // Failures are only remembered: the loop goes on to the remaining elements, so one bad setting
  // does not prevent the others.
  HRESULT hr = S_OK;
  for (const std::string& element : mixer->Elements()) {
    std::vector<std::string> items;
    // The default endpoint has no description to match against the items, so its selector is left
    // alone while the boost below is still set.
    if (!endpoint.name.empty() && mixer->CaptureSourceItems(element, &items)) {
      const int item = CaptureSourceItemFor(items, endpoint.name);
      // A negative item means that no item fits, which is not an error. It has to be ruled out
      // before the cast, which would turn -1 into a huge index.
      if (item >= 0 && !mixer->SelectCaptureSource(element, static_cast<unsigned>(item))) {
        HELPERLOG(3) << "Cannot select \"" << items[item] << "\" on " << element;
        hr = E_FAIL;
      }
    }
    if (element != "Mic Boost") continue;
    // A boost is a capture volume on some cards and a plain one on others.
    AudioDirection direction = AudioDirection::kCapture;
    if (mixer->VolumeChannels(element, direction) == 0) direction = AudioDirection::kPlayback;
    MixerDbRange range;
    // Asked again because the direction may have just changed. Zero now means that the element has
    // no volume in either direction.
    const int channels = mixer->VolumeChannels(element, direction);
    if (channels == 0 || !mixer->GetDbRange(element, direction, &range)) {
      hr = E_FAIL;
      continue;
    }
    // The level is rounded down, not to the nearest: if the element offered 0, 12, 24 and 36 dB, a
    // wish for 20 would give 12.
    const double level = BoostLevel(range, boostDecibels);
    for (int channel = 0; channel < channels; ++channel) {
      if (!mixer->SetDb(element, direction, channel, level)) hr = E_FAIL;
    }
  }
  return hr;
}

// Opens nothing yet. The kinds passed here, 0 for capture and 1 for render, are what
// DISPATCH_LEVEL tests. The callbacks keep the bare owner pointer, so the owner must stay alive
// while either side is watched.
CVistaAudioClientAndEndpointHelper::CVistaAudioClientAndEndpointHelper(AudioEndpointOwner* owner,
                                                                       AudioEndpointSystem system)
    : capture_callback_(owner, 0), render_events_(owner, 1), topology_(std::move(system)) {
  capture_.id = "default";
  render_.id = "default";
}

CVistaAudioClientAndEndpointHelper::~CVistaAudioClientAndEndpointHelper() {
  // Both watches are ended here in the body, while the callback members that were registered as
  // listeners still exist.
  Close(&capture_, &capture_watch_);
  CloseRenderEndpoint();
}

void CVistaAudioClientAndEndpointHelper::Close(AudioEndpoint* endpoint, int* watch) {
  int ended = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes the id and leaves 0 in its place under one lock, so a second Close finds 0 and does
    // not end the same watch twice.
    std::swap(ended, *watch);
    *endpoint = AudioEndpoint();
    // A new AudioEndpoint has an empty id, while readers expect a device that can be opened.
    endpoint->id = "default";
  }
  // Outside the lock: a report in progress may ask for the endpoints.
  topology_.StopWatching(ended);
}

HRESULT CVistaAudioClientAndEndpointHelper::Open(EDataFlow dataFlow, const std::string& deviceName,
                                                 AudioEndpoint* slot, int* watch_slot) {
  // The old endpoint goes first, so if the open then fails, the side is left at the default
  // endpoint with no watch.
  Close(slot, watch_slot);
  // The open works on locals without the lock, so that capture_endpoint() and render_endpoint()
  // are not held up by device calls; until the end they report the default.
  AudioEndpoint endpoint;
  int watch = 0;
  const HRESULT hr =
      dataFlow == eCapture
          ? topology_.OpenCaptureDevice(deviceName, &capture_callback_, &endpoint, &watch)
          : topology_.OpenRenderDevice(deviceName, &render_events_, &endpoint, &watch);
  if (FAILED(hr)) return hr;
  // Endpoint and watch id are stored under one lock, so that a later Close ends the watch that
  // belongs to this endpoint.
  std::lock_guard<std::mutex> lock(mutex_);
  *slot = endpoint;
  *watch_slot = watch;
  return hr;
}

// Capture has no counterpart: its watch ends with the next OpenCaptureEndpoint or in the
// destructor.
void CVistaAudioClientAndEndpointHelper::CloseRenderEndpoint() { Close(&render_, &render_watch_); }

HRESULT CVistaAudioClientAndEndpointHelper::OpenCaptureEndpoint(const std::string& deviceName) {
  return Open(eCapture, deviceName, &capture_, &capture_watch_);
}

HRESULT CVistaAudioClientAndEndpointHelper::OpenRenderEndpoint(const std::string& deviceName) {
  return Open(eRender, deviceName, &render_, &render_watch_);
}

// Returns a copy whose shared pointer keeps the mixer alive, even if the endpoint is closed while
// the caller still uses it.
AudioEndpoint CVistaAudioClientAndEndpointHelper::capture_endpoint() {
  std::lock_guard<std::mutex> lock(mutex_);
  return capture_;
}

AudioEndpoint CVistaAudioClientAndEndpointHelper::render_endpoint() {
  // The lock keeps the name, id and mixer of one endpoint together while they are copied.
  std::lock_guard<std::mutex> lock(mutex_);
  return render_;
}
