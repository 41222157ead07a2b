// The one PCM layer of the voice path: a device that captures or plays
// 16 kHz mono S16_LE in 20 ms periods, opened by its identifier from the
// device lookup. ALSA's devices and the project's paced test devices
// ("tovo-null", "tovo-wav") stand behind the same interface, so the capture
// and playback threads never know which they drive.
//
// A device is driven by one thread at a time (the capture or the playback
// thread) after it is opened on the control thread. Its calls never block:
// the thread waits on the device's poll descriptors instead. Errors are
// negative errno values as ALSA gives them: -EPIPE for an xrun (the device
// must be prepared again), -EAGAIN when nothing can move now.
#ifndef MEDIACORE_PCMDEVICE_H_
#define MEDIACORE_PCMDEVICE_H_

#include <poll.h>

#include <cerrno>

#include <cstdint>
#include <memory>
#include <string>

#include "mediacore/audiodevices.h"

// How a device is to be set up; the frames are 16-bit mono samples.
struct PcmConfig {
  static constexpr unsigned kRate = 16000;
  static constexpr unsigned kPeriodFrames = 320;  // 20 ms, one voice block.

  unsigned buffer_frames = 8 * kPeriodFrames;
  // The device's descriptors wake the thread once this many frames can be
  // read (capture) or written (playback).
  unsigned avail_min = kPeriodFrames;
};

class PcmDevice {
 public:
  virtual ~PcmDevice() = default;

  // The identifier it was opened by, and its direction.
  virtual const std::string& id() const = 0;
  virtual AudioDirection direction() const = 0;
  // What the device granted: the buffer and wake-up sizes in frames.
  virtual unsigned buffer_frames() const = 0;

  // Fills at most |space| descriptors to wait on; returns how many (a
  // negative errno when the device has none).
  virtual int PollDescriptors(pollfd* fds, int space) = 0;
  // After a wait: takes the device's events off |fds| (as filled above) and
  // moves the device on. Negative errno when the device failed.
  virtual int Service(pollfd* fds, int count) = 0;

  // Frames that may be read (capture) or written (playback) now.
  virtual long Avail() = 0;
  // Frames between the application and the sound: for playback those
  // queued but not yet heard, for capture those heard but not yet read.
  virtual long Delay() = 0;
  // Move at most |frames| frames; return how many moved.
  virtual long Read(int16_t* samples, unsigned frames) = 0;
  virtual long Write(const int16_t* samples, unsigned frames) = 0;

  // Prepare makes a new or xrun device ready; Start sets it moving; Drop
  // stops it at once and forgets what was queued.
  virtual int Prepare() = 0;
  virtual int Start() = 0;
  virtual int Drop() = 0;
  // A device the system suspended (-ESTRPIPE) must be resumed before it is
  // prepared: true while it is suspended; Resume answers -EAGAIN while the
  // system is not ready to give it back.
  virtual bool Suspended() { return false; }
  virtual int Resume() { return 0; }

  // The xruns seen through this object's calls: each counts once, however
  // many calls report it before the device is prepared again.
  uint32_t xruns() const { return xruns_; }

 protected:
  // Counts the first -EPIPE result of an xrun and passes every result on.
  long Counted(long result) {
    if (result == -EPIPE && !in_xrun_) {
      ++xruns_;
      in_xrun_ = true;
    }
    return result;
  }
  // The device has been prepared: a later -EPIPE is a new xrun.
  void Prepared() { in_xrun_ = false; }

 private:
  uint32_t xruns_ = 0;
  bool in_xrun_ = false;
};

// The identifiers of the paced test devices.
inline constexpr char kPacedNullDevice[] = "tovo-null";
inline constexpr char kPacedWavDevice[] = "tovo-wav";

// Opens |id| for |direction| with |config|: a paced test device for its
// identifiers, else ALSA's device of that name. Null, with |*error| saying
// why, when it cannot be opened or refuses the voice format.
std::unique_ptr<PcmDevice> OpenPcmDevice(const std::string& id, AudioDirection direction,
                                         const PcmConfig& config, std::string* error);
// ALSA's side of the above.
std::unique_ptr<PcmDevice> OpenAlsaPcmDevice(const std::string& id, AudioDirection direction,
                                             const PcmConfig& config, std::string* error);

#endif  // MEDIACORE_PCMDEVICE_H_
