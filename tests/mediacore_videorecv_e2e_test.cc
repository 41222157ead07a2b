// The video receive path end to end: one engine made by the exported
// factory sends the test-pattern camera as H.264 over UDP through a seeded
// relay of the test (loss, a burst, reordering, duplicates, a sequence
// jump, a restarted sender, timestamps near the 32-bit wrap) into a second
// engine, whose channel hands every packet to its jitter buffer and whose
// incoming video processor shows the decoded pictures. What the second
// engine's program side sees is checked: the pictures shown per second
// (RenderFPS), the key-frame announcements, the fast-update requests
// (which the test passes on to the sender as a key-frame request, as the
// program does over the call's signalling) and the jitter statistics.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/moxvideoengine.h"
#include "mediacore/samplequeue.h"
#include "mediacore/tests/videowindowtesting.h"
#include "mediacore/win32engines.h"
#include "mediacore/tests/enginepair.h"
#include "mediacore/windowsvideosubsystem.h"
#include "tests/support/processstats.h"
#include "tests/support/rtprelay.h"

namespace {

using engine_pair::UdpTransport;

// The receiving program's side: the channel's notifications.
class ReceivingProgram : public mox::VideoChannelNotifications {
 public:
  void RenderingIFrame(int) override { ++announced; }
  void CapturedIFrame() override {}
  void CaptureFPS(int) override {}
  void RenderFPS(int, int fps) override {
    std::lock_guard<std::mutex> hold(lock);
    rates.push_back(fps);
  }
  void CodecChanged(int) override {}
  void GenerateFastUpdateRequest() override {
    {
      std::lock_guard<std::mutex> hold(lock);
      requests.push_back(MillisecondTick());
    }
    if (mox::VideoChannel* s = sender.load()) s->GenerateIFrame();
  }
  std::vector<int> Rates() {
    std::lock_guard<std::mutex> hold(lock);
    return rates;
  }
  std::vector<uint32_t> Requests() {
    std::lock_guard<std::mutex> hold(lock);
    return requests;
  }
  std::atomic<mox::VideoChannel*> sender{nullptr};
  std::atomic<int> announced{0};
  std::mutex lock;
  std::vector<int> rates;
  std::vector<uint32_t> requests;
};

// The receiving engine's network thread: every datagram to the channel.
class NetworkThread {
 public:
  NetworkThread() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int size = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a = tovo_test::SeededRtpRelay::Loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~NetworkThread() {
    Stop();
    close(fd_);
  }
  void Start(mox::MediaChannel* channel) {
    thread_ = std::thread([this, channel] {
      std::vector<uint8_t> buffer(65536);
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
        if (n > 0) channel->ReceivePacket(buffer.data(), static_cast<unsigned>(n));
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Case {
  const char* name;
  tovo_test::RtpFaults faults;
  int seconds;          // Streamed after the first picture.
  bool wraps;           // The timestamps pass the 32-bit wrap on the way.
};

class VideoReceivePathTest : public ::testing::TestWithParam<Case> {};

TEST_P(VideoReceivePathTest, PicturesRunOnThroughTheFaults) {
  const Case& c = GetParam();
  video_testing::EnsureApplication();
  QWidget window;
  window.resize(640, 480);
  window.show();

  // The receiving engine first: its socket is where the relay sends.
  NetworkThread network;
  mox::VideoEngine* receiving = Win32VideoEngine::Create(false, false, nullptr);
  ASSERT_NE(nullptr, receiving);
  ASSERT_TRUE(receiving->Init(nullptr));
  std::unique_ptr<mox::VideoChannel> in(dynamic_cast<mox::VideoChannel*>(receiving->CreateChannel()));
  ASSERT_NE(nullptr, in);
  ReceivingProgram program;
  in->RegisterForVideoChannelNotifications(&program);
  in->SetPlayout(true);
  auto* device = dynamic_cast<CWindowsVideoSourceAndSink*>(
      static_cast<CMoxVideoEngine*>(receiving)->FullDuplexDevice());
  ASSERT_NE(nullptr, device);
  ASSERT_NE(nullptr, device->GetIncomingProcessor()) << "playout made the incoming processor";
  network.Start(in.get());

  tovo_test::SeededRtpRelay relay(0x66, c.faults, network.port());
  UdpTransport transport(relay.address());
  mox::VideoEngine* sending = Win32VideoEngine::Create(false, false, nullptr);
  ASSERT_NE(nullptr, sending);
  ASSERT_TRUE(sending->Init(nullptr));
  ASSERT_EQ(mox::kCapDevOk, sending->SetCaptureDevice(kTestPatternCamera));
  sending->SetVideoWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(window.winId())));
  std::unique_ptr<mox::VideoChannel> out(dynamic_cast<mox::VideoChannel*>(sending->CreateChannel()));
  ASSERT_NE(nullptr, out);
  program.sender = out.get();
  out->SetSendTransport(&transport);
  out->SetSend(true);

  CIncomingVideoSampleProcessor* processor = device->GetIncomingProcessor();
  // The push source of the window is the filled queue's consumer: here
  // the test takes the pictures back to the pool.
  auto drain = [processor] {
    QueueElement* e = nullptr;
    while (SampleQueuePop(processor->FilledQueue(), &e, true) && e) SampleQueuePush(processor->FreePool(), e);
  };
  ASSERT_TRUE(video_testing::WaitFor([&] { drain(); return processor->frames_shown() > 0; }, 30))
      << "a first picture";
  const uint64_t shownAtStart = processor->frames_shown();
  const uint32_t start = MillisecondTick();
  const size_t ratesAtStart = program.Rates().size();
  relay.Arm();
  // After the faults (all within the first seconds): the last seconds'
  // pictures.
  uint64_t shownBeforeEnd = 0;
  ASSERT_TRUE(video_testing::WaitFor(
      [&] {
        drain();
        if (MillisecondTick() - start < static_cast<uint32_t>(c.seconds - 3) * 1000)
          shownBeforeEnd = processor->frames_shown();
        return MillisecondTick() - start >= static_cast<uint32_t>(c.seconds) * 1000;
      },
      c.seconds + 30));
  const uint64_t shown = processor->frames_shown() - shownAtStart;
  const uint64_t lastSeconds = processor->frames_shown() - shownBeforeEnd;

  out->SetSend(false);
  mox::MULTIMEDIA_NETWORK_STATS stats;
  in->GetNetworkStats(&stats);
  network.Stop();
  program.sender = nullptr;
  out.reset();
  Win32VideoEngine::Destroy(sending);
  in->SetPlayout(false);
  in.reset();
  Win32VideoEngine::Destroy(receiving);

  const tovo_test::SeededRtpRelay::Counts counts = relay.counts();
  std::vector<int> rates = program.Rates();
  rates.erase(rates.begin(), rates.begin() + static_cast<long>(std::min(ratesAtStart, rates.size())));
  const std::vector<uint32_t> requests = program.Requests();
  std::string rateText;
  for (int r : rates) rateText += std::to_string(r) + " ";
  std::printf("%s: relay %d arrived, %d lost, %d reordered, %d duplicated; %llu pictures in %d s, "
              "%llu in the last 3 s; RenderFPS %s; %zu fast-update requests, %d announced; "
              "missing %s, late %s, incomplete %s, dropped %s, decode errors %s\n",
              c.name, counts.arrived, counts.lost, counts.reordered, counts.duplicated,
              static_cast<unsigned long long>(shown), c.seconds,
              static_cast<unsigned long long>(lastSeconds), rateText.c_str(), requests.size(),
              program.announced.load(), stats.extra["Jitter/Stats Missing Packets"].c_str(),
              stats.extra["Jitter/Stats Late Packets"].c_str(),
              stats.extra["Jitter/Stats Incomplete Frames"].c_str(),
              stats.extra["Jitter/Stats Dropped Frames"].c_str(),
              stats.extra["Jitter/Stats Decode Errors"].c_str());

  // About 15 pictures a second once running.
  ASSERT_GE(rates.size(), 2u);
  int steady = 0;
  for (size_t i = 0; i < rates.size(); ++i) {
    if (rates[i] >= 12 && rates[i] <= 16) ++steady;
  }
  EXPECT_GE(steady, static_cast<int>(rates.size()) / 2) << rateText;
  // The picture runs on after every fault: the last 3 s show pictures.
  EXPECT_GE(lastSeconds, 36u) << "about 15 a second at the end";
  // At most one fast-update request per 750 ms.
  for (size_t i = 1; i < requests.size(); ++i)
    EXPECT_GE(requests[i] - requests[i - 1], 750u) << "request " << i;
  // What the relay did shows in the counters.
  if (counts.lost == 0 && counts.reordered == 0) {
    EXPECT_EQ("0", stats.extra["Jitter/Stats Missing Packets"]) << "no loss, nothing missing";
  }
  if (counts.lost > 0) {
    EXPECT_GT(std::stoul(stats.extra["Jitter/Stats Missing Packets"]) +
                  std::stoul(stats.extra["Jitter/Stats Incomplete Frames"]) +
                  std::stoul(stats.extra["Jitter/Stats Incomplete IDR's"]),
              0u);
    EXPECT_GE(requests.size(), 1u) << "a loss asks for a key frame";
  }
  EXPECT_EQ("0", stats.extra["Jitter/Stats Decode Errors"]);
  if (c.wraps) {
    EXPECT_TRUE(counts.wrapped) << "the stream passed the wrap";
  }
}

// A hostile sender: 100,000 packets straight at the receiving engine's
// socket, each with a new timestamp and none with an end flag, so that no
// frame ever completes. The jitter buffer stays within its bounds, the
// process's heap stays flat, and the stream's end leaves nothing behind.
TEST(VideoReceiveHostileTest, NewTimestampsWithoutEndsStayBounded) {
  NetworkThread network;
  mox::VideoEngine* receiving = Win32VideoEngine::Create(false, false, nullptr);
  ASSERT_NE(nullptr, receiving);
  ASSERT_TRUE(receiving->Init(nullptr));
  std::unique_ptr<mox::VideoChannel> in(dynamic_cast<mox::VideoChannel*>(receiving->CreateChannel()));
  ASSERT_NE(nullptr, in);
  in->SetPlayout(true);
  network.Start(in.get());
  UdpTransport hostile(tovo_test::SeededRtpRelay::Loopback(network.port()));
  std::vector<uint8_t> p(1200, 0x41);
  p[0] = 0x80;
  p[1] = 96;
  p[12] = 28;
  p[13] = 0x80;  // Start flags only.
  p[14] = 0;
  p[15] = 0;
  p[16] = 1;
  p[17] = 0x41;
  size_t heapAtHalf = 0;
  size_t largestMap = 0;
  auto mapSize = [&] {
    mox::MULTIMEDIA_NETWORK_STATS stats;
    in->GetNetworkStats(&stats);
    return static_cast<size_t>(std::stoul(stats.extra["Jitter/FrameMap Size"]));
  };
  for (uint32_t i = 0; i < 100000; ++i) {
    const uint32_t ts = i * 3000u;
    p[2] = (i >> 8) & 0xff;
    p[3] = i & 0xff;
    for (int k = 0; k < 4; ++k) p[4 + k] = (ts >> (24 - 8 * k)) & 0xff;
    hostile.SendPacket(p.data(), static_cast<int>(p.size()));
    if (i % 1000 == 999) {
      largestMap = std::max(largestMap, mapSize());
      if (i == 49999) heapAtHalf = tovo_test::HeapInUse();
      // Keep within what the socket buffer holds.
      std::this_thread::yield();
    }
  }
  const size_t heapAtEnd = tovo_test::HeapInUse();
  network.Stop();
  EXPECT_LE(largestMap, kVideoFrameMapFrames);
  EXPECT_LT(heapAtEnd, heapAtHalf + (4u << 20)) << "flat within the buffer's own bound";
  std::printf("hostile: largest frame map %zu, heap %zu at half, %zu at the end\n", largestMap,
              heapAtHalf, heapAtEnd);
  in->SetPlayout(false);
  in.reset();
  Win32VideoEngine::Destroy(receiving);
}

tovo_test::RtpFaults Loss(double share) {
  tovo_test::RtpFaults f;
  f.loss = share;
  return f;
}
tovo_test::RtpFaults Burst() {
  tovo_test::RtpFaults f;
  f.burstAt = 40;
  f.burstLength = 20;
  return f;
}
tovo_test::RtpFaults Reorder() {
  tovo_test::RtpFaults f;
  f.reorderDepth = 3;
  f.reorderShare = 0.02;
  return f;
}
tovo_test::RtpFaults Duplicates() {
  tovo_test::RtpFaults f;
  f.duplicate = 0.05;
  return f;
}
tovo_test::RtpFaults Jump() {
  tovo_test::RtpFaults f;
  f.jumpAt = 40;
  f.jumpBy = 3001;
  return f;
}
tovo_test::RtpFaults Restart() {
  tovo_test::RtpFaults f;
  f.restartAt = 40;
  f.restartSsrc = 0x0bad5eed;
  f.restartSeq = 17;
  return f;
}
tovo_test::RtpFaults NearTheWrap() {
  tovo_test::RtpFaults f;
  // The sender's timestamps start 30 s before the 32-bit wrap.
  f.wrapInSeconds = 30;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, VideoReceivePathTest,
    ::testing::Values(Case{"clean", {}, 8, false}, Case{"loss_1pc", Loss(0.01), 20, false},
                      Case{"burst_20", Burst(), 10, false}, Case{"reorder_3", Reorder(), 10, false},
                      Case{"duplicates", Duplicates(), 8, false}, Case{"jump_3001", Jump(), 10, false},
                      Case{"restart_new_ssrc", Restart(), 10, false},
                      Case{"wrap_30s", NearTheWrap(), 36, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
