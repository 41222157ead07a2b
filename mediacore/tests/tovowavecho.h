// One run of an echo test through "tovo-wav": the far end, what the
// speaker sounds of it (the playback's 60 ms of silence ahead, then the
// far end), the capture file that holds its echo in a private folder, the
// cleaned blocks taken from the outgoing queues as they come, the played
// file read back, and the figures against SpeexDSP run directly on the
// recordings.
#ifndef MEDIACORE_TESTS_TOVOWAVECHO_H_
#define MEDIACORE_TESTS_TOVOWAVECHO_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mediacore/audioprocessorqueues.h"
#include "mediacore/tests/voicedevicesupport.h"

namespace voicetest {

class TovoWavEchoRun {
 public:
  static constexpr size_t kLead = 3 * 320;  // The playback's 60 ms of silence ahead.

  TovoWavEchoRun();  // Writes the capture file.

  // Runs |open|, during which "tovo-wav" devices read the capture file and
  // write the played file.
  void OpenDevices(const std::function<void()>& open);

  // Takes |outgoing|'s filled blocks (back to its pool) as its data event
  // tells of them, until the capture file's length is in. False, with
  // |why|, after 2 s without one.
  bool TakeCleaned(AudioProcessorQueues* outgoing, std::string* why);

  // The played file (its device closed): the sample at which it departs
  // from what the speaker sounded within what both hold, the common length
  // when it does not; false when it is more than two blocks short.
  bool ReadPlayed(size_t* firstDifference, size_t* common);

  struct Figures {
    double erle, reference_erle, loss;
  };
  // The cleaned blocks against the capture file, and SpeexDSP directly on
  // the capture file and the played file; after ReadPlayed.
  Figures Measure();

  const std::vector<int16_t>& far() const { return far_; }
  const std::vector<int16_t>& capture_file() const { return capture_file_; }
  const TempFolder& folder() const { return folder_; }

 private:
  std::vector<int16_t> far_, sounded_, capture_file_, cleaned_, played_;
  TempFolder folder_;
};

}  // namespace voicetest

#endif  // MEDIACORE_TESTS_TOVOWAVECHO_H_
