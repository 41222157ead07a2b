// Test support of the voice path's tests: a multimedia engine whose video
// engine hands out one real video channel (whose outgoing sample time the
// test sets), a transport that records what it is given, and the settings
// and state folders of the program pointed at a private folder.
#ifndef MEDIACORE_TESTS_VOICEPATHSUPPORT_H_
#define MEDIACORE_TESTS_VOICEPATHSUPPORT_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/tests/voicedevicesupport.h"

namespace voicetest {

// A video engine with one channel (or none).
class OneChannelVideoEngine : public mox::VideoEngineWithoutWindows {
 public:
  explicit OneChannelVideoEngine(bool withChannel);
  bool Init(const InitParams*) override { return true; }
  void Terminate() override {}
  mox::MediaChannel* CreateChannel() override { return nullptr; }
  std::vector<mox::Codec> GetCodecs() override { return {}; }
  bool FindCodec(const mox::Codec&) override { return false; }
  int GetCodecPreference(const mox::Codec&) override { return 0; }
  bool IsSendEnabled() override { return false; }
  void SetSendEnabled(bool) override {}
  bool IsReceiveEnabled() override { return false; }
  void SetReceiveEnabled(bool) override {}
  std::string GetCaptureDevice() override { return {}; }
  mox::MediaEngineCapDevRetCode SetCaptureDevice(const std::string&) override { return 0; }
  std::vector<std::string> GetAvailableCaptureDevices() override { return {}; }
  mox::MediaChannel* GetChannel(int) override { return channel_.get(); }
  void RegisterForVideoEngineNotifications(mox::VideoEngineNotifications*) override {}
  void UnregisterFromVideoEngineNotifications() override {}

  CMoxVideoChannel* channel() { return channel_.get(); }

 private:
  std::unique_ptr<CMoxVideoChannel> channel_;
};

// A multimedia engine with that video engine (or none) and no audio engine.
class VideoOnlyMultimediaEngine : public mox::MultimediaEngine {
 public:
  explicit VideoOnlyMultimediaEngine(std::shared_ptr<OneChannelVideoEngine> video) : video_(std::move(video)) {}
  bool Init(const mox::MultimediaEngineInitParams*) override { return true; }
  void Terminate() override {}
  mox::AudioEnginePtr GetAudioEngine() override { return nullptr; }
  mox::VideoEnginePtr GetVideoEngine() override { return video_; }
  bool HasAudioEngine() override { return false; }
  bool HasVideoEngine() override { return video_ != nullptr; }

 private:
  std::shared_ptr<OneChannelVideoEngine> video_;
};

class RecordingTransport : public mox::SendTransport {
 public:
  int SendPacket(const void* data, int length) override;
  int SendRtcp(const void*, int) override { return 0; }
  std::vector<std::vector<uint8_t>> Packets();

 private:
  std::mutex lock_;
  std::vector<std::vector<uint8_t>> packets_;
};

// Points XDG_CONFIG_HOME and XDG_STATE_HOME at folders of |folder| while
// it lives: the program's settings file is then SettingsFile().
class PrivateProgramFolders {
 public:
  explicit PrivateProgramFolders(const TempFolder& folder);
  ~PrivateProgramFolders();
  std::string SettingsFile() const;
  std::string RecordingFolder() const;
  // Writes the "Outgoing Audio" section with |lines| ("Name=1").
  void WriteOutgoingAudio(const std::vector<std::string>& lines) const;

 private:
  std::string config_, state_;
  std::string old_config_, old_state_;
  bool had_config_, had_state_;
};

// The big-endian fields of an RTP packet.
uint16_t RtpSequence(const std::vector<uint8_t>& p);
uint32_t RtpTimestamp(const std::vector<uint8_t>& p);
uint32_t RtpSsrc(const std::vector<uint8_t>& p);

}  // namespace voicetest

#endif  // MEDIACORE_TESTS_VOICEPATHSUPPORT_H_
