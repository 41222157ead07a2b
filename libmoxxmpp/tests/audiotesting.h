// Audio channels for the bitrate manager's and the audio channel's tests:
// an engine wrapper that makes AudioChannelImpls (opened for tests) over an
// engine of its own, a clock that the tests move, and what it takes to read
// a report that left through a voice channel.
#ifndef LIBMOXXMPP_TESTS_AUDIOTESTING_H_
#define LIBMOXXMPP_TESTS_AUDIOTESTING_H_

#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "libmoxxmpp/audiochannelimpl.h"
#include "libmoxxmpp/bitratemanager.h"
#include "libmoxxmpp/mediachannelwrapper.h"
#include "libmoxxmpp/tests/testenginewrapper.h"
#include "net/base/messagequeue.h"
#include "net/base/thread.h"
#include "tests/support/syntheticmediaengine.h"

namespace mox {
namespace testing {

class TestAudioChannel : public AudioChannelImpl {
 public:
  explicit TestAudioChannel(MediaEngineWrapper* wrapper) : AudioChannelImpl(wrapper) {}
  using AudioChannelImpl::bitrate_manager;
  using AudioChannelImpl::SetBitrateManager;
};

class AudioEngineWrapper : public TestEngineWrapper {
 public:
  explicit AudioEngineWrapper(std::shared_ptr<mox::MediaEngine> engine)
      : TestEngineWrapper(std::move(engine)) {}
  p2p::MediaChannel* CreateChannel() override {
    made = std::make_shared<TestAudioChannel>(this);
    return new MediaChannelWrapper(made);
  }
  std::shared_ptr<TestAudioChannel> made;  // The newest channel.
};

// A synthetic pattern that sends only when the test bursts.
inline tovo_test::SyntheticPattern UnpacedPattern() {
  tovo_test::SyntheticPattern p;
  p.packets_per_second = 0;
  return p;
}

struct MovedClock : netbase::MessageClock {
  uint32_t Now() override { return now.load(); }
  std::atomic<uint32_t> now{1000};
};

// Moves |clock| on by |ms|, dispatching on |thread| each message as it
// comes due, at its own time.
inline void AdvanceClock(netbase::Thread* thread, MovedClock* clock, uint32_t ms) {
  uint32_t left = ms;
  for (;;) {
    const int delay = thread->GetDelay();
    if (delay == netbase::kForever || static_cast<uint32_t>(delay) > left) break;
    clock->now.fetch_add(static_cast<uint32_t>(delay));
    left -= static_cast<uint32_t>(delay);
    netbase::Message msg;
    while (thread->Get(&msg, 0)) thread->Dispatch(&msg);
  }
  clock->now.fetch_add(left);
}

// A report as it left: header and sender words in network order, the
// second block in the sender's order.
struct SentReport {
  size_t length = 0;
  uint8_t first = 0, type = 0;
  uint16_t words = 0;
  uint32_t ssrc = 0, ntp_seconds = 0, ntp_fraction = 0, marker = 0, packets = 0, octets = 0;
  uint32_t block_ssrc = 0, block_lost = 0, block_highest = 0;
  uint32_t extension_ssrc = 0, extension_target = 0;

  static uint32_t Net(const std::string& b, size_t at) {
    uint32_t w;
    memcpy(&w, b.data() + at, 4);
    return ntohl(w);
  }
  static uint32_t Host(const std::string& b, size_t at) {
    uint32_t w;
    memcpy(&w, b.data() + at, 4);
    return w;
  }
  static SentReport Read(const std::string& b) {
    SentReport r;
    r.length = b.size();
    if (b.size() < 76) return r;
    r.first = static_cast<uint8_t>(b[0]);
    r.type = static_cast<uint8_t>(b[1]);
    r.words = static_cast<uint16_t>(Net(b, 0) & 0xFFFF);
    r.ssrc = Net(b, 4);
    r.ntp_seconds = Net(b, 8);
    r.ntp_fraction = Net(b, 12);
    r.marker = Net(b, 16);
    r.packets = Net(b, 20);
    r.octets = Net(b, 24);
    r.block_ssrc = Net(b, 28);
    r.block_lost = Net(b, 32);
    r.block_highest = Net(b, 36);
    r.extension_ssrc = Host(b, 52);
    r.extension_target = Host(b, 56);
    return r;
  }
};

inline bool IsSentReport(const std::string& b) {
  return b.size() >= 2 && static_cast<uint8_t>(b[1]) == 200;
}

}  // namespace testing
}  // namespace mox

#endif  // LIBMOXXMPP_TESTS_AUDIOTESTING_H_
