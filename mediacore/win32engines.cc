#include "mediacore/win32engines.h"

#include <mutex>
#include <string>

#include "logger/logmessage.h"

#define MEDIALOG(level) MOX_LOG("Mediacore", (level))

const char kTestPatternCamera[] = "Test Pattern";

namespace {

class CMoxVoiceEngine : public mox::AudioEngine {
 public:
  bool Init(const mox::MediaEngine::InitParams* params) override {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
    return true;
  }
  void Terminate() override {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
  }
  mox::MediaEngineCapDevRetCode SetCaptureDevice(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    capture_ = name;
    return mox::kCapDevOk;
  }
  void SetRenderDevice(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    render_ = name;
  }
  void Subscribe(mox::AudioEngineNotifications* subscriber) override {
    std::lock_guard<std::mutex> lock(mutex_);
    subscriber_ = subscriber;
  }
  void Unsubscribe(mox::AudioEngineNotifications*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    subscriber_ = nullptr;
  }

 private:
  std::mutex mutex_;  // Guards the fields below.
  bool started_ = false;
  std::string capture_;
  std::string render_;
  mox::AudioEngineNotifications* subscriber_ = nullptr;  // Not owned.
};

// Shows nothing until rendering is built here.
class CMoxVideoEngine : public mox::VideoEngineWithoutWindows {
 public:
  bool Init(const mox::MediaEngine::InitParams*) override { return true; }
  void Terminate() override {}
  mox::MediaEngineCapDevRetCode SetCaptureDevice(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string chosen = name;
    if (chosen.empty()) {
      MEDIALOG(2) << "Empty video capture device attempting to use default.";
      chosen = kTestPatternCamera;
    }
    if (chosen == current_) {
      MEDIALOG(2) << "Capture device not changed";
      return mox::kCapDevUnchanged;
    }
    if (chosen != kTestPatternCamera) {
      // No window to show a message box in: the text goes to the log.
      MEDIALOG(4) << "Could not start camera capture device";
      return mox::kCapDevCannotStart;
    }
    current_ = chosen;
    return mox::kCapDevOk;
  }

 private:
  std::mutex mutex_;  // Guards current_.
  std::string current_;
};

}  // namespace

mox::AudioEngine* Win32AudioEngine::Create(bool, bool, mox::MultimediaEngine*) {
  return new CMoxVoiceEngine();
}

void Win32AudioEngine::Destroy(mox::AudioEngine* engine) { delete engine; }

mox::VideoEngine* Win32VideoEngine::Create(bool, bool, mox::MultimediaEngine*) {
  return new CMoxVideoEngine();
}

void Win32VideoEngine::Destroy(mox::VideoEngine* engine) { delete engine; }
