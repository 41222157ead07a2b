// Test support for the in-call media layer: a video engine and an engine
// pair that record every operation that reaches them as a line of text, and
// multimedia and file-transfer managers that record what the policy hands
// them. Any thread.
#ifndef BASEPOLICY_TESTS_MEDIATESTSUPPORT_H_
#define BASEPOLICY_TESTS_MEDIATESTSUPPORT_H_

#include <atomic>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "basepolicy/loopbackengine.h"
#include "basepolicy/policymanagers.h"
#include "basepolicy/tests/buddytestsupport.h"
#include "libmoxxmpp/mediaengine.h"

namespace mox {
namespace testing {

// "name a b c": the operation's name and its arguments, pointers as
// their numbers.
inline void Words(std::ostringstream&) {}
template <typename T, typename... Rest>
void Words(std::ostringstream& out, const T& first, const Rest&... rest) {
  out << " " << first;
  Words(out, rest...);
}
template <typename... Args>
std::string Line(const char* name, const Args&... args) {
  std::ostringstream out;
  out << name;
  Words(out, args...);
  return out.str();
}
// A handle the tests name by number.
inline void* H(uintptr_t n) { return reinterpret_cast<void*>(n); }
inline uintptr_t N(const void* h) { return reinterpret_cast<uintptr_t>(h); }

class RecordingVideoEngine : public IdleVideoEngine, public EventLog {
 public:
  MediaEngineCapDevRetCode SetCaptureDevice(const std::string& name) override {
    Add(Line("SetCaptureDevice", name));
    return 0;
  }
  int SetRemoteWindow(int channel, WindowHandle window, int flags, float x, float y, float w,
                      float h, WindowHandle parent) override {
    Add(Line("SetRemoteWindow", channel, N(window), flags, x, y, w, h, N(parent)));
    return 0;
  }
  int SetRemoteWindowPosition(WindowHandle window, float x, float y, float w, float h) override {
    Add(Line("SetRemoteWindowPosition", N(window), x, y, w, h));
    return 0;
  }
  int SetRemoteWindowPosition(float x, float y, float w, float h) override {
    Add(Line("SetRemoteWindowPosition", x, y, w, h));
    return 0;
  }
  int GrabRemoteVideoImage(const std::string& a, const std::string& b) override {
    Add(Line("GrabRemoteVideoImage", a, b));
    if (throw_) throw std::runtime_error("no still");
    return 0;
  }
  int GrabLocalVideoImage(const std::string& a, const std::string& b) override {
    Add(Line("GrabLocalVideoImage", a, b));
    return 0;
  }
  int RepaintRemoteVideo() override {
    Add("RepaintRemoteVideo");
    return 0;
  }
  void ShowRemoteVideo(bool show) override { Add(Line("ShowRemoteVideo", show)); }
  bool SetRemoteWindowBitmapOverlay(GraphicsHandle a, GraphicsHandle b, long id, int x, int y,
                                    uint32_t key, int flags, float alpha) override {
    Add(Line("SetRemoteWindowBitmapOverlay", N(a), N(b), id, x, y, key, flags, alpha));
    return true;
  }
  bool SetRemoteWindowBitmapOverlay(GraphicsHandle a, GraphicsHandle b, int x, int y,
                                    uint32_t key, int flags, float alpha) override {
    Add(Line("SetRemoteWindowBitmapOverlay", N(a), N(b), x, y, key, flags, alpha));
    return true;
  }
  bool SetLocalWindowBitmapOverlay(GraphicsHandle a, GraphicsHandle b, int x, int y,
                                   uint32_t key, int flags, float alpha) override {
    Add(Line("SetLocalWindowBitmapOverlay", N(a), N(b), x, y, key, flags, alpha));
    return true;
  }
  bool SetBitmapOverlay(GraphicsHandle w, GraphicsHandle a, GraphicsHandle b, int x, int y,
                        uint32_t key, int flags, float alpha) override {
    Add(Line("SetBitmapOverlay", N(w), N(a), N(b), x, y, key, flags, alpha));
    return false;
  }
  void SetRemoteWindowOpacity(float opacity) override {
    Add(Line("SetRemoteWindowOpacity", opacity));
  }
  std::atomic<bool> throw_{false};  // GrabRemoteVideoImage throws.
};

// An audio engine that keeps the levels it is given.
class LevelAudioEngine : public IdleAudioEngine {
 public:
  float GetMicLevel() override { return mic_; }
  void SetMicLevel(float level) override { mic_ = level; }
  float GetSpeakerLevel() override { return speaker_; }
  void SetSpeakerLevel(float level) override { speaker_ = level; }

