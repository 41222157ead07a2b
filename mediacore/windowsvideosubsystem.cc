#include "mediacore/windowsvideosubsystem.h"

#include <new>

#include "mediacore/mediacorelog.h"
#include "mediacore/sehguard.h"

namespace {
const char kSource[] = "WindowsVideoSubsystem";
}  // namespace

CWindowsVideoSourceAndSink::CWindowsVideoSourceAndSink(VideoFrameConsumer* consumer,
                                                       const VideoFormatList& preferred)
    : consumer_(consumer), preferred_(preferred) {}

CWindowsVideoSourceAndSink::~CWindowsVideoSourceAndSink() = default;

HRESULT CWindowsVideoSourceAndSink::Initialize(const std::string& displayName) {
  proxy_.reset();
  proxy_.reset(new CDirectShowFullDuplexProxy(consumer_, preferred_));
  if (opener_) proxy_->set_device_opener(opener_);
  return proxy_->Initialize(displayName);
}

HRESULT CWindowsVideoSourceAndSink::Run() { return proxy_ ? proxy_->Run() : E_FAIL; }

HRESULT CWindowsVideoSourceAndSink::Pause() { return proxy_ ? proxy_->Pause() : E_FAIL; }

HRESULT CWindowsVideoSourceAndSink::Stop() {
  StopIncomingDelivery();
  return proxy_ ? proxy_->Stop(false) : E_FAIL;
}

void CWindowsVideoSourceAndSink::StopIncomingDelivery() {
  if (proxy_) proxy_->push_pin()->SetDelivering(false);
}

CWindowsVideoSubsystem::CWindowsVideoSubsystem(CMoxVideoEngine* engine,
                                               CWindowsVideoSourceAndSink* device,
                                               const mox::Codec& sending,
                                               const mox::Codec& receiving)
    : engine_(engine), device_(device), sending_(sending), receiving_(receiving) {}

CWindowsVideoSubsystem::~CWindowsVideoSubsystem() {
  std::unique_lock<std::mutex> hold(lock_);
  idle_.wait(hold, [this] { return calls_ == 0; });
}

h264Ctl* CWindowsVideoSubsystem::Enter() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!ctl_) {
    RunGuarded(kSource, __LINE__, __PRETTY_FUNCTION__, [this] {
      ctl_.reset(new h264Ctl(this, sending_, receiving_, param_file_));
    });
  }
  if (!ctl_) return nullptr;
  ++calls_;
  return ctl_.get();
}

void CWindowsVideoSubsystem::Leave() {
  std::lock_guard<std::mutex> hold(lock_);
  if (--calls_ == 0) idle_.notify_all();
}

int CWindowsVideoSubsystem::EncodeFrames(unsigned mtu, H264PacketList* packets,
                                         const uint8_t* picture, size_t pictureSize,
                                         bool forceKeyFrame, uint32_t bitrate, bool* isKeyFrame) {
  h264Ctl* ctl = Enter();
  if (!ctl) return E_FAIL;
  const int result =
      ctl->h264_EncodeFrames(mtu, packets, picture, pictureSize, forceKeyFrame, bitrate, isKeyFrame);
  Leave();
  return result;
}

int CWindowsVideoSubsystem::DecodeFrames(size_t codedLength, uint8_t* destination,
                                         const uint8_t* coded, size_t destinationSize,
                                         bool* isKeyFrame) {
  h264Ctl* ctl = Enter();
  if (!ctl) return E_FAIL;
  const int result =
      ctl->h264_DecodeFrames(codedLength, destination, coded, destinationSize, isKeyFrame);
  Leave();
  return result;
}

void CWindowsVideoSubsystem::ResetDecoder() {
  h264Ctl* ctl = Enter();
  if (!ctl) return;
  ctl->ResetDecoder();
  Leave();
}
