/*
 * Turns a device name and a direction into a level between 0 and 1, and passes on later changes to
 * it. MixerFor carries the path: name to device id, id to card, card to a cached mixer, mixer to
 * one element, then a watch on that element. GetLevel and SetLevel both go through it and differ
 * in the last step. A change seen by the watch comes back through Listener::VolumeChanged, which
 * reads the level with the same function as GetLevel. The mutex of MixerAudioLevels is released
 * before a mixer is opened or read.
 */
#include "mediacore/mixerlevels.h"

#include <algorithm>
#include <cmath>

#include "mediacore/mediacorelog.h"

#define LEVELSLOG(level) MEDIACORE_LOG("MixerLevels", (level))

namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string LevelElement(AudioMixer* mixer, AudioDirection direction) {
  if (!mixer) return {};
  const std::vector<std::string> elements = mixer->Elements();
  auto has_volume = [&](const std::string& e) { return mixer->VolumeChannels(e, direction) > 0; };
  if (direction == AudioDirection::kPlayback) {
    // The order is the preference: a Master without a volume channel falls through to PCM.
    for (const char* name : {"Master", "PCM"}) {
      if (std::find(elements.begin(), elements.end(), name) != elements.end() && has_volume(name)) return name;
    }
    return {};
  }
  // A headset's card names its microphone so; others "Mic" or "... -In".
  const bool headset = std::any_of(elements.begin(), elements.end(),
                                   [&](const std::string& e) { return Contains(e, "Headset") && has_volume(e); });
  // With "Mic", "Headset Mic" and "Headset Mic Boost" all having a volume, the answer is "Headset
  // Mic": plain "Mic" no longer matches and the boost is skipped.
  std::string found;
  for (const std::string& e : elements) {
    if (Contains(e, "Boost") || !has_volume(e)) continue;
    const bool match = headset ? Contains(e, "Headset") : Contains(e, "Mic") || Contains(e, "-In");
    if (match) found = e;  // The last match wins.
  }
  if (found.empty() && std::find(elements.begin(), elements.end(), "Capture") != elements.end() &&
      has_volume("Capture"))
    found = "Capture";
  return found;
}

// Leaves |*level| untouched on failure. The max <= min test keeps the divisor above zero; a range
// of 0 to 64 with value 16 gives 0.25.
bool ReadMixerLevel(AudioMixer* mixer, const std::string& element, AudioDirection direction, float* level) {
  long min = 0, max = 0, value = 0;
  if (!mixer || element.empty() || !mixer->GetVolumeRange(element, direction, &min, &max) || max <= min ||
      !mixer->GetVolume(element, direction, &value))
    return false;
  *level = static_cast<float>(static_cast<double>(value - min) / static_cast<double>(max - min));
  return true;
}

bool WriteMixerLevel(AudioMixer* mixer, const std::string& element, AudioDirection direction, float level) {
  long min = 0, max = 0;
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(level >= 0.0f && level <= 1.0f) || !mixer || element.empty() ||
      !mixer->GetVolumeRange(element, direction, &min, &max) || max < min)
    return false;
  // Truncation can make the level read back lower than the one set: 0.5 on a range of 0 to 31
  // writes 15, which reads as about 0.48.
  const long value = min + static_cast<long>(std::trunc(static_cast<double>(level) * static_cast<double>(max - min)));
  return mixer->SetVolume(element, direction, value);
}

// ---- CNotificationThread

CNotificationThread::CNotificationThread(MixerChangeThread* thread, AudioEndpointOwner* owner)
    : thread_(thread), owner_(owner) {}

CNotificationThread::~CNotificationThread() { DestroyThreadAndEvents(); }

bool CNotificationThread::Watch(const std::shared_ptr<AudioMixer>& mixer, AudioDirection direction,
                                const std::string& element) {
  if (!thread_ || !mixer || element.empty()) return false;
  // Held from the search to the push_back, so two threads asking for the same element cannot both
  // register it.
  std::lock_guard<std::mutex> guard(mutex_);
  for (const Watched& w : watched_) {
    if (w.mixer == mixer.get() && w.direction == direction && w.element == element) return true;
  }
  // The listener exists before the thread learns its address, and is freed here if the watch is
  // refused. Its shared pointer keeps the mixer alive, so the raw pointer stored in Watched stays
  // a valid key as long as the entry exists.
  auto listener = std::make_unique<Listener>(owner_, mixer, element);
  const int id = thread_->Watch(mixer, direction, listener.get(), element);
  if (!id) return false;
  watched_.push_back({mixer.get(), direction, element, id, std::move(listener)});
  return true;
}

