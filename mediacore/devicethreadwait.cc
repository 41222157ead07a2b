/*
 * Sleeps in one poll call on the device's descriptors and an eventfd that RequestStop makes
 * readable. Wait does not read the eventfd, so a stop stays signalled until Reset drains it for
 * the next thread.
 */
#include "mediacore/devicethreadwait.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "mediacore/pcmdevice.h"

DeviceThreadWait::DeviceThreadWait() : stop_event_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

DeviceThreadWait::~DeviceThreadWait() {
  if (stop_event_ >= 0) close(stop_event_);
}

void DeviceThreadWait::Reset() {
  uint64_t count;
  while (stop_event_ >= 0 && read(stop_event_, &count, sizeof(count)) == sizeof(count)) {
  }
  stop_.store(false, std::memory_order_release);
}

void DeviceThreadWait::RequestStop() {
  stop_.store(true, std::memory_order_release);
  const uint64_t one = 1;
  if (stop_event_ >= 0 && write(stop_event_, &one, sizeof(one)) != sizeof(one)) {
    // Saturated: the thread has been told already.
  }
}

DeviceThreadWait::Result DeviceThreadWait::Wait(PcmDevice* device, int timeoutMs) {
  int n = device ? device->PollDescriptors(fds_, kMostDescriptors) : 0;
  if (n < 0) n = 0;
  // The stop event follows the n device descriptors, hence the extra slot in fds_; without a
  // device it sits at index 0.
  fds_[n] = {stop_event_, POLLIN, 0};
  const int rc = poll(fds_, static_cast<nfds_t>(n + 1), timeoutMs);
  wakeups_.fetch_add(1, std::memory_order_relaxed);
  if (rc < 0) return errno == EINTR ? kTimeout : kError;
  // Tested before the device, so a stop wins when both fire together.
  if (fds_[n].revents & POLLIN) return kStop;
  if (rc == 0) return kTimeout;
  device->Service(fds_, n);  // A failure shows in the next Avail.
  return kDevice;
}
