// Test support of the voice device tests: a private folder, WAV files made
// and read back, and waiting on a condition with a deadline.
#ifndef MEDIACORE_TESTS_VOICEDEVICESUPPORT_H_
#define MEDIACORE_TESTS_VOICEDEVICESUPPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace voicetest {

// A folder of its own under the build tree's temporary folder, removed with
// everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A 16 kHz mono 16-bit WAV file of |samples|.
void WriteWav(const std::string& path, const std::vector<int16_t>& samples);
// Any bytes as a file.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
// The samples after the 44-byte header the device's writer makes.
std::vector<int16_t> ReadPlayedSamples(const std::string& path);

// Polls |done| every millisecond until it holds or |timeoutMs| passes.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// A frame whose every sample carries |number|, so that a frame is known
// wherever it lands: sample i is number * 16 + (i % 16), never 0.
void NumberedFrame(int number, int16_t* frame);
// The number of the 320-sample frame at |samples|, -1 for silence, -2 for
// anything else.
int FrameNumber(const int16_t* samples);

}  // namespace voicetest

#endif  // MEDIACORE_TESTS_VOICEDEVICESUPPORT_H_
