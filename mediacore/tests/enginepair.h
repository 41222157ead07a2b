// Two video engines in one process as a call joins them, for the display
// tests and benchmarks: each made by the exported factory with a
// test-pattern camera, loopback UDP sockets whose reader thread hands
// every datagram on (to a channel's ReceivePacket, say), and a send
// transport over a bare UDP socket.
#ifndef MEDIACORE_TESTS_ENGINEPAIR_H_
#define MEDIACORE_TESTS_ENGINEPAIR_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/mediacoreexport.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/moxvideoengine.h"
#include "mediacore/videocapture.h"
#include "mediacore/win32engines.h"
#include "mediacore/windowsvideosubsystem.h"

namespace engine_pair {

// A UDP socket on loopback; a reader thread hands every datagram read on.
class UdpEndpoint {
 public:
  typedef std::function<void(const uint8_t*, size_t)> Receiver;

  UdpEndpoint() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address_;
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &len) == 0;
  }
  ~UdpEndpoint() {
    Stop();
    if (fd_ >= 0) close(fd_);
  }
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  bool ok() const { return ok_; }
  const sockaddr_in& address() const { return address_; }
  void Deliver(Receiver receiver) {
    thread_ = std::thread([this, receiver] {
      std::vector<uint8_t> buffer(65536);
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
        if (n > 0) {
          receiver(buffer.data(), static_cast<size_t>(n));
          ++received_;
        }
      }
    });
  }
  // Every datagram to |channel|.
  void Deliver(mox::VideoChannel* channel) {
    Deliver([channel](const uint8_t* data, size_t n) {
      channel->ReceivePacket(data, static_cast<unsigned>(n));
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t received() const { return received_; }

 private:
  int fd_;
  bool ok_ = false;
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

// A video engine of the exported factory with the test-pattern camera
// |camera| (30 frames a second) and one channel.
struct MEDIACORE_HIDDEN Engine {
  explicit Engine(const char* camera) {
    engine = Win32VideoEngine::Create(false, false, nullptr);
    ok = engine && engine->Init(nullptr);
    if (!ok) return;
    subsystem = dynamic_cast<CWindowsVideoSubsystem*>(
        static_cast<CMoxVideoEngine*>(engine)->WindowsVideoSubsystem());
    subsystem->set_device_opener(
        [](const std::string& name) { return CreateTestPatternCamera(name, 30); });
    ok = engine->SetCaptureDevice(camera) == mox::kCapDevOk;
    channel.reset(dynamic_cast<mox::VideoChannel*>(engine->CreateChannel()));
    ok = ok && channel;
  }
  ~Engine() {
    channel.reset();
    mox::MediaEngine* media = engine;
    if (media) Win32VideoEngine::Destroy(static_cast<mox::VideoEngine*>(media));
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The full-duplex graph showing this engine's window (null without).
  CDirectShowFullDuplexProxy* graph() const {
    return subsystem ? subsystem->GetVideoSourceAndSink()->proxy() : nullptr;
  }

  bool ok = false;
  mox::VideoEngine* engine = nullptr;
  CWindowsVideoSubsystem* subsystem = nullptr;
  std::unique_ptr<mox::VideoChannel> channel;
};

// The window handle an engine takes for |window|'s id.
inline void* Handle(uintptr_t winId) { return reinterpret_cast<void*>(winId); }

}  // namespace engine_pair

#endif  // MEDIACORE_TESTS_ENGINEPAIR_H_
