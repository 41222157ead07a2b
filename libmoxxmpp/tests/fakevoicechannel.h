// The voice channel as a media channel's tests drive it: flags the test
// sets, the four signals it raises, and a sending face that keeps what it
// was given or, once joined to a far media channel, hands each datagram to
// it from a delivery thread of its own, as a real voice channel hands what
// it sends to another thread (so no lock of the sender is held while the
// far end receives). Sends may come from any thread.
#ifndef LIBMOXXMPP_TESTS_FAKEVOICECHANNEL_H_
#define LIBMOXXMPP_TESTS_FAKEVOICECHANNEL_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/mediachannelimpl.h"
#include "net/base/thread.h"
#include "net/session/phone/mediachannel.h"

namespace mox {
namespace testing {

class FakeVoiceChannel : public p2p::MediaChannel::NetworkInterface, public VoiceChannelFace {
 public:
  // |type| is a VoiceChannelFace media type.
  FakeVoiceChannel(std::string name, int type) : name_(std::move(name)), type_(type) {}

  ~FakeVoiceChannel() override { Disconnect(); }

  bool SendPacket(const void* data, size_t length) override {
    if (gate) gate();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (far_) {
        queue_.emplace_back(static_cast<const char*>(data), length);
      } else {
        sent_.emplace_back(static_cast<const char*>(data), length);
      }
    }
    queued_.notify_all();
    ++sends;
    return true;
  }

  // Hands every later datagram to |far| (not owned; it outlives Disconnect).
  void ConnectTo(p2p::MediaChannel* far) {
    std::lock_guard<std::mutex> hold(mutex_);
    far_ = far;
    stopping_ = false;
    delivery_ = std::thread([this] { Deliver(); });
  }
  // Delivers what is queued, then stops the delivery thread.
  void Disconnect() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!far_) return;
      stopping_ = true;
    }
    queued_.notify_all();
    delivery_.join();
    std::lock_guard<std::mutex> hold(mutex_);
    far_ = nullptr;
  }

  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sent_;
  }

  std::string content_name() const override { return name_; }
  int media_mode() const override { return 1; }
  int media_type() const override { return type_; }
  bool writable() const override { return writable_flag.load(); }
  bool half_paused() const override { return half_paused_flag.load(); }
  netbase::Thread* worker_thread() const override { return netbase::Thread::Current(); }
  void Pause(bool pause) override { pauses.push_back(pause); }
  void HalfPause(bool half_pause) override { half_paused_flag.store(half_pause); }
  void MuteWithIndication(bool mute) override {
    std::lock_guard<std::mutex> hold(mutex_);
    mute_indications_.push_back(mute);
  }
  std::vector<bool> mute_indications() {
    std::lock_guard<std::mutex> hold(mutex_);
    return mute_indications_;
  }

  std::atomic<bool> writable_flag{false};
  std::atomic<bool> half_paused_flag{false};
  std::atomic<int> sends{0};
  std::function<void()> gate;  // Runs first in every send; set before sends begin.
  std::vector<bool> pauses;     // Pause requests, on the test's thread.

 private:
  std::vector<bool> mute_indications_;  // Guarded by mutex_.
  const std::string name_;
  const int type_;
  void Deliver() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      queued_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // Stopping, and all delivered.
      std::string datagram = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      far_->OnPacketReceived(datagram.data(), datagram.size());
      hold.lock();
    }
  }

  std::mutex mutex_;  // Guards sent_, queue_, far_ and stopping_.
  std::condition_variable queued_;
  std::vector<std::string> sent_;
  std::deque<std::string> queue_;  // For far_, oldest first.
  p2p::MediaChannel* far_ = nullptr;
  bool stopping_ = false;
  std::thread delivery_;
};

}  // namespace testing
}  // namespace mox

#endif  // LIBMOXXMPP_TESTS_FAKEVOICECHANNEL_H_
