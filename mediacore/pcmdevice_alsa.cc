// ALSA's side of the PCM layer: a device opened non-blocking with the voice
// format, woken through ALSA's own poll descriptors.
#include <alsa/asoundlib.h>

#include "mediacore/pcmdevice.h"

namespace {

// Owns one open ALSA handle, closed by the destructor. Results that can report an xrun pass
// through the base's Counted, and a successful Prepare ends the xrun, so several calls that meet
// the same one add one to the count.
class AlsaPcmDevice : public PcmDevice {
 public:
  AlsaPcmDevice(snd_pcm_t* pcm, std::string id, AudioDirection direction, unsigned bufferFrames)
      : pcm_(pcm), id_(std::move(id)), direction_(direction), buffer_frames_(bufferFrames) {}
  ~AlsaPcmDevice() override { snd_pcm_close(pcm_); }

  const std::string& id() const override { return id_; }
  AudioDirection direction() const override { return direction_; }
  unsigned buffer_frames() const override { return buffer_frames_; }

  int PollDescriptors(pollfd* fds, int space) override {
    const int n = snd_pcm_poll_descriptors(pcm_, fds, static_cast<unsigned>(space));
    return n;
  }
  // The raw events go back to ALSA, which works out the stream's own from them, since its
  // descriptors need not map directly onto the stream. POLLERR becomes -EPIPE; otherwise the
  // answer is 0 and says nothing of how many frames can move.
  int Service(pollfd* fds, int count) override {
    unsigned short revents = 0;
    const int rc = snd_pcm_poll_descriptors_revents(pcm_, fds, static_cast<unsigned>(count), &revents);
    if (rc < 0) return rc;
    return (revents & POLLERR) ? static_cast<int>(Counted(-EPIPE)) : 0;
  }
  long Avail() override { return Counted(snd_pcm_avail_update(pcm_)); }
  long Delay() override {
    snd_pcm_sframes_t delay = 0;
    const int rc = snd_pcm_delay(pcm_, &delay);
    return rc < 0 ? Counted(rc) : delay;
  }
  long Read(int16_t* samples, unsigned frames) override {
    return Counted(snd_pcm_readi(pcm_, samples, frames));
  }
  long Write(const int16_t* samples, unsigned frames) override {
    return Counted(snd_pcm_writei(pcm_, samples, frames));
  }
  int Prepare() override {
    const int rc = snd_pcm_prepare(pcm_);
    // A failed prepare leaves the xrun open, so a later -EPIPE is not counted as a new one.
    if (rc >= 0) Prepared();
    return rc;
  }
  int Start() override { return snd_pcm_start(pcm_); }
  bool Suspended() override { return snd_pcm_state(pcm_) == SND_PCM_STATE_SUSPENDED; }
  int Resume() override { return snd_pcm_resume(pcm_); }
  int Drop() override { return snd_pcm_drop(pcm_); }

 private:
  snd_pcm_t* pcm_;  // Owned.
  std::string id_;
  AudioDirection direction_;
  unsigned buffer_frames_;
};

// True just for a negative |rc|. |error| may be null; otherwise it gets a line such as: setting
// S16_LE failed on "default": Invalid argument.
bool Failed(int rc, const char* what, const std::string& id, std::string* error) {
  if (rc >= 0) return false;
  if (error) *error = std::string(what) + " failed on \"" + id + "\": " + snd_strerror(rc);
  return true;
}

// The wake-up size for the buffer granted: the frames the thread wants to
// keep queued (or unread) stay what |config| asked for when ALSA gives a
// larger buffer, so that a wake-up never comes before there is work.
snd_pcm_uframes_t WakeUpFrames(const PcmConfig& config, snd_pcm_uframes_t granted) {
  // With the defaults keep is 2560 - 320 = 2240 frames, so a grant of 4096 wakes playback at 1856
  // free frames, with 2240 still queued. The test keeps the unsigned subtraction from wrapping.
  const snd_pcm_uframes_t keep =
      config.avail_min < config.buffer_frames ? config.buffer_frames - config.avail_min : 0;
  // With the defaults a grant of 2560 or less gives one period, 320 frames, and granted - keep is
  // not computed where it could wrap.
  return granted > keep + PcmConfig::kPeriodFrames ? granted - keep : PcmConfig::kPeriodFrames;
}

}  // namespace

std::unique_ptr<PcmDevice> OpenAlsaPcmDevice(const std::string& id, AudioDirection direction,
                                             const PcmConfig& config, std::string* error) {
  snd_pcm_t* pcm = nullptr;
  const snd_pcm_stream_t stream =
      direction == AudioDirection::kCapture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
  // Non-blocking mode makes reads and writes answer -EAGAIN instead of waiting. There is no handle
  // to close when this fails.
  if (Failed(snd_pcm_open(&pcm, id.c_str(), stream, SND_PCM_NONBLOCK), "snd_pcm_open", id, error)) {
    return nullptr;
  }
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_hw_params_malloc(&hw);
  snd_pcm_sw_params_malloc(&sw);
  unsigned rate = PcmConfig::kRate;
  // The near calls overwrite these requests with what the device can do.
  snd_pcm_uframes_t period = PcmConfig::kPeriodFrames;
  snd_pcm_uframes_t buffer = config.buffer_frames;
  int dir = 0;
  // The chain stops at the first failure, so |*error| keeps that step's message. Format, channel
  // and rate are exact or refused; period and buffer may come out different. The granted buffer is
  // read back before the software parameters, which are computed from it: a start threshold of
  // 2561 for a buffer of 2560 is more than it can hold, so no read or write starts the device by
  // itself.
  const bool ok =
      !Failed(snd_pcm_hw_params_any(pcm, hw), "snd_pcm_hw_params_any", id, error) &&
      !Failed(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "setting interleaved access",
              id, error) &&
      !Failed(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE), "setting S16_LE", id, error) &&
      !Failed(snd_pcm_hw_params_set_channels(pcm, hw, 1), "setting one channel", id, error) &&
      !Failed(snd_pcm_hw_params_set_rate(pcm, hw, rate, 0), "setting 16000 Hz", id, error) &&
      !Failed(snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir), "setting 20 ms periods", id,
              error) &&
      !Failed(snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer), "setting the buffer size", id,
              error) &&
      !Failed(snd_pcm_hw_params(pcm, hw), "snd_pcm_hw_params", id, error) &&
      !Failed(snd_pcm_hw_params_get_buffer_size(hw, &buffer), "reading the buffer size", id, error) &&
      !Failed(snd_pcm_sw_params_current(pcm, sw), "snd_pcm_sw_params_current", id, error) &&
      // The threads start the devices themselves, after the playback lead is written.
      !Failed(snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer + 1), "setting the start threshold", id,
              error) &&
      !Failed(snd_pcm_sw_params_set_avail_min(pcm, sw, WakeUpFrames(config, buffer)), "setting the wake-up size",
              id, error) &&
      !Failed(snd_pcm_sw_params(pcm, sw), "snd_pcm_sw_params", id, error);
  snd_pcm_hw_params_free(hw);
  snd_pcm_sw_params_free(sw);
  if (!ok) {
    // No object owns the handle yet, so it is closed here.
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaPcmDevice>(pcm, id, direction, static_cast<unsigned>(buffer));
}
