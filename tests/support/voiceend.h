// Test support: one program instance's voice end, in process: a voice
// engine on the named sound devices with its voice channel, a UDP
// transport of the test to a loopback port, and a loopback UDP socket
// whose packets go to the channel's ReceivePacket on a thread of its own,
// with the log of what arrived.
#ifndef TESTS_SUPPORT_VOICEEND_H_
#define TESTS_SUPPORT_VOICEEND_H_

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/mediaengine.h"
#include "mediacore/incomingsampleprocessor.h"
#include "mediacore/moxvoicechannel.h"
#include "mediacore/moxvoiceengine.h"
#include "mediacore/windowsaudiosubsystem.h"
#include "tests/support/udprelay.h"

namespace tovo_test {

// The transport of one side: every packet to a loopback port.
class UdpTransport : public mox::SendTransport {
 public:
  UdpTransport() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~UdpTransport() override { close(fd_); }
  void SetTarget(uint16_t port) { to_ = LoopbackAddress(port); }
  int SendPacket(const void* data, int length) override {
    return static_cast<int>(sendto(fd_, data, static_cast<size_t>(length), 0,
                                   reinterpret_cast<const sockaddr*>(&to_), sizeof(to_)));
  }
  int SendRtcp(const void*, int) override { return 0; }

 private:
  int fd_;
  sockaddr_in to_ = LoopbackAddress(9);
};

// One instance's end: an engine on the named devices with its voice
// channel, a UDP socket whose packets go to the channel, and the log of
// what arrived.
class VoiceEnd {
 public:
  struct Arrival {
    unsigned length;
    uint16_t seq;
    uint32_t timestamp;
    uint32_t ssrc;
    uint32_t discarded;  // The channel's count once the packet was taken.
  };

  VoiceEnd(const std::string& capture, const std::string& render) : engine_(nullptr) {
    engine_.Init(nullptr);
    // The capture device opened here reads its file from the start: this is
    // the moment its first sample is "said".
    capture_opened_us_ = NowUs();
    engine_.SetCaptureDevice(capture);
    engine_.SetRenderDevice(render);
    channel_.reset(dynamic_cast<CMoxVoiceChannel*>(engine_.CreateChannel()));
    channel_->SetSendTransport(&transport_);
    fd_ = BindLoopbackUdp(&port_);
    const int buffer = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    // Room for every arrival of a test up front: the heap then measures
    // the engine, not this log.
    arrivals_.reserve(16384);
    thread_ = std::thread([this] { Receive(); });
  }
  ~VoiceEnd() {
    stop_ = true;
    thread_.join();
    channel_.reset();
    close(fd_);
  }

  uint16_t port() const { return port_; }
  // Monotonic microseconds just before the capture device was set.
  int64_t capture_opened_us() const { return capture_opened_us_; }
  void SendTo(uint16_t port) { transport_.SetTarget(port); }
  CMoxVoiceChannel* channel() { return channel_.get(); }
  CIncomingSampleProcessor* incoming() {
    CWindowsAudioSubsystem* s = engine_.WindowsAudioSubsystem();
    return s && s->GetSink() ? s->GetSink()->GetIncomingProcessor() : nullptr;
  }
  std::vector<Arrival> Arrivals() {
    std::lock_guard<std::mutex> guard(lock_);
    return arrivals_;
  }
  size_t received() {
    std::lock_guard<std::mutex> guard(lock_);
    return arrivals_.size();
  }

 private:
  static int64_t NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  }
  static uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
  void Receive() {
    uint8_t packet[4096];
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = recv(fd_, packet, sizeof(packet), 0);
      if (n < 12) continue;
      channel_->ReceivePacket(packet, static_cast<unsigned>(n));
      mox::MULTIMEDIA_NETWORK_STATS stats;
      channel_->GetNetworkStats(&stats);
      std::lock_guard<std::mutex> guard(lock_);
      arrivals_.push_back({static_cast<unsigned>(n), static_cast<uint16_t>((packet[2] << 8) | packet[3]),
                           Be32(packet + 4), Be32(packet + 8), stats.packets_discarded});
    }
  }

  CMoxVoiceEngine engine_;
  UdpTransport transport_;
  std::unique_ptr<CMoxVoiceChannel> channel_;
  int fd_ = -1;
  uint16_t port_ = 0;
  int64_t capture_opened_us_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Arrival> arrivals_;
  std::thread thread_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_VOICEEND_H_
