// Test support: the rig's video-channel peer (the program
// videochannel_rig_peer, and the route-change benchmark run as itself): a client instance signed in to the rig's
// Prosody as alice or bob whose phone session client makes audio and video
// calls over the call library's video channel (RTCP support on, so its
// bitrate manager reports) on the synthetic engine, whose video channel
// sends 1200-byte RTP at its send codec's bitrate and a key frame (the
// marker bit) for each GenerateIFrame; or, with "loopback", on the
// loopback engines, which send back whatever arrives. The video channel's
// monitor, a filter that reads the control messages arriving, the mute
// indications the far end sends and the video channel's log lines are
// said as they happen.
// Line protocol on stdin/stdout:
//   out: OPEN <full jid>
//   in:  CALL <full jid>      out: STATE <session state>, CHANNEL <type>, ENDED
//   out: BITRATE <steady ms> <bit/s>       the monitor's bitrate changes
//        FURSEQ <sequence>                 a fast update request arrived
//        MTUTEST <bytes>                   an MTU test arrived
//        MUTE <content name> <0|1>         the far end's mute indication
//        LOG <first line>                  the video channel's MTU, request
//                                          and mute lines
//   in:  STATS  out: VIDEO <encoder payload> <last test length> <requests
//                    sent> <requests received> <requests ignored>
//                    <key frames asked of the engine> <key frames received>
//                    <media packets received> <expected packets> <muted 0|1>
//                    <selected bit/s>
//                    VROUTE <the latest route's connection text>
//               STATS DONE
//   in:  FURS <ms> ...        the decoder asks for a key frame at those
//                             offsets from now; out: FURS DONE
//   in:  FLOOD <count> <per s>  a scripted sender: raw fast update requests
//                             through the channel; out: FLOOD DONE
//   in:  MAXBITRATE <bit/s>   the "VideoControl" "MaximumVideoBitrate" value
//   in:  HANGUP    in: QUIT
//   in:  REROUTE   the video voice channel's transport channel reports a
//                  route change; out: REROUTED <steady us>
//   in:  RAWTEST <bytes>  an MTU test of that length through the channel;
//   in:  PROBE     a 1424-byte MTU test through the channel;
//                  out: PROBED <steady us>
//   out: SWITCHED <steady us> when the encoder payload switches, and
//        MTUTEST <bytes> <steady us> for each MTU test that arrives
// Arguments: <prosody env> alice|bob <session time-out, s> <limit, s>
//            [synthetic|loopback]
#ifndef TESTS_SUPPORT_VIDEOCHANNELPEER_H_
#define TESTS_SUPPORT_VIDEOCHANNELPEER_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "basepolicy/loopbackengine.h"
#include "libmoxxmpp/fakertpmessage.h"
#include "libmoxxmpp/mediachannelwrapper.h"
#include "libmoxxmpp/tests/testenginewrapper.h"
#include "libmoxxmpp/videochannelimpl.h"
#include "logger/loggerinterface.h"
#include "net/base/thread.h"
#include "tests/support/p2pcallpeer.h"
#include "tests/support/peerloop.h"
#include "tests/support/rigcallend.h"
#include "tests/support/syntheticmediaengine.h"
#include "tovo/propmgr/properties.h"

namespace tovo_test {
namespace videopeer {


// The hosts of the rig share the machine's monotonic clock, so these
// stamps compare across them.
inline long SteadyUs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}
inline long SteadyMs() { return SteadyUs() / 1000; }

// Says the first line of the video channel's MTU, request and mute lines.
class VideoLines : public mox::logger::LogListener {
 public:
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    std::string text = m.GetText();
    text = text.substr(0, text.find('\n'));
    static const char* const kLines[] = {
        "Media channel (video",  // The sent MTU tests and requests.
        "Received MTU test message",
        "MTU size seems to have switched to ",
        "Encoder is using max",
        "Received fast update request",
        "Requested bitrate is ",
    };
    const long now = SteadyUs();
    for (const char* line : kLines) {
      if (text.find(line) == 0) {
        SayPeerLine("LOG " + text);
        if (text.find("MTU size seems to have switched to ") == 0) {
          SayPeerLine("SWITCHED " + std::to_string(now));
        }
        return;
      }
    }
  }
  void OnLoggerDestroyed() override {}
};

// The channel's monitor: each bitrate change, when it came.
class Monitor : public mox::VideoNotifications {
 public:
  void BitrateChanged(mox::CallMediaChannelPtr, uint32_t bitrate) override {
    SayPeerLine("BITRATE " + std::to_string(SteadyMs()) + " " + std::to_string(bitrate));
  }
};

