/*
 * Reads udev events on a thread and passes arrivals and removals to a single sink. The constructor
 * sets up the netlink monitor and starts the thread, Run polls it, and HandleEvent filters each
 * event and calls the sink under sink_lock_. When a step of the setup fails, monitor_ ends up null
 * and no thread reads it. The destructor stops the thread before releasing the monitor that Run
 * uses.
 */
#include "mediacore/devicepresence.h"

#include <libudev.h>
#include <poll.h>

#include <atomic>
#include <cstring>

#include "mediacore/mediacorelog.h"
#include "mediacore/threadname.h"

namespace {

const char kSource[] = "DevicePresenceMonitor";
std::atomic<bool> g_said_no_udev{false};

void SayNoUdevOnce(const char* what) {
  // The exchange lets only the first caller through, so several monitors in one process still log
  // a single line.
  if (!g_said_no_udev.exchange(true)) {
    MEDIACORE_LOG(kSource, 4) << "No udev monitor (" << what
                              << "): device arrival and removal go unreported";
  }
}

}  // namespace

DevicePresenceMonitor::DevicePresenceMonitor() {
  udev_ = udev_new();
  if (!udev_) {
    SayNoUdevOnce("udev_new failed");
    return;
  }
  // The "udev" source delivers events after udev has processed its rules, unlike "kernel", which
  // sends them straight away.
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (!monitor_ ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "video4linux", nullptr) < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    SayNoUdevOnce("no netlink monitor");
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return;
  }
  if (!thread_.Start(&DevicePresenceMonitor::ThreadProc, this)) {
    SayNoUdevOnce("no thread");
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
}

DevicePresenceMonitor::~DevicePresenceMonitor() {
  thread_.Stop();
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

// Waits for a notification in progress, so the old sink is not called once this returns. A sink
// must not call it from DeviceStateChange, which runs with the same lock held.
void DevicePresenceMonitor::SetSink(DevicePresenceNotification* sink) {
  std::lock_guard<std::mutex> lock(sink_lock_);
  sink_ = sink;
}

void DevicePresenceMonitor::HandleEvent(const char* subsystem, const char* action,
                                        const char* devnode, const char* syspath) {
  if (!subsystem || !action) return;
  if (strcmp(subsystem, "video4linux") != 0 && strcmp(subsystem, "usb") != 0) return;
  DevicePresenceNotification::DeviceChange change;
  if (strcmp(action, "add") == 0) {
    change = DevicePresenceNotification::DeviceArrival;
  } else if (strcmp(action, "remove") == 0) {
    change = DevicePresenceNotification::DeviceRemoval;
  } else {
    return;
  }
  const char* name = devnode ? devnode : syspath ? syspath : "";
  // A name of 300 bytes is passed on as its first 256.
  const std::string bounded(name, strnlen(name, kMaxDeviceNameBytes));
  std::lock_guard<std::mutex> lock(sink_lock_);
  if (sink_) sink_->DeviceStateChange(bounded, change);
}

int DevicePresenceMonitor::ThreadProc(void* self) {
  SetCurrentThreadName("Device Presence Monitor", CurrentSystemThreadId());
  static_cast<DevicePresenceMonitor*>(self)->Run();
  return 0;
}

void DevicePresenceMonitor::Run() {
  const int fd = udev_monitor_get_fd(monitor_);
  while (thread_.running()) {
    pollfd p = {fd, POLLIN, 0};
    // The time-out of 200 ms lets the loop look at running() again when no events come.
    const int n = poll(&p, 1, 200);
    if (n <= 0) {
      if (!PlatformThreadManager::Sleep(0)) break;
      continue;
    }
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device) continue;
    HandleEvent(udev_device_get_subsystem(device), udev_device_get_action(device),
                udev_device_get_devnode(device), udev_device_get_syspath(device));
    // The strings given to HandleEvent belong to the device, so it is released only after the
    // call.
    udev_device_unref(device);
  }
}
