// The microphone and speaker levels of the voice path over the mixer
// layer, and the change notifications that carry a level moved elsewhere
// (the desktop's volume applet, amixer) to the voice engine's subscriber.
//
// A device name is resolved to its card's mixer as the endpoint helper
// resolves it; on that mixer the microphone's element is the last capture
// volume named with "Headset" when the card has one, else with "Mic" or
// "-In" (no boost), else "Capture"; the speakers' is "Master", else "PCM".
// A level is (value - minimum) / (maximum - minimum) of the element's raw
// range, written back as minimum + trunc(level x (maximum - minimum)); a
// range of one value, or a read the card refuses, is an error, never a
// level.
//
// CNotificationThread is the subsystem's handle on the one mixer change
// thread: it watches each element a level was read from, and on a change
// reads the level again and tells the owner's notifications
// (MicGainChanged, SpeakerLevelChanged) on the change thread. Levels are
// read and set on any thread; the watches end before either object goes.
#ifndef MEDIACORE_MIXERLEVELS_H_
#define MEDIACORE_MIXERLEVELS_H_

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mediacore/audioclientandendpointhelper.h"
#include "mediacore/audiolevels.h"
#include "mediacore/audiomixer.h"
#include "mediacore/mixerchangethread.h"

// The element whose level stands for |direction| on |mixer|; empty when
// none has a volume.
std::string LevelElement(AudioMixer* mixer, AudioDirection direction);
// The level of |element|: false when it has no volume, its range is one
// value, or a read failed.
bool ReadMixerLevel(AudioMixer* mixer, const std::string& element, AudioDirection direction, float* level);
// Writes |level| (0.0 to 1.0; anything else is refused) to every channel.
bool WriteMixerLevel(AudioMixer* mixer, const std::string& element, AudioDirection direction, float level);

class CNotificationThread {
 public:
  // |thread| and |owner| (not owned) outlive this object.
  CNotificationThread(MixerChangeThread* thread, AudioEndpointOwner* owner);
  virtual ~CNotificationThread();
  CNotificationThread(const CNotificationThread&) = delete;
  CNotificationThread& operator=(const CNotificationThread&) = delete;

  // Watches |element| of |mixer| for |direction| once; later calls for the
  // same are nothing. False when the change thread refused the watch.
  bool Watch(const std::shared_ptr<AudioMixer>& mixer, AudioDirection direction, const std::string& element);
  // Ends every watch: on return no notification is running or will start.
  void DestroyThreadAndEvents();
  size_t watches() const;

 private:
  class Listener : public MixerVolumeListener {
   public:
    Listener(AudioEndpointOwner* owner, std::shared_ptr<AudioMixer> mixer, std::string element)
        : owner_(owner), mixer_(std::move(mixer)), element_(std::move(element)) {}
    void VolumeChanged(AudioDirection direction, float scalar) override;

   private:
    AudioEndpointOwner* const owner_;
    const std::shared_ptr<AudioMixer> mixer_;
    const std::string element_;
  };
  struct Watched {
    AudioMixer* mixer;
    AudioDirection direction;
    std::string element;
    int id;
    std::unique_ptr<Listener> listener;
  };

  MixerChangeThread* const thread_;  // Not owned.
  AudioEndpointOwner* const owner_;  // Not owned.
  mutable std::mutex mutex_;         // Guards watched_.
  std::vector<Watched> watched_;
};

class MixerAudioLevels : public IAudioEndpointLevels {
 public:
  // The most cards kept open at once.
  static constexpr size_t kMaxMixers = 8;

  // |owner| (not owned; may be null) receives the change notifications.
  MixerAudioLevels(AudioEndpointSystem system, AudioEndpointOwner* owner);
  ~MixerAudioLevels() override;

  bool GetLevel(AudioDirection direction, const std::string& name, float* level) override;
  bool SetLevel(AudioDirection direction, const std::string& name, float level) override;
  CNotificationThread& notifications() { return notifications_; }

 private:
  // The mixer of the device named |name| and its level element; null when
  // there is none.
  std::shared_ptr<AudioMixer> MixerFor(AudioDirection direction, const std::string& name, std::string* element);

  const AudioEndpointSystem system_;
  CNotificationThread notifications_;
  // Logs |text| the first time |key| fails (the engine asks for levels
  // again and again; a machine without a card says so once).
  void LogFailureOnce(const std::string& key, const std::string& text);

  std::mutex mutex_;  // Guards mixers_ and logged_.
  std::map<std::string, std::shared_ptr<AudioMixer>> mixers_;  // By card.
  std::set<std::string> logged_;  // At most kMaxMixers * 4 keys.
};

#endif  // MEDIACORE_MIXERLEVELS_H_
