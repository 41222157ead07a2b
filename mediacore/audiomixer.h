// The program's one mixer layer: a sound card's simple mixer elements
// (volumes, the capture-source selector, the microphone boost), as the
// endpoint helper and the level readers use them. ALSA's mixer
// (audiomixer_alsa.cc) and the fake mixer of the tests
// (mediacore/testing/fakemixer.h) stand behind the same interface.
//
// An AudioMixer is opened on the caller's thread and may then be called
// from any thread: each implementation serialises its own calls. Only the
// mixer change thread (mixerchangethread.h) calls PollDescriptors and
// Service; nothing else waits on a mixer.
//
// Element names are ALSA's simple element names ("Capture", "Master",
// "Mic Boost", "Capture Source"), compared exactly; index 0 of each name.
#ifndef MEDIACORE_AUDIOMIXER_H_
#define MEDIACORE_AUDIOMIXER_H_

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "mediacore/audiodevices.h"

// A volume's levels in dB: from |min| to |max| in steps of |step| (0 when
// the element reports no step, as a continuous or single-level range).
struct MixerDbRange {
  double min = 0;
  double max = 0;
  double step = 0;
};

class AudioMixer {
 public:
  // What a mixer lists at most: a card offering more is read that far.
  static constexpr size_t kMaxElements = 256;
  static constexpr size_t kMaxItems = 64;
  // Descriptors one mixer may ask the change thread to wait on.
  static constexpr int kMaxPollDescriptors = 8;

  virtual ~AudioMixer() = default;

  // The control device it was opened on ("hw:CARD=PCH", "default").
  virtual const std::string& card() const = 0;
  // The simple elements' names in the mixer's order.
  virtual std::vector<std::string> Elements() = 0;

  // Channels of |element|'s volume of |direction|; 0 when it has none.
  virtual int VolumeChannels(const std::string& element, AudioDirection direction) = 0;
  // The first channel's level over the element's raw range: 0 the least,
  // 1 the most. False when the element has no such volume.
  virtual bool GetVolumeScalar(const std::string& element, AudioDirection direction,
                               float* scalar) = 0;
  virtual bool GetDbRange(const std::string& element, AudioDirection direction,
                          MixerDbRange* range) = 0;
  // The volume's raw bounds and the first channel's raw value. False when
  // the element has no such volume or the card refused the read.
  virtual bool GetVolumeRange(const std::string& element, AudioDirection direction, long* min,
                              long* max) = 0;
  virtual bool GetVolume(const std::string& element, AudioDirection direction, long* value) = 0;
  // Sets every channel of the volume to the raw |value|.
  virtual bool SetVolume(const std::string& element, AudioDirection direction, long value) = 0;
  // Sets |channel| to the level of |db| or the nearest below it.
  virtual bool SetDb(const std::string& element, AudioDirection direction, int channel,
                     double db) = 0;

  // The items of |element| when it is an enumerated capture element (a
  // capture-source selector); false otherwise.
  virtual bool CaptureSourceItems(const std::string& element, std::vector<std::string>* items) = 0;
  // Selects item |item| on every channel of the selector.
  virtual bool SelectCaptureSource(const std::string& element, unsigned item) = 0;

  // The change thread's two calls. Fills at most |space| descriptors to wait
  // on and returns how many (a negative errno on failure). After a wait,
  // takes the mixer's events off |fds|; a negative errno means the mixer is
  // gone (the card was removed) and will report nothing more.
  virtual int PollDescriptors(pollfd* fds, int space) = 0;
  virtual int Service(pollfd* fds, int count) = 0;
};

// Opens ALSA's mixer on control device |card|; null, with |*error| saying
// why, when there is no such card or it has no mixer.
std::unique_ptr<AudioMixer> OpenAlsaMixer(const std::string& card, std::string* error);

// The control device that holds the mixer of PCM |pcm_id|: "hw:CARD=<x>"
// for an identifier naming a card ("front:CARD=PCH,DEV=0"), "hw:<n>" for
// "hw:<n>,..." and "plughw:<n>,...", and "default" for anything else.
std::string MixerCardFor(const std::string& pcm_id);

// The element whose volume the program reports for |direction|: "Capture",
// or for playback "Master", "PCM", "Speaker", "Headphone", in that order;
// else the first element with such a volume that is no boost. Empty for
// none.
std::string MainVolumeElement(AudioMixer* mixer, AudioDirection direction);

// The microphone boost's level for a wanted |target| dB: the largest level
// of |range| (min, min + step, ...) not above |target|, never past
// |range.max|; with no step, |target| held within the range. A range whose
// maximum is below its minimum gives the minimum, and so does a target
// below the minimum.
double BoostLevel(const MixerDbRange& range, double target);

// The capture-source item that names the endpoint |endpoint_name|: of the
// items found in the name without regard to case, the longest ("Front
// Mic" over "Mic"); -1 when none is.
int CaptureSourceItemFor(const std::vector<std::string>& items, const std::string& endpoint_name);

#endif  // MEDIACORE_AUDIOMIXER_H_
