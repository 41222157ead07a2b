/*
 * Checks the WAV parser, reader and writer against files built byte by byte and against each
 * other. A known good file is made in memory, then spoiled in one place or given extra chunks, and
 * goes through a temporary folder to the reader. The error texts are compared exactly, so a change
 * of wording in the library has to be made here too.
 */
#include "mediacore/wavfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "mediacore/tests/voicedevicesupport.h"

namespace {

// Stores the low byte first, as RIFF does. The buffer must already reach past the bytes written.
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t>* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A good file of |samples| samples, as the device's writer makes one.
std::vector<uint8_t> GoodFile(int samples) {
  std::vector<uint8_t> b(44 + 2 * samples, 0);
  std::memcpy(b.data(), "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 100 samples make a file of 244 bytes, a RIFF size
  // of 236 and a data size of 200.
  Put32(&b, 4, 36 + 2 * samples);
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  Put32(&b, 16, 16);
  Put16(&b, 20, 1);
  Put16(&b, 22, 1);
  Put32(&b, 24, 16000);
  Put32(&b, 28, 32000);
  Put16(&b, 32, 2);
  Put16(&b, 34, 16);
  std::memcpy(b.data() + 36, "data", 4);
  Put32(&b, 40, 2 * samples);
  // Multiples of 7 make every sample differ from its neighbours, so a read that starts at the
  // wrong place is noticed.
  for (int i = 0; i < samples; ++i) Put16(&b, 44 + 2 * i, static_cast<uint16_t>(i * 7));
  return b;
}

TEST(WavFileTest, RefusesAnythingButSixteenKilohertzMonoPcmWithHonestSizes) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> spoil;
    const char* error;
  };
  // Each case spoils one thing, so the expected error can come only from that check. The fmt size
  // 0xFFFFFFF0 is chosen to wrap: added to the chunk's data offset of 20 in 32 bits it gives 4,
  // which would look like a place inside the file. Renaming a chunk to "junk" keeps its size, so
  // the parser can step over it and go on to what follows.
  const Case kCases[] = {
      {"not RIFF", [](auto* b) { (*b)[0] = 'X'; }, "not a RIFF WAVE file"},
      {"not WAVE", [](auto* b) { (*b)[8] = 'X'; }, "not a RIFF WAVE file"},
      {"truncated", [](auto* b) { b->resize(10); }, "shorter than a RIFF header"},
      {"RIFF size past the end", [](auto* b) { Put32(b, 4, 100000); }, "the RIFF size runs past the end of the file"},
      {"data size past the end", [](auto* b) { Put32(b, 40, 100000); },
       "a chunk's size runs past the end of the RIFF data"},
      {"fmt size past the end", [](auto* b) { Put32(b, 16, 0xFFFFFFF0u); },
       "a chunk's size runs past the end of the RIFF data"},
      {"short fmt", [](auto* b) { Put32(b, 16, 12); }, "the fmt chunk is shorter than 16 bytes"},
      {"float samples", [](auto* b) { Put16(b, 20, 3); }, "not PCM (format tag 3)"},
      {"extensible", [](auto* b) { Put16(b, 20, 0xFFFE); }, "not PCM (format tag 65534)"},
      {"stereo", [](auto* b) { Put16(b, 22, 2); }, "not mono (2 channels)"},
      {"48 kHz", [](auto* b) { Put32(b, 24, 48000); }, "not 16000 Hz (48000 Hz)"},
      {"8-bit", [](auto* b) { Put16(b, 34, 8); }, "not 16-bit (8 bits per sample)"},
      {"lying byte rate", [](auto* b) { Put32(b, 28, 64000); },
       "block align and byte rate do not match 16 kHz mono 16-bit"},
      {"no data chunk", [](auto* b) { std::memcpy(b->data() + 36, "junk", 4); }, "no data chunk"},
      {"no fmt chunk", [](auto* b) { std::memcpy(b->data() + 12, "junk", 4); }, "the data chunk comes before the fmt chunk"},
  };
  voicetest::TempFolder folder;
  for (const Case& c : kCases) {
    std::vector<uint8_t> bytes = GoodFile(100);
    c.spoil(&bytes);
    WavLayout layout;
    std::string error;
    EXPECT_FALSE(ParseWavHeader(bytes.data(), bytes.size(), bytes.size(), &layout, &error)) << c.name;
    EXPECT_EQ(c.error, error) << c.name;
    // The reader refuses the same file when it opens it.
    voicetest::WriteBytes(folder.File("capture.wav"), bytes);
    WavReader reader;
    // Cleared so that the text left by ParseWavHeader can't satisfy the next comparison.
    error.clear();
    EXPECT_FALSE(reader.Open(folder.File("capture.wav"), &error)) << c.name;
    EXPECT_EQ(c.error, error) << c.name;
  }
}

TEST(WavFileTest, ReadsTheDataChunkAfterOtherChunksAndStopsAtItsEnd) {
  // A LIST chunk of odd size (padded) between fmt and data, and bytes after
  // the data chunk that are not samples.
  std::vector<uint8_t> good = GoodFile(50);
  // The first 36 bytes are the RIFF header and the whole fmt chunk; the data chunk begins right
  // after them.
  std::vector<uint8_t> bytes(good.begin(), good.begin() + 36);
  // The size says 3 and leaves out the padding byte. A reader that forgot the padding would look
  // for the data chunk one byte too early.
  const uint8_t list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  bytes.insert(bytes.end(), list, list + sizeof(list));
  bytes.insert(bytes.end(), good.begin() + 36, good.end());
  bytes.insert(bytes.end(), {'t', 'a', 'i', 'l', 0, 0, 0, 0});
  // The total is now 164 bytes, so the size becomes 156. With the old 136 the data chunk would run
  // past the end of the RIFF data.
  Put32(&bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
  voicetest::TempFolder folder;
  voicetest::WriteBytes(folder.File("capture.wav"), bytes);
  WavReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(folder.File("capture.wav"), &error)) << error;
  int16_t samples[80];
  // Asking for 80 shows that the read stops at the 50 samples of the data chunk instead of running
  // on into the tail.
  ASSERT_EQ(50u, reader.Read(samples, 80));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(i * 7, samples[i]);
  EXPECT_EQ(0u, reader.Read(samples, 80));
}

TEST(WavFileTest, TheWriterMakesAFileTheReaderTakes) {
  voicetest::TempFolder folder;
  std::vector<int16_t> samples(1000);
  // The values run from -9000 to 21969, so both signs are covered without overflow.
  for (int i = 0; i < 1000; ++i) samples[i] = static_cast<int16_t>(i * 31 - 9000);
  voicetest::WriteWav(folder.File("played.wav"), samples);
  EXPECT_EQ(44u + 2000u, voicetest::ReadBytes(folder.File("played.wav")).size());
  WavReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(folder.File("played.wav"), &error)) << error;
  // Room for more than was written, so that extra samples would show in the count.
  std::vector<int16_t> back(1200);
  ASSERT_EQ(1000u, reader.Read(back.data(), back.size()));
  back.resize(1000);
  EXPECT_EQ(samples, back);
  // The same reader is used again after a successful open, and has to report the new failure.
  EXPECT_FALSE(reader.Open(folder.File("missing.wav"), &error));
  EXPECT_EQ("cannot be opened: No such file or directory", error);
}

}  // namespace