// Reads the control messages that arrive and lets them go on.
class ControlReader : public mox::PacketFilter {
 public:
  bool FilterPacket(const void* data, size_t length) override {
    if (!mox::FakeRTPMessage::IsFakeRTPPacket(data, length) || length < 24) return false;
    const long now = SteadyUs();
    const uint8_t* b = static_cast<const uint8_t*>(data);
    const mox::FakeRTPMessage message(data, length);
    if (message.messageType() == mox::FakeRTPMessage::FAST_UPDATE_REQUEST) {
      SayPeerLine("FURSEQ " + std::to_string(b[2] << 8 | b[3]));
    } else if (message.messageType() == mox::FakeRTPMessage::MTU_TEST) {
      SayPeerLine("MTUTEST " + std::to_string(length) + " " + std::to_string(now));
    }
    return false;
  }
};

// Makes the video channels, each with the monitor and the reader.
class VideoWrapper : public mox::testing::TestEngineWrapper {
 public:
  explicit VideoWrapper(std::shared_ptr<mox::MediaEngine> engine)
      : TestEngineWrapper(std::move(engine)) {}
  p2p::MediaChannel* CreateChannel() override {
    auto channel = std::make_shared<mox::VideoChannelImpl>(this);
    channel->SetRTCPSupport(true);
    channel->AddPacketFilter(reader_);
    channel->Subscribe(std::shared_ptr<mox::VideoNotifications>(monitor_));
    std::lock_guard<std::mutex> hold(mutex_);
    made_ = channel;
    return new mox::MediaChannelWrapper(channel);
  }
  std::shared_ptr<mox::VideoChannelImpl> made() {
    std::lock_guard<std::mutex> hold(mutex_);
    return made_;
  }

 private:
  const std::shared_ptr<Monitor> monitor_ = std::make_shared<Monitor>();
  const std::shared_ptr<ControlReader> reader_ = std::make_shared<ControlReader>();
  std::mutex mutex_;  // Guards made_.
  std::shared_ptr<mox::VideoChannelImpl> made_;
};

// The phone end; made, used and deleted on the XMPP thread. |synthetic|
// is null on the loopback engines.
class VideoEnd : public tovo_test::RigCallEnd {
 public:
  VideoEnd(p2p::SessionManager* manager, const std::string& jid,
           std::shared_ptr<mox::MultimediaEngine> engines,
           std::shared_ptr<tovo_test::SyntheticMediaEngine> synthetic)
      : RigCallEnd(manager, jid,
                   std::make_unique<mox::testing::TestEngineWrapper>(engines->GetAudioEngine()),
                   std::make_unique<VideoWrapper>(engines->GetVideoEngine()), 3),
        engines_(std::move(engines)),
        synthetic_(std::move(synthetic)) {}

  std::shared_ptr<mox::VideoChannelImpl> channel() {
    return static_cast<VideoWrapper*>(video_wrapper())->made();
  }
  std::shared_ptr<tovo_test::SyntheticChannelRecord> record() {
    return synthetic_ ? synthetic_->video().core().last_record() : nullptr;
  }

 protected:
  void OnCallCreated(p2p::Call* call) override {
    call->SignalReceivedMuteIndication.connect(this, &VideoEnd::OnMute);
  }

 private:
  void OnMute(p2p::Call*, p2p::Session*, const std::string&, const std::string& name, bool mute) {
    SayPeerLine("MUTE " + name + " " + (mute ? "1" : "0"));
  }

  const std::shared_ptr<mox::MultimediaEngine> engines_;
  const std::shared_ptr<tovo_test::SyntheticMediaEngine> synthetic_;
};

inline void SayStats(VideoEnd* end) {
  std::shared_ptr<mox::VideoChannelImpl> channel = end->channel();
  if (!channel) return;
  std::shared_ptr<tovo_test::SyntheticChannelRecord> r = end->record();
  mox::MediaChannelStats stats;
  channel->GetStatistics(&stats);
  uint64_t expected = 0;
  if (r && r->media_packets() > 0) {
    const mox::rtp_media_source s = r->source();
    expected = uint64_t{s.cycles} + s.max_seq - s.base_seq + 1;
  }
  std::ostringstream line;
  line << "VIDEO " << channel->encoder_payload() << " " << channel->mtu() << " "
       << channel->furs_sent() << " " << channel->furs_received() << " "
       << channel->furs_ignored() << " " << (r ? r->Count("GenerateIFrame") : 0) << " "
       << (r ? r->key_frames() : 0) << " " << (r ? r->media_packets() : 0) << " " << expected
       << " " << (channel->muted_by_bitrate() ? 1 : 0) << " " << stats.m_selectedBitrate;
  SayPeerLine(line.str());
  SayPeerLine("VROUTE " +
              (stats.m_routes.empty() ? std::string("-") : stats.m_routes.back().description));
}

// The scripted sender of fast update requests: |count| at |per_second|.
inline void Flood(std::shared_ptr<mox::VideoChannelImpl> channel, int count, int per_second) {
  std::shared_ptr<mox::SendTransport> transport = channel->GetSendTransport();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count && transport; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / per_second));
    mox::FakeRTPMessage request;
    request.Init(mox::FakeRTPMessage::FAST_UPDATE_REQUEST, 0);
    request.header.SequenceNumber(static_cast<uint16_t>(i));
    request.ToNetworkOrder();
    transport->SendRtcp(request.bytes(), static_cast<int>(request.packetLength()));
  }
  SayPeerLine("FLOOD DONE");
}

}  // namespace videopeer

