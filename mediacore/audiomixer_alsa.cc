// ALSA's side of the mixer layer: snd_mixer's simple elements of one card.
#include <alsa/asoundlib.h>

#include <mutex>

#include "mediacore/audiomixer.h"

namespace {

bool Capture(AudioDirection direction) { return direction == AudioDirection::kCapture; }

class AlsaMixer : public AudioMixer {
 public:
  AlsaMixer(snd_mixer_t* mixer, const std::string& card) : mixer_(mixer), card_(card) {}
  ~AlsaMixer() override { snd_mixer_close(mixer_); }

  const std::string& card() const override { return card_; }

  std::vector<std::string> Elements() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_);
         e && names.size() < kMaxElements; e = snd_mixer_elem_next(e)) {
      if (snd_mixer_selem_is_active(e) && snd_mixer_selem_get_index(e) == 0)
        names.push_back(snd_mixer_selem_get_name(e));
    }
    return names;
  }

  int VolumeChannels(const std::string& element, AudioDirection direction) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Channels(Find(element), direction);
  }

  bool GetVolumeScalar(const std::string& element, AudioDirection direction,
                       float* scalar) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_mixer_elem_t* e = Find(element);
    if (!e || Channels(e, direction) == 0) return false;
    const snd_mixer_selem_channel_id_t channel = FirstChannel(e, direction);
    long min = 0, max = 0, value = 0;
    int err = Capture(direction) ? snd_mixer_selem_get_capture_volume_range(e, &min, &max)
                                 : snd_mixer_selem_get_playback_volume_range(e, &min, &max);
    if (err == 0)
      err = Capture(direction) ? snd_mixer_selem_get_capture_volume(e, channel, &value)
                               : snd_mixer_selem_get_playback_volume(e, channel, &value);
    if (err != 0) return false;
    *scalar = max > min ? static_cast<float>(value - min) / static_cast<float>(max - min) : 0.0f;
    return true;
  }

  bool GetVolumeRange(const std::string& element, AudioDirection direction, long* min,
                      long* max) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_mixer_elem_t* e = Find(element);
    if (!e || Channels(e, direction) == 0) return false;
    return (Capture(direction) ? snd_mixer_selem_get_capture_volume_range(e, min, max)
                               : snd_mixer_selem_get_playback_volume_range(e, min, max)) == 0;
  }

  bool GetVolume(const std::string& element, AudioDirection direction, long* value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_mixer_elem_t* e = Find(element);
    if (!e || Channels(e, direction) == 0) return false;
    const snd_mixer_selem_channel_id_t channel = FirstChannel(e, direction);
    return (Capture(direction) ? snd_mixer_selem_get_capture_volume(e, channel, value)
                               : snd_mixer_selem_get_playback_volume(e, channel, value)) == 0;
  }

  bool SetVolume(const std::string& element, AudioDirection direction, long value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_mixer_elem_t* e = Find(element);
    if (!e || Channels(e, direction) == 0) return false;
    return (Capture(direction) ? snd_mixer_selem_set_capture_volume_all(e, value)
                               : snd_mixer_selem_set_playback_volume_all(e, value)) == 0;
  }

  bool GetDbRange(const std::string& element, AudioDirection direction,
                  MixerDbRange* range) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_mixer_elem_t* e = Find(element);
    if (!e || Channels(e, direction) == 0) return false;
    long min = 0, max = 0, cmin = 0, cmax = 0;
    int err = Capture(direction) ? snd_mixer_selem_get_capture_volume_range(e, &min, &max)
                                 : snd_mixer_selem_get_playback_volume_range(e, &min, &max);
    if (err == 0)
      err = Capture(direction) ? snd_mixer_selem_get_capture_dB_range(e, &cmin, &cmax)
                               : snd_mixer_selem_get_playback_dB_range(e, &cmin, &cmax);
    if (err != 0) return false;
    // ALSA counts in hundredths of a dB; its raw steps divide the range.
    range->min = cmin / 100.0;
    range->max = cmax / 100.0;
    range->step = max > min ? (range->max - range->min) / static_cast<double>(max - min) : 0.0;
    return true;
  }

  bool SetDb(const std::string& element, AudioDirection direction, int channel,
             double db) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_mixer_elem_t* e = Find(element);
    if (!e || channel < 0 || channel > SND_MIXER_SCHN_LAST) return false;
    const auto id = static_cast<snd_mixer_selem_channel_id_t>(channel);
    const long centi = static_cast<long>(db * 100.0);
    // Direction -1: the level at or below the value asked for.
    return Capture(direction) ? snd_mixer_selem_set_capture_dB(e, id, centi, -1) == 0
                              : snd_mixer_selem_set_playback_dB(e, id, centi, -1) == 0;
  }

  bool CaptureSourceItems(const std::string& element, std::vector<std::string>* items) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_mixer_elem_t* e = Find(element);
    if (!e || !snd_mixer_selem_is_enum_capture(e)) return false;
    const int count = snd_mixer_selem_get_enum_items(e);
    if (count < 0) return false;
    items->clear();
    for (unsigned i = 0; i < static_cast<unsigned>(count) && items->size() < kMaxItems; ++i) {
      char name[64] = {};
      if (snd_mixer_selem_get_enum_item_name(e, i, sizeof(name) - 1, name) != 0) return false;
      items->push_back(name);
    }
    return true;
  }

  bool SelectCaptureSource(const std::string& element, unsigned item) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_mixer_elem_t* e = Find(element);
    if (!e || !snd_mixer_selem_is_enum_capture(e)) return false;
    bool any = false;
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
      const auto id = static_cast<snd_mixer_selem_channel_id_t>(c);
      if (!snd_mixer_selem_has_capture_channel(e, id)) continue;
      if (snd_mixer_selem_set_enum_item(e, id, item) != 0) return false;
      any = true;
    }
    return any || snd_mixer_selem_set_enum_item(e, SND_MIXER_SCHN_MONO, item) == 0;
  }

  int PollDescriptors(pollfd* fds, int space) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int count = snd_mixer_poll_descriptors_count(mixer_);
    if (count < 0) return count;
    if (count > space) return -ENOSPC;
    return snd_mixer_poll_descriptors(mixer_, fds, static_cast<unsigned>(count));
  }

  int Service(pollfd* fds, int count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned short revents = 0;
    const int err =
        snd_mixer_poll_descriptors_revents(mixer_, fds, static_cast<unsigned>(count), &revents);
    if (err < 0) return err;
    if (revents & (POLLERR | POLLNVAL | POLLHUP)) return -ENODEV;
    if (!(revents & POLLIN)) return 0;
    const int handled = snd_mixer_handle_events(mixer_);
    return handled < 0 ? handled : 0;
  }

 private:
  snd_mixer_elem_t* Find(const std::string& element) {
    snd_mixer_selem_id_t* id = nullptr;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_name(id, element.c_str());
    snd_mixer_selem_id_set_index(id, 0);
    return snd_mixer_find_selem(mixer_, id);
  }

  static int Channels(snd_mixer_elem_t* e, AudioDirection direction) {
    if (!e) return 0;
    const bool has = Capture(direction) ? snd_mixer_selem_has_capture_volume(e)
                                        : snd_mixer_selem_has_playback_volume(e);
    if (!has) return 0;
    if (Capture(direction) ? snd_mixer_selem_is_capture_mono(e)
                           : snd_mixer_selem_is_playback_mono(e))
      return 1;
    int channels = 0;
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
      const auto id = static_cast<snd_mixer_selem_channel_id_t>(c);
      if (Capture(direction) ? snd_mixer_selem_has_capture_channel(e, id)
                             : snd_mixer_selem_has_playback_channel(e, id))
        channels = c + 1;
    }
    return channels;
  }

  static snd_mixer_selem_channel_id_t FirstChannel(snd_mixer_elem_t* e, AudioDirection direction) {
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
      const auto id = static_cast<snd_mixer_selem_channel_id_t>(c);
      if (Capture(direction) ? snd_mixer_selem_has_capture_channel(e, id)
                             : snd_mixer_selem_has_playback_channel(e, id))
        return id;
    }
    return SND_MIXER_SCHN_MONO;
  }

  std::mutex mutex_;           // Serialises every call on mixer_.
  snd_mixer_t* const mixer_;   // Owned.
  const std::string card_;
};

}  // namespace

std::unique_ptr<AudioMixer> OpenAlsaMixer(const std::string& card, std::string* error) {
  snd_mixer_t* mixer = nullptr;
  int err = snd_mixer_open(&mixer, 0);
  const char* step = "snd_mixer_open";
  if (err == 0) {
    step = "snd_mixer_attach";
    err = snd_mixer_attach(mixer, card.c_str());
  }
  if (err == 0) {
    step = "snd_mixer_selem_register";
    err = snd_mixer_selem_register(mixer, nullptr, nullptr);
  }
  if (err == 0) {
    step = "snd_mixer_load";
    err = snd_mixer_load(mixer);
  }
  if (err != 0) {
    if (mixer) snd_mixer_close(mixer);
    if (error) *error = std::string(step) + " (" + card + "): " + snd_strerror(err);
    return nullptr;
  }
  return std::make_unique<AlsaMixer>(mixer, card);
}
