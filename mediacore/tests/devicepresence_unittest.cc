#include "mediacore/devicepresence.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

class RecordingSink : public DevicePresenceNotification {
 public:
  void DeviceStateChange(const std::string& name, const DeviceChange& change) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({name, change});
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, DeviceChange>> events;
};

TEST(DevicePresenceTest, InjectedEventsTable) {
  const std::string longName(1000, 'x');
  struct Case {
    const char* name;
    const char* subsystem;
    const char* action;
    const char* devnode;
    const char* syspath;
    bool sink;
    int calls;
    std::string device;
    int change;
  };
  const Case kCases[] = {
      {"a camera plugged in", "video4linux", "add", "/dev/video0", "/sys/x", true, 1,
       "/dev/video0", DevicePresenceNotification::DeviceArrival},
      {"a USB device unplugged", "usb", "remove", nullptr, "/sys/bus/usb/1-1", true, 1,
       "/sys/bus/usb/1-1", DevicePresenceNotification::DeviceRemoval},
      {"another subsystem", "block", "add", "/dev/sda", "/sys/sda", true, 0, "", 0},
      {"a change is no arrival", "usb", "change", "/dev/bus/usb/001", "/sys/x", true, 0, "", 0},
      {"no sink", "video4linux", "add", "/dev/video0", "/sys/x", false, 0, "", 0},
      {"no fields", nullptr, nullptr, nullptr, nullptr, true, 0, "", 0},
      {"no name", "usb", "add", nullptr, nullptr, true, 1, "",
       DevicePresenceNotification::DeviceArrival},
      {"an overlong name is cut", "usb", "add", longName.c_str(), nullptr, true, 1,
       std::string(kMaxDeviceNameBytes, 'x'), DevicePresenceNotification::DeviceArrival},
  };
  DevicePresenceMonitor monitor;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    monitor.SetSink(c.sink ? &sink : nullptr);
    monitor.HandleEvent(c.subsystem, c.action, c.devnode, c.syspath);
    monitor.SetSink(nullptr);
    ASSERT_EQ(static_cast<size_t>(c.calls), sink.events.size());
    if (c.calls) {
      EXPECT_EQ(c.device, sink.events[0].first);
      EXPECT_EQ(c.change, sink.events[0].second);
    }
  }
}

TEST(DevicePresenceTest, RealUdevEventWhereTheMachineDeliversOne) {
  if (access("/run/udev/control", F_OK) != 0) {
    GTEST_SKIP() << "no udev daemon on this machine (/run/udev/control is missing)";
  }
  if (access("/dev/video0", F_OK) != 0) GTEST_SKIP() << "no video device to re-announce";
  DevicePresenceMonitor monitor;
  ASSERT_TRUE(monitor.active());
  RecordingSink sink;
  monitor.SetSink(&sink);
  // Re-announces the cameras already present.
  ASSERT_EQ(0, system("udevadm trigger --action=add --subsystem-match=video4linux"));
  std::unique_lock<std::mutex> lock(sink.mutex);
  EXPECT_TRUE(sink.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !sink.events.empty(); }));
  lock.unlock();
  monitor.SetSink(nullptr);
}

}  // namespace
