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
//   in:  HANGUP    in: QUIT
// Arguments: <prosody env> alice|bob <session time-out, s> <limit, s>
#include <atomic>
#include <map>
#include <thread>
#include <vector>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "basepolicy/channelstatistics.h"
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
  // Statements reach listeners only above the stream level; no stream is added.
  mox::logger::get()
      .SetStreamLevel(mox::logger::LEVEL_INFO)
      .SetListenerLevel(mox::logger::LEVEL_INFO);
  mox::logger::get().AddListener(&lines);
  std::unique_ptr<tovo_test::P2PCallClient> client =
      tovo_test::SignInRigPeer(args, "media-", argv[2], atoi(argv[3]));
  if (!client) return 1;
  netbase::Thread* xmpp = client->session()->GetXmppThread();
  std::unique_ptr<MediaEnd> end;
  StatisticsReader reader;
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
        }
      });
  reader.Stop();
  client.reset();
  mox::logger::get().RemoveListener(&lines);
  return code;
}
