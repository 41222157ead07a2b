#include "mediacore/moxvideoengine.h"

#include <map>

#include "mediacore/mediacorelog.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/sehguard.h"
#include "mediacore/win32engines.h"

namespace {

const char kSource[] = "MoxVideoEngine";

struct CodecPreference {
  const char* name;
  int clockrate;
  int preference;
};
const CodecPreference kCodecPreferences[] = {
    {"H264", 90000, 1},
    {"speex", 16000, 1},
    {"speex", 8000, 2},
};

}  // namespace

CMoxVideoEngine::CMoxVideoEngine(mox::MultimediaEngine* engine, VideoSubsystemFactory factory,
                                 DeviceLister lister, FailureNotice notice)
    : mm_engine_(engine),
      factory_(factory),
      lister_(lister ? std::move(lister) : DeviceLister(&ListVideoDevices)),
      notice_(notice ? std::move(notice) : FailureNotice(&ShowCaptureFailureNotice)),
      presence_(new DevicePresenceMonitor()) {
  presence_->SetSink(this);
}

CMoxVideoEngine::~CMoxVideoEngine() {
  // No device notification may reach a dying engine.
  presence_->SetSink(nullptr);
  presence_.reset();
  RunGuarded(kSource, __LINE__, "CMoxVideoEngine::~CMoxVideoEngine", [this] { subsystem_.reset(); });
}

int CMoxVideoEngine::GetMoxCodecPreference(const char* name, int clockrate) {
  for (const CodecPreference& row : kCodecPreferences) {
    if (std::string(row.name) == name && row.clockrate == clockrate) return row.preference;
  }
  return -1;
}

mox::Codec CMoxVideoEngine::MakeCodec(int width, int height) const {
  mox::Codec codec;
  codec.id = 96;
  codec.name = "H264";
  codec.clockrate = 90000;
  codec.bitrate = 768000;
  codec.channels = 1;
  codec.preference = GetMoxCodecPreference("H264", 90000);
  codec.set_width(width);
  codec.set_height(height);
  return codec;
}

bool CMoxVideoEngine::Init(const mox::MediaEngine::InitParams* params) {
  MEDIACORE_LOG(kSource, 1) << "CMoxVideoEngine::Init Initializing the video engine.";
  small_codec_ = MakeCodec(320, 240);
  large_codec_ = MakeCodec(640, 480);
  if (!subsystem_ && factory_) {
    const auto* mine = dynamic_cast<const Win32VideoEngine::InitParams*>(params);
    subsystem_ = factory_(this, mine ? mine->first : 0, small_codec_, large_codec_);
  }
  initialized_ = true;
  return true;
}

void CMoxVideoEngine::Terminate() { initialized_ = false; }

mox::MediaChannel* CMoxVideoEngine::CreateChannel() {
  CMoxVideoChannel* made = nullptr;
  RunGuarded(kSource, __LINE__, "CMoxVideoEngine::CreateChannel",
             [&] { made = new CMoxVideoChannel(this); });
  if (made) channel_ = made;
  return made;
}

std::vector<mox::Codec> CMoxVideoEngine::GetCodecs() {
  MEDIACORE_LOG(kSource, 2) << "CMoxVideoEngine::GetCodecs returning requested CODEC.";
  return {large_codec_, small_codec_};
}

mox::MediaChannel* CMoxVideoEngine::GetChannel(int) { return channel_; }

void CMoxVideoEngine::ClearVideoChannel(CMoxVideoChannel* channel) {
  if (channel_ == channel) channel_ = nullptr;
}

IFullDuplexVideoDevice* CMoxVideoEngine::FullDuplexDevice() {
  return subsystem_ ? subsystem_->GetFullDuplexDevice() : nullptr;
}

mox::MediaEngineCapDevRetCode CMoxVideoEngine::SetCaptureDevice(const std::string& name) {
  if (!name.empty() && name == capture_device_) {
    MEDIACORE_LOG(kSource, 2) << "Capture device not changed";
    return mox::kCapDevUnchanged;
  }
  MEDIACORE_LOG(kSource, 2) << "VIDCAP: CMoxVideoEngine::SetCaptureDevice(" << name << ")";
  std::string entry = name;
  if (entry.empty()) {
    MEDIACORE_LOG(kSource, 2) << "Empty video capture device attempting to use default.";
    const std::vector<std::string> devices = GetAvailableCaptureDevices();
    if (devices.empty()) {
      MEDIACORE_LOG(kSource, 2) << "VIDCAP: CMoxVideoEngine::SetCaptureDevice - no default devices";
      return mox::kCapDevNoDefault;
    }
    const size_t tilde = devices.front().find('~');
    if (tilde != std::string::npos) entry = devices.front().substr(tilde + 1);
  }
  IFullDuplexVideoDevice* device = FullDuplexDevice();
  if (!device) {
    capture_device_ = entry;
    return mox::kCapDevOk;
  }
  if (FAILED(device->Initialize(entry, small_codec_))) {
    // The entry is not taken: a retry of the same name starts it again.
    MEDIACORE_LOG(kSource, 2) << "VIDCAP: " << entry << ": Initialize device and FilterGraph FAILED!";
    notice_();
    return mox::kCapDevCannotStart;
  }
  capture_device_ = entry;
  MEDIACORE_LOG(kSource, 2) << "VIDCAP: " << entry
                            << ": Initialize device and FilterGraph SUCCEEDED!";
  return mox::kCapDevOk;
}

