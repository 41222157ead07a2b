// The in-call media layer of BasePolicy: the far end's video placed,
// moved, overlaid and grabbed through the media engine's video engine; mute,
// hold and pause of the call's media; the microphone and speaker levels;
// the statistics tables of the current call; and the multimedia and
// file-transfer interfaces handed to their managers.
#include <sstream>

#include "basepolicy/basepolicy.h"
#include "basepolicy/channelstatistics.h"
#include "basepolicy/diagnostictext.h"
#include "basepolicy/guardedcall.h"
#include "basepolicy/policymanagers.h"
#include "logger/logmessage.h"

// Requests from the UI take one of four routes: far-end video goes to the video engine reached
// through VideoEngineFor, capture, devices, codecs and levels go to mm_manager_, transfers go to
// ft_manager_, and mute, hold and statistics go to the call object. Each route takes a shared_ptr
// to its target first and does nothing, or returns an empty value, when there is none. GuardedCall
// keeps exceptions from the caller on most paths; file transfers, Hold, the statistics and one
// bitmap overlay overload run without it. Several methods accept a call ID that does not choose
// the target, because the engine and the managers are shared by the whole policy.
#define POLICYLOG(level) MOX_LOG("BasePolicy", (level))

namespace mox {
namespace policy {

namespace {

const char kCategory[] = "BasePolicy";

// The rows of the video counters, set over the common rows of a video
// table.
void SetVideoRows(const MediaChannelStatsEx& s, const std::string& duration,
                  StatisticsMap& table) {
  // Assignment through the index operator replaces a common row of the same name, so this must run
  // after the common rows are built and before the channel's own rows are inserted. Counters go
  // through ToHumanReadable, while averages, frame rates and the MTU go through ToString.
  table["Call Duration"] = duration;
  table["Video Bytes Sent"] = ToHumanReadable(s.m_networkBytesSent);
  table["Video Bytes Received"] = ToHumanReadable(s.m_networkBytesReceived);
  table["Video Frames Sent"] = ToHumanReadable(s.m_framesSent);
  table["Video Frames Received"] = ToHumanReadable(s.m_framesRecvd);
  table["Video Packets Discarded"] = ToHumanReadable(s.m_packetsDiscarded);
  table["Video Packets Late"] = ToHumanReadable(s.m_packetsLate);
  table["Video Frames Discarded"] = ToHumanReadable(s.m_framesDiscarded);
  table["Avg Time Since Last Frame Sent"] = ToString(s.m_avgTimeSinceLastFrameSent);
  table["Avg Time Since Last Frame Recvd"] = ToString(s.m_avgTimeSinceLastFrameRecvd);
  table["Fast Update Requests Sent"] = ToHumanReadable(s.m_FURsSent);
  table["Fast Update Requests Received"] = ToHumanReadable(s.m_FURsReceived);
  table["I-Frames Sent"] = ToHumanReadable(s.m_IFramesSent);
  table["I-Frames Received"] = ToHumanReadable(s.m_IFramesReceived);
  table["Capture FPS"] = ToString(s.m_captureFPS);
  table["Render FPS"] = ToString(s.m_renderFPS);
  table["Estimated MTU"] = ToString(static_cast<unsigned>(s.m_mtu));
}

}  // namespace

// The far end's video.

std::shared_ptr<VideoEngine> BasePolicy::VideoEngineFor(const CallSite& site,
                                                        bool assert_engine) {
  // Only a missing multimedia engine is logged, and only when assert_engine is set. If the engine
  // exists but GetVideoEngine gives null, that null is returned without a line, so callers have to
  // test the result in either case.
  std::shared_ptr<MultimediaEngine> engine = GetMultimediaEngine();
  if (!engine) {
    if (assert_engine) LogAssertion(site, "m_mmEngine");
    return nullptr;
  }
  return engine->GetVideoEngine();
}

// The family's common steps: the engine, or the assertion without one, and
// the guard around the engine's operation.
#define WITH_VIDEO_ENGINE(video, body)                                                  \
  do {                                                                                  \
    const CallSite site = POLICY_CALL_SITE(kCategory);                                  \
    GuardedCall(site, [&] {                                                             \
      if (std::shared_ptr<VideoEngine> video = VideoEngineFor(site, true)) body;        \
    });                                                                                 \
  } while (0)

// The result of the lookup is not used, so the window is set whether or not the call ID is known.
// The rectangle and the last argument are ignored too; the engine receives zeros and a null
// pointer in their place.
void BasePolicy::SetVideoWindow(const std::string& callId, NativeHandle window, uint16_t,
                                uint16_t, uint16_t, uint16_t, int) {
  FindCall(callId);
  const CallSite site = POLICY_CALL_SITE(kCategory);
  GuardedCall(site, [&] {
    // With false, a missing multimedia engine is passed over without an assertion, unlike the
    // methods built on WITH_VIDEO_ENGINE, which pass true.
    if (std::shared_ptr<VideoEngine> video = VideoEngineFor(site, false))
      video->SetRemoteWindow(0, window, 0, 0, 0, 0, 0, nullptr);
  });
}

// This form names the window to move and passes it to the engine; sw_SetVideoWindowPosition uses
// the engine's overload that takes no window. As in SetVideoWindow, an unknown call ID does not
// stop the move.
void BasePolicy::SetVideoWindowPosition(const std::string& callId, NativeHandle window, float x,
                                        float y, float width, float height) {
  FindCall(callId);
  const CallSite site = POLICY_CALL_SITE(kCategory);
  GuardedCall(site, [&] {
    if (std::shared_ptr<VideoEngine> video = VideoEngineFor(site, false))
      video->SetRemoteWindowPosition(window, x, y, width, height);
  });
}

// The macro's first argument names the shared_ptr that its second argument then uses, so the body
// runs only with a non-null engine, held for the length of the operation. The call ID plays no
// part.
void BasePolicy::GrabVideoImage(const std::string&, std::string first, std::string second) {
  WITH_VIDEO_ENGINE(video, video->GrabRemoteVideoImage(first, second));
}

void BasePolicy::SetVideoWindowOverlay(const std::string&, NativeHandle window,
                                       NativeHandle bitmap, NativeHandle mask, uint16_t left,
                                       uint16_t top, uint16_t right, uint16_t bottom,
                                       uint32_t colorKey, int flags, float alpha) {
  int width = 0;
  int height = 0;
  // A rectangle that is refused ends the method before the engine is looked up, so no assertion is
  // logged for it. The edges serve only to work out the size: the engine is given width and
  // height, not left and top.
  if (!OverlayRectangleSize(left, top, right, bottom, &width, &height)) return;
  WITH_VIDEO_ENGINE(video, video->SetBitmapOverlay(window, mask, bitmap, width, height, colorKey,
                                                   flags, alpha));
}

void BasePolicy::RepaintVideo(const std::string&) {
  WITH_VIDEO_ENGINE(video, video->RepaintRemoteVideo());
}

void BasePolicy::sw_ShowVideo(const std::string&, bool show) {
  WITH_VIDEO_ENGINE(video, video->ShowRemoteVideo(show));
}

// The two overloads differ in the extra value before x and y and in how they fail: this one lets
// an engine exception through, the shorter one below is guarded. The call site is needed here only
// for the assertion.
void BasePolicy::sw_SetVideoBitmapOverlay(const std::string&, NativeHandle window,
                                          NativeHandle bitmap, int32_t value, int x, int y,
                                          uint32_t colorKey, int flags, float alpha) {
  // Without a guard: what the engine throws reaches the caller.
  const CallSite site = POLICY_CALL_SITE(kCategory);
  if (std::shared_ptr<VideoEngine> video = VideoEngineFor(site, true))
    video->SetRemoteWindowBitmapOverlay(window, bitmap, value, x, y, colorKey, flags, alpha);
}

void BasePolicy::sw_SetVideoBitmapOverlay(const std::string&, NativeHandle window,
                                          NativeHandle bitmap, int x, int y, uint32_t colorKey,
                                          int flags, float alpha) {
  WITH_VIDEO_ENGINE(video, video->SetRemoteWindowBitmapOverlay(window, bitmap, x, y, colorKey,
                                                               flags, alpha));
}

void BasePolicy::sw_SetVideoWindowPosition(const std::string&, float x, float y, float width,
                                           float height) {
  WITH_VIDEO_ENGINE(video, video->SetRemoteWindowPosition(x, y, width, height));
}

void BasePolicy::sw_SetVideoWindowOpacity(float opacity) {
  WITH_VIDEO_ENGINE(video, video->SetRemoteWindowOpacity(opacity));
}

#undef WITH_VIDEO_ENGINE

// Audio and media of the call.

void BasePolicy::SetSpeaker(const std::string& callId, int, bool, float volume) {
  // The level belongs to the multimedia manager, not to a call, so an unknown ID still changes it,
  // and the two unnamed arguments have no effect. SetSpeakerLevel has a guard of its own, nested
  // here in a second one.
  FindCall(callId);
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] { SetSpeakerLevel(volume); });
}

