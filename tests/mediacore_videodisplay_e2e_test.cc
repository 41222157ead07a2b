// The video display end to end: two video engines in one process, made by
// the exported factory. Engine A's test-pattern camera is encoded and sent
// over a real UDP socket; engine B's network thread (here the test's
// reader) hands each datagram to B's channel, whose jitter buffer and
// incoming processor queue the decoded pictures for B's window. The frame
// code the camera burns into each frame is read back from the picture B's
// window paints, and the screenshot keeps what the screen showed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QWidget>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "mediacore/moxvideochannel.h"
#include "mediacore/moxvideoengine.h"
#include "mediacore/tests/videowindowtesting.h"
#include "mediacore/videocapture.h"
#include "mediacore/win32engines.h"
#include "mediacore/windowsvideosubsystem.h"

namespace {

using video_testing::WaitFor;

// A UDP socket on loopback; every datagram read goes to |channel|.
class UdpEndpoint {
 public:
  UdpEndpoint() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof address_;
    EXPECT_EQ(0, getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &len));
  }
  ~UdpEndpoint() {
    Stop();
    close(fd_);
  }
  const sockaddr_in& address() const { return address_; }
  void Deliver(mox::VideoChannel* channel) {
    thread_ = std::thread([this, channel] {
      std::vector<uint8_t> buffer(65536);
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
        if (n > 0) {
          channel->ReceivePacket(buffer.data(), static_cast<unsigned>(n));
          ++received_;
        }
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t received() const { return received_; }

 private:
  int fd_;
  sockaddr_in address_{};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> received_{0};
  std::thread thread_;
};

class UdpTransport : public mox::SendTransport {
 public:
  explicit UdpTransport(const sockaddr_in& to) : to_(to) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  ~UdpTransport() override { close(fd_); }
  int SendPacket(const void* data, int length) override {
    return static_cast<int>(
        sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_));
  }
  int SendRtcp(const void*, int length) override { return length; }

 private:
  int fd_;
  sockaddr_in to_;
};

struct Engine {
  explicit Engine(const char* camera) {
    engine = Win32VideoEngine::Create(false, false, nullptr);
    EXPECT_TRUE(engine && engine->Init(nullptr));
    subsystem = dynamic_cast<CWindowsVideoSubsystem*>(
        static_cast<CMoxVideoEngine*>(engine)->WindowsVideoSubsystem());
    subsystem->set_device_opener(
        [](const std::string& name) { return CreateTestPatternCamera(name, 30); });
    EXPECT_EQ(mox::kCapDevOk, engine->SetCaptureDevice(camera));
    channel.reset(dynamic_cast<mox::VideoChannel*>(engine->CreateChannel()));
  }
  ~Engine() {
    channel.reset();
    mox::MediaEngine* media = engine;
    Win32VideoEngine::Destroy(static_cast<mox::VideoEngine*>(media));
  }
  mox::VideoEngine* engine = nullptr;
  CWindowsVideoSubsystem* subsystem = nullptr;
  std::unique_ptr<mox::VideoChannel> channel;
};

// The camera's code read from the luma of a painted picture.
bool ReadCode(const QImage& picture, FrameCode* code) {
  if (picture.isNull()) return false;
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  return ReadFrameCode(grey.constBits(), grey.width(), grey.height(), 1, grey.bytesPerLine(),
                       code);
}

TEST(VideoDisplayTest, EngineAsPatternReachesEngineBsWindowOverUdp) {
  video_testing::EnsureApplication();
  QWidget window;
  window.resize(640, 480);
  window.show();

  QWidget windowA;
  windowA.resize(320, 240);
  windowA.show();
  Engine a("pattern-A");
  Engine b("pattern-B");
  // Both ways, as in a call: B's requests for a key frame reach A.
  UdpEndpoint toA, toB;
  toA.Deliver(a.channel.get());
  toB.Deliver(b.channel.get());
  UdpTransport transportA(toB.address()), transportB(toA.address());
  a.channel->SetSendTransport(&transportA);
  b.channel->SetSendTransport(&transportB);
  a.engine->SetVideoWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(windowA.winId())));
  b.engine->SetVideoWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(window.winId())));
  b.engine->SetLocalWindowPosition(0.79f, 0.01f, 0.2f, 0.2f);
  b.channel->SetPlayout(true);
  a.channel->SetSend(true);

  CDirectShowFullDuplexProxy* graph = b.subsystem->GetVideoSourceAndSink()->proxy();
  ASSERT_NE(nullptr, graph);
  VideoMixer* mixer = graph->mixer();
  std::set<uint32_t> numbers;
  ASSERT_TRUE(WaitFor(
      [&] {
        FrameCode code;
        // A black frame reads as frame 0.
        if (ReadCode(mixer->picture(VideoMixer::kRemoteStream), &code) && code.time_ms != 0)
          numbers.insert(code.number);
        return numbers.size() >= 4;
      },
      60))
      << "frame codes read: " << numbers.size() << ", datagrams " << toB.received()
      << ", pictures drawn " << mixer->pictures(VideoMixer::kRemoteStream);
  EXPECT_GT(*numbers.rbegin(), *numbers.begin() + 3) << "the frame number advances";
  const QImage picture = mixer->picture(VideoMixer::kRemoteStream);
  EXPECT_EQ(picture.width() * 3, picture.height() * 4) << "4:3";

  const QImage shot = video_testing::Screenshot(&window, "two-engines");
  ASSERT_EQ(QSize(640, 480), shot.size());
  // B's own camera in its inset at (0.79, 0.01), 0.2 of the window: the
  // test pattern's bars, which the far end's picture does not have there.
  const QImage inset = shot.copy(QRect(506, 5, 128, 96));
  int bars = 0;
  for (int x = 4; x < 128; x += 16) bars += video_testing::IsBar(inset.pixelColor(x, 60)) ? 1 : 0;
  EXPECT_GE(bars, 6) << "B's local picture in its inset";

  a.channel->SetSend(false);
  b.channel->SetPlayout(false);
  toA.Stop();
  toB.Stop();
}

}  // namespace
