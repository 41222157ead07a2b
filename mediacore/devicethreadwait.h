// The wait of the capture and playback threads: the device's own poll
// descriptors and a stop event, so that a thread sleeps until its device
// has a period for it or it is told to stop, and never polls on a tick.
// Made and stopped by the device object on the control thread; Wait runs
// on the device thread.
#ifndef MEDIACORE_DEVICETHREADWAIT_H_
#define MEDIACORE_DEVICETHREADWAIT_H_

#include <poll.h>

#include <atomic>

class PcmDevice;

class DeviceThreadWait {
 public:
  enum Result {
    kDevice,   // The device's descriptors fired (Service has been called).
    kStop,     // The stop event fired.
    kTimeout,  // Nothing within the time-out.
    kError,    // poll or the device failed; the thread goes on.
  };

  DeviceThreadWait();
  ~DeviceThreadWait();
  DeviceThreadWait(const DeviceThreadWait&) = delete;
  DeviceThreadWait& operator=(const DeviceThreadWait&) = delete;

  // Control thread: before a thread starts, and to stop it.
  void Reset();
  void RequestStop();
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }

  // Device thread: waits at most |timeoutMs| on |device| and the stop
  // event; on kDevice the device has serviced its descriptors.
  Result Wait(PcmDevice* device, int timeoutMs);
  // Wake-ups Wait has returned, for the thread's statistics.
  unsigned long wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

 private:
  static constexpr int kMostDescriptors = 8;
  int stop_event_;  // An eventfd; owned.
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long> wakeups_{0};
  pollfd fds_[kMostDescriptors + 1] = {};
};

#endif  // MEDIACORE_DEVICETHREADWAIT_H_
