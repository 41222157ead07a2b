#include "mediacore/tests/voicepathsupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace voicetest {

OneChannelVideoEngine::OneChannelVideoEngine(bool withChannel) {
  if (withChannel) channel_.reset(new CMoxVideoChannel(nullptr));
}

int RecordingTransport::SendPacket(const void* data, int length) {
  std::lock_guard<std::mutex> guard(lock_);
  // The bytes are copied, so the sender may reuse its buffer; returning the full length reports
  // the packet as sent.
  packets_.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  return length;
}

std::vector<std::vector<uint8_t>> RecordingTransport::Packets() {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy made under the lock, so a test can walk it while more packets arrive.
  return packets_;
}

namespace {
std::string Swap(const char* name, const std::string& value, bool* had) {
  const char* old = std::getenv(name);
  *had = old != nullptr;
  // Copied before setenv, which may invalidate the pointer from getenv. The flag tells an unset
  // variable from an empty one, so the destructor knows whether to restore or unset it.
  std::string kept = old ? old : "";
  setenv(name, value.c_str(), 1);
  return kept;
}
}  // namespace

PrivateProgramFolders::PrivateProgramFolders(const TempFolder& folder)
    : config_(folder.File("config")), state_(folder.File("state")) {
  std::filesystem::create_directories(config_);
  old_config_ = Swap("XDG_CONFIG_HOME", config_, &had_config_);
  old_state_ = Swap("XDG_STATE_HOME", state_, &had_state_);
}

PrivateProgramFolders::~PrivateProgramFolders() {
  if (had_config_) setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  if (had_state_) setenv("XDG_STATE_HOME", old_state_.c_str(), 1); else unsetenv("XDG_STATE_HOME");
}

std::string PrivateProgramFolders::SettingsFile() const { return config_ + "/Tovo Zuzedaridevoro/Tovo App.ini"; }

std::string PrivateProgramFolders::RecordingFolder() const { return state_ + "/Tovo Zuzedaridevoro/Tovo App"; }

void PrivateProgramFolders::WriteOutgoingAudio(const std::vector<std::string>& lines) const {
  std::filesystem::create_directories(config_ + "/Tovo Zuzedaridevoro");
  // Written aside and renamed in, as a settings writer does: a reader never
  // sees half a file.
  const std::string aside = SettingsFile() + ".new";
  {
    // The inner block closes the stream, and so flushes it, before the rename. Each call replaces
    // the whole file.
    std::ofstream out(aside, std::ios::trunc);
    out << "[Software\\Keldor Technologies\\MoxDesktop\\Outgoing Audio]\n";
    for (const std::string& line : lines) out << line << "\n";
  }
  std::filesystem::rename(aside, SettingsFile());
}

// Needs at least 4 bytes; 0x12 then 0x34 gives 0x1234.
uint16_t RtpSequence(const std::vector<uint8_t>& p) { return static_cast<uint16_t>((p[2] << 8) | p[3]); }

uint32_t RtpTimestamp(const std::vector<uint8_t>& p) {
  // Widened before the shift, since a byte of 0x80 or more moved up 24 bits would overflow a
  // signed int.
  return (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
}

uint32_t RtpSsrc(const std::vector<uint8_t>& p) {
  return (uint32_t(p[8]) << 24) | (uint32_t(p[9]) << 16) | (uint32_t(p[10]) << 8) | p[11];
}

}  // namespace voicetest