// The call is muted first, outside the guard: if that throws, the exception reaches the caller and
// the signal is not raised. Only what the signal's handlers throw is held back by the guard. An
// unknown call ID raises no signal.
void BasePolicy::MuteAudio(const std::string& callId, int, bool mute) {
  CallPtr call = FindCall(callId);
  if (!call) return;
  call->MuteAudio(mute);
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] { SignalAudioMuted(mute); });
}

// Follows the same order as MuteAudio: call first, then signal, so listeners hear of the change
// only once the call has accepted it.
void BasePolicy::MuteVideo(const std::string& callId, int, bool mute) {
  CallPtr call = FindCall(callId);
  if (!call) return;
  call->MuteVideo(mute);
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] { SignalVideoMuted(mute); });
}

// An unknown call ID is ignored without a log line, and what the call throws reaches the caller.
void BasePolicy::Hold(const std::string& callId, bool onHold) {
  if (CallPtr call = FindCall(callId)) call->Hold(onHold);
}

// Pausing here means muting one channel of the call. Unlike MuteAudio and MuteVideo, it raises no
// muted signal, so listeners to those signals do not learn of it.
void BasePolicy::PauseMedia(const std::string& callId, const std::string& channelName,
                            bool pause) {
  CallPtr call = FindCall(callId);
  if (!call) {
    POLICYLOG(3) << "Could not find a call for call ID " << callId;
    return;
  }
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] {
    // The comparison is exact and case-sensitive: "audio" mutes the audio, whereas "Audio" matches
    // neither name and is only logged.
    if (channelName == "audio")
      call->MuteAudio(pause);
    else if (channelName == "video")
      call->MuteVideo(pause);
    else
      POLICYLOG(3) << "Unsupported channel name " << channelName;
  });
}

