// Test support: the camera lines of the motion call peer
// (tests/support/motion_call_peer.cc): alice's desktop policy steering the
// camera of the current call's robot as the remote video window does, and
// saying what the camera component tells its subscribers.
//
// Lines in (each of the current call):
//   SELECTCAMERA <id>, LIGHTS <0|1|2>, AUTOTILT <0|1>, SNAPSHOT
//   TILTS <value>...       the tilts back to back, from the input's thread
//   ZOOMS <value>...       the zooms from the XMPP thread, so all are asked
//                          before the thread takes the first
//   TILTDRAG <count> <period ms>
//                          a drag: tilt -0.4 + 0.01 (i % 80), the last 0.55;
//                          out "DRAGGED <count> <monotonic ms of the last>"
//   HALFPAUSED             out "HALFPAUSED <0|1|none>": the half pause of the
//                          current call's video channel
// Lines out: "CAMNOTE <line>" per camera notification, the lines of
// tests/support/cameranoticelines.h; "LOG <text>" per half-pause line of
// the process log ("Video channel half paused").
#ifndef TESTS_SUPPORT_CAMERACALLPEER_H_
#define TESTS_SUPPORT_CAMERACALLPEER_H_

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Desktop/policy/desktoppolicy.h"
#include "libmoxxmpp/callmgr.h"
#include "logger/logmessage.h"
#include "net/base/thread.h"
#include "tests/support/cameranoticelines.h"
#include "tests/support/policypeer.h"
#include "tests/support/xmpppeer.h"

namespace tovo_test {

// The camera component's notifications as "CAMNOTE <line>" lines.
class CameraNoticePeerLines : public CameraNoticeLines {
 public:
  void OnNotice(const std::string& line) override { PeerSay("CAMNOTE " + line); }
};

// Says the media channels' half-pause lines of the process log while it
// lives (the peer has no log stream of its own: it lets Info messages
// through, as a log capture of the tests does, and puts the levels back).
class HalfPauseLogLines : public mox::logger::LogListener {
 public:
  HalfPauseLogLines()
      : stream_(mox::logger::get().GetStreamLevel()),
        listener_(mox::logger::get().GetListenerLevel()) {
    mox::logger::get().SetStreamLevel(mox::logger::LEVEL_INFO);
    mox::logger::get().SetListenerLevel(mox::logger::LEVEL_INFO);
    mox::logger::get().AddListener(this);
  }
  ~HalfPauseLogLines() override {
    mox::logger::get().RemoveListener(this);
    mox::logger::get().SetStreamLevel(stream_).SetListenerLevel(listener_);
  }
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    std::string text = m.GetText();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.find("half paused") != std::string::npos) PeerSay("LOG " + text);
  }
  void OnLoggerDestroyed() override {}

 private:
  const int stream_, listener_;
};

// True when |w| was a camera line (served).
inline bool ServeCameraLine(DesktopPolicy* policy, netbase::Thread* xmpp,
                            const std::vector<std::string>& w) {
  const std::string& c = w[0];
  mox::CallPtr call = policy->GetCurrentCall();
  const std::string id = call ? call->GetId() : std::string("none");
  auto number = [&](size_t i) {
    return i < w.size() ? std::strtof(w[i].c_str(), nullptr) : 0.0f;
  };
  if (c == "SELECTCAMERA") {
    policy->SelectCamera(id, w.size() > 1 ? w[1] : std::string());
  } else if (c == "LIGHTS") {
    const int level = std::atoi(w.size() > 1 ? w[1].c_str() : "0");
    policy->SetLights(id, static_cast<mox::UiPolicyCameraControl::LightLevel>(
                              std::max(0, std::min(2, level))));
  } else if (c == "AUTOTILT") {
    policy->EnableAutoCamera(id, w.size() > 1 && w[1] == "1");
  } else if (c == "SNAPSHOT") {
    policy->RemoteSnapshot(id);
  } else if (c == "TILTS") {
    for (size_t i = 1; i < w.size(); ++i) policy->SetCameraTilt(id, number(i));
  } else if (c == "ZOOMS") {
    RunOn(xmpp, [&] {
      for (size_t i = 1; i < w.size(); ++i) policy->SetCameraZoom(id, number(i));
    });
  } else if (c == "TILTDRAG") {
    const int count = std::min(10000, std::atoi(w.size() > 1 ? w[1].c_str() : "0"));
    const int period = std::max(1, std::atoi(w.size() > 2 ? w[2].c_str() : "10"));
    const auto start = std::chrono::steady_clock::now();
    long long last = 0;
    for (int i = 0; i < count; ++i) {
      const float tilt = i == count - 1 ? 0.55f : -0.4f + 0.01f * static_cast<float>(i % 80);
      last = PeerNowMs();
      policy->SetCameraTilt(id, tilt);
      std::this_thread::sleep_until(start + std::chrono::milliseconds((i + 1) * period));
    }
    PeerSay("DRAGGED " + std::to_string(count) + " " + std::to_string(last));
  } else if (c == "HALFPAUSED") {
    std::string state = "none";
    for (const mox::CallMediaChannelPtr& ch : call ? call->GetChannels()
                                                   : std::vector<mox::CallMediaChannelPtr>()) {
      if (!ch || ch->GetMediaType() != mox::CallMediaType::VIDEO) continue;
      state = ch->IsMuted() ? "1" : "0";
      break;
    }
    PeerSay("HALFPAUSED " + state);
  } else {
    return false;
  }
  return true;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_CAMERACALLPEER_H_
