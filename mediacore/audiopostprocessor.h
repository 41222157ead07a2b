// The outgoing voice's gain stage and the debug recordings of the chain.
//
// ApplyGain applies a fixed pre-gain with an envelope-driven compressor and
// limiter. The recordings (the raw block, after noise suppression, after
// gain) are switched in the "Outgoing Audio" section of the settings file;
// CheckRecordFlag reads it when the file has changed, looking at most once a
// second, and OpenOrCloseDataFiles opens or closes the files to match. They
// are written only while their switch is on, in a private folder (0700)
// under the XDG state folder, each file the user's alone (0600), created
// anew and never through a symbolic link.
#ifndef MEDIACORE_AUDIOPOSTPROCESSOR_H_
#define MEDIACORE_AUDIOPOSTPROCESSOR_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>

// The section the outgoing processor reads.
inline constexpr char kOutgoingAudioSection[] =
    "Software\\Keldor Technologies\\MoxDesktop\\Outgoing Audio";

// The rules every debug recording of the voice path keeps, shared with the
// playback device's recording:
// The key=value lines of |section| in the INI text |text|.
std::map<std::string, std::string> ReadSettingsSection(const std::string& text, const std::string& section);
// Makes |path| and its parents; the last one is the user's alone. False
// when it is not a directory of this user's (a link, say).
bool MakePrivateFolder(const std::string& path);

class CAudioPostProcessor {
 public:
  enum Recording { kRaw = 0, kPostNS = 1, kPostGain = 2, kRecordings = 3 };
  static constexpr int kBlock = 320;

  struct Switches {
    bool RecordRawAudio = false;
    bool RecordPostNS = false;
    bool RecordPostGain = false;
    bool SetNoiseLevel = false;
    bool SetLth = false;
    bool SetComp = false;
    bool SetEGain = false;
  };

  // |settingsFile| is the program's INI settings file and |recordingFolder|
  // the private folder of the recordings (made when a recording opens);
  // empty names take the defaults below. |clock| gives milliseconds (the
  // process's monotonic tick by default).
  CAudioPostProcessor(std::string settingsFile = {}, std::string recordingFolder = {},
                      std::function<uint32_t()> clock = {});
  virtual ~CAudioPostProcessor();
  CAudioPostProcessor(const CAudioPostProcessor&) = delete;
  CAudioPostProcessor& operator=(const CAudioPostProcessor&) = delete;

  // $XDG_CONFIG_HOME (or ~/.config)/Tovo Zuzedaridevoro/Tovo App.ini.
  static std::string DefaultSettingsFile();
  // $XDG_STATE_HOME (or ~/.local/state)/Tovo Zuzedaridevoro/Tovo App.
  static std::string DefaultRecordingFolder();

  // Processes 320 samples in place; results saturate to 16 bits.
  void ApplyGain(int16_t* samples, double upperThreshold, double lowerThreshold,
                 double ratioExponent, double preGain);

  // Reads the switches of section |registryPath| when the settings file has
  // changed since it was last read and a second has passed since the last
  // look. An unreadable file leaves the switches as they were.
  void CheckRecordFlag(const char* registryPath);
  // Opens or closes the recordings, in the order raw, after gain, after
  // noise suppression, to match the switches.
  void OpenOrCloseDataFiles();
  // Appends one 640-byte block to the recording if it is open.
  void WriteRecording(Recording which, const int16_t* block);

  bool IsOpen(Recording which) const { return files_[which] >= 0; }
  const Switches& GetSwitches() const { return switches_; }
  static const char* FileName(Recording which);
  double Envelope() const { return envelope_; }

 private:
  int OpenRecording(Recording which);

  std::string settings_file_;
  std::string folder_;
  std::function<uint32_t()> clock_;
  double envelope_ = 0.0;
  Switches switches_;
  float noise_level_ = 0.0f;
  float lth_ = 0.0f;
  float comp_ = 0.0f;
  float egain_ = 0.0f;
  int files_[kRecordings] = {-1, -1, -1};
  bool looked_ = false;
  uint32_t last_look_ = 0;
  // What the settings file was when last read: absent, or its identity.
  bool read_once_ = false;
  bool file_seen_ = false;
  ino_t inode_ = 0;
  off_t size_ = 0;
  timespec mtime_ = {};
};

#endif  // MEDIACORE_AUDIOPOSTPROCESSOR_H_
