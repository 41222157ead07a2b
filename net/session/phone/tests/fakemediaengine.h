// Media engines for tests: a codec list, FindCodec by the engines' rule, and
// media channels that record what they are told. The multimedia engine
// pairs an audio and a video one, either of which may be left out. Counters
// are atomic: the channel manager's tests call in from several threads.
#ifndef NET_SESSION_PHONE_TESTS_FAKEMEDIAENGINE_H_
#define NET_SESSION_PHONE_TESTS_FAKEMEDIAENGINE_H_

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "net/session/phone/mediachannel.h"
#include "net/session/phone/mediaengine.h"

namespace p2p {
namespace testing {

// Records the calls of its voice channel; counts its own deletions in
// |deleted| (may be null).
class FakeMediaChannel : public MediaChannel {
 public:
  explicit FakeMediaChannel(std::atomic<int>* deleted = nullptr) : deleted_(deleted) {}
  ~FakeMediaChannel() override {
    if (deleted_) deleted_->fetch_add(1);
  }

  void SetCodecs(const std::vector<Codec>& codecs) override { this->codecs = codecs; }
  void OnPacketReceived(const void* data, size_t length) override {
    received.emplace_back(static_cast<const char*>(data), length);
  }
  void SetPlayout(bool playout) override { calls.push_back(playout ? "playout" : "no playout"); }
  void SetSend(bool send) override { calls.push_back(send ? "send" : "no send"); }
  int QueryOutputLevel() override { return output_level.load(); }
  void BeginMediaMonitor(VoiceChannel*, int) override {}
  void EndMediaMonitor() override {}
  int SendDirect(uint32_t, const void* data, size_t length) override {
    return network_interface_ && network_interface_->SendPacket(data, length)
               ? static_cast<int>(length)
               : -1;
  }
  int SendViaTransport(uint32_t, uint32_t, uint32_t) override { return -1; }
  NetworkInterface* network_interface() const { return network_interface_; }

  std::vector<Codec> codecs;
  std::vector<std::string> received;
  std::vector<std::string> calls;  // "send", "no send", "playout", "no playout".
  std::atomic<int> output_level{0};

 private:
  std::atomic<int>* deleted_;
};

class FakeMediaEngine : public MediaEngineBase {
 public:
  FakeMediaEngine() {}
  explicit FakeMediaEngine(const std::vector<Codec>& codecs) : codecs_(codecs) {}

  void set_codecs(const std::vector<Codec>& codecs) { codecs_ = codecs; }

  bool Init() override { return true; }
  void Terminate() override {}
  // A recording channel, or none when |make_channels| is off; |on_create|
  // (when set) runs first, on the creating thread.
  MediaChannel* CreateChannel() override {
    if (on_create) on_create();
    if (!make_channels.load()) return nullptr;
    channels_made.fetch_add(1);
    return new FakeMediaChannel(deletions ? deletions : &channels_deleted);
  }
  int ApplyAudioOptions(int options) override {
    audio_options.store(options);
    return 0;
  }
  int SelectSoundDevices(int input, int output) override {
    if (on_select_devices) on_select_devices();
    input_device.store(input);
    output_device.store(output);
    return 0;
  }
  int QueryInputLevel() override { return input_level.load(); }
  void GetCodecs(std::vector<Codec>* codecs) override { *codecs = codecs_; }
  bool FindCodec(const Codec& codec) override {
    for (const Codec& c : codecs_) {
      if (CodecMatches(c, codec)) return true;
    }
    return false;
  }

  std::atomic<bool> make_channels{true};
  std::atomic<int> channels_made{0};
  std::atomic<int> channels_deleted{0};
  std::atomic<int> audio_options{-1};
  std::atomic<int> input_device{-1};
  std::atomic<int> output_device{-1};
  std::atomic<int> input_level{0};
  // Where the channels count their deletions when not in channels_deleted
  // (for channels that outlive the engine).
  std::atomic<int>* deletions = nullptr;
  std::function<void()> on_create;
  std::function<void()> on_select_devices;

 private:
  std::vector<Codec> codecs_;
};

class FakeMultimediaEngine : public MultimediaEngine {
 public:
  // Neither is owned; either may be null.
  FakeMultimediaEngine(MediaEngine* audio, MediaEngine* video) : audio_(audio), video_(video) {}

  bool Init() override {
    inits.fetch_add(1);
    return init_result;
  }
  void Terminate() override {
    if (on_terminate) on_terminate();
    terminates.fetch_add(1);
  }
  MediaEngine* GetAudioEngine() override { return audio_; }
  MediaEngine* GetVideoEngine() override { return video_; }
  bool HasAudioEngine() override { return audio_ != nullptr; }
  bool HasVideoEngine() override { return video_ != nullptr; }

  bool init_result = true;
  std::atomic<int> inits{0};
  std::atomic<int> terminates{0};
  std::function<void()> on_terminate;

 private:
  MediaEngine* audio_;
  MediaEngine* video_;
};

// The engines' usual lists: ISAC, PCMU and telephone events for audio,
// H264 at 640 x 480 and 320 x 240 for video.
inline std::vector<Codec> FakeAudioCodecs() {
  return {Codec(103, "ISAC", 16000, 32000, 1, 2), Codec(0, "PCMU", 8000, 64000, 1, 1),
          Codec(101, "telephone-event", 8000, 0, 1, 0)};
}
inline std::vector<Codec> FakeVideoCodecs() {
  return {Codec(97, "H264", 90000, 768000, 1, 1, {{"height", "480"}, {"width", "640"}}),
          Codec(98, "H264", 90000, 384000, 1, 0, {{"height", "240"}, {"width", "320"}})};
}

}  // namespace testing
}  // namespace p2p

#endif  // NET_SESSION_PHONE_TESTS_FAKEMEDIAENGINE_H_
