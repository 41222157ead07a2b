// The rig's media-channel peer: a client instance signed in to the rig's
// Prosody as alice or bob whose phone session client makes the call
// library's media channels, over the synthetic engine behind the stand-in
// engine wrappers (two test wrappers joined as the phone layer's engine
// pair). The engine channels send as soon as their voice channel lets them:
// 160-byte RTP at 50/s for audio, 1200-byte RTP at 100/s for video.
// Line protocol on stdin/stdout:
//   out: OPEN <full jid>
//   in:  CALL <full jid>      out: STATE <session state>, ENDED
//   out: CHANNEL <type> once a voice channel is made
//   in:  HOLD <0|1>           the channels' Mute: sending stops (or resumes)
//   in:  STATS  out: ENGINE <type> <sent packets> <sent bytes> <received
//                    packets> <received bytes> <broken> <out of order>
//                    ROUTE <type> <route count> <connection type> <rtt> <last route>
//                    RATE <type> <estimated send bit/s>
//                    TEXT <type> <close text>
//                    ROWS <type> <"Network Packets Sent" row>|<"... Received" row>
//                    LINES <type> <sending-first lines> <received-first lines>
//               STATS DONE
//   in:  READER 1   a thread of its own subscribes to both channels, reads and
//                   prints their statistics (to nowhere) and unsubscribes, again
//                   and again, holding the channels; READER 0 stops it
//   out: READS <rounds> when it stops
//   in:  MTU       an MTU probe on the video channel, its timers on a worker
//                  thread of the peer's own
//   in:  MTUSTATS  out: MTU <requests sent> <tests received> <acks received>
//                      <last ack's mtu> <video payload limit> <requests sent
//                      after the first test came> <tests sent>
//   in:  WRITABLE  out: WRITABLE <the video channel's last writability as its
//                  subscribers hear it: 1, 0, or -1 before any MTU>
//   in:  FLOOD <count> <per second>
//                  out: FLOODING; a hostile far end: sends that many MTU
//                  requests on the video channel at that rate (at most
//                  10,000, at most 1,000 a second), from a thread of its own
//   in:  HANGUP    in: QUIT
// Arguments: <prosody env> alice|bob <session time-out, s> <limit, s>
//            [<log file>: everything logged, at the most detailed level
//             ("-" for none) [test-user: signed in as a test setup's user]]
#include <atomic>
#include <fstream>
#include <map>
#include <thread>
#include <vector>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "basepolicy/channelstatistics.h"
#include "basepolicy/mtuprobe.h"
#include "libmoxxmpp/fakertpmessage.h"
#include "libmoxxmpp/mediachannelimpl.h"
#include "libmoxxmpp/mediachannelwrapper.h"
#include "logger/loggerinterface.h"
#include "net/base/thread.h"
#include "tests/support/p2pcallpeer.h"
#include "tests/support/peerloop.h"
#include "tests/support/rigcallend.h"
#include "tests/support/syntheticmediaengine.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using tovo_test::RunOn;

// Counts the media channels' first-packet lines per content.
class FirstPacketLines : public mox::logger::LogListener {
 public:
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    const std::string text = m.GetText();
    for (const char* type : {"audio", "video"}) {
      if (text.find(std::string("~~~ Media channel (") + type + ",") == std::string::npos) continue;
      std::lock_guard<std::mutex> hold(mutex_);
      if (text.find("sending first data packet") != std::string::npos) ++sending_[type];
      if (text.find("received first data packet") != std::string::npos) ++received_[type];
    }
  }
  void OnLoggerDestroyed() override {}
  std::string Line(const std::string& type) {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::to_string(sending_[type]) + " " + std::to_string(received_[type]);
  }

 private:
  std::mutex mutex_;  // Guards the counts.
  std::map<std::string, int> sending_, received_;
};

// Counts the MTU probe's lines and the video channel's payload limit.
class MtuLines : public mox::logger::LogListener {
 public:
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    const std::string text = m.GetText();
    std::lock_guard<std::mutex> hold(mutex_);
    if (text.find("Sending MTU request packet") != std::string::npos) {
      ++requests_;
      if (tests_ > 0) ++requests_after_test_;
    } else if (text.find("Received MTU test message") != std::string::npos) {
      ++tests_;
    } else if (text.find("Sending test RTP packet with ") == 0) {
      ++tests_sent_;
    } else if (text.find(kAck) != std::string::npos) {
      ++acks_;
      ack_mtu_ = std::atoi(text.c_str() + text.find(kAck) + sizeof(kAck) - 1);
    } else if (text.find(kPayload) != std::string::npos) {
      payload_ = std::atoi(text.c_str() + text.find(kPayload) + sizeof(kPayload) - 1);
    }
  }
  void OnLoggerDestroyed() override {}
  std::string Line() {
    std::lock_guard<std::mutex> hold(mutex_);
    return "MTU " + std::to_string(requests_) + " " + std::to_string(tests_) + " " +
           std::to_string(acks_) + " " + std::to_string(ack_mtu_) + " " +
           std::to_string(payload_) + " " + std::to_string(requests_after_test_) + " " +
           std::to_string(tests_sent_);
  }

 private:
  static constexpr char kAck[] = "Received MTU ack. Remote has received MTU packet. mtu = ";
  static constexpr char kPayload[] = "Encoder is using max \"mtu\" payload size of ";
  std::mutex mutex_;  // Guards the counts.
  int requests_ = 0, tests_ = 0, acks_ = 0, ack_mtu_ = 0, payload_ = 0, requests_after_test_ = 0;
  int tests_sent_ = 0;
};

