// Test support: what the media engine puts in a window it is given, its
// compositor over all of the window, and the test-pattern camera whose
// pictures a test feeds to the far end's stream, one at a time.
#ifndef MEDIACORE_TESTING_COMPOSITORINWINDOW_H_
#define MEDIACORE_TESTING_COMPOSITORINWINDOW_H_

#include <cstdint>
#include <memory>

#include <QWidget>

#include "mediacore/videocapture.h"
#include "mediacore/videoformat.h"
#include "mediacore/videomixer.h"
#include "mediacore/win32engines.h"

namespace tovo_test {

class CompositorInWindow {
 public:
  // The camera gives |width| × |height| pictures.
  CompositorInWindow(QWidget* window, uint32_t width, uint32_t height)
      : width_(width),
        height_(height),
        mixer_(std::make_shared<VideoMixer>(2)),
        widget_(new VideoCompositorWidget(window, mixer_)),
        camera_(CreateTestPatternCamera(kTestPatternCameraName, 30)) {
    widget_->setGeometry(window->rect());
    widget_->show();
    CaptureSize size{width, height};
    uint32_t bytes = 0;
    ok_ = camera_ && camera_->Open() == 0 && camera_->SetFormat(kPixelYuyv, &size, &bytes) == 0 &&
          camera_->StartStreaming() == 0;
  }
  ~CompositorInWindow() {
    if (!ok_) return;
    camera_->StopStreaming();
    camera_->Close();
  }
  CompositorInWindow(const CompositorInWindow&) = delete;
  CompositorInWindow& operator=(const CompositorInWindow&) = delete;

  bool ok() const { return ok_; }
  // One camera picture into the far end's stream.
  bool push() {
    const uint8_t* data = nullptr;
    uint32_t bytes = 0, index = 0;
    if (camera_->Dequeue(1000, &data, &bytes, &index) != 0) return false;
    const bool drawn = mixer_->PushYuy2(VideoMixer::kRemoteStream, data, static_cast<int>(width_),
                                        static_cast<int>(height_));
    camera_->Requeue(index);
    return drawn;
  }
  VideoCompositorWidget* widget() const { return widget_; }
  VideoMixer* mixer() const { return mixer_.get(); }

 private:
  const uint32_t width_, height_;
  std::shared_ptr<VideoMixer> mixer_;
  VideoCompositorWidget* widget_;  // Qt child of the window.
  std::unique_ptr<VideoDeviceIo> camera_;
  bool ok_ = false;
};

}  // namespace tovo_test

#endif  // MEDIACORE_TESTING_COMPOSITORINWINDOW_H_
