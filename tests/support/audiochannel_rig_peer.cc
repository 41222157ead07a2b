// The rig's audio-channel peer: a client instance signed in to the rig's
// Prosody as alice or bob whose phone session client makes audio calls over
// AudioChannelImpls (RTCP support on) on the synthetic audio engine, which
// sends 160-byte RTP at 50/s once its voice channel lets it. The channel
// notes when sending starts, each report its bitrate manager receives and
// the last report it sent.
// Line protocol on stdin/stdout:
//   out: OPEN <full jid>
//   in:  CALL <full jid>      out: STATE <session state>, ENDED
//   in:  REPORTS  out: SENDON <steady ms>, FIRSTSENT <steady ms of the first
//                      report handed over>, ROUTE <steady ms> per route change
//                      ARRIVAL <steady ms> <bytes> <byte 0> <byte 1> <length field> <target>
//                      REPORTS DONE
//   in:  LOSS     out: LOSS <engine lost> <lost word of the last report sent>
//                      <m_remoteRcvrReportedPacketsLost> <fraction-lost lines>
//   in:  HANGUP   out (once closed): CLOSE <close line>
//   in:  QUIT
// Arguments: <prosody env> alice|bob <session time-out, s> <limit, s>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "libmoxxmpp/audiochannelimpl.h"
#include "libmoxxmpp/mediachannelwrapper.h"
#include "libmoxxmpp/rtcpreport.h"
#include "libmoxxmpp/tests/testenginewrapper.h"
#include "logger/loggerinterface.h"
#include "net/base/thread.h"
#include "tests/support/p2pcallpeer.h"
#include "tests/support/peerloop.h"
#include "tests/support/rigcallend.h"
#include "tests/support/syntheticmediaengine.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

long SteadyMs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

uint32_t Word(const uint8_t* b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// The audio channel with its reports noted (the last 100 received).
class NotingAudioChannel : public mox::AudioChannelImpl {
 public:
  explicit NotingAudioChannel(mox::MediaEngineWrapper* wrapper) : AudioChannelImpl(wrapper) {
    SetRTCPSupport(true);
  }
  void SetSend(bool send) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (send && send_on_ms_ == 0) send_on_ms_ = SteadyMs();
    }
    AudioChannelImpl::SetSend(send);
  }
  int SendRtcp(const void* data, int length) override {
    const uint8_t* b = static_cast<const uint8_t*>(data);
    if (length >= 76 && b[1] == mox::RTCPReport::kSenderReport) {
      std::lock_guard<std::mutex> hold(mutex_);
      last_sent_lost_ = Word(b, 32);
      if (first_sent_ms_ == 0) first_sent_ms_ = SteadyMs();
    }
    return AudioChannelImpl::SendRtcp(data, length);
  }
  std::string Reports() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string out = "SENDON " + std::to_string(send_on_ms_) + "\n";
    out += "FIRSTSENT " + std::to_string(first_sent_ms_) + "\n";
    for (long r : routes_) out += "ROUTE " + std::to_string(r) + "\n";
    for (const std::string& a : arrivals_) out += a + "\n";
    return out;
  }
  uint32_t last_sent_lost() {
    std::lock_guard<std::mutex> hold(mutex_);
    return last_sent_lost_;
  }

 protected:
  void RouteChanged(p2p::TransportChannel* channel, const netbase::SocketAddress& remote) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (routes_.size() < 100) routes_.push_back(SteadyMs());
    }
    AudioChannelImpl::RouteChanged(channel, remote);
  }
  void HandleReceivedPacket(const void* data, size_t length) override {
    if (mox::RTCPReport::IsValid(length, data)) {
      const uint8_t* b = static_cast<const uint8_t*>(data);
      uint32_t target;
      memcpy(&target, b + 56, 4);  // The extension block in the sender's order.
      std::ostringstream line;
      line << "ARRIVAL " << SteadyMs() << " " << length << " " << int{b[0]} << " " << int{b[1]}
           << " " << (Word(b, 0) & 0xFFFF) << " " << target;
      std::lock_guard<std::mutex> hold(mutex_);
      arrivals_.push_back(line.str());
      if (arrivals_.size() > 100) arrivals_.pop_front();
    }
    AudioChannelImpl::HandleReceivedPacket(data, length);
  }

 private:
  std::mutex mutex_;  // Guards the notes.
  long send_on_ms_ = 0;
  long first_sent_ms_ = 0;
  std::vector<long> routes_;  // When the route changed (the first 100).
  uint32_t last_sent_lost_ = 0;
  std::deque<std::string> arrivals_;
};