// The peer's program: |argv| from the environment file on (the arguments
// above); answers its exit code.
inline int RunVideoChannelPeer(int argc, char** argv) {
  using namespace videopeer;
  const auto say = SayPeerLine;
  tovo_test::RigPeerArgs args;
  if (!args.Parse(argc, argv)) return 2;
  const bool loopback = argc > 4 && std::string(argv[4]) == "loopback";
  VideoLines lines;
  mox::logger::get()
      .SetStreamLevel(mox::logger::LEVEL_SENSITIVE)
      .SetListenerLevel(mox::logger::LEVEL_SENSITIVE);
  mox::logger::get().AddListener(&lines);
  std::unique_ptr<tovo_test::P2PCallClient> client =
      SignInRigPeer(args, "video-", argv[1], atoi(argv[2]));
  if (!client) return 1;

  std::shared_ptr<mox::MultimediaEngine> engines;
  std::shared_ptr<tovo_test::SyntheticMediaEngine> synthetic;
  if (loopback) {
    engines = std::make_shared<mox::LoopbackEngine>();
    engines->Init(nullptr);
  } else {
    tovo_test::SyntheticPattern video = tovo_test::SyntheticMediaEngine::VideoPattern();
    video.follow_codec_bitrate = true;
    video.packets_per_second = 40;  // 384000 bit/s until a bitrate is set.
    synthetic = std::make_shared<tovo_test::SyntheticMediaEngine>(
        tovo_test::SyntheticMediaEngine::AudioPattern(), video);
    engines = synthetic;
  }
  netbase::Thread* xmpp = client->session()->GetXmppThread();
  std::unique_ptr<VideoEnd> end;
  std::vector<std::thread> scripts;
  const int code = tovo_test::ServeRigCallPeer<VideoEnd>(
      client.get(), args.limit_s, &end,
      [&] { return new VideoEnd(client->manager(), client->full_jid(), engines, synthetic); },
      [&](const std::string& command, std::istringstream& line) {
        if (command == "STATS") {
          RunOn(xmpp, [&] { SayStats(end.get()); });
          say("STATS DONE");
        } else if (command == "FURS") {
          std::vector<int> offsets;
          for (int ms; line >> ms;) offsets.push_back(ms);
          std::shared_ptr<mox::VideoChannelImpl> channel = end->channel();
          scripts.emplace_back([channel, offsets] {
            const auto start = std::chrono::steady_clock::now();
            for (int ms : offsets) {
              std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
              // As the engine's decoder asks, from a thread of its own.
              if (channel) channel->GenerateFastUpdateRequest();
            }
            SayPeerLine("FURS DONE");
          });
        } else if (command == "FLOOD") {
          int count = 0, per_second = 1;
          line >> count >> per_second;
          std::shared_ptr<mox::VideoChannelImpl> channel = end->channel();
          if (channel && per_second > 0) scripts.emplace_back(Flood, channel, count, per_second);
        } else if (command == "REROUTE") {
          p2p::VoiceChannel* voice = nullptr;
          RunOn(xmpp, [&] { voice = end->VoiceChannelOf(p2p::MEDIA_TYPE_VIDEO); });
          if (voice) {
            RunOn(voice->worker_thread(), [&] {
              p2p::TransportChannel* wire = voice->transport_channel();
              if (!wire) return;
              SayPeerLine("REROUTED " + std::to_string(SteadyUs()));
              wire->SignalRouteChange(wire, netbase::SocketAddress());
            });
          }
        } else if (command == "RAWTEST" || command == "PROBE") {
          int bytes = 1424;
          if (command == "RAWTEST") line >> bytes;
          std::shared_ptr<mox::VideoChannelImpl> channel = end->channel();
          std::shared_ptr<mox::SendTransport> transport =
              channel ? channel->GetSendTransport() : nullptr;
          if (transport && bytes >= 24 && bytes <= 1424) {
            mox::FakeRTPMessage test;
            test.Init(mox::FakeRTPMessage::MTU_TEST, static_cast<uint16_t>(bytes - 24));
            test.ToNetworkOrder();
            if (command == "PROBE") SayPeerLine("PROBED " + std::to_string(SteadyUs()));
            transport->SendRtcp(test.bytes(), bytes);
          }
        } else if (command == "MAXBITRATE") {
          std::string value;
          line >> value;
          tovo::propmgr::GetPropertiesManager()
              ->GetProperties("VideoControl")
              ->SetProperty("MaximumVideoBitrate", value);
        }
      });
  for (std::thread& t : scripts) t.join();
  client.reset();
  mox::logger::get().RemoveListener(&lines);
  return code;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_VIDEOCHANNELPEER_H_
