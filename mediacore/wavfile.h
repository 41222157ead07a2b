// The WAV files of the paced test device: the reader of the capture file,
// which takes 16 kHz mono 16-bit PCM only, and the writer of the played
// file. The capture file is outside input: every size in its header is
// checked against the file itself before a sample is read, and anything
// else is refused with a text that says why. Used on one thread at a time.
#ifndef MEDIACORE_WAVFILE_H_
#define MEDIACORE_WAVFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The one format the voice path speaks.
constexpr uint32_t kWavSampleRate = 16000;
constexpr uint16_t kWavChannels = 1;
constexpr uint16_t kWavBitsPerSample = 16;
// The header the writer makes: RIFF, fmt (16 bytes) and the data chunk's head.
constexpr size_t kWavHeaderBytes = 44;

// Where the samples of a checked file lie.
struct WavLayout {
  uint64_t data_offset = 0;  // The first sample byte.
  uint64_t data_bytes = 0;   // Whole samples only.
};

// Checks the |size| bytes of |bytes|, the start of a file of |fileSize|
// bytes (|bytes| holds at least the header chunks, or the whole file when
// it is shorter). True with |*layout| set for 16 kHz mono 16-bit PCM whose
// chunk sizes all fit the file; false with |*error| saying what was refused.
bool ParseWavHeader(const uint8_t* bytes, size_t size, uint64_t fileSize, WavLayout* layout,
                    std::string* error);

// An open capture file: the samples from its data chunk, then nothing.
class WavReader {
 public:
  WavReader() = default;
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  // Opens and checks |path|; false with |*error| set when it is refused.
  bool Open(const std::string& path, std::string* error);
  // Reads up to |frames| samples; returns how many (0 after the data ends).
  size_t Read(int16_t* samples, size_t frames);

 private:
  int fd_ = -1;
  uint64_t left_ = 0;  // Data bytes still to read.
};

// The played file: a header whose sizes are brought up to date when the
// file is closed, then the samples as they are played.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();  // Closes.
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates |path| anew (never through a symbolic link); false with |*error|.
  bool Open(const std::string& path, std::string* error);
  bool Write(const int16_t* samples, size_t frames);
  // Writes the sizes into the header and closes the file.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  uint64_t data_bytes_ = 0;
};

#endif  // MEDIACORE_WAVFILE_H_
