// Tells the video engine when a camera or other USB device comes or goes,
// from a udev monitor of the "video4linux" and "usb" subsystems read on a
// thread of its own ("Device Presence Monitor"). Events of other subsystems
// and actions other than add and remove are not passed on; device names are
// cut at kMaxDeviceNameBytes. Without udev the monitor reports nothing and
// logs that once.
#ifndef MEDIACORE_DEVICEPRESENCE_H_
#define MEDIACORE_DEVICEPRESENCE_H_

#include <cstddef>
#include <mutex>
#include <string>

#include "mediacore/platformthreadmanager.h"

class DevicePresenceNotification {
 public:
  enum DeviceChange { DeviceArrival = 0, DeviceRemoval = 1 };
  virtual ~DevicePresenceNotification() = default;
  // On the monitor's thread.
  virtual void DeviceStateChange(const std::string& deviceName, const DeviceChange& change) = 0;
};

constexpr size_t kMaxDeviceNameBytes = 256;

class DevicePresenceMonitor {
 public:
  DevicePresenceMonitor();
  virtual ~DevicePresenceMonitor();
  DevicePresenceMonitor(const DevicePresenceMonitor&) = delete;
  DevicePresenceMonitor& operator=(const DevicePresenceMonitor&) = delete;

  void SetSink(DevicePresenceNotification* sink);  // Not owned; null: nobody is told.
  bool active() const { return monitor_ != nullptr; }

  // One event as udev gives it (any field may be null): the device node,
  // else the sysfs path, is the name passed on.
  void HandleEvent(const char* subsystem, const char* action, const char* devnode,
                   const char* syspath);

 private:
  static int ThreadProc(void* self);
  void Run();

  std::mutex sink_lock_;
  DevicePresenceNotification* sink_ = nullptr;
  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
  PlatformThreadManager thread_;
};

#endif  // MEDIACORE_DEVICEPRESENCE_H_
