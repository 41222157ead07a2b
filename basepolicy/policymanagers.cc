/*
 * Forwards the user interface's audio and video operations to the policy's engines, and carries
 * engine events back to the subscribers. Each operation looks the engine up anew through
 * WithEngine and keeps no engine pointer between calls. Results come back through locals captured
 * by reference, so their initial value is the answer when there is no engine or the call throws.
 * Events take the other way, from the notification methods at the end through |subscribers_|.
 */
#include "basepolicy/policymanagers.h"

#include "basepolicy/basepolicy.h"
#include "basepolicy/guardedcall.h"
#include "logger/logmessage.h"

namespace mox {
namespace policy {

namespace {

const char kCategory[] = "BasePolicy";

// The steps every forwarding operation takes: inside a guard, the policy's
// multimedia engine (asserted), then its audio or video engine (silently
// none), then |op| on it.
template <typename Engine, typename F>
void WithEngine(BasePolicy* policy, const CallSite& site,
                std::shared_ptr<Engine> (MultimediaEngine::*get)(), F&& op) {
  // The lookups run inside the guard too, so what they throw is logged like a failure of |op|. The
  // local shared pointers keep both engines alive until |op| returns.
  GuardedCall(site, [&] {
    MultimediaEnginePtr engine = policy ? policy->GetMultimediaEngine() : nullptr;
    if (!engine) {
      LogAssertion(site, "m_policy->GetMultimediaEngine()");
      return;
    }
    if (std::shared_ptr<Engine> media = ((*engine).*get)()) op(media.get());
  });
}

// A macro, so that the call site is expanded in the calling method and the log names that method
// instead of a shared helper. A comma in |body| must stand inside parentheses: braces alone do not
// stop the preprocessor from splitting the argument there.
#define WITH_AUDIO(audio, body)                                                           \
  WithEngine(m_policy, POLICY_CALL_SITE(kCategory), &MultimediaEngine::GetAudioEngine, \
             [&](AudioEngine* audio) { body; })
#define WITH_VIDEO(video, body)                                                           \
  WithEngine(m_policy, POLICY_CALL_SITE(kCategory), &MultimediaEngine::GetVideoEngine, \
             [&](VideoEngine* video) { body; })

}  // namespace

bool OverlayRectangleSize(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom,
                          int* width, int* height) {
  // Equal edges pass and give a size of 0. The 16-bit values are promoted to int, so the
  // subtraction cannot wrap: (10, 20, 330, 260) gives 320 by 240. On refusal the outputs stay
  // untouched.
  if (right < left || bottom < top) {
    MOX_LOG(kCategory, 3) << "Refusing overlay rectangle (" << left << ", " << top << ", "
                          << right << ", " << bottom << "): right or bottom before left or top";
    return false;
  }
  *width = right - left;
  *height = bottom - top;
  return true;
}

void MultimediaManagerBase::Shutdown() {
  // Not an operation of the UI: no engine is nothing to assert.
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] {
    MultimediaEnginePtr engine = m_policy ? m_policy->GetMultimediaEngine() : nullptr;
    VideoEnginePtr video = engine ? engine->GetVideoEngine() : nullptr;
    // Ends the registration made by the two video capture device queries below, which gave the
    // engine a bare pointer to this manager.
    if (video) video->UnregisterFromVideoEngineNotifications();
  });
}

void MultimediaManagerBase::sw_SetVideoWindow(NativeHandle window) {
  WITH_VIDEO(video, video->SetVideoWindow(window));
}

void MultimediaManagerBase::sw_ShowCaptureVideo(bool show) {
  WITH_VIDEO(video, video->ShowLocalVideo(show));
}

void MultimediaManagerBase::sw_SetCaptureVideoBitmapOverlay(NativeHandle window,
                                                            NativeHandle bitmap, int x, int y,
                                                            uint32_t colorKey, int flags,
                                                            float alpha) {
  // Two handles select the overload without a third graphics handle. Its bool result is dropped,
  // so the caller does not learn of a refusal.
  WITH_VIDEO(video, video->SetLocalWindowBitmapOverlay(window, bitmap, x, y, colorKey, flags,
                                                       alpha));
}

void MultimediaManagerBase::sw_SetCaptureWindowPosition(float x, float y, float width,
                                                        float height) {
  WITH_VIDEO(video, video->SetLocalWindowPosition(x, y, width, height));
}

void MultimediaManagerBase::sw_SetCaptureWindowOpacity(float opacity) {
  WITH_VIDEO(video, video->SetLocalWindowOpacity(opacity));
}

std::vector<std::string> MultimediaManagerBase::GetAudioCaptureDevices() {
  std::vector<std::string> devices;
  // An empty list can mean no devices, no engine or an exception; only the log tells the last
  // apart.
  WITH_AUDIO(audio, devices = audio->GetAvailableCaptureDevices());
  return devices;
}

std::vector<std::string> MultimediaManagerBase::GetAudioRenderDevices() {
  std::vector<std::string> devices;
  WITH_AUDIO(audio, devices = audio->GetAvailableRenderDevices());
  return devices;
}

std::vector<std::string> MultimediaManagerBase::GetVideoCaptureDevices() {
  std::vector<std::string> devices;
  // Registers before reading the list, so that a device change after the read is already announced
  // to this manager. If registering throws, the list is not read and stays empty.
  // GetCurrentVideoCaptureDevice keeps the same order.
  WITH_VIDEO(video, {
    video->RegisterForVideoEngineNotifications(this);
    devices = video->GetAvailableCaptureDevices();
  });
  return devices;
}

