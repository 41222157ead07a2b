/*
 * Simulates a sound card with a ring buffer and a periodic timer. The driving thread polls the
 * timer's descriptor and calls Service, which runs Tick once for each period due; Read and Write
 * move the application's side of the ring. appl_ and hw_ are running totals that are reduced only
 * when indexing the ring, so their difference is the number of frames queued. Prepare must come
 * before Start, and an xrun lasts until Prepare or Drop.
 */
#include "mediacore/pacedfiledevice.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mediacore/mediacorelog.h"

#define PACEDLOG(level) MEDIACORE_LOG("PacedFileDevice", (level))

namespace {

constexpr long kPeriodNs = 20 * 1000 * 1000;
// The most frames a device buffer may hold (two seconds).
constexpr unsigned kMostBufferFrames = 2 * PcmConfig::kRate;

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// An all-zero setting disarms the timer. When armed, it first expires one full period later, not
// at once.
int ArmTimer(int timer, bool on) {
  itimerspec period = {};
  if (on) {
    period.it_interval.tv_nsec = kPeriodNs;
    period.it_value.tv_nsec = kPeriodNs;
  }
  return timerfd_settime(timer, 0, &period, nullptr) == 0 ? 0 : -errno;
}

}  // namespace

std::unique_ptr<PacedFileDevice> PacedFileDevice::Open(const std::string& id, AudioDirection direction,
                                                       const PcmConfig& config, std::string* error) {
  const bool wav = id == kPacedWavDevice;
  if (!wav && id != kPacedNullDevice) {
    if (error) *error = "\"" + id + "\" is no paced device";
    return nullptr;
  }
  // Rounds down to whole periods: a request for three and a half gives three, and anything under
  // two gives two.
  unsigned buffer = config.buffer_frames / PcmConfig::kPeriodFrames * PcmConfig::kPeriodFrames;
  buffer = std::min(std::max(buffer, 2 * PcmConfig::kPeriodFrames), kMostBufferFrames);
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer < 0) {
    if (error) *error = std::string("timerfd_create failed: ") + strerror(errno);
    return nullptr;
  }
  // The device owns the timer from here, so the early return below closes it through the
  // destructor.
  std::unique_ptr<PacedFileDevice> device(new PacedFileDevice(id, direction, buffer, timer));
  const char* variable = direction == AudioDirection::kCapture ? "TOVO_WAV_CAPTURE" : "TOVO_WAV_PLAYBACK";
  const char* path = wav ? std::getenv(variable) : nullptr;
  if (path && *path) {
    std::string why;
    const bool opened = direction == AudioDirection::kCapture ? device->capture_file_.Open(path, &why)
                                                              : device->playback_file_.Open(path, &why);
    if (!opened) {
      if (error) *error = std::string(variable) + " \"" + path + "\": " + why;
      PACEDLOG(4) << "\"" << id << "\" refused " << variable << " \"" << path << "\": " << why;
      return nullptr;
    }
  }
  return device;
}

PacedFileDevice::PacedFileDevice(std::string id, AudioDirection direction, unsigned bufferFrames, int timer)
    : id_(std::move(id)),
      direction_(direction),
      buffer_frames_(bufferFrames),
      timer_(timer),
      ring_(bufferFrames),
      period_(PcmConfig::kPeriodFrames) {}

PacedFileDevice::~PacedFileDevice() {
  close(timer_);
  playback_file_.Close();
}

int PacedFileDevice::PollDescriptors(pollfd* fds, int space) {
  if (space < 1) return -EINVAL;
  fds[0] = {timer_, POLLIN, 0};
  return 1;
}

int PacedFileDevice::Service(pollfd* fds, int count) {
  // The exchange takes the request and clears it, so one request stalls one call.
  const uint32_t stall = stall_ms_.exchange(0, std::memory_order_acq_rel);
  if (stall > 0) {
    timespec pause = {static_cast<time_t>(stall / 1000), static_cast<long>(stall % 1000) * 1000000L};
    // The time left is written back into pause, so an interrupted sleep resumes with the remainder
    // instead of starting over.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) == EINTR) {
    }
  }
  (void)fds;
  (void)count;
  uint64_t expirations = 0;
  // The read yields the number of expiries since the last one and resets it. The descriptor does
  // not block, so a call with nothing due ends here.
  if (read(timer_, &expirations, sizeof(expirations)) != sizeof(expirations)) return 0;
  // Beyond a buffer's worth of periods every further one finds the device
  // in its xrun: the catch-up stays bounded however long the stall.
  expirations_ += expirations;
  // With a full playback buffer of four periods and ten expiries, five ticks run: four empty the
  // buffer and the fifth finds it dry. expirations_ still grows by all ten, because SincePeriod
  // compares it with the clock.
  const uint64_t ticks = std::min<uint64_t>(expirations, buffer_frames_ / PcmConfig::kPeriodFrames + 1);
  for (uint64_t i = 0; i < ticks; ++i) Tick();
  return 0;
}

