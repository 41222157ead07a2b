/*
 * Holds the rules that choose a mixer card, a volume element, a boost level and a capture source.
 * They keep no state, and only MainVolumeElement queries a mixer; the others compute from the
 * names and ranges passed in.
 */
#include "mediacore/audiomixer.h"


#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// The card named in |id| after |key|, up to the next ',' (or the end).
std::string Field(const std::string& id, const std::string& key) {
  const size_t at = id.find(key);
  if (at == std::string::npos) return {};
  const size_t begin = at + key.size();
  // Without a comma the count becomes larger than what is left, and substr stops at the end of the
  // string.
  return id.substr(begin, id.find(',', begin) - begin);
}

// The lambda takes an unsigned char because tolower is undefined for negative values other than
// EOF.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string MixerCardFor(const std::string& pcm_id) {
  const std::string card = Field(pcm_id, "CARD=");
  if (!card.empty()) return "hw:CARD=" + card;
  for (const char* prefix : {"hw:", "plughw:"}) {
    const std::string p(prefix);
    if (pcm_id.compare(0, p.size(), p) != 0) continue;
    // "plughw:1,0" gives "1" and so "hw:1". An empty or non-numeric part, as in "hw:PCH", falls
    // through to "default".
    const std::string number = pcm_id.substr(p.size(), pcm_id.find(',') - p.size());
    if (!number.empty() && std::all_of(number.begin(), number.end(), ::isdigit))
      return "hw:" + number;
  }
  return "default";
}

std::string MainVolumeElement(AudioMixer* mixer, AudioDirection direction) {
  if (!mixer) return {};
  const std::vector<std::string> elements = mixer->Elements();
  const std::vector<std::string> preferred =
      direction == AudioDirection::kCapture
          ? std::vector<std::string>{"Capture"}
          : std::vector<std::string>{"Master", "PCM", "Speaker", "Headphone"};
  for (const std::string& name : preferred) {
    // A preferred name must both exist and have a volume in this direction, otherwise the next one
    // is tried.
    if (std::find(elements.begin(), elements.end(), name) != elements.end() &&
        mixer->VolumeChannels(name, direction) > 0)
      return name;
  }
  for (const std::string& name : elements) {
    if (name.find("Boost") != std::string::npos) continue;
    if (mixer->VolumeChannels(name, direction) > 0) return name;
  }
  return {};
}

double BoostLevel(const MixerDbRange& range, double target) {
  if (range.max < range.min || target <= range.min) return range.min;
  const double top = std::min(target, range.max);
  if (!(range.step > 0)) return top;
  // The number of whole steps that stay at or below |top|; a small margin
  // keeps 20.0 reached by steps of 10 from rounding to one step less.
  const double steps = std::floor((top - range.min) / range.step + 1e-9);
  // The outer minimum keeps the rounding margin from lifting the result above |top|.
  return std::min(range.min + steps * range.step, top);
}

int CaptureSourceItemFor(const std::vector<std::string>& items,
                         const std::string& endpoint_name) {
  const std::string name = Lower(endpoint_name);
  int best = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    // An empty item would be found in any name, so it is skipped.
    if (items[i].empty() || name.find(Lower(items[i])) == std::string::npos) continue;
    // Only a strictly longer item replaces the best, so the first of equally long ones wins.
    if (best < 0 || items[i].size() > items[best].size()) best = static_cast<int>(i);
  }
  return best;
}
