// A PCM device the test drives by hand: it wakes its thread when the test
// gives it frames (capture) or room (playback), reports what the test set,
// and counts what the thread did. Frames captured carry a running count,
// so that a block shows where it was cut.
#ifndef MEDIACORE_TESTS_SCRIPTEDPCMDEVICE_H_
#define MEDIACORE_TESTS_SCRIPTEDPCMDEVICE_H_

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "mediacore/pcmdevice.h"

class ScriptedPcmDevice : public PcmDevice {
 public:
  explicit ScriptedPcmDevice(AudioDirection direction)
      : direction_(direction), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~ScriptedPcmDevice() override { close(wake_); }

  // Test thread: |frames| more may be read, and the thread is woken.
  void Give(long frames) {
    avail_ += frames;
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof(one)) != sizeof(one)) {
    }
  }
  void FailStart(int error) { start_result_ = error; }
  // Suspended until the |resumeAfter|-th Resume (never for a negative one).
  void Suspend(int resumeAfter) {
    suspended_ = true;
    resume_after_ = resumeAfter;
  }
  int resumes() const { return resumes_; }
  long passes() const { return passes_; }
  long frames_read() const { return frames_read_; }

  const std::string& id() const override { return id_; }
  AudioDirection direction() const override { return direction_; }
  unsigned buffer_frames() const override { return 8 * PcmConfig::kPeriodFrames; }
  int PollDescriptors(pollfd* fds, int space) override {
    if (space < 1) return -EINVAL;
    fds[0] = {wake_, POLLIN, 0};
    return 1;
  }
  int Service(pollfd*, int) override {
    uint64_t count;
    while (read(wake_, &count, sizeof(count)) == sizeof(count)) {
    }
    return 0;
  }
  long Avail() override {
    ++passes_;
    return suspended_ ? -ESTRPIPE : avail_.load();
  }
  long Delay() override { return avail_; }
  long Read(int16_t* samples, unsigned frames) override {
    const long n = std::min<long>(frames, avail_);
    for (long i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(frames_read_ + i);
    frames_read_ += n;
    avail_ -= n;
    return n > 0 ? n : -EAGAIN;
  }
  long Write(const int16_t*, unsigned frames) override { return frames; }
  int Prepare() override { return 0; }
  int Start() override { return start_result_; }
  int Drop() override { return 0; }
  bool Suspended() override { return suspended_; }
  int Resume() override {
    ++resumes_;
    if (resume_after_ < 0 || resumes_ < resume_after_) return -EAGAIN;
    suspended_ = false;
    return 0;
  }

 private:
  std::string id_ = "scripted";
  AudioDirection direction_;
  int wake_;
  std::atomic<long> avail_{0};
  std::atomic<long> passes_{0};
  std::atomic<long> frames_read_{0};
  std::atomic<int> start_result_{0};
  std::atomic<bool> suspended_{false};
  std::atomic<int> resume_after_{0};
  std::atomic<int> resumes_{0};
};

#endif  // MEDIACORE_TESTS_SCRIPTEDPCMDEVICE_H_
