/*
 * Gives the voice tests a temporary folder, whole-file reading and writing, a polling wait, and
 * sample frames that can be recognised after a trip through a device. File helpers report no
 * errors: a failed write shows up later as a missing or short file, and a file that can't be
 * opened reads as empty.
 */
#include "mediacore/tests/voicedevicesupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mediacore/wavfile.h"

namespace voicetest {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovo-voice-XXXXXX").string();
  // mkdtemp creates the folder and writes its name over the X's in place, so it needs the string's
  // own buffer.
  char* made = mkdtemp(pattern.data());
  path_ = made ? made : "";
}

TempFolder::~TempFolder() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  WavWriter writer;
  std::string error;
  if (!writer.Open(path, &error)) return;
  writer.Write(samples.data(), samples.size());
  writer.Close();
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<int16_t> ReadPlayedSamples(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  std::vector<int16_t> samples;
  // A file no longer than the header gives no samples, and an odd last byte is dropped.
  for (size_t i = kWavHeaderBytes; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return samples;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // The condition is tested before the clock, so it is checked at least once even with a timeout
    // of 0.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void NumberedFrame(int number, int16_t* frame) {
  // Frame 3 holds 49 to 64, over and over. Numbers up to 2046 fit in 16 bits.
  for (int i = 0; i < 320; ++i) frame[i] = static_cast<int16_t>(number * 16 + (i % 16) + 1);
}

int FrameNumber(const int16_t* samples) {
  bool silent = true;
  for (int i = 0; i < 320; ++i) silent = silent && samples[i] == 0;
  if (silent) return -1;
  // A first sample of 49 gives 3. A frame shifted by one sample starts with 50, which also gives
  // 3, but then fails the comparison below and returns -2.
  const int number = (samples[0] - 1) / 16;
  for (int i = 0; i < 320; ++i) {
    if (samples[i] != static_cast<int16_t>(number * 16 + (i % 16) + 1)) return -2;
  }
  return number;
}

}  // namespace voicetest
