// The sound devices the user chooses from: the capture and playback name
// lists, the identifier that belongs to a chosen name, and the default
// names. The devices are ALSA's PCM hints (snd_device_name_hint) followed
// by the program's own devices, so that a real card stays the default; ALSA's pseudo-devices "null", "default" and
// "sysdefault" never appear. A name is a device's description; its
// identifier is the ALSA name that opens it. Callable from any thread.
#ifndef MEDIACORE_AUDIODEVICES_H_
#define MEDIACORE_AUDIODEVICES_H_

#include <string>
#include <vector>

#include "mediacore/hresult.h"

enum class AudioDirection {
  kCapture,   // Microphones.
  kPlayback,  // Speakers.
};

// One enumerated device.
struct AudioDeviceHint {
  std::string id;           // Opens the device ("hw:CARD=PCH,DEV=0"); may be empty.
  std::string description;  // What the user sees; its lines joined by ", ".
  bool capture = true;
  bool playback = true;
};

// ALSA's PCM hints in ALSA's order; false when ALSA could not list them.
bool AlsaPcmHints(std::vector<AudioDeviceHint>* hints);
// The program's own devices, listed after ALSA's: the paced test devices
// "tovo-null" and "tovo-wav".
std::vector<AudioDeviceHint> ProjectAudioDevices();

// The list rule: each device of |direction| in order, pseudo-devices left
// out; AudioDeviceNames gives their descriptions.
std::vector<AudioDeviceHint> AudioDevicesOf(const std::vector<AudioDeviceHint>& hints,
                                            AudioDirection direction);
std::vector<std::string> AudioDeviceNames(const std::vector<AudioDeviceHint>& hints,
                                          AudioDirection direction);
// The lookup rule: the identifier of the device of |direction| whose
// description equals |name| without regard to case and that has an
// identifier; the last match wins. False, |*id| untouched, without a match.
bool FindAudioDeviceId(const std::vector<AudioDeviceHint>& hints, AudioDirection direction,
                       const std::string& name, std::string* id);

// Over this machine's devices:
std::vector<std::string> GetCaptureDeviceNames();
std::vector<std::string> GetPlaybackDeviceNames();
// S_OK with |*id| set; S_FALSE, |*id| untouched, when no device has that
// name; E_FAIL when the devices could not be listed; E_POINTER for a null id.
HRESULT GetCaptureDeviceId(const std::string& name, std::string* id);
HRESULT GetPlaybackDeviceId(const std::string& name, std::string* id);
// Sets |*name| to the first of the list, or empty; E_FAIL when the devices
// could not be listed (|*name| then empty).
HRESULT GetDefaultCaptureDeviceName(std::string* name);
HRESULT GetDefaultPlaybackDeviceName(std::string* name);

// The identifier to open for |name|: the matching device's, or, with a log
// line, ALSA's "default" device when none matches.
std::string AudioDeviceToOpen(AudioDirection direction, const std::string& name);

#endif  // MEDIACORE_AUDIODEVICES_H_