 private:
  std::atomic<float> mic_{0};
  std::atomic<float> speaker_{0};
};

// An engine pair of a test's engines: a |Video| made at once, and no audio
// engine until the test sets one.
template <class Video, class Audio = AudioEngine>
class EnginePair : public MultimediaEngine {
 public:
  bool Init(const MultimediaEngineInitParams*) override { return true; }
  void Terminate() override {}
  AudioEnginePtr GetAudioEngine() override { return audio; }
  VideoEnginePtr GetVideoEngine() override { return video; }
  bool HasAudioEngine() override { return audio != nullptr; }
  bool HasVideoEngine() override { return video != nullptr; }
  std::shared_ptr<Video> video = std::make_shared<Video>();
  std::shared_ptr<Audio> audio;
};

// The recording video engine and no audio engine.
typedef EnginePair<RecordingVideoEngine> RecordingEngine;

class RecordingMultimediaManager : public policy::MultimediaManagerBase, public EventLog {
 public:
  void sw_SetVideoWindow(NativeHandle w) override { Add(Line("sw_SetVideoWindow", N(w))); }
  void sw_ShowCaptureVideo(bool show) override { Add(Line("sw_ShowCaptureVideo", show)); }
  void sw_SetCaptureVideoBitmapOverlay(NativeHandle w, NativeHandle b, int x, int y, uint32_t k,
                                       int f, float a) override {
    Add(Line("sw_SetCaptureVideoBitmapOverlay", N(w), N(b), x, y, k, f, a));
  }
  void sw_SetCaptureWindowPosition(float x, float y, float w, float h) override {
    Add(Line("sw_SetCaptureWindowPosition", x, y, w, h));
  }
  void sw_SetCaptureWindowOpacity(float o) override { Add(Line("sw_SetCaptureWindowOpacity", o)); }
  std::vector<std::string> GetAudioCaptureDevices() override {
    Add("GetAudioCaptureDevices");
    return {"mic"};
  }
  std::vector<std::string> GetAudioRenderDevices() override {
    Add("GetAudioRenderDevices");
    return {"speaker"};
  }
  std::vector<std::string> GetVideoCaptureDevices() override {
    Add("GetVideoCaptureDevices");
    return {"camera"};
  }
  std::string GetCurrentVideoCaptureDevice() override {
    Add("GetCurrentVideoCaptureDevice");
    return "camera";
  }
  void SetAudioCaptureDevice(const std::string& d) override { Add(Line("SetAudioCaptureDevice", d)); }
  void SetAudioRenderDevice(const std::string& d) override { Add(Line("SetAudioRenderDevice", d)); }
  void SetVideoCaptureDevice(const std::string& d) override { Add(Line("SetVideoCaptureDevice", d)); }
  void SetCaptureWindow(NativeHandle w, uint16_t l, uint16_t t, uint16_t r, uint16_t b) override {
    Add(Line("SetCaptureWindow", N(w), l, t, r, b));
  }
  void SetCaptureWindowPosition(float x, float y, float w, float h) override {
    Add(Line("SetCaptureWindowPosition", x, y, w, h));
  }
  void SetCaptureWindowOverlay(NativeHandle w, NativeHandle b, NativeHandle m, uint16_t l,
                               uint16_t t, uint16_t r, uint16_t bo, uint32_t k, int f,
                               float a) override {
    Add(Line("SetCaptureWindowOverlay", N(w), N(b), N(m), l, t, r, bo, k, f, a));
  }
  void ShowCaptureVideo(bool show) override { Add(Line("ShowCaptureVideo", show)); }
  void RepaintCaptureVideo() override { Add("RepaintCaptureVideo"); }
  void GrabCaptureVideoImage(const std::string& a, const std::string& b) override {
    Add(Line("GrabCaptureVideoImage", a, b));
  }
  void Subscribe(UiPolicyMultimediaNotifications* s) override { Add(Line("Subscribe", N(s))); }
  void Unsubscribe(UiPolicyMultimediaNotifications* s) override { Add(Line("Unsubscribe", N(s))); }
  AudioCodecList GetAudioCodecs() override {
    Add("GetAudioCodecs");
    Codec speex;
    speex.name = "speex";
    return {speex};
  }
  VideoCodecList GetVideoCodecs() override {
    Add("GetVideoCodecs");
    if (throw_) throw std::runtime_error("no codecs");
    Codec h264;
    h264.name = "H264";
    return {h264};
  }
  void SetAudioCodecPriorities(const AudioCodecList& c) override {
    Add(Line("SetAudioCodecPriorities", c.size()));
  }
  void SetVideoCodecPriorities(const VideoCodecList& c) override {
    Add(Line("SetVideoCodecPriorities", c.size()));
  }
  void SetMaxVideoBitrate(int b) override { Add(Line("SetMaxVideoBitrate", b)); }
  std::atomic<bool> throw_{false};  // GetVideoCodecs throws.
};

class RecordingFileTransferManager : public policy::FileTransferManager, public EventLog {
 public:
  void Subscribe(UiPolicyFileTransferNotifications* s) override { Add(Line("Subscribe", N(s))); }
  void Unsubscribe(UiPolicyFileTransferNotifications* s) override { Add(Line("Unsubscribe", N(s))); }
  void SetDefaultTransferFolder(const std::string& f) override {
    Add(Line("SetDefaultTransferFolder", f));
  }
  std::string GetDefaultTransferFolder() override {
    Add("GetDefaultTransferFolder");
    return "/downloads";
  }
  void ShareFiles(const std::string& j, const std::vector<std::string>& f) override {
    Add(Line("ShareFiles", j, f.size()));
  }
  void AcceptTransfer(const std::string& x, const std::string& f) override {
    Add(Line("AcceptTransfer", x, f));
    if (throw_) throw std::runtime_error("no transfer");
  }
  void RejectTransfer(const std::string& x) override { Add(Line("RejectTransfer", x)); }
  void CancelTransfer(const std::string& x) override { Add(Line("CancelTransfer", x)); }
  void PauseTransfer(const std::string& x, bool p) override { Add(Line("PauseTransfer", x, p)); }
  std::string GetTransferRemoteJid(const std::string& x) override {
    Add(Line("GetTransferRemoteJid", x));
    return "bob@tovo.test/desk";
  }
  bool IsTransferPaused(const std::string& x) override {
    Add(Line("IsTransferPaused", x));
    return true;
  }
  StartTime GetTransferStartTime(const std::string& x) override {
    Add(Line("GetTransferStartTime", x));
    StartTime t = {};
    t.tm_year = 126;
    return t;
  }
  int GetTransferDuration(const std::string& x) override {
    Add(Line("GetTransferDuration", x));
    return 42;
  }
  std::string GetTransferDestination(const std::string& x, int i) override {
    Add(Line("GetTransferDestination", x, i));
    return "/downloads/a.txt";
  }
  std::atomic<bool> throw_{false};  // AcceptTransfer throws.
};

}  // namespace testing
}  // namespace mox

#endif  // BASEPOLICY_TESTS_MEDIATESTSUPPORT_H_