float BasePolicy::GetMicLevel() {
  // The lambda writes level by reference and it is read after the guard returns, so this relies on
  // GuardedCall running its body before returning. Without a manager, or after an exception, 0
  // comes back, which a caller cannot tell from a real level of 0.
  float level = 0;
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] {
    if (std::shared_ptr<MultimediaManagerBase> mm = mm_manager_) level = mm->GetMicLevel();
  });
  return level;
}

void BasePolicy::SetMicLevel(float level) {
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] {
    // The local copy of the shared_ptr keeps the manager alive until the operation ends, even if
    // mm_manager_ is reset during it.
    if (std::shared_ptr<MultimediaManagerBase> mm = mm_manager_) mm->SetMicLevel(level);
  });
}

float BasePolicy::GetSpeakerLevel() {
  float level = 0;
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] {
    if (std::shared_ptr<MultimediaManagerBase> mm = mm_manager_) level = mm->GetSpeakerLevel();
  });
  return level;
}

void BasePolicy::SetSpeakerLevel(float level) {
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] {
    if (std::shared_ptr<MultimediaManagerBase> mm = mm_manager_) mm->SetSpeakerLevel(level);
  });
}

// Statistics.

bool BasePolicy::GetStatistics(int media_type, StatisticsMap& table) {
  // Both early returns leave the caller's table untouched; it is replaced only once a call and a
  // matching channel are found.
  CallPtr call = GetCurrentCall();
  if (!call) return false;
  CallMediaChannelPtr channel;
  // The first channel of the wanted media type wins, and null entries are skipped. With two video
  // channels, only the first is reported.
  for (const CallMediaChannelPtr& c : call->GetChannels()) {
    if (c && c->GetMediaType() == media_type) {
      channel = c;
      break;
    }
  }
  if (!channel) return false;
  MediaChannelStatsEx record;  // Video counters zero.
  // The kind is set before the channel fills the record, and the same record then goes to the row
  // builder.
  record.m_kind = media_type;
  channel->GetStatistics(&record);
  // The channel's own rows come last and replace no row of ours.
  std::map<std::string, std::string> further;
  // The swap empties m_values, so the row builder sees none of the channel's own rows. They are
  // held back for the insert at the end.
  further.swap(record.m_values);
  table = BuildChannelStatisticsRows(record);
  if (media_type == CallMediaType::VIDEO) SetVideoRows(record, call->GetDurationText(), table);
  // A map's insert skips keys that are already present. In a video table, a channel row named
  // "Capture FPS" is dropped because SetVideoRows has set that key, while a name not yet in the
  // table is added.
  table.insert(further.begin(), further.end());
  return true;
}

