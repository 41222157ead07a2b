// The video send path end to end: the test-pattern camera (with a moving
// texture over its bars, so that frames fill their slices) through the
// full-duplex capture graph, the outgoing video processor and the video
// channel of an engine made by the exported factory, into a real UDP
// socket. The receiving end of the test reads the datagrams, checks each
// packet's header, reassembles each frame with the codec controller's own
// packet form (the slice bytes after each 14-byte header) and decodes it
// with libavcodec, comparing the luma with the frame the camera made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/tests/codectestutil.h"
#include "mediacore/moxvideochannel.h"
#include "mediacore/moxvideoengine.h"
#include "mediacore/samplequeue.h"
#include "mediacore/tests/h264testing.h"
#include "mediacore/tests/videowindowtesting.h"
#include "mediacore/videocapture.h"
#include "mediacore/win32engines.h"
#include "mediacore/windowsvideosubsystem.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;
// The floor of every decoded frame's luma PSNR against the camera's frame.
constexpr double kPsnrFloor = 30.0;

// The camera's frames by their coded number: the last 90 (three seconds).
class FrameTap {
 public:
  void Keep(const uint8_t* yuy2, uint32_t bytes) {
    FrameCode code;
    if (bytes != kWidth * kHeight * 2 || !ReadFrameCodeYuy2(yuy2, kWidth, kHeight, &code)) return;
    std::vector<uint8_t> luma(kWidth * kHeight);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = yuy2[i * 2];
    std::lock_guard<std::mutex> hold(lock_);
    frames_[code.number] = {code.time_ms, std::move(luma)};
    while (frames_.size() > 90) frames_.erase(frames_.begin());
  }
  // The camera's frame nearest to |luma|: its number, capture time and
  // PSNR. The frame code is read first; a code that does not read is
  // matched against every frame kept.
  bool Match(const uint8_t* luma, int stride, uint32_t* number, uint32_t* time, double* psnr) {
    std::vector<uint8_t> plane(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) std::copy(luma + y * stride, luma + y * stride + kWidth, &plane[y * kWidth]);
    std::lock_guard<std::mutex> hold(lock_);
    FrameCode code;
    if (ReadFrameCode(plane.data(), kWidth, kHeight, 1, kWidth, &code)) {
      auto it = frames_.find(code.number);
      if (it != frames_.end()) {
        *number = it->first;
        *time = it->second.time;
        *psnr = codectest::LumaPsnr(it->second.luma.data(), plane.data(), kWidth, kHeight);
        return true;
      }
    }
    bool found = false;
    for (const auto& f : frames_) {
      const double p = codectest::LumaPsnr(f.second.luma.data(), plane.data(), kWidth, kHeight);
      if (!found || p > *psnr) {
        found = true;
        *number = f.first;
        *time = f.second.time;
        *psnr = p;
      }
    }
    return found;
  }

 private:
  struct Frame {
    uint32_t time;
    std::vector<uint8_t> luma;
  };
  std::mutex lock_;
  std::map<uint32_t, Frame> frames_;
};

// The test-pattern camera with a moving texture over its bars (below the
// frame code), so that a frame codes into slices that reach the MTU; its
// frames are kept by the tap as they are taken.
class TappedCamera : public video_testing::ForwardingCamera {
 public:
  TappedCamera(std::unique_ptr<VideoDeviceIo> camera, FrameTap* tap)
      : ForwardingCamera(std::move(camera)), tap_(tap) {}
  int Dequeue(int t, const uint8_t** d, uint32_t* u, uint32_t* i) override {
    const int r = ForwardingCamera::Dequeue(t, d, u, i);
    if (r != 0 || *u != kWidth * kHeight * 2) return r;
    frame_.assign(*d, *d + *u);
    ++number_;
    for (int y = 2 * kHeight / 30; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint8_t& luma = frame_[(y * kWidth + x) * 2];
        const double wave = 18 * std::sin((x + 3 * number_) / 3.0) * std::cos((y + number_) / 4.0);
        luma = static_cast<uint8_t>(std::clamp(luma + static_cast<int>(wave), 16, 235));
      }
    }
    *d = frame_.data();
    tap_->Keep(*d, *u);
    return r;
  }

 private:
  FrameTap* tap_;
  std::vector<uint8_t> frame_;
  int number_ = 0;
};