std::string MultimediaManagerBase::GetCurrentVideoCaptureDevice() {
  std::string device;
  WITH_VIDEO(video, {
    video->RegisterForVideoEngineNotifications(this);
    device = video->GetCaptureDevice();
  });
  return device;
}

void MultimediaManagerBase::SetAudioCaptureDevice(const std::string& device) {
  // The engine's return code is dropped here and in SetVideoCaptureDevice: the loopback engine's
  // kCapDevCannotStart, for one, is neither returned nor logged.
  WITH_AUDIO(audio, audio->SetCaptureDevice(device));
}

void MultimediaManagerBase::SetAudioRenderDevice(const std::string& device) {
  WITH_AUDIO(audio, audio->SetRenderDevice(device));
}

void MultimediaManagerBase::SetVideoCaptureDevice(const std::string& device) {
  WITH_VIDEO(video, video->SetCaptureDevice(device));
}

void MultimediaManagerBase::SetCaptureWindow(NativeHandle window, uint16_t, uint16_t, uint16_t,
                                             uint16_t) {
  // The four integers of the signature are not used; the engine gets the same 0, 0, 1, 1 whatever
  // the caller passes.
  WITH_VIDEO(video, video->SetLocalWindow(window, 0, 0.0f, 0.0f, 1.0f, 1.0f));
}

void MultimediaManagerBase::SetCaptureWindowPosition(float x, float y, float width,
                                                     float height) {
  WITH_VIDEO(video, video->SetLocalWindowPosition(x, y, width, height));
}

void MultimediaManagerBase::SetCaptureWindowOverlay(NativeHandle window, NativeHandle bitmap,
                                                    NativeHandle mask, uint16_t left,
                                                    uint16_t top, uint16_t right, uint16_t bottom,
                                                    uint32_t colorKey, int flags, float alpha) {
  int width = 0;
  int height = 0;
  // A refused rectangle returns before the engine is looked up, so it never adds an assertion
  // about a missing engine.
  if (!OverlayRectangleSize(left, top, right, bottom, &width, &height)) return;
  // The engine call takes |mask| before |bitmap|, the reverse of this method's own order, and with
  // one type for both the compiler would not notice a swap. Only the size is passed on: (100, 50,
  // 260, 170) and (0, 0, 160, 120) both arrive as 160 by 120.
  WITH_VIDEO(video, video->SetBitmapOverlay(window, mask, bitmap, width, height, colorKey, flags,
                                            alpha));
}

void MultimediaManagerBase::RepaintCaptureVideo() { WITH_VIDEO(video, video->RepaintLocalVideo()); }

void MultimediaManagerBase::GrabCaptureVideoImage(const std::string& first,
                                                  const std::string& second) {
  WITH_VIDEO(video, video->GrabLocalVideoImage(first, second));
}

void MultimediaManagerBase::Subscribe(UiPolicyMultimediaNotifications* subscriber) {
  // Null is kept out here because the notification lambdas below call through the pointer without
  // a check.
  if (!subscriber) {
    LogAssertion(POLICY_CALL_SITE(kCategory), "subscriber");
    return;
  }
  subscribers_.Subscribe(subscriber);
}

void MultimediaManagerBase::Unsubscribe(UiPolicyMultimediaNotifications* subscriber) {
  if (!subscriber) {
    LogAssertion(POLICY_CALL_SITE(kCategory), "subscriber");
    return;
  }
  subscribers_.Unsubscribe(subscriber);
}

float MultimediaManagerBase::GetMicLevel() {
  // This 0 is also the answer without an audio engine, so a caller cannot tell it from a real
  // level of 0.
  float level = 0.0f;
  WITH_AUDIO(audio, level = audio->GetMicLevel());
  return level;
}

void MultimediaManagerBase::SetMicLevel(float level) {
  WITH_AUDIO(audio, audio->SetMicLevel(level));
}

float MultimediaManagerBase::GetSpeakerLevel() {
  float level = 0.0f;
  WITH_AUDIO(audio, level = audio->GetSpeakerLevel());
  return level;
}

void MultimediaManagerBase::SetSpeakerLevel(float level) {
  WITH_AUDIO(audio, audio->SetSpeakerLevel(level));
}

void MultimediaManagerBase::MicGainChanged(float level) {
  // The level is passed on and not stored; GetMicLevel still asks the engine each time.
  subscribers_.Notify(POLICY_CALL_SITE(kCategory),
                      [&](UiPolicyMultimediaNotifications* s) { s->MicGainChanged(level); });
}

void MultimediaManagerBase::SpeakerLevelChanged(float level) {
  subscribers_.Notify(POLICY_CALL_SITE(kCategory),
                      [&](UiPolicyMultimediaNotifications* s) { s->SpeakerLevelChanged(level); });
}

void MultimediaManagerBase::DeviceArrived(const std::string& device) {
  // The lambda refers to |device| in the engine's argument, so it is valid only while this method
  // runs; a delivery put off until later would need its own copy.
  subscribers_.Notify(POLICY_CALL_SITE(kCategory),
                      [&](UiPolicyMultimediaNotifications* s) { s->DeviceArrived(device); });
}

void MultimediaManagerBase::DeviceRemoved(const std::string& device) {
  // Only announces the removal: the engine's selected device is not touched here, and another one
  // is chosen through the setters above.
  subscribers_.Notify(POLICY_CALL_SITE(kCategory),
                      [&](UiPolicyMultimediaNotifications* s) { s->DeviceRemoved(device); });
}

}  // namespace policy
}  // namespace mox