std::vector<std::string> CMoxVideoEngine::GetAvailableCaptureDevices() {
  std::vector<std::string> entries;
  std::map<std::string, int> seen;  // Cameras listed so far per friendly name.
  for (const VideoDeviceName& device : lister_()) {
    if (device.path.empty()) continue;
    if (device.display_name.empty()) {
      entries.push_back(device.path);
      continue;
    }
    // Numbered per exact friendly name: "USB Cam" never numbers "Cam".
    const int count = ++seen[device.display_name];
    std::string shown = device.display_name;
    if (count > 1) shown += " # " + std::to_string(count);
    entries.push_back(shown + "~" + device.path);
  }
  return entries;
}

int CMoxVideoEngine::SetVideoWindow(mox::WindowHandle window) {
  if (IFullDuplexVideoDevice* device = FullDuplexDevice()) device->SetVideoWindow(window);
  return 0;
}

void CMoxVideoEngine::ShowLocalVideo(bool show) {
  if (IFullDuplexVideoDevice* device = FullDuplexDevice()) device->ShowLocalVideo(show);
}

void CMoxVideoEngine::ShowRemoteVideo(bool show) {
  if (IFullDuplexVideoDevice* device = FullDuplexDevice()) device->ShowRemoteVideo(show);
}

bool CMoxVideoEngine::SetLocalWindowBitmapOverlay(mox::GraphicsHandle bitmap,
                                                  mox::GraphicsHandle mask, int x, int y,
                                                  uint32_t colourKey, int flags, float alpha) {
  if (IFullDuplexVideoDevice* device = FullDuplexDevice()) {
    device->SetLocalWindowBitmapOverlay(bitmap, mask, x, y, colourKey, flags, alpha);
  }
  return true;
}

bool CMoxVideoEngine::SetRemoteWindowBitmapOverlay(mox::GraphicsHandle, mox::GraphicsHandle bitmap,
                                                   long id, int x, int y, uint32_t colourKey, int,
                                                   float alpha) {
  if (IFullDuplexVideoDevice* device = FullDuplexDevice()) {
    device->SetGraphRemoteOverlay(bitmap, id, x, y, colourKey, alpha);
  }
  return true;
}

bool CMoxVideoEngine::SetRemoteWindowBitmapOverlay(mox::GraphicsHandle bitmap,
                                                   mox::GraphicsHandle mask, int x, int y,
                                                   uint32_t colourKey, int flags, float alpha) {
  if (IFullDuplexVideoDevice* device = FullDuplexDevice()) {
    device->SetRemoteWindowBitmapOverlay(bitmap, mask, x, y, colourKey, flags, alpha);
  }
  return true;
}

int CMoxVideoEngine::SetRemoteWindowPosition(float x, float y, float width, float height) {
  IFullDuplexVideoDevice* device = FullDuplexDevice();
  return device ? device->SetRemoteWindowPosition(x, y, width, height) : E_FAIL;
}

int CMoxVideoEngine::SetLocalWindowPosition(float x, float y, float width, float height) {
  IFullDuplexVideoDevice* device = FullDuplexDevice();
  return device ? device->SetLocalWindowPosition(x, y, width, height) : E_FAIL;
}

void CMoxVideoEngine::SetLocalWindowOpacity(float opacity) {
  if (IFullDuplexVideoDevice* device = FullDuplexDevice()) device->SetGraphLocalOpacity(opacity);
}

void CMoxVideoEngine::SetRemoteWindowOpacity(float opacity) {
  if (IFullDuplexVideoDevice* device = FullDuplexDevice()) device->SetGraphRemoteOpacity(opacity);
}

int CMoxVideoEngine::GrabLocalVideoImage(const std::string& file, const std::string& second) {
  IFullDuplexVideoDevice* device = FullDuplexDevice();
  return device ? device->GrabLocalVideoImage(file, second) : E_FAIL;
}

int CMoxVideoEngine::GrabRemoteVideoImage(const std::string& file, const std::string& second) {
  IFullDuplexVideoDevice* device = FullDuplexDevice();
  return device ? device->GrabRemoteVideoImage(file, second) : E_FAIL;
}

int CMoxVideoEngine::RepaintLocalVideo() {
  return subsystem_ ? subsystem_->RepaintLocalVideo() : E_FAIL;
}

int CMoxVideoEngine::RepaintRemoteVideo() {
  IFullDuplexVideoDevice* device = FullDuplexDevice();
  return device ? device->RepaintRemote() : E_FAIL;
}

void CMoxVideoEngine::DeviceStateChange(const std::string& device, const DeviceChange& change) {
  mox::VideoEngineNotifications* subscriber = notifications_;
  if (!subscriber) return;
  if (change == DeviceArrival) {
    subscriber->DeviceArrived(device);
  } else {
    subscriber->DeviceRemoved(device);
  }
}

void CMoxVideoEngine::GetDecoderResolution(int& width, int& height) {
  width = 0;
  height = 0;
  int w = 0, h = 0;
  if (!subsystem_ || !subsystem_->GetDecoderSize(&w, &h)) return;
  if (w > 0) width = w;
  if (h > 0) height = h;
}
