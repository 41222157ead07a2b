// Test support: a media library of the test's own for DSMMEngineWrapper,
// whose engines write every call they get into one shared record.
#ifndef DESKTOP_POLICY_TESTS_FAKEENGINES_H_
#define DESKTOP_POLICY_TESTS_FAKEENGINES_H_

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Desktop/policy/dsmmenginewrapper.h"
#include "basepolicy/loopbackengine.h"
#include "mediacore/win32engines.h"

namespace fakeengines {

// What the fake media library saw, in order, and how it behaves.
struct Record {
  std::vector<std::string> calls;
  bool audioStarts = true;
  bool videoStarts = true;
  bool videoCreateThrows = false;
  mox::WindowHandle window = reinterpret_cast<mox::WindowHandle>(1);
  uint32_t first = 99, second = 99;
  bool audioParamsOfLibrary = false;
  bool videoParamsOfLibrary = false;
  mox::MultimediaEngine* owner = nullptr;
  mox::AudioEngineNotifications* subscriber = nullptr;
  int subscribes = 0;
};

// The record the fake engines write to; set by the test for its lifetime.
inline Record*& current() {
  static Record* record = nullptr;
  return record;
}

class FakeAudio : public mox::IdleAudioEngine {
 public:
  bool Init(const mox::MediaEngine::InitParams* p) override {
    Record* r = current();
    r->calls.push_back("audio Init");
    auto* mine = dynamic_cast<const Win32AudioEngine::InitParams*>(p);
    r->audioParamsOfLibrary = mine != nullptr;
    if (mine) r->window = mine->window;
    return r->audioStarts;
  }
  void Terminate() override { current()->calls.push_back("audio Terminate"); }
  mox::MediaEngineCapDevRetCode SetCaptureDevice(const std::string& n) override {
    current()->calls.push_back("audio capture '" + n + "'");
    return mox::kCapDevOk;
  }
  void SetRenderDevice(const std::string& n) override {
    current()->calls.push_back("audio render '" + n + "'");
  }
  void Subscribe(mox::AudioEngineNotifications* s) override {
    current()->subscriber = s;
    ++current()->subscribes;
  }
  void Unsubscribe(mox::AudioEngineNotifications*) override {
    current()->calls.push_back("audio Unsubscribe");
    current()->subscriber = nullptr;
  }
};

class FakeVideo : public mox::IdleVideoEngine {
 public:
  bool Init(const mox::MediaEngine::InitParams* p) override {
    Record* r = current();
    r->calls.push_back("video Init");
    auto* mine = dynamic_cast<const Win32VideoEngine::InitParams*>(p);
    r->videoParamsOfLibrary = mine != nullptr;
    if (mine) {
      r->first = mine->first;
      r->second = mine->second;
    }
    return r->videoStarts;
  }
  void Terminate() override { current()->calls.push_back("video Terminate"); }
  mox::MediaEngineCapDevRetCode SetCaptureDevice(const std::string& n) override {
    current()->calls.push_back("video capture '" + n + "'");
    return mox::kCapDevOk;
  }
};

inline const DSMMEngineWrapper::EngineLibrary& Library() {
  static const DSMMEngineWrapper::EngineLibrary library = {
      [](bool a, bool b, mox::MultimediaEngine* owner) -> mox::AudioEngine* {
        current()->calls.push_back(std::string("audio Create ") + (a && b ? "true true" : "other"));
        current()->owner = owner;
        return new FakeAudio();
      },
      [](mox::AudioEngine* e) {
        current()->calls.push_back("audio Destroy");
        delete e;
      },
      [](bool, bool, mox::MultimediaEngine*) -> mox::VideoEngine* {
        current()->calls.push_back("video Create");
        if (current()->videoCreateThrows) throw std::runtime_error("no video");
        return new FakeVideo();
      },
      [](mox::VideoEngine* e) {
        current()->calls.push_back("video Destroy");
        delete e;
      },
  };
  return library;
}

typedef std::vector<std::string> Calls;

}  // namespace fakeengines

#endif  // DESKTOP_POLICY_TESTS_FAKEENGINES_H_
