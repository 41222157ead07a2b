// The full-duplex pair of the voice path: one capture and one playback
// device opened together, with the echo canceller that cleans what is
// captured of what is played. CDirectSoundCapture::AttachCaptureBuffer and
// CDirectSoundPlayback::AdoptPlaybackDevice take the devices and the
// canceller from it; the pair keeps them and outlives both users. Made,
// created and destroyed on the engine's control thread.
#ifndef MEDIACORE_DIRECTSOUNDFULLDUPLEX_H_
#define MEDIACORE_DIRECTSOUNDFULLDUPLEX_H_

#include <memory>
#include <string>

#include "mediacore/echocanceller.h"
#include "mediacore/hresult.h"
#include "mediacore/pcmdevice.h"

class CDirectSoundFullDuplexProxy {
 public:
  static constexpr unsigned kBufferLength = 32000;  // One second of bytes.

  CDirectSoundFullDuplexProxy();
  virtual ~CDirectSoundFullDuplexProxy();
  CDirectSoundFullDuplexProxy(const CDirectSoundFullDuplexProxy&) = delete;
  CDirectSoundFullDuplexProxy& operator=(const CDirectSoundFullDuplexProxy&) = delete;

  // Opens the devices |renderDeviceId| and |captureDeviceId| (empty: ALSA's
  // "default") and makes the echo canceller; whatever an earlier Create made
  // goes first. E_FAIL, logged, with nothing held, when either device does
  // not open.
  HRESULT Create(const std::string& renderDeviceId, const std::string& captureDeviceId);

  // Null before a successful Create.
  PcmDevice* capture_device() const { return capture_.get(); }
  PcmDevice* playback_device() const { return playback_.get(); }
  EchoCanceller* echo_canceller() const { return canceller_.get(); }
  unsigned buffer_length() const { return length_; }

 private:
  void Release();

  std::unique_ptr<PcmDevice> capture_;
  std::unique_ptr<PcmDevice> playback_;
  std::unique_ptr<EchoCanceller> canceller_;
  unsigned length_ = 0;
};

#endif  // MEDIACORE_DIRECTSOUNDFULLDUPLEX_H_