class AudioWrapper : public mox::testing::TestEngineWrapper {
 public:
  explicit AudioWrapper(std::shared_ptr<mox::MediaEngine> engine)
      : TestEngineWrapper(std::move(engine)) {}
  p2p::MediaChannel* CreateChannel() override {
    auto channel = std::make_shared<NotingAudioChannel>(this);
    std::lock_guard<std::mutex> hold(mutex_);
    made_ = channel;
    return new mox::MediaChannelWrapper(channel);
  }
  std::shared_ptr<NotingAudioChannel> made() {
    std::lock_guard<std::mutex> hold(mutex_);
    return made_;
  }

 private:
  std::mutex mutex_;  // Guards made_.
  std::shared_ptr<NotingAudioChannel> made_;
};

// Counts the level-0 loss lines and keeps the close line.
class LossLines : public mox::logger::LogListener {
 public:
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    std::string text = m.GetText();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard<std::mutex> hold(mutex_);
    if (m.GetLevel() == 0 && text.find("AUDIO_STREAM: fraction_lost=") == 0) ++lines_;
    if (text.find("AudioConnectionStats={ ") == 0) {
      close_ = text;
      tovo_test::SayPeerLine("CLOSE " + text);
    }
  }
  void OnLoggerDestroyed() override {}
  int lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;  // Guards the count and the line.
  int lines_ = 0;
  std::string close_;
};

// The phone end over the synthetic engine, its audio channels noted; made,
// used and deleted on the XMPP thread.
class AudioEnd : public tovo_test::RigCallEnd {
 public:
  AudioEnd(p2p::SessionManager* manager, const std::string& jid,
           std::shared_ptr<tovo_test::SyntheticMediaEngine> synthetic)
      : RigCallEnd(manager, jid, std::make_unique<AudioWrapper>(synthetic->GetAudioEngine()),
                   std::make_unique<mox::testing::TestEngineWrapper>(synthetic->GetVideoEngine()),
                   2),
        synthetic_(std::move(synthetic)) {}

  std::shared_ptr<NotingAudioChannel> channel() {
    return static_cast<AudioWrapper*>(audio_wrapper())->made();
  }
  std::shared_ptr<tovo_test::SyntheticChannelRecord> record() {
    return synthetic_->audio().core().last_record();
  }

 private:
  const std::shared_ptr<tovo_test::SyntheticMediaEngine> synthetic_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto say = tovo_test::SayPeerLine;
  tovo_test::RigPeerArgs args;
  if (!args.Parse(argc - 1, argv + 1)) return 2;
  LossLines loss_lines;
  mox::logger::get()
      .SetStreamLevel(mox::logger::LEVEL_SENSITIVE)
      .SetListenerLevel(mox::logger::LEVEL_SENSITIVE);
  mox::logger::get().AddListener(&loss_lines);
  std::unique_ptr<tovo_test::P2PCallClient> client =
      tovo_test::SignInRigPeer(args, "audio-", argv[2], atoi(argv[3]));
  if (!client) return 1;
  std::unique_ptr<AudioEnd> end;
  const int code = tovo_test::ServeRigCallPeer<AudioEnd>(
      client.get(), args.limit_s, &end,
      [&] {
        return new AudioEnd(client->manager(), client->full_jid(),
                            std::make_shared<tovo_test::SyntheticMediaEngine>());
      },
      [&](const std::string& command, std::istringstream& line) {
        if (command == "REPORTS") {
          std::shared_ptr<NotingAudioChannel> channel = end->channel();
          if (channel) {
            std::istringstream lines(channel->Reports());
            std::string l;
            while (std::getline(lines, l)) say(l);
          }
          say("REPORTS DONE");
        } else if (command == "LOSS") {
          std::shared_ptr<NotingAudioChannel> channel = end->channel();
          std::shared_ptr<tovo_test::SyntheticChannelRecord> record = end->record();
          if (channel && record) {
            const mox::rtp_media_source s = record->source();
            const int64_t lost = int64_t{s.cycles} + s.max_seq - s.base_seq + 1 - s.received;
            mox::MediaChannelStats stats;
            channel->GetConnectionStats(&stats);
            say("LOSS " + std::to_string(lost) + " " + std::to_string(channel->last_sent_lost()) +
                " " + std::to_string(stats.m_remoteRcvrReportedPacketsLost) + " " +
                std::to_string(loss_lines.lines()));
          }
        }
      });
  client.reset();
  mox::logger::get().RemoveListener(&loss_lines);
  return code;
}