// The call ID is ignored: the figures are those of the current call, whichever ID is passed. The
// same holds for the video form.
bool BasePolicy::GetAudioStatistics(const std::string&, StatisticsMap& statistics) {
  return GetStatistics(CallMediaType::AUDIO, statistics);
}

bool BasePolicy::GetVideoStatistics(const std::string&, StatisticsMap& statistics) {
  return GetStatistics(CallMediaType::VIDEO, statistics);
}

// The multimedia manager's interface: each operation goes to the component
// inside a guard; without it, or when it throws, the result is empty.
#define MM_FORWARD(call)                                                  \
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] {                          \
    if (std::shared_ptr<MultimediaManagerBase> mm = mm_manager_) mm->call; \
  })
// Declares a local and ends in a return, so it has to be the whole body of a method. The result
// starts value-initialized and is assigned inside the guard, so an exception leaves it empty.
#define MM_RETURN(type, call)                                                      \
  type result{};                                                                   \
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] {                                   \
    if (std::shared_ptr<MultimediaManagerBase> mm = mm_manager_) result = mm->call; \
  });                                                                              \
  return result

// Despite sharing a prefix with sw_ShowVideo and the other remote-window methods, this one goes to
// the multimedia manager, not to the video engine.
void BasePolicy::sw_SetVideoWindow(NativeHandle window) { MM_FORWARD(sw_SetVideoWindow(window)); }
void BasePolicy::sw_ShowCaptureVideo(bool show) { MM_FORWARD(sw_ShowCaptureVideo(show)); }
void BasePolicy::sw_SetCaptureVideoBitmapOverlay(NativeHandle window, NativeHandle bitmap, int x,
                                                 int y, uint32_t colorKey, int flags,
                                                 float alpha) {
  MM_FORWARD(sw_SetCaptureVideoBitmapOverlay(window, bitmap, x, y, colorKey, flags, alpha));
}
void BasePolicy::sw_SetCaptureWindowPosition(float x, float y, float width, float height) {
  MM_FORWARD(sw_SetCaptureWindowPosition(x, y, width, height));
}
void BasePolicy::sw_SetCaptureWindowOpacity(float opacity) {
  MM_FORWARD(sw_SetCaptureWindowOpacity(opacity));
}
// An empty list can mean no devices, no manager or an exception; the caller gets no sign of which.
// The other list getters behave alike.
std::vector<std::string> BasePolicy::GetAudioCaptureDevices() {
  MM_RETURN(std::vector<std::string>, GetAudioCaptureDevices());
}
std::vector<std::string> BasePolicy::GetAudioRenderDevices() {
  MM_RETURN(std::vector<std::string>, GetAudioRenderDevices());
}
std::vector<std::string> BasePolicy::GetVideoCaptureDevices() {
  MM_RETURN(std::vector<std::string>, GetVideoCaptureDevices());
}
std::string BasePolicy::GetCurrentVideoCaptureDevice() {
  MM_RETURN(std::string, GetCurrentVideoCaptureDevice());
}
// Audio devices are changed without pausing the call; only the camera change below does that.
void BasePolicy::SetAudioCaptureDevice(const std::string& device) {
  MM_FORWARD(SetAudioCaptureDevice(device));
}
void BasePolicy::SetAudioRenderDevice(const std::string& device) {
  MM_FORWARD(SetAudioRenderDevice(device));
}
void BasePolicy::SetVideoCaptureDevice(const std::string& device) {
  // The call's media pause only while the camera changes.
  GuardedCall(POLICY_CALL_SITE(kCategory), [&] {
    std::shared_ptr<MultimediaManagerBase> mm = mm_manager_;
    // Tested before the call is touched, so media are not paused when there is no manager to
    // change the camera.
    if (!mm) return;
    // The call is fetched once, so the pause and the resume address the same call even if the
    // current one changes in between. Without a call, the camera is still changed.
    CallPtr call = GetCurrentCall();
    if (call) call->PauseMedia(true);
    mm->SetVideoCaptureDevice(device);
    if (call) call->PauseMedia(false);
  });
}
void BasePolicy::SetCaptureWindow(NativeHandle window, uint16_t left, uint16_t top,
                                  uint16_t right, uint16_t bottom) {
  MM_FORWARD(SetCaptureWindow(window, left, top, right, bottom));
}
void BasePolicy::SetCaptureWindowPosition(float x, float y, float width, float height) {
  MM_FORWARD(SetCaptureWindowPosition(x, y, width, height));
}
// The four edges are passed on as they are, whereas SetVideoWindowOverlay first reduces them to a
// width and a height.
void BasePolicy::SetCaptureWindowOverlay(NativeHandle window, NativeHandle bitmap,
                                         NativeHandle mask, uint16_t left, uint16_t top,
                                         uint16_t right, uint16_t bottom, uint32_t colorKey,
                                         int flags, float alpha) {
  MM_FORWARD(
      SetCaptureWindowOverlay(window, bitmap, mask, left, top, right, bottom, colorKey, flags, alpha));
}
void BasePolicy::ShowCaptureVideo(bool show) { MM_FORWARD(ShowCaptureVideo(show)); }
void BasePolicy::RepaintCaptureVideo() { MM_FORWARD(RepaintCaptureVideo()); }
void BasePolicy::GrabCaptureVideoImage(const std::string& first, const std::string& second) {
  MM_FORWARD(GrabCaptureVideoImage(first, second));
}
// The subscriber's type selects the overload, and with it the manager. A subscriber passed while
// there is no manager is not remembered, so it has to subscribe again once one exists.
void BasePolicy::Subscribe(UiPolicyMultimediaNotifications* subscriber) {
  MM_FORWARD(Subscribe(subscriber));
}
void BasePolicy::Unsubscribe(UiPolicyMultimediaNotifications* subscriber) {
  MM_FORWARD(Unsubscribe(subscriber));
}
AudioCodecList BasePolicy::GetAudioCodecs() { MM_RETURN(AudioCodecList, GetAudioCodecs()); }
VideoCodecList BasePolicy::GetVideoCodecs() { MM_RETURN(VideoCodecList, GetVideoCodecs()); }
void BasePolicy::SetAudioCodecPriorities(const AudioCodecList& codecs) {
  MM_FORWARD(SetAudioCodecPriorities(codecs));
}
void BasePolicy::SetVideoCodecPriorities(const VideoCodecList& codecs) {
  MM_FORWARD(SetVideoCodecPriorities(codecs));
}
void BasePolicy::SetMaxVideoBitrate(int bitrate) { MM_FORWARD(SetMaxVideoBitrate(bitrate)); }