void PacedFileDevice::Tick() {
  if (frozen_.load(std::memory_order_acquire)) return;
  const unsigned period = PcmConfig::kPeriodFrames;
  if (direction_ == AudioDirection::kPlayback && state_ == State::kXrun) {
    // The speaker is silent while the device waits to be prepared: the
    // played file keeps the time that passes.
    std::fill(period_.begin(), period_.end(), 0);
    playback_file_.Write(period_.data(), period);
    return;
  }
  if (state_ != State::kRunning) return;
  if (direction_ == AudioDirection::kPlayback) {
    const uint64_t queued = appl_ - hw_;
    const uint64_t take = std::min<uint64_t>(queued, period);
    for (uint64_t i = 0; i < take; ++i) period_[i] = ring_[(hw_ + i) % buffer_frames_];
    std::fill(period_.begin() + static_cast<long>(take), period_.end(), 0);
    playback_file_.Write(period_.data(), period);
    // Advances by the frames really taken, not by a whole period, so hw_ never passes appl_. A
    // partly filled last period is still played, padded with silence, before the xrun.
    hw_ += take;
    if (take < period) state_ = State::kXrun;  // Ran dry: an underrun.
  } else {
    // A whole period must fit: in a buffer of four periods, three and a half queued is already an
    // overrun. The capture file is not read then, so its position stays put.
    if (hw_ - appl_ + period > buffer_frames_) {
      state_ = State::kXrun;  // Nobody read: an overrun.
      return;
    }
    const size_t got = capture_file_.Read(period_.data(), period);
    std::fill(period_.begin() + got, period_.end(), 0);
    for (unsigned i = 0; i < period; ++i) ring_[(hw_ + i) % buffer_frames_] = period_[i];
    hw_ += period;
  }
  periods_.fetch_add(1, std::memory_order_acq_rel);
}

// Means free room for playback and frames ready for capture. It also works once prepared, so
// playback can be filled before Start.
long PacedFileDevice::Avail() {
  if (state_ == State::kXrun) return Counted(-EPIPE);
  if (state_ == State::kSetup) return -EBADFD;
  return direction_ == AudioDirection::kPlayback ? static_cast<long>(buffer_frames_) - Queued() : Queued();
}

long PacedFileDevice::SincePeriod() const {
  if (state_ != State::kRunning || frozen_.load(std::memory_order_acquire)) return 0;
  // With three expiries counted and 67 ms gone since the start, 7 ms of the current period have
  // passed. If an expiry is due but not yet serviced, the result stops one frame short of a
  // period.
  const int64_t since = MonotonicNs() - started_ns_ - static_cast<int64_t>(expirations_) * kPeriodNs;
  if (since <= 0) return 0;
  return since >= kPeriodNs ? PcmConfig::kPeriodFrames - 1
                            : static_cast<long>(since * PcmConfig::kRate / 1000000000);
}

long PacedFileDevice::Delay() {
  if (state_ == State::kXrun) return Counted(-EPIPE);
  if (state_ == State::kSetup) return -EBADFD;
  // Playback has sounded part of the next period, capture heard part of it.
  if (direction_ == AudioDirection::kPlayback) return std::max(0L, Queued() - SincePeriod());
  return Queued() + SincePeriod();
}

long PacedFileDevice::Read(int16_t* samples, unsigned frames) {
  if (direction_ != AudioDirection::kCapture) return -EBADFD;
  const long avail = Avail();
  if (avail < 0) return avail;
  // May move fewer frames than asked, and the return value says how many. Avail has already turned
  // an xrun into -EPIPE, and -EAGAIN means there is nothing to move now.
  const unsigned n = std::min<unsigned>(frames, static_cast<unsigned>(avail));
  if (n == 0) return -EAGAIN;
  for (unsigned i = 0; i < n; ++i) samples[i] = ring_[(appl_ + i) % buffer_frames_];
  appl_ += n;
  return n;
}

long PacedFileDevice::Write(const int16_t* samples, unsigned frames) {
  if (direction_ != AudioDirection::kPlayback) return -EBADFD;
  const long avail = Avail();
  if (avail < 0) return avail;
  const unsigned n = std::min<unsigned>(frames, static_cast<unsigned>(avail));
  if (n == 0) return -EAGAIN;
  for (unsigned i = 0; i < n; ++i) ring_[(appl_ + i) % buffer_frames_] = samples[i];
  appl_ += n;
  return n;
}

int PacedFileDevice::Prepare() {
  ArmTimer(timer_, false);
  // Equal counters mean an empty buffer, so the old samples in the ring need no clearing.
  appl_ = hw_ = 0;
  state_ = State::kPrepared;
  Prepared();
  return 0;
}

int PacedFileDevice::Start() {
  if (state_ != State::kPrepared) return -EBADFD;
  const int rc = ArmTimer(timer_, true);
  if (rc < 0) return rc;
  // The start time and the expiry count belong together: SincePeriod needs both to begin at the
  // same arming of the timer.
  started_ns_ = MonotonicNs();
  expirations_ = 0;
  state_ = State::kRunning;
  return 0;
}

int PacedFileDevice::Drop() {
  ArmTimer(timer_, false);
  appl_ = hw_ = 0;
  // Queued frames are discarded, and Avail and Delay answer -EBADFD until Prepare is called.
  state_ = State::kSetup;
  return 0;
}
