#include "mediacore/audiopostprocessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "mediacore/mediacorelog.h"
#include "mediacore/samplequeue.h"

#define POSTLOG(level) MEDIACORE_LOG("AudioPostProcessor", (level))

namespace {

constexpr uint32_t kLookEveryMs = 1000;
// A settings file larger than this is not read.
constexpr off_t kLargestSettingsFile = 1 << 20;
// The most bytes of a string value taken.
constexpr size_t kLargestString = 127;
constexpr double kEnvelopeKeep = 0.99894287;
constexpr double kEnvelopeRise = 0.0271253;
constexpr char kOrganization[] = "Tovo Zuzedaridevoro";
constexpr char kApplication[] = "Tovo App";

std::string BaseFolder(const char* variable, const char* fallback) {
  const char* set = std::getenv(variable);
  if (set && set[0] == '/') return set;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + fallback;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::map<std::string, std::string> ReadSettingsSection(const std::string& text, const std::string& section) {
  std::map<std::string, std::string> values;
  bool inside = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      inside = line.substr(1, line.size() - 2) == section;
      continue;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    values[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return values;
}

bool MakePrivateFolder(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
  mkdir(path.c_str(), 0700);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

CAudioPostProcessor::CAudioPostProcessor(std::string settingsFile, std::string recordingFolder,
                                         std::function<uint32_t()> clock)
    : settings_file_(settingsFile.empty() ? DefaultSettingsFile() : std::move(settingsFile)),
      folder_(recordingFolder.empty() ? DefaultRecordingFolder() : std::move(recordingFolder)),
      clock_(clock ? std::move(clock) : std::function<uint32_t()>(MillisecondTick)) {}

CAudioPostProcessor::~CAudioPostProcessor() {
  // The recordings end with the processor, whatever their switches say.
  for (int& fd : files_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

std::string CAudioPostProcessor::DefaultSettingsFile() {
  return BaseFolder("XDG_CONFIG_HOME", "/.config") + "/" + kOrganization + "/" + kApplication + ".ini";
}

std::string CAudioPostProcessor::DefaultRecordingFolder() {
  return BaseFolder("XDG_STATE_HOME", "/.local/state") + "/" + kOrganization + "/" + kApplication;
}

const char* CAudioPostProcessor::FileName(Recording which) {
  static const char* const names[kRecordings] = {"AudioOut.raw", "AudioOutPostNS.raw",
                                                 "AudioOutPostGain.raw"};
  return names[which];
}

void CAudioPostProcessor::ApplyGain(int16_t* samples, double upper, double lower,
                                    double ratioExponent, double preGain) {
  if (!samples) return;
  const double mid = lower + (upper - lower) * ratioExponent;
  double envelope = envelope_;
  for (int i = 0; i < kBlock; ++i) {
    const double h = samples[i] * preGain;
    const double level = std::fabs(h) / 32768.0;
    const double rise = std::max(0.0, level - envelope);
    envelope = envelope * kEnvelopeKeep + rise * kEnvelopeRise;
    double g = 1.0;
    if (envelope >= upper) {
      g = mid / envelope;
    } else if (envelope > lower) {
      g = std::pow(lower / envelope, ratioExponent);
    }
    const double y = g * h;
    samples[i] = y >= 32767.0 ? 32767 : y <= -32768.0 ? -32768 : static_cast<int16_t>(y);
  }
  envelope_ = envelope;
}

void CAudioPostProcessor::CheckRecordFlag(const char* registryPath) {
  const uint32_t now = clock_();
  if (looked_ && static_cast<int32_t>(now - last_look_) < static_cast<int32_t>(kLookEveryMs)) return;
  looked_ = true;
  last_look_ = now;

  struct stat st;
  const bool exists = stat(settings_file_.c_str(), &st) == 0;
  if (read_once_ && exists == file_seen_ &&
      (!exists || (st.st_ino == inode_ && st.st_size == size_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
                   st.st_mtim.tv_nsec == mtime_.tv_nsec))) {
    return;
  }
  std::string text;
  if (exists) {
    const int fd = open(settings_file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestSettingsFile) {
      const int error = fd < 0 ? errno : EFBIG;
      if (fd >= 0) close(fd);
      POSTLOG(mox::logger::LEVEL_ERROR)
          << "RegCreateKeyEx(HKEY_CURRENT_USER, \"Software\\Keldor Technologies\\MoxDesktop\") "
             "failed! error:"
          << error;
      return;
    }
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0 &&
           text.size() < static_cast<size_t>(kLargestSettingsFile)) {
      text.append(chunk, n);
    }
    close(fd);
  }
  read_once_ = true;
  file_seen_ = exists;
  if (exists) {
    inode_ = st.st_ino;
    size_ = st.st_size;
    mtime_ = st.st_mtim;
  }

  const std::map<std::string, std::string> values = ReadSettingsSection(text, registryPath ? registryPath : "");
  auto on = [&values](const char* name) {
    auto it = values.find(name);
    return it != values.end() && std::strtoul(it->second.c_str(), nullptr, 0) != 0;
  };
  auto number = [&values](const char* name) {
    auto it = values.find(name);
    return it == values.end() ? 0.0f : std::strtof(it->second.substr(0, kLargestString).c_str(), nullptr);
  };
  Switches s;
  s.RecordRawAudio = on("RecordRawAudio");
  s.RecordPostNS = on("RecordPostNS");
  s.RecordPostGain = on("RecordPostGain");
  s.SetNoiseLevel = on("SetNoiseLevel");
  s.SetLth = on("SetLth");
  s.SetComp = on("SetComp");
  s.SetEGain = on("SetEGain");
  if (s.RecordPostNS) s.RecordRawAudio = true;
  if (s.RecordPostGain) s.RecordPostNS = s.RecordRawAudio = true;
  if (s.SetNoiseLevel) noise_level_ = number("Noise Level");
  if (s.SetLth) lth_ = number("Lth");
  if (s.SetComp) comp_ = number("Comp");
  if (s.SetEGain) egain_ = number("EGain");
  switches_ = s;
}

int CAudioPostProcessor::OpenRecording(Recording which) {
  if (!MakePrivateFolder(folder_)) return EACCES;
  const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return errno;
  // An earlier recording (or anything planted at its name) goes: unlinking
  // never follows a link, and the new file is made, not opened.
  unlinkat(dir, FileName(which), 0);
  const int fd = openat(dir, FileName(which), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int error = fd < 0 ? errno : 0;
  close(dir);
  files_[which] = fd;
  return error;
}

void CAudioPostProcessor::OpenOrCloseDataFiles() {
  const Recording order[] = {kRaw, kPostGain, kPostNS};
  for (Recording which : order) {
    const bool wanted = which == kRaw ? switches_.RecordRawAudio
                        : which == kPostNS ? switches_.RecordPostNS
                                           : switches_.RecordPostGain;
    if (wanted && files_[which] < 0) {
      POSTLOG(mox::logger::LEVEL_WARNING) << "Attempting to Open " << FileName(which);
      const int result = OpenRecording(which);
      POSTLOG(mox::logger::LEVEL_WARNING) << "Opened file (" << folder_ << "/" << FileName(which)
                                          << ") for writing.  Result = " << result;
    } else if (!wanted && files_[which] >= 0) {
      POSTLOG(mox::logger::LEVEL_WARNING) << "Attempting to Close " << FileName(which);
      close(files_[which]);
      files_[which] = -1;
    }
  }
}

void CAudioPostProcessor::WriteRecording(Recording which, const int16_t* block) {
  if (!block || files_[which] < 0) return;
  const char* bytes = reinterpret_cast<const char*>(block);
  size_t left = kBlock * sizeof(int16_t);
  while (left > 0) {
    const ssize_t n = write(files_[which], bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    left -= n;
  }
}