void CNotificationThread::DestroyThreadAndEvents() {
  // Owns the listeners until the function returns, after every Unwatch, so none is freed while a
  // report may still use it. A second call finds an empty list and does nothing.
  std::vector<Watched> gone;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    gone.swap(watched_);
  }
  // Outside the lock: a report in progress may read a level.
  for (const Watched& w : gone) thread_->Unwatch(w.id);
}

size_t CNotificationThread::watches() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return watched_.size();
}

void CNotificationThread::Listener::VolumeChanged(AudioDirection direction, float) {
  float level = 0;
  // The level as a read gives it; a read that fails tells nobody.
  if (!ReadMixerLevel(mixer_.get(), element_, direction, &level)) {
    LEVELSLOG(3) << "A change of " << element_ << " on " << mixer_->card() << " could not be read";
    return;
  }
  // Asked for at each report and not stored; without an owner or a subscriber the change is
  // dropped.
  mox::AudioEngineNotifications* notifications = owner_ ? owner_->AudioEngineNotifications() : nullptr;
  if (!notifications) return;
  if (direction == AudioDirection::kCapture) {
    LEVELSLOG(2) << "SRC: MM_MIXM_CONTROL_CHANGE: " << element_ << " GAIN=" << level;
    notifications->MicGainChanged(level);
  } else {
    LEVELSLOG(2) << "SINK: MM_MIXM_CONTROL_CHANGE: " << element_ << " LEVEL=" << level;
    notifications->SpeakerLevelChanged(level);
  }
}

// ---- MixerAudioLevels

MixerAudioLevels::MixerAudioLevels(AudioEndpointSystem system, AudioEndpointOwner* owner)
    : system_(std::move(system)), notifications_(system_.change_thread, owner) {}

// Ends the watches while all the members still exist; the destructor of notifications_ calls the
// same function again and finds nothing left.
MixerAudioLevels::~MixerAudioLevels() { notifications_.DestroyThreadAndEvents(); }

std::shared_ptr<AudioMixer> MixerAudioLevels::MixerFor(AudioDirection direction, const std::string& name,
                                                       std::string* element) {
  // Stays "default" when the name is empty or no hints can be listed.
  std::string id = "default";
  std::vector<AudioDeviceHint> hints;
  if (!name.empty() && system_.list_hints && system_.list_hints(&hints)) FindAudioDeviceId(hints, direction, name, &id);
  const std::string card = MixerCardFor(id);
  std::shared_ptr<AudioMixer> mixer;
  {
    // Held for the lookup alone. Two threads may therefore open the same card at once; the later
    // one stored stays in the map, and the other lives as long as its user holds it.
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = mixers_.find(card);
    if (it != mixers_.end()) mixer = it->second;
  }
  if (!mixer) {
    std::string error;
    if (system_.open_mixer) mixer = system_.open_mixer(card, &error);
    if (!mixer) {
      LogFailureOnce("mixer " + card, "No mixer for \"" + id + "\": " + (error.empty() ? "none is made" : error));
      return nullptr;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // With eight cards cached, storing another empties the whole map. Mixers still in use or
    // watched live on through their other shared pointers.
    if (mixers_.size() >= kMaxMixers) mixers_.clear();
    mixers_[card] = mixer;
  }
  *element = LevelElement(mixer.get(), direction);
  // The mixer stays cached even when it has no element for this direction, since the other
  // direction may have one.
  if (element->empty()) return nullptr;
  // Kept open with its changes watched from the first level on.
  notifications_.Watch(mixer, direction, *element);
  return mixer;
}

bool MixerAudioLevels::GetLevel(AudioDirection direction, const std::string& name, float* level) {
  if (!level) return false;
  std::string element;
  std::shared_ptr<AudioMixer> mixer = MixerFor(direction, name, &element);
  if (mixer && ReadMixerLevel(mixer.get(), element, direction, level)) return true;
  const std::string side = direction == AudioDirection::kCapture ? "microphone" : "speaker";
  LogFailureOnce(side + " " + name, "The " + side + " level of \"" + name + "\" could not be read");
  return false;
}

void MixerAudioLevels::LogFailureOnce(const std::string& key, const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Once 32 keys are stored, failures with new keys are no longer logged, which bounds the set
    // however many names are asked for.
    if (logged_.count(key) || logged_.size() >= kMaxMixers * 4) return;
    logged_.insert(key);
  }
  LEVELSLOG(3) << text;
}

// Resolving through MixerFor means that setting a level also starts the watch on its element. A
// refused write is returned to the caller and not logged here.
bool MixerAudioLevels::SetLevel(AudioDirection direction, const std::string& name, float level) {
  std::string element;
  std::shared_ptr<AudioMixer> mixer = MixerFor(direction, name, &element);
  return mixer && WriteMixerLevel(mixer.get(), element, direction, level);
}