// The video channel's writability as the channel tells its subscribers.
class WritableWatch : public mox::CallMediaChannelNotifications {
 public:
  void ChannelWritable(mox::CallMediaChannelPtr, bool writable) override {
    writable_ = writable ? 1 : 0;
  }
  int writable() const { return writable_.load(); }

 private:
  std::atomic<int> writable_{-1};
};

// The phone end over the synthetic engine; made, used and deleted on the
// XMPP thread.
class MediaEnd : public tovo_test::RigCallEnd {
 public:
  MediaEnd(p2p::SessionManager* manager, const std::string& jid,
           std::shared_ptr<tovo_test::SyntheticMediaEngine> synthetic)
      : RigCallEnd(manager, jid,
                   std::make_unique<mox::testing::TestEngineWrapper>(synthetic->GetAudioEngine()),
                   std::make_unique<mox::testing::TestEngineWrapper>(synthetic->GetVideoEngine()),
                   3),
        synthetic_(std::move(synthetic)) {}

  // The media channel of |type| while its voice channel lives.
  std::shared_ptr<mox::MediaChannelImpl> Channel(const std::string& type) {
    p2p::VoiceChannel* c =
        VoiceChannelOf(type == "video" ? p2p::MEDIA_TYPE_VIDEO : p2p::MEDIA_TYPE_AUDIO);
    auto* wrapper = c ? dynamic_cast<mox::MediaChannelWrapper*>(c->media_channel()) : nullptr;
    return wrapper ? wrapper->impl() : nullptr;
  }
  std::shared_ptr<tovo_test::SyntheticChannelRecord> Record(const std::string& type) {
    return type == "video" ? synthetic_->video().core().last_record()
                           : synthetic_->audio().core().last_record();
  }

 private:
  const std::shared_ptr<tovo_test::SyntheticMediaEngine> synthetic_;
};

void SayStats(MediaEnd* end, FirstPacketLines* lines, const std::string& type,
              const std::function<void(const std::string&)>& say) {
  std::shared_ptr<tovo_test::SyntheticChannelRecord> r = end->Record(type);
  if (!r) return;
  say("ENGINE " + type + " " + std::to_string(r->sent_packets()) + " " +
      std::to_string(r->sent_bytes()) + " " + std::to_string(r->media_packets()) + " " +
      std::to_string(r->media_bytes()) + " " + std::to_string(r->broken()) + " " +
      std::to_string(r->out_of_order()));
  say("LINES " + type + " " + lines->Line(type));
  std::shared_ptr<mox::MediaChannelImpl> channel = end->Channel(type);
  if (!channel) return;
  mox::MediaChannelStatsEx stats;
  stats.m_kind = type == "video" ? 1 : 0;
  channel->GetConnectionStats(&stats);
  say("ROUTE " + type + " " + std::to_string(stats.m_routeCount) + " " +
      std::to_string(stats.m_connectionType) + " " + std::to_string(stats.m_roundTripTime) + " " +
      (stats.m_routes.empty() ? std::string("-") : stats.m_routes.back().description));
  say("RATE " + type + " " + std::to_string(stats.m_estSendBitrate));
  std::ostringstream text;
  channel->FormatConnectionStats(&stats, text);
  say("TEXT " + type + " " + text.str());
  mox::policy::StatisticsTable rows = mox::policy::BuildChannelStatisticsRows(stats);
  say("ROWS " + type + " " + rows["Network Packets Sent"] + "|" + rows["Network Packets Received"]);
}

