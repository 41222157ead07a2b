// ALSA's side of the device lists: its PCM hints.
#include <alsa/asoundlib.h>

#include <cstdlib>

#include "mediacore/audiodevices.h"

namespace {

std::string HintValue(const void* hint, const char* key) {
  // ALSA returns an allocated string that the caller must free, or null when the hint lacks the
  // key.
  char* value = snd_device_name_get_hint(hint, key);
  if (!value) return std::string();
  std::string s(value);
  std::free(value);
  return s;
}

}  // namespace

bool AlsaPcmHints(std::vector<AudioDeviceHint>* hints) {
  hints->clear();
  void** list = nullptr;
  if (snd_device_name_hint(-1, "pcm", &list) != 0 || !list) return false;
  for (void** h = list; *h; ++h) {
    AudioDeviceHint hint;
    hint.id = HintValue(*h, "NAME");
    std::string description = HintValue(*h, "DESC");
    // Each pass removes one line break and adds none, so the loop ends; the lines "Intel PCH" and
    // "Front" become "Intel PCH, Front".
    for (size_t at; (at = description.find('\n')) != std::string::npos;) {
      description.replace(at, 1, ", ");
    }
    // A hint without a description is shown under its identifier, so it can still be chosen by
    // name.
    hint.description = description.empty() ? hint.id : description;
    const std::string io = HintValue(*h, "IOID");  // Absent: both directions.
    hint.capture = io.empty() || io == "Input";
    hint.playback = io.empty() || io == "Output";
    hints->push_back(hint);
  }
  snd_device_name_free_hint(list);
  return true;
}
