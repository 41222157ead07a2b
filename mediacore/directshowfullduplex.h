// The full-duplex video graph: one window showing both ends of a call. The
// local camera goes through the colour stage (which also queues the copies
// for encoding) into stream 1 of the compositor, a small picture at
// (0, 0)-(0.25, 0.25); the far end's decoded pictures come through the push
// pin into stream 0, which fills the window. It lives on the UI thread;
// camera pictures arrive on the capture thread, remote ones on the push
// source's streaming thread.
#ifndef MEDIACORE_DIRECTSHOWFULLDUPLEX_H_
#define MEDIACORE_DIRECTSHOWFULLDUPLEX_H_

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mediacore/colorspace.h"
#include "mediacore/directshowrender.h"
#include "mediacore/videocapture.h"
#include "mediacore/videoformat.h"
#include "mediacore/videomixer.h"
#include "mediacore/videopushsource.h"
#include "mediacore/vmr9presenter.h"

class QImage;
class QWidget;

// The graph would not run: the camera is held elsewhere (the Windows error
// for exhausted system resources, as the graph's callers compare it).
constexpr HRESULT E_NO_SYSTEM_RESOURCES = static_cast<HRESULT>(0x800705AAu);

class CDirectShowFullDuplexProxy : public CVMR9Direct3DHelper {
 public:
  // Opens the camera of a display name; OpenVideoDeviceIo unless a test
  // gives its own.
  typedef std::function<std::unique_ptr<VideoDeviceIo>(const std::string&)> DeviceOpener;

  // |consumer| (not owned, may be null) takes the copies for encoding;
  // |preferred| are the owner's capture formats.
  CDirectShowFullDuplexProxy(VideoFrameConsumer* consumer, const VideoFormatList& preferred);
  ~CDirectShowFullDuplexProxy();
  CDirectShowFullDuplexProxy(const CDirectShowFullDuplexProxy&) = delete;
  CDirectShowFullDuplexProxy& operator=(const CDirectShowFullDuplexProxy&) = delete;

  void set_device_opener(DeviceOpener opener) { opener_ = std::move(opener); }

  // Builds the graph for the camera of |displayName| (empty: none). A
  // camera that cannot be opened leaves a graph that shows the far end.
  HRESULT Initialize(const std::string& displayName);
  // Shows the graph in |window| (null: nothing happens); an empty name
  // keeps the stored one. Builds the graph when it is not built. Unless
  // |keepRectangle|, the picture fills the window.
  HRESULT SetVideoWindow(const std::string& displayName, QWidget* window, bool keepRectangle);
  HRESULT DestroyGraph();

  // Connects what is not connected and runs. When the camera is held
  // elsewhere the graph is built once more and run again; that result is
  // returned. E_POINTER without a graph.
  HRESULT Run();
  HRESULT Pause();
  // Stops, and with |tearDown| destroys the graph.
  HRESULT Stop(bool tearDown);

  // Whole frames a second of the far end since the graph was run.
  HRESULT GetFrameRate(int* framesPerSecond);
  // As CDirectShowRender::SetBitmapOverlay: |bitmap| is taken and freed
  // once whatever the result.
  HRESULT SetBitmapOverlay(void* unused1, void* unused2, QImage* bitmap, int unused4, int unused5,
                           uint32_t colorKey, int unused7, float alpha);
  HRESULT SetVideoPosition(int, int, int, int) { return S_OK; }
  // The composed picture at the far end's size as a 32-bit BMP file
  // (E_FAIL without a window, or when the file cannot be written).
  HRESULT SaveImage(std::string fileName, std::string unused);
  // The far end's picture size (E_FAIL without a graph; E_INVALIDARG for a
  // size not taken). The next picture is drawn at it.
  HRESULT SetFrameSize(int width, int height);
  HRESULT SetFrameInterval(uint32_t, uint32_t) { return E_NOTIMPL; }

  // The incoming processor's queues for the push source's pin: from the
  // first attach on, the presenter pulls the far end's pictures from them
  // while the graph runs. Detaching (the window going, or receiving
  // stopping) gives black frames after the pin's pause.
  void AttachIncomingQueues(const VideoSampleQueues* queues);
  void DetachIncomingQueues();
  CIncomingVideoSampleProcessorFilter* feed() { return &filter_; }
  // The scene's remote overlay (640 x 480 ARGB; null clears it).
  HRESULT SetRemoteWindowOverlayBits(const QImage* bits);
  // The scene's local overlay, filled while the graph has its local
  // picture (a camera) and a presenter; it is not drawn. S_OK otherwise,
  // nothing done.
  HRESULT SetLocalWindowOverlayBits(const QImage* bits);

  // A capture format asked for by the owner, applied to the camera.
  HRESULT MediaTypeChangeRequest(const VideoMediaType& type);

  // Stream 0's place: normalised when its width and height are at most 1,
  // otherwise window pixels where the whole picture goes.
  HRESULT SetRemoteOutputRect(float left, float top, float right, float bottom);
  // Stream 1's normalised place: (x, y)-(x + width, y + height).
  HRESULT SetLocalOutputRect(float x, float y, float width, float height);
  HRESULT SetRemoteOpacity(float alpha);
  HRESULT SetLocalOpacity(float alpha);
  HRESULT Repaint();

  GraphState state() const { return state_; }
  bool graph_built() const { return graph_built_; }
  bool has_camera() const { return camera_ != nullptr; }
  const VideoCaptureDevice* camera() const { return camera_.get(); }
  VideoPushPin* push_pin() { return &pin_; }
  VideoMixer* mixer() const { return mixer_.get(); }
  VideoCompositorWidget* window_widget() const { return window_.widget(); }

 private:
  HRESULT BuildGraphBuilderAndMediaControl();
  HRESULT CreateAndAddCaptureDevice();
  void CreateAndAddRenderPushDevice();
  void CreateVMR9RenderWindow();
  void ConnectCapturePins();
  void ConnectRenderPins();
  HRESULT RunGraph();

  VideoFrameConsumer* consumer_;
  VideoFormatList preferred_;
  DeviceOpener opener_;
  std::string display_name_;
  std::shared_ptr<VideoMixer> mixer_;
  VideoPushPin pin_;
  CIncomingVideoSampleProcessorFilter filter_;
  CompositorWindow window_;
  QPointer<QWidget> window_ptr_;  // The owner's window; not owned.
  QRect rect_;                    // Where the picture goes in the window.
  std::unique_ptr<VideoCaptureDevice> camera_;
  bool camera_busy_ = false;  // Bound, but held elsewhere.
  std::unique_ptr<CMoxColorSpace> color_;
  bool capture_connected_ = false;
  bool render_connected_ = false;
  bool graph_built_ = false;
  GraphState state_ = GraphState::kStopped;
};

#endif  // MEDIACORE_DIRECTSHOWFULLDUPLEX_H_
