/*
 * Builds one list of sound devices from ALSA's hints and the project's own, and answers name
 * lists, default names and identifier lookups from it. AllHints makes a fresh list for each query,
 * so no state is kept between calls. The public functions for this machine's devices fix a
 * direction and go through Names, DeviceId or DefaultName, while the filtering and matching
 * functions work on a list they are given. Listing and lookup share the same direction and
 * pseudo-device tests, so a name that is shown can be looked up if its entry has an identifier.
 */
#include "mediacore/audiodevices.h"

#include <strings.h>

#include "mediacore/mediacorelog.h"

#define DEVICELOG(level) MEDIACORE_LOG("AudioDevices", (level))

namespace {

// ALSA's primary pseudo-devices: they open whatever the configuration says
// and are no device to choose.
bool IsPseudoDevice(const std::string& id) {
  for (const char* pseudo : {"null", "default", "sysdefault"}) {
    const size_t n = std::char_traits<char>::length(pseudo);
    // The word must be the whole identifier or be followed by a colon: "default:CARD=PCH" is a
    // pseudo-device, "defaultmic" is not.
    if (id.compare(0, n, pseudo) == 0 && (id.size() == n || id[n] == ':')) return true;
  }
  return false;
}

bool Serves(const AudioDeviceHint& hint, AudioDirection direction) {
  return direction == AudioDirection::kCapture ? hint.capture : hint.playback;
}

// The result speaks for ALSA alone: when its listing fails, the project's devices are still
// appended and false is returned.
bool AllHints(std::vector<AudioDeviceHint>* hints) {
  std::vector<AudioDeviceHint> alsa;
  bool listed = AlsaPcmHints(&alsa);
  // ALSA's first, so that a real card stays the default device.
  *hints = alsa;
  const std::vector<AudioDeviceHint> own = ProjectAudioDevices();
  hints->insert(hints->end(), own.begin(), own.end());
  return listed;
}

HRESULT DeviceId(AudioDirection direction, const std::string& name, std::string* id) {
  if (!id) return E_POINTER;
  std::vector<AudioDeviceHint> hints;
  if (!AllHints(&hints)) return E_FAIL;
  // S_FALSE is a success code too, so callers must compare with S_OK before they use the
  // identifier.
  return FindAudioDeviceId(hints, direction, name, id) ? S_OK : S_FALSE;
}

HRESULT DefaultName(AudioDirection direction, std::string* name) {
  if (!name) return E_POINTER;
  name->clear();
  std::vector<AudioDeviceHint> hints;
  if (!AllHints(&hints)) return E_FAIL;
  std::vector<std::string> names = AudioDeviceNames(hints, direction);
  if (!names.empty()) *name = names.front();
  return S_OK;
}

std::vector<std::string> Names(AudioDirection direction) {
  std::vector<AudioDeviceHint> hints;
  // A failed ALSA listing is not reported here; the names are then those of the project's devices
  // alone.
  AllHints(&hints);
  return AudioDeviceNames(hints, direction);
}

}  // namespace

std::vector<AudioDeviceHint> ProjectAudioDevices() {
  // The paced test devices (pacedfiledevice.h), named by their identifiers.
  return {{"tovo-null", "tovo-null", true, true}, {"tovo-wav", "tovo-wav", true, true}};
}

std::vector<AudioDeviceHint> AudioDevicesOf(const std::vector<AudioDeviceHint>& hints,
                                            AudioDirection direction) {
  std::vector<AudioDeviceHint> devices;
  for (const AudioDeviceHint& hint : hints) {
    if (Serves(hint, direction) && !IsPseudoDevice(hint.id)) devices.push_back(hint);
  }
  return devices;
}

std::vector<std::string> AudioDeviceNames(const std::vector<AudioDeviceHint>& hints,
                                          AudioDirection direction) {
  std::vector<std::string> names;
  for (const AudioDeviceHint& hint : AudioDevicesOf(hints, direction))
    names.push_back(hint.description);
  return names;
}

bool FindAudioDeviceId(const std::vector<AudioDeviceHint>& hints, AudioDirection direction,
                       const std::string& name, std::string* id) {
  bool found = false;
  for (const AudioDeviceHint& hint : hints) {
    // An entry without an identifier can appear in the name lists but gives nothing to open, so
    // the lookup passes over it.
    if (!Serves(hint, direction) || hint.id.empty() || IsPseudoDevice(hint.id)) continue;
    // AllHints puts the project's devices last, so "tovo-null" wins over an ALSA device described
    // as "TOVO-NULL".
    if (strcasecmp(hint.description.c_str(), name.c_str()) != 0) continue;
    *id = hint.id;  // Later matches win.
    found = true;
  }
  return found;
}

std::vector<std::string> GetCaptureDeviceNames() { return Names(AudioDirection::kCapture); }
std::vector<std::string> GetPlaybackDeviceNames() { return Names(AudioDirection::kPlayback); }

HRESULT GetCaptureDeviceId(const std::string& name, std::string* id) {
  return DeviceId(AudioDirection::kCapture, name, id);
}
HRESULT GetPlaybackDeviceId(const std::string& name, std::string* id) {
  return DeviceId(AudioDirection::kPlayback, name, id);
}

HRESULT GetDefaultCaptureDeviceName(std::string* name) {
  return DefaultName(AudioDirection::kCapture, name);
}
HRESULT GetDefaultPlaybackDeviceName(std::string* name) {
  return DefaultName(AudioDirection::kPlayback, name);
}

std::string AudioDeviceToOpen(AudioDirection direction, const std::string& name) {
  std::string id;
  // S_FALSE and the error codes all lead to the fallback, so a failed listing logs the same line
  // as an unknown name.
  if (DeviceId(direction, name, &id) == S_OK) return id;
  DEVICELOG(2) << "No " << (direction == AudioDirection::kCapture ? "capture" : "playback")
               << " device is named \"" << name << "\"; opening the default device";
  return "default";
}
