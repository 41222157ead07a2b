// The local camera alone: camera, optional colour stage (which also queues
// the outgoing copies), and the local view as a Qt widget in the window the
// owner gives. Driven from the UI thread.
#ifndef MEDIACORE_DIRECTSHOWCAPTURE_H_
#define MEDIACORE_DIRECTSHOWCAPTURE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "mediacore/colorspace.h"
#include "mediacore/videocapture.h"
#include "mediacore/videoformat.h"

class QWidget;
class VideoPreviewWidget;

// The camera is opened elsewhere (the device answered EBUSY).
constexpr HRESULT E_CAMERA_IN_USE = static_cast<HRESULT>(0x800700AAu);

class CDirectShowCapture {
 public:
  // |consumer| (not owned, may be null) takes the duplicates; the four
  // values are kept for the owner.
  CDirectShowCapture(VideoFrameConsumer* consumer, const VideoFormatList& preferred,
                     int value1 = 0, int value2 = 0, int value3 = 0, int value4 = 0);
  ~CDirectShowCapture();
  CDirectShowCapture(const CDirectShowCapture&) = delete;
  CDirectShowCapture& operator=(const CDirectShowCapture&) = delete;

  // Opens the camera, chooses and sets its format, adds the colour stage
  // when wanted. E_CAMERA_IN_USE, E_FAIL (no camera, no usable format).
  HRESULT BuildGraph(const std::string& displayName, bool colorFilter, bool windowless,
                     bool deferConnection);
  // Null |window|: stops the camera and tears the graph down. Otherwise
  // rebuilds the graph with the local view in |window| and keeps a running
  // graph running.
  HRESULT SetVideoWindow(const std::string& displayName, QWidget* window, bool windowless,
                         bool keepRectangle);

  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  bool running() const;

  HRESULT GetFrameRate(int* rate);  // Frames a second delivered so far.
  HRESULT SetVideoPosition(int left, int top, int right, int bottom);
  HRESULT SetFrameSize(int, int) { return E_NOTIMPL; }
  HRESULT SetFrameInterval(int) { return E_NOTIMPL; }

  VideoPreviewWidget* preview() const { return preview_; }
  const VideoCaptureDevice* camera() const { return camera_.get(); }

 private:
  void Teardown();

  VideoFrameConsumer* consumer_;
  VideoFormatList preferred_;
  int values_[4];
  std::unique_ptr<VideoCaptureDevice> camera_;
  std::unique_ptr<CMoxColorSpace> color_;
  VideoPreviewWidget* preview_ = nullptr;  // Owned by its window.
  bool color_filter_ = false;
  bool graph_built_ = false;
  uint64_t started_ms_ = 0;
};

#endif  // MEDIACORE_DIRECTSHOWCAPTURE_H_
