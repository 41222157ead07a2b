// An engine wrapper for tests: it makes media channels over its engine
// without asking a call manager which call they are for, and hands each out
// in a MediaChannelWrapper as the real wrappers do. The channels are
// TestMediaChannel, the media channel with its protected parts opened for
// tests. The wrapper keeps weak references to what it made.
#ifndef LIBMOXXMPP_TESTS_TESTENGINEWRAPPER_H_
#define LIBMOXXMPP_TESTS_TESTENGINEWRAPPER_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "libmoxxmpp/mediachannelimpl.h"
#include "libmoxxmpp/mediachannelwrapper.h"
#include "libmoxxmpp/mediaenginewrapper.h"

namespace mox {
namespace testing {

class TestMediaChannel : public MediaChannelImpl {
 public:
  explicit TestMediaChannel(MediaEngineWrapper* wrapper) : MediaChannelImpl(wrapper) {}
  using MediaChannelImpl::CountOversizedPacket;
  using MediaChannelImpl::Describe;
  using MediaChannelImpl::RecordRoute;
  using MediaChannelImpl::SetBitrateManager;
  using MediaChannelImpl::set_selected_bitrate;

  std::atomic<int> interface_sets{0};  // OnInterfaceSet calls.

 protected:
  void OnInterfaceSet() override { ++interface_sets; }
};

class TestEngineWrapper : public MediaEngineWrapper {
 public:
  explicit TestEngineWrapper(std::shared_ptr<mox::MediaEngine> engine)
      : MediaEngineWrapper(nullptr, std::move(engine)) {}

  // A channel that the caller owns through the returned wrapper.
  p2p::MediaChannel* CreateChannel() override {
    auto channel = std::make_shared<TestMediaChannel>(this);
    std::lock_guard<std::mutex> hold(mutex_);
    made_.push_back(channel);
    return new MediaChannelWrapper(channel);
  }
  void GetCodecs(std::vector<p2p::Codec>* out) override {
    out->clear();
    std::shared_ptr<mox::MediaEngine> engine = GetMediaEngine();
    if (!engine) return;
    for (const Codec& c : engine->GetCodecs()) {
      out->push_back(p2p::Codec(c.id, c.name, c.clockrate, c.bitrate, c.channels, c.preference,
                                c.params));
    }
  }
  bool FindCodec(const p2p::Codec& codec) override {
    std::vector<p2p::Codec> mine;
    GetCodecs(&mine);
    for (const p2p::Codec& c : mine) {
      if (CodecMatches(c, codec)) return true;
    }
    return false;
  }

  // The newest channel made, while someone holds it.
  std::shared_ptr<TestMediaChannel> last_channel() {
    std::lock_guard<std::mutex> hold(mutex_);
    return made_.empty() ? nullptr : made_.back().lock();
  }

 private:
  std::mutex mutex_;  // Guards made_.
  std::vector<std::weak_ptr<TestMediaChannel>> made_;
};

}  // namespace testing
}  // namespace mox

#endif  // LIBMOXXMPP_TESTS_TESTENGINEWRAPPER_H_
