// A mixer of the tests behind the mixer layer's interface: elements made
// by the test, changes made "from outside" as another program (amixer, the
// desktop's volume applet) would make them, and a record of what the
// program set. Its poll descriptor is an eventfd that an outside change
// signals, so the one mixer change thread wakes as it would for ALSA's.
// Any thread.
#ifndef MEDIACORE_TESTING_FAKEMIXER_H_
#define MEDIACORE_TESTING_FAKEMIXER_H_

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mediacore/audiomixer.h"

namespace mediacore_testing {

class FakeMixer : public AudioMixer {
 public:
  explicit FakeMixer(const std::string& card = "hw:CARD=Fake")
      : card_(card), fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~FakeMixer() override {
    if (fd_ >= 0) close(fd_);
  }

  // Test set-up: a volume of |direction| on |element| with |channels|
  // channels, its dB range and its level.
  void AddVolume(const std::string& element, AudioDirection direction, int channels,
                 MixerDbRange range = {}, float scalar = 0.5f) {
    std::lock_guard<std::mutex> lock(mutex_);
    Volume& v = volumes_[{element, direction}];
    v.channels = channels;
    v.range = range;
    v.scalar = scalar;
    v.db.assign(channels, range.min);
    Add(element);
  }
  // Test set-up: the raw bounds of a volume added above (0..100 unless
  // set); its raw value follows its level.
  void SetRawRange(const std::string& element, AudioDirection direction, long min, long max) {
    std::lock_guard<std::mutex> lock(mutex_);
    Volume& v = volumes_[{element, direction}];
    v.raw_min = min;
    v.raw_max = max;
  }
  // The raw value the program last set; -1 when none.
  long RawSet(const std::string& element, AudioDirection direction) {
    std::lock_guard<std::mutex> lock(mutex_);
    return volumes_[{element, direction}].raw_set;
  }
  // The next raw reads fail, as a card that went away between two calls.
  void FailReads(bool fail) { fail_reads_ = fail; }

  void AddCaptureSource(const std::string& element, const std::vector<std::string>& items) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_[element] = {items, -1};
    Add(element);
  }

  // Another program moves a volume: the change thread is woken.
  void ChangeFromOutside(const std::string& element, AudioDirection direction, float scalar) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      volumes_[{element, direction}].scalar = scalar;
    }
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof(one));
  }
  // The card goes away: the next Service fails.
  void Unplug() {
    unplugged_ = true;
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof(one));
  }

  // What the program set.
  std::vector<double> DbSet(const std::string& element, AudioDirection direction) {
    std::lock_guard<std::mutex> lock(mutex_);
    return volumes_[{element, direction}].db;
  }
  int Selected(const std::string& element) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sources_[element].selected;
  }
  int services() const { return services_; }

  // AudioMixer
  const std::string& card() const override { return card_; }
  std::vector<std::string> Elements() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return elements_;
  }
  int VolumeChannels(const std::string& element, AudioDirection direction) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = volumes_.find({element, direction});
    return it == volumes_.end() ? 0 : it->second.channels;
  }
  bool GetVolumeScalar(const std::string& element, AudioDirection direction,
                       float* scalar) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = volumes_.find({element, direction});
    if (it == volumes_.end() || it->second.channels == 0) return false;
    *scalar = it->second.scalar;
    return true;
  }
  bool GetDbRange(const std::string& element, AudioDirection direction,
                  MixerDbRange* range) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = volumes_.find({element, direction});
    if (it == volumes_.end() || it->second.channels == 0) return false;
    *range = it->second.range;
    return true;
  }
  bool GetVolumeRange(const std::string& element, AudioDirection direction, long* min,
                      long* max) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = volumes_.find({element, direction});
    if (fail_reads_ || it == volumes_.end() || it->second.channels == 0) return false;
    *min = it->second.raw_min;
    *max = it->second.raw_max;
    return true;
  }
  bool GetVolume(const std::string& element, AudioDirection direction, long* value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = volumes_.find({element, direction});
    if (fail_reads_ || it == volumes_.end() || it->second.channels == 0) return false;
    const Volume& v = it->second;
    *value = v.raw_min + std::lround(v.scalar * static_cast<double>(v.raw_max - v.raw_min));
    return true;
  }
  bool SetVolume(const std::string& element, AudioDirection direction, long value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = volumes_.find({element, direction});
    if (it == volumes_.end() || it->second.channels == 0) return false;
    Volume& v = it->second;
    v.raw_set = value;
    if (v.raw_max > v.raw_min)
      v.scalar = static_cast<float>(value - v.raw_min) / static_cast<float>(v.raw_max - v.raw_min);
    return true;
  }
  bool SetDb(const std::string& element, AudioDirection direction, int channel,
             double db) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = volumes_.find({element, direction});
    if (it == volumes_.end() || channel < 0 || channel >= it->second.channels) return false;
    it->second.db[channel] = db;  // Kept as asked, so a test sees what was asked.
    return true;
  }
  bool CaptureSourceItems(const std::string& element, std::vector<std::string>* items) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sources_.find(element);
    if (it == sources_.end()) return false;
    *items = it->second.items;
    return true;
  }
  bool SelectCaptureSource(const std::string& element, unsigned item) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sources_.find(element);
    if (it == sources_.end() || item >= it->second.items.size()) return false;
    it->second.selected = static_cast<int>(item);
    return true;
  }
  int PollDescriptors(pollfd* fds, int space) override {
    if (space < 1) return -ENOSPC;
    fds[0] = pollfd{fd_, POLLIN, 0};
    return 1;
  }
  int Service(pollfd* fds, int count) override {
    if (count < 1) return -EINVAL;
    ++services_;
    if (fds[0].revents & POLLIN) {
      uint64_t n;
      (void)!read(fd_, &n, sizeof(n));
    }
    return unplugged_ ? -ENODEV : 0;
  }

 private:
  struct Volume {
    int channels = 0;
    MixerDbRange range;
    float scalar = 0;
    std::vector<double> db;
    long raw_min = 0;
    long raw_max = 100;
    long raw_set = -1;
  };
  struct Source {
    std::vector<std::string> items;
    int selected;
  };
  void Add(const std::string& element) {
    for (const std::string& e : elements_) {
      if (e == element) return;
    }
    elements_.push_back(element);
  }

  const std::string card_;
  const int fd_;
  std::mutex mutex_;  // Guards the maps and elements_.
  std::vector<std::string> elements_;
  std::map<std::pair<std::string, AudioDirection>, Volume> volumes_;
  std::map<std::string, Source> sources_;
  std::atomic<bool> unplugged_{false};
  std::atomic<bool> fail_reads_{false};
  std::atomic<int> services_{0};
};

}  // namespace mediacore_testing

#endif  // MEDIACORE_TESTING_FAKEMIXER_H_