// The program's transport: each packet into a UDP socket to the
// receiver; the send time of each frame's last packet is kept.
class UdpTransport : public mox::SendTransport {
 public:
  explicit UdpTransport(const sockaddr_in& to) : to_(to) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  ~UdpTransport() override { close(fd_); }
  int SendPacket(const void* data, int length) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (length >= 12 && (p[1] & 0x80)) {
      const uint32_t ts = static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
      std::lock_guard<std::mutex> hold(lock_);
      last_packet_tick_[ts] = MillisecondTick();
    }
    return static_cast<int>(
        sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_));
  }
  int SendRtcp(const void*, int length) override { return length; }
  bool LastPacketTick(uint32_t ts, uint32_t* tick) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = last_packet_tick_.find(ts);
    if (it == last_packet_tick_.end()) return false;
    *tick = it->second;
    return true;
  }

 private:
  int fd_;
  sockaddr_in to_;
  std::mutex lock_;
  std::map<uint32_t, uint32_t> last_packet_tick_;
};

struct FrameResult {
  uint32_t timestamp = 0;
  uint32_t received_tick = 0;
  size_t packets = 0;
  size_t largest = 0;
  bool idr = false;
  bool header_ok = true;  // PT, version, marker and FU bits of every packet.
  std::string header_error;
  bool decoded = false;
  int width = 0, height = 0;
  double psnr = 0;
  uint32_t camera_number = 0, capture_tick = 0;
};

// The receiving end: datagrams off the socket, frames by their timestamp,
// each decoded with libavcodec as its last packet comes.
class Receiver {
 public:
  explicit Receiver(FrameTap* tap) : tap_(tap) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int size = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof address_;
    EXPECT_EQ(0, getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &len));
    codec_ = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    codec_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    EXPECT_EQ(0, avcodec_open2(codec_, avcodec_find_decoder(AV_CODEC_ID_H264), nullptr));
    picture_ = av_frame_alloc();
    thread_ = std::thread([this] { Run(); });
  }
  ~Receiver() {
    Stop();
    av_frame_free(&picture_);
    avcodec_free_context(&codec_);
    close(fd_);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const sockaddr_in& address() const { return address_; }
  size_t frames() {
    std::lock_guard<std::mutex> hold(lock_);
    return results_.size();
  }
  std::vector<FrameResult> Results() {
    std::lock_guard<std::mutex> hold(lock_);
    return results_;
  }
  uint64_t sequence_gaps() const { return gaps_; }
  uint64_t packets() const { return packets_; }

 private:
  void Run() {
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) continue;
      OnPacket(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
    }
  }
  void OnPacket(std::vector<uint8_t> packet) {
    ++packets_;
    if (packet.size() < 15) {
      pending_error_ = "a packet shorter than its headers";
      return;
    }
    const uint16_t seq = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
    if (have_seq_ && seq != static_cast<uint16_t>(last_seq_ + 1)) ++gaps_;
    have_seq_ = true;
    last_seq_ = seq;
    const uint32_t ts = static_cast<uint32_t>(packet[4]) << 24 | packet[5] << 16 | packet[6] << 8 |
                        packet[7];
    if (!current_.empty() && ts != current_ts_) {
      pending_error_ = "a frame without its marker";
      current_.clear();
    }
    current_ts_ = ts;
    current_.push_back(std::move(packet));
    if (current_.back()[1] & 0x80) Finish();
  }
  void Finish() {
    FrameResult r;
    r.timestamp = current_ts_;
    r.received_tick = MillisecondTick();
    r.packets = current_.size();
    r.header_error = pending_error_;
    r.header_ok = pending_error_.empty();
    pending_error_.clear();
    for (size_t i = 0; i < current_.size(); ++i) {
      const std::vector<uint8_t>& p = current_[i];
      const bool first = i == 0, last = i + 1 == current_.size();
      r.largest = std::max(r.largest, p.size());
      const int type = codectest::FirstNalType(p.data() + 14, p.size() - 14);
      const uint8_t fu = static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | (type & 0x1F));
      const char* error = nullptr;
      if (p[0] != 0x80) error = "byte 0";
      else if ((p[1] & 0x7F) != 96) error = "payload type";
      else if (((p[1] & 0x80) != 0) != last) error = "marker";
      else if (p[12] != 0x1C) error = "FU indicator";
      else if (p[13] != fu) error = "FU header";
      if (error && r.header_ok) {
        r.header_ok = false;
        r.header_error = error;
      }
      if (first) r.idr = type == 7 || type == 5;
    }
    std::vector<uint8_t> coded = h264testing::Reassemble(current_);
    current_.clear();
    coded.resize(coded.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    AVPacket* packet = av_packet_alloc();
    packet->data = coded.data();
    packet->size = static_cast<int>(coded.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    if (avcodec_send_packet(codec_, packet) == 0 && avcodec_receive_frame(codec_, picture_) == 0) {
      r.decoded = true;
      r.width = picture_->width;
      r.height = picture_->height;
      if (r.width == kWidth && r.height == kHeight) {
        tap_->Match(picture_->data[0], picture_->linesize[0], &r.camera_number, &r.capture_tick,
                    &r.psnr);
      }
    }
    av_packet_free(&packet);
    std::lock_guard<std::mutex> hold(lock_);
    results_.push_back(r);
  }

  FrameTap* tap_;
  int fd_ = -1;
  sockaddr_in address_{};
  AVCodecContext* codec_ = nullptr;
  AVFrame* picture_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> gaps_{0}, packets_{0};
  bool have_seq_ = false;
  uint16_t last_seq_ = 0;
  uint32_t current_ts_ = 0;
  std::vector<std::vector<uint8_t>> current_;
  std::string pending_error_;
  std::mutex lock_;  // Guards results_.
  std::vector<FrameResult> results_;
  std::thread thread_;
};

