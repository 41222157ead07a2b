/*
 * Runs an echo scene through devices backed by WAV files and measures how much echo is left. The
 * constructor writes the capture file, OpenDevices points the devices at the folder, and
 * TakeCleaned and ReadPlayed collect both results. Measure comes last, as it uses what those two
 * stored.
 */
#include "mediacore/tests/tovowavecho.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "mediacore/samplequeue.h"
#include "mediacore/tests/echoscene.h"

namespace voicetest {

TovoWavEchoRun::TovoWavEchoRun() : far_(FarEndSignal()), sounded_(far_.size(), 0) {
  // The capture and playback devices move tick for tick once both run: the
  // microphone hears what the speaker sounds at the same sample.
  std::copy(far_.begin(), far_.end() - kLead, sounded_.begin() + kLead);
  capture_file_ = HeardCapture(sounded_);
  WriteWav(folder_.File("capture.wav"), capture_file_);
}

// The variables are set only while open() runs, so the devices must be opened inside it.
void TovoWavEchoRun::OpenDevices(const std::function<void()>& open) {
  setenv("TOVO_WAV_CAPTURE", folder_.File("capture.wav").c_str(), 1);
  setenv("TOVO_WAV_PLAYBACK", folder_.File("played.wav").c_str(), 1);
  open();
  unsetenv("TOVO_WAV_CAPTURE");
  unsetenv("TOVO_WAV_PLAYBACK");
}

bool TovoWavEchoRun::TakeCleaned(AudioProcessorQueues* outgoing, std::string* why) {
  pollfd wake = {outgoing->data_event, POLLIN, 0};
  while (cleaned_.size() < capture_file_.size()) {
    if (poll(&wake, 1, 2000) != 1) {
      *why = "no block for 2 s after " + std::to_string(cleaned_.size()) + " samples";
      return false;
    }
    uint64_t count;
    if (read(wake.fd, &count, sizeof(count)) != static_cast<ssize_t>(sizeof(count))) {
      *why = "the data event could not be read";
      return false;
    }
    // One wake may stand for several blocks, so the queue is drained before the next poll.
    QueueElement* element = nullptr;
    while (SampleQueuePop(&outgoing->filled, &element, true) && element) {
      const int16_t* block = reinterpret_cast<const int16_t*>(element->data);
      // The length is in bytes: 640 bytes are 320 samples.
      cleaned_.insert(cleaned_.end(), block, block + element->length / 2);
      // A push can time out on the lock; repeating it keeps the element from being lost to the
      // pool.
      while (!SampleQueuePush(&outgoing->free_pool, element)) {
      }
      element = nullptr;
    }
  }
  // The last block may run past the capture, so the surplus is cut.
  cleaned_.resize(capture_file_.size());
  return true;
}

bool TovoWavEchoRun::ReadPlayed(size_t* firstDifference, size_t* common) {
  played_ = ReadPlayedSamples(folder_.File("played.wav"));
  // Playback may stop a period or two before the last block captured is
  // in; what it sounded until then is compared.
  if (played_.size() + 640 < sounded_.size()) return false;
  *common = std::min(played_.size(), sounded_.size());
  size_t n = 0;
  while (n < *common && played_[n] == sounded_[n]) ++n;
  *firstDifference = n;
  // Pads a short recording with silence, after the comparison so that the padding is not compared.
  played_.resize(sounded_.size());
  return true;
}

TovoWavEchoRun::Figures TovoWavEchoRun::Measure() {
  const std::vector<int16_t> reference = RunSpeexDirectly(capture_file_, played_);
  return Figures{Erle(capture_file_, cleaned_), Erle(capture_file_, reference),
                 SpeechLoss(capture_file_, cleaned_)};
}

}  // namespace voicetest
