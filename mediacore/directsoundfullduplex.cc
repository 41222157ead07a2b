/*
 * Opens a capture and a playback device as one unit and hands out raw pointers to them and to a
 * shared echo canceller. Create either fills all three members or returns E_FAIL with them empty.
 * Create and destruction both free what earlier pointers refer to, so the users must have let go
 * by then.
 */
#include "mediacore/directsoundfullduplex.h"

#include <exception>

#include "mediacore/directsoundcapture.h"
#include "mediacore/directsoundplayback.h"
#include "mediacore/mediacorelog.h"

#define DUPLEXLOG(level) MEDIACORE_LOG("DirectSoundFullDuplex", (level))

CDirectSoundFullDuplexProxy::CDirectSoundFullDuplexProxy() = default;

CDirectSoundFullDuplexProxy::~CDirectSoundFullDuplexProxy() {
  try {
    Release();
  } catch (const std::exception& e) {
    DUPLEXLOG(4) << "threw exception: " << e.what();
  } catch (...) {
    DUPLEXLOG(4) << "threw unknown exception";
  }
}

void CDirectSoundFullDuplexProxy::Release() {
  capture_.reset();
  playback_.reset();
  canceller_.reset();
  length_ = 0;
}

HRESULT CDirectSoundFullDuplexProxy::Create(const std::string& renderDeviceId,
                                            const std::string& captureDeviceId) {
  // The old devices close first, since an ALSA hardware device still held can refuse a second
  // open.
  Release();
  const std::string capture_id = captureDeviceId.empty() ? "default" : captureDeviceId;
  const std::string render_id = renderDeviceId.empty() ? "default" : renderDeviceId;
  std::string error;
  capture_ = OpenPcmDevice(capture_id, AudioDirection::kCapture, CDirectSoundCapture::DeviceConfig(), &error);
  // With playback tried only after capture has opened, error holds the message of the one that
  // failed.
  if (capture_) {
    playback_ = OpenPcmDevice(render_id, AudioDirection::kPlayback, CDirectSoundPlayback::DeviceConfig(), &error);
  }
  if (!capture_ || !playback_) {
    DUPLEXLOG(4) << "The full-duplex pair (capture \"" << capture_id << "\", playback \"" << render_id
                 << "\") could not be opened: " << error;
    Release();
    return E_FAIL;
  }
  canceller_ = std::make_unique<EchoCanceller>();
  length_ = kBufferLength;
  return S_OK;
}
