// What the video window tests share: a Qt application, waiting on a
// condition with a deadline while the UI thread runs, screenshots kept in
// <build>/mediacore/screenshots, generated YUY2 pictures, a pusher that
// feeds a push pin on a 30-a-second schedule, and colour probes.
#ifndef MEDIACORE_TESTS_VIDEOWINDOWTESTING_H_
#define MEDIACORE_TESTS_VIDEOWINDOWTESTING_H_

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/videocapture.h"
#include "mediacore/videomixer.h"

namespace video_testing {

inline void EnsureApplication() {
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "mediacore_unittests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
}

// Runs the UI thread until |done| or |seconds| pass.
inline bool WaitFor(const std::function<bool()>& done, int seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// What the display shows of |window| (the X server's pixels under Xvfb),
// kept in the build tree when |name| is given.
inline QImage Screenshot(QWidget* window, const char* name) {
  QImage shot;
  if (QGuiApplication::platformName() == "xcb" && QGuiApplication::primaryScreen()) {
    shot = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
  }
  if (shot.isNull()) shot = window->grab().toImage();
  if (name) {
    QDir().mkpath("screenshots");
    shot.save(QString("screenshots/%1-%2.png").arg(name, QGuiApplication::platformName()));
  }
  return shot.convertToFormat(QImage::Format_RGB32);
}

// A |width| x |height| YUY2 picture of one colour.
inline std::vector<uint8_t> SolidYuy2(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 2);
  for (size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = y;
    frame[i + 1] = u;
    frame[i + 2] = y;
    frame[i + 3] = v;
  }
  return frame;
}

// A camera that passes every call on to |camera|; tests override the
// calls they change.
class ForwardingCamera : public VideoDeviceIo {
 public:
  explicit ForwardingCamera(std::unique_ptr<VideoDeviceIo> camera) : camera_(std::move(camera)) {}
  int Open() override { return camera_->Open(); }
  void Close() override { camera_->Close(); }
  int EnumFormat(uint32_t i, uint32_t* f) override { return camera_->EnumFormat(i, f); }
  int EnumFrameSize(uint32_t f, uint32_t i, CaptureSize* s) override {
    return camera_->EnumFrameSize(f, i, s);
  }
  int SetFormat(uint32_t f, CaptureSize* s, uint32_t* b) override {
    return camera_->SetFormat(f, s, b);
  }
  int StartStreaming() override { return camera_->StartStreaming(); }
  int Dequeue(int t, const uint8_t** d, uint32_t* u, uint32_t* i) override {
    return camera_->Dequeue(t, d, u, i);
  }
  int Requeue(uint32_t i) override { return camera_->Requeue(i); }
  void StopStreaming() override { camera_->StopStreaming(); }

 private:
  std::unique_ptr<VideoDeviceIo> camera_;
};

// True when every channel of |c| is full or off: one of the test-pattern
// camera's bars.
inline bool IsBar(QColor c) {
  for (int channel : {c.red(), c.green(), c.blue()}) {
    if (channel > 24 && channel < 231) return false;
  }
  return true;
}

inline bool Near(QColor a, QColor b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

inline QColor Mix(QColor a, QColor b, double alpha) {
  return QColor(static_cast<int>(a.red() * alpha + b.red() * (1 - alpha) + 0.5),
                static_cast<int>(a.green() * alpha + b.green() * (1 - alpha) + 0.5),
                static_cast<int>(a.blue() * alpha + b.blue() * (1 - alpha) + 0.5));
}

// Pushes |frame()| into a push pin 30 times a second on a fixed schedule
// until destroyed. |frame| is read on the pusher's thread.
class Pusher {
 public:
  Pusher(VideoPushPin* pin, std::function<std::vector<uint8_t>()> frame)
      : pin_(pin), frame_(std::move(frame)), thread_([this] { Run(); }) {}
  ~Pusher() {
    stop_ = true;
    thread_.join();
  }
  uint64_t pushed() const { return pushed_; }

 private:
  void Run() {
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t n = 0; !stop_; ++n) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / 30));
      const std::vector<uint8_t> f = frame_();
      pin_->Deliver(f.data(), f.size());
      ++pushed_;
    }
  }
  VideoPushPin* pin_;
  std::function<std::vector<uint8_t>()> frame_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> pushed_{0};
  std::thread thread_;
};

}  // namespace video_testing

#endif  // MEDIACORE_TESTS_VIDEOWINDOWTESTING_H_