double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * (values.size() - 1) + 0.5))];
}

TEST(VideoSendPathTest, TheTestPatternArrivesAsDecodableH264OverUdp) {
  video_testing::EnsureApplication();
  QWidget window;
  window.resize(640, 480);
  window.show();

  FrameTap tap;
  Receiver receiver(&tap);
  UdpTransport transport(receiver.address());

  mox::VideoEngine* engine = Win32VideoEngine::Create(false, false, nullptr);
  ASSERT_NE(nullptr, engine);
  ASSERT_TRUE(engine->Init(nullptr));
  auto* subsystem =
      dynamic_cast<CWindowsVideoSubsystem*>(static_cast<CMoxVideoEngine*>(engine)->WindowsVideoSubsystem());
  ASSERT_NE(nullptr, subsystem) << "the exported engine has the video subsystem";
  subsystem->set_device_opener([&tap](const std::string& name) {
    return std::unique_ptr<VideoDeviceIo>(new TappedCamera(CreateTestPatternCamera(name, 30), &tap));
  });
  ASSERT_EQ(mox::kCapDevOk, engine->SetCaptureDevice(kTestPatternCamera));
  engine->SetVideoWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(window.winId())));

  std::unique_ptr<mox::VideoChannel> channel(dynamic_cast<mox::VideoChannel*>(engine->CreateChannel()));
  ASSERT_NE(nullptr, channel);
  channel->SetSendTransport(&transport);
  channel->SetSend(true);

  // Three MTUs of 150 frames each (ten seconds), a forced key frame in the
  // middle one.
  struct Phase {
    unsigned mtu;
    size_t from_frame;
    uint32_t from_tick = 0;
  };
  std::vector<Phase> phases = {{700, 0}, {1000, 150}, {1426, 300}};
  constexpr size_t kFrames = 450, kForceAt = 225;
  const uint32_t start = MillisecondTick();
  size_t forced_after = 0;
  for (Phase& phase : phases) {
    ASSERT_TRUE(video_testing::WaitFor([&] { return receiver.frames() >= phase.from_frame; }, 30));
    phase.from_tick = MillisecondTick();
    channel->SetMTU(phase.mtu);
    unsigned mtu = 0;
    channel->GetMTU(&mtu);
    EXPECT_EQ(phase.mtu, mtu);
    if (phase.mtu == 1000) {
      ASSERT_TRUE(video_testing::WaitFor([&] { return receiver.frames() >= kForceAt; }, 30));
      forced_after = receiver.frames();
      channel->GenerateIFrame();
    }
  }
  ASSERT_TRUE(video_testing::WaitFor([&] { return receiver.frames() >= kFrames; }, 30));
  const uint32_t elapsed = MillisecondTick() - start;
  channel->SetSend(false);
  channel.reset();
  mox::MediaEngine* media = engine;
  Win32VideoEngine::Destroy(static_cast<mox::VideoEngine*>(media));
  receiver.Stop();

  const std::vector<FrameResult> results = receiver.Results();
  ASSERT_GE(results.size(), kFrames);
  const double fps = 1000.0 * (results.size() - 1) / elapsed;
  EXPECT_GE(fps, 14.0) << "about 15 frames a second";
  EXPECT_LE(fps, 15.5);
  EXPECT_EQ(0u, receiver.sequence_gaps()) << "consecutive sequence numbers";

  // A frame's MTU: the phase it was sent in, or either phase within 100 ms
  // of a change.
  auto allowed = [&](uint32_t tick) {
    unsigned most = 0;
    for (size_t i = 0; i < phases.size(); ++i) {
      const uint32_t begin = phases[i].from_tick;
      const bool last = i + 1 == phases.size();
      const uint32_t end = last ? tick + 1 : phases[i + 1].from_tick + 100;
      if (static_cast<int32_t>(tick - begin) >= 0 && static_cast<int32_t>(end - tick) > 0)
        most = std::max(most, phases[i].mtu);
    }
    return most;
  };
  std::vector<size_t> idrs;  // The frames that are IDRs.
  std::vector<double> psnrs, latencies;
  size_t largest[3] = {0, 0, 0};
  for (size_t i = 0; i < results.size(); ++i) {
    const FrameResult& r = results[i];
    SCOPED_TRACE(i);
    EXPECT_TRUE(r.header_ok) << r.header_error;
    uint32_t sent = 0;
    ASSERT_TRUE(transport.LastPacketTick(r.timestamp, &sent));
    EXPECT_LE(r.largest, allowed(sent) + 14u) << "no packet above the MTU + 14";
    for (size_t p = 0; p < phases.size(); ++p) {
      if (allowed(sent) == phases[p].mtu) largest[p] = std::max(largest[p], r.largest);
    }
    if (r.idr) idrs.push_back(i);
    ASSERT_TRUE(r.decoded) << "libavcodec decodes every frame";
    EXPECT_EQ(kWidth, r.width);
    EXPECT_EQ(kHeight, r.height);
    EXPECT_GE(r.psnr, kPsnrFloor);
    psnrs.push_back(r.psnr);
    if (i > 0) {
      EXPECT_GT(r.camera_number, results[i - 1].camera_number) << "frames in order";
    }
    latencies.push_back(static_cast<int32_t>(sent - r.capture_tick));
  }
  // The encoder's own IDRs come at its interval, counted from the last
  // IDR; the request adds exactly one, within a few frames of it.
  ASSERT_GE(idrs.size(), 3u);
  EXPECT_EQ(0u, idrs[0]) << "the first frame is an IDR";
  const size_t interval = idrs[1] - idrs[0];
  int forced = 0;
  for (size_t k = 1; k < idrs.size(); ++k) {
    if (idrs[k] - idrs[k - 1] == interval) continue;
    ++forced;
    EXPECT_GE(idrs[k], forced_after);
    EXPECT_LE(idrs[k], forced_after + 3) << "the IDR asked for";
  }
  EXPECT_EQ(1, forced) << "GenerateIFrame forces exactly one more IDR";
  // Each MTU reaches the encoder: the largest packets grow with it (the
  // encoder keeps its slices a reserve below the MTU).
  EXPECT_GT(largest[1], largest[0] + 200);
  EXPECT_GT(largest[2], largest[1] + 300);
  EXPECT_GT(results[idrs.front()].packets, results[idrs.back()].packets);
  std::printf("video send: %zu frames in %u ms (%.2f a second), %llu packets, IDRs every %zu "
              "frames; largest packet %zu / %zu / %zu bytes at MTU 700 / 1000 / 1426; luma PSNR "
              "min %.1f median %.1f dB; capture to last packet median %.0f ms, 95th percentile "
              "%.0f ms\n",
              results.size(), elapsed, fps, static_cast<unsigned long long>(receiver.packets()),
              interval, largest[0], largest[1], largest[2], Percentile(psnrs, 0), Percentile(psnrs, 0.5),
              Percentile(latencies, 0.5), Percentile(latencies, 0.95));
  ::testing::Test::RecordProperty("latency_median_ms", static_cast<int>(Percentile(latencies, 0.5)));
  ::testing::Test::RecordProperty("latency_p95_ms", static_cast<int>(Percentile(latencies, 0.95)));
}

}  // namespace