#undef MM_FORWARD
#undef MM_RETURN

// The file-transfer manager's interface: passed on unchanged, and what the
// component throws reaches the caller.
#define FT_FORWARD(type, fallback, call)                               \
  std::shared_ptr<FileTransferManager> ft = ft_manager_;               \
  return ft ? static_cast<type>(ft->call) : static_cast<type>(fallback)

// For void methods both arms of the conditional are cast to void, which makes returning the
// expression legal; void() is simply the empty arm. For other types the casts give both arms the
// same type.
void BasePolicy::Subscribe(UiPolicyFileTransferNotifications* subscriber) {
  FT_FORWARD(void, void(), Subscribe(subscriber));
}
void BasePolicy::Unsubscribe(UiPolicyFileTransferNotifications* subscriber) {
  FT_FORWARD(void, void(), Unsubscribe(subscriber));
}
void BasePolicy::SetDefaultTransferFolder(const std::string& folder) {
  FT_FORWARD(void, void(), SetDefaultTransferFolder(folder));
}
std::string BasePolicy::GetDefaultTransferFolder() {
  FT_FORWARD(std::string, std::string(), GetDefaultTransferFolder());
}
void BasePolicy::ShareFiles(const std::string& remoteJid, const std::vector<std::string>& files) {
  FT_FORWARD(void, void(), ShareFiles(remoteJid, files));
}
void BasePolicy::AcceptTransfer(const std::string& xferid, const std::string& folder) {
  FT_FORWARD(void, void(), AcceptTransfer(xferid, folder));
}
void BasePolicy::RejectTransfer(const std::string& xferid) {
  FT_FORWARD(void, void(), RejectTransfer(xferid));
}
void BasePolicy::CancelTransfer(const std::string& xferid) {
  FT_FORWARD(void, void(), CancelTransfer(xferid));
}
void BasePolicy::PauseTransfer(const std::string& xferid, bool pause) {
  FT_FORWARD(void, void(), PauseTransfer(xferid, pause));
}
std::string BasePolicy::GetTransferRemoteJid(const std::string& xferid) {
  FT_FORWARD(std::string, std::string(), GetTransferRemoteJid(xferid));
}
// Without a manager the answer is false, the same as for a transfer that is not paused.
bool BasePolicy::IsTransferPaused(const std::string& xferid) {
  FT_FORWARD(bool, false, IsTransferPaused(xferid));
}
StartTime BasePolicy::GetTransferStartTime(const std::string& xferid) {
  FT_FORWARD(StartTime, StartTime(), GetTransferStartTime(xferid));
}
// Zero also stands for having no manager, so it does not prove that a transfer has just begun.
int BasePolicy::GetTransferDuration(const std::string& xferid) {
  FT_FORWARD(int, 0, GetTransferDuration(xferid));
}
std::string BasePolicy::GetTransferDestination(const std::string& xferid, int item) {
  FT_FORWARD(std::string, std::string(), GetTransferDestination(xferid, item));
}

#undef FT_FORWARD

}  // namespace policy
}  // namespace mox