// The policy's side of a call on a thread of its own: subscribers come and
// go and statistics are read while the channels carry media and switch
// paths, and while the call ends under them.
class StatisticsReader {
 public:
  ~StatisticsReader() { Stop(); }
  void Start(std::vector<std::shared_ptr<mox::MediaChannelImpl>> channels) {
    Stop();
    stop_ = false;
    thread_ = std::thread([this, channels] {
      struct Listener : mox::CallMediaChannelNotifications {};
      while (!stop_.load()) {
        for (const auto& channel : channels) {
          auto listener = std::make_shared<Listener>();
          channel->Subscribe(listener);
          mox::MediaChannelStatsEx stats;
          channel->GetConnectionStats(&stats);
          std::ostringstream text;
          channel->FormatConnectionStats(&stats, text);
          channel->Unsubscribe(listener);
        }
        ++rounds_;
        std::this_thread::yield();
      }
    });
  }
  // The rounds read, once stopped.
  int Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return rounds_.load();
  }

 private:
  std::atomic<bool> stop_{true};
  std::atomic<int> rounds_{0};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto say = tovo_test::SayPeerLine;
  tovo_test::RigPeerArgs args;
  if (!args.Parse(argc - 1, argv + 1)) return 2;
  FirstPacketLines lines;
  // Statements reach listeners only above the stream level; without a log
  // file no stream is added.
  std::ofstream log_file;
  if (argc > 5 && std::string(argv[5]) != "-") log_file.open(argv[5], std::ios::trunc);
  const bool test_user = argc > 6 && std::string(argv[6]) == "test-user";
  MtuLines mtu_lines;
  mox::logger::get()
      .SetStreamLevel(log_file.is_open() ? mox::logger::LEVEL_SENSITIVE : mox::logger::LEVEL_INFO)
      .SetListenerLevel(mox::logger::LEVEL_INFO);
  if (log_file.is_open()) mox::logger::get().AddStream(&log_file);
  mox::logger::get().AddListener(&lines);
  mox::logger::get().AddListener(&mtu_lines);
  std::unique_ptr<tovo_test::P2PCallClient> client =
      tovo_test::SignInRigPeer(args, "media-", argv[2], atoi(argv[3]), test_user);
  if (!client) return 1;
  netbase::Thread* xmpp = client->session()->GetXmppThread();
  std::unique_ptr<MediaEnd> end;
  StatisticsReader reader;
  netbase::Thread mtu_worker;
  mtu_worker.Start();
  std::vector<std::shared_ptr<mox::policy::MtuProbe>> probes;
  std::thread flooder;
  auto watch = std::make_shared<WritableWatch>();
  const int code = tovo_test::ServeRigCallPeer<MediaEnd>(
      client.get(), args.limit_s, &end,
      [&] {
        return new MediaEnd(client->manager(), client->full_jid(),
                            std::make_shared<tovo_test::SyntheticMediaEngine>());
      },
      [&](const std::string& command, std::istringstream& line) {
        if (command == "HOLD") {
          int on = 1;
          line >> on;
          RunOn(xmpp, [&] {
            for (const char* type : {"audio", "video"}) {
              if (auto channel = end->Channel(type)) channel->Mute(on != 0);
            }
          });
        } else if (command == "STATS") {
          RunOn(xmpp, [&] {
            for (const char* type : {"audio", "video"}) SayStats(end.get(), &lines, type, say);
          });
          say("STATS DONE");
        } else if (command == "READER") {
          int on = 0;
          line >> on;
          if (on) {
            std::vector<std::shared_ptr<mox::MediaChannelImpl>> channels;
            RunOn(xmpp, [&] {
              for (const char* type : {"audio", "video"}) {
                if (auto channel = end->Channel(type)) channels.push_back(channel);
              }
            });
            reader.Start(channels);
          } else {
            say("READS " + std::to_string(reader.Stop()));
          }
        } else if (command == "MTU") {
          RunOn(xmpp, [&] {
            if (auto channel = end->Channel("video")) {
              probes.push_back(std::make_shared<mox::policy::MtuProbe>(&mtu_worker, nullptr, channel));
              channel->Subscribe(watch);
            }
          });
        } else if (command == "MTUSTATS") {
          say(mtu_lines.Line());
        } else if (command == "WRITABLE") {
          say("WRITABLE " + std::to_string(watch->writable()));
        } else if (command == "FLOOD") {
          int count = 0, per_second = 0;
          line >> count >> per_second;
          std::shared_ptr<mox::MediaChannelImpl> channel;
          RunOn(xmpp, [&] { channel = end->Channel("video"); });
          if (!channel || count <= 0 || count > 10000 || per_second <= 0 || per_second > 1000) {
            say("ERROR flood");
            return;
          }
          if (flooder.joinable()) flooder.join();
          flooder = std::thread([channel, count, per_second] {
            mox::FakeRTPMessage request;
            request.Init(mox::FakeRTPMessage::MTU_REQUEST, 0);
            request.ToNetworkOrder();
            for (int i = 0; i < count; ++i) {
              if (auto transport = channel->GetSendTransport())
                transport->SendRtcp(request.bytes(), static_cast<int>(request.packetLength()));
              std::this_thread::sleep_for(std::chrono::microseconds(1000000 / per_second));
            }
          });
          say("FLOODING");
        }
      });
  reader.Stop();
  if (flooder.joinable()) flooder.join();
  probes.clear();
  mtu_worker.Stop();
  client.reset();
  mox::logger::get().RemoveListener(&lines);
  if (log_file.is_open()) {
    mox::logger::get().RemoveStream(&log_file);
    log_file.flush();
  }
  mox::logger::get().RemoveListener(&mtu_lines);
  return code;
}
