// The push render graph: the far end's decoded pictures, pulled by the
// presenter from the incoming processor's queues through the push source's
// pin (or pushed through the push pin), drawn by the compositor into the
// window the video sink gives, with a bitmap overlay, the measured frame
// rate and snapshots. The graph lives on the UI thread (it makes and moves
// the window's widget, and the presenter pulls there); decoded pictures
// arrive in the queues from the incoming processor's thread.
#ifndef MEDIACORE_DIRECTSHOWRENDER_H_
#define MEDIACORE_DIRECTSHOWRENDER_H_

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>

#include "mediacore/hresult.h"
#include "mediacore/videoformat.h"
#include "mediacore/videomixer.h"
#include "mediacore/videopushsource.h"
#include "mediacore/vmr9presenter.h"

class QImage;
class QWidget;

// The states of a graph, as the media control reports them.
enum class GraphState {
  kStopped,  // Nothing delivered; the camera, if any, is closed down.
  kPaused,   // Built and connected; pictures are not drawn.
  kRunning,  // Pictures are drawn as they come.
};
const char* GraphStateName(GraphState state);  // "kRunning"

// The video sink side of the render graph.
class VideoRenderConsumer {
 public:
  virtual ~VideoRenderConsumer() = default;
  // The incoming video processor that feeds the push pin; null while
  // there is none.
  virtual VideoSampleSource* GetIncomingVideoProcessor() = 0;
};

class CDirectShowRender : public CVMR9Direct3DHelper {
 public:
  // The rectangle is in screen coordinates; |consumer| is not owned.
  CDirectShowRender(int left, int top, int right, int bottom, VideoRenderConsumer* consumer);
  ~CDirectShowRender();
  CDirectShowRender(const CDirectShowRender&) = delete;
  CDirectShowRender& operator=(const CDirectShowRender&) = delete;

  HRESULT Reserved() { return E_NOTIMPL; }
  // The push pin at 320 x 240 and 30 frames a second, fed by the
  // consumer's processor, and the renderer.
  HRESULT BuildGraph();
  // E_FAIL when the consumer gives no incoming video processor.
  HRESULT CreateGraph();

  // E_FAIL for a null window. A running or paused graph is torn down,
  // built again on |window| and run again; a stopped one stays. Unless
  // |keepRectangle|, the stored rectangle becomes the window's on screen.
  HRESULT SetVideoWindow(QWidget* window, bool keepRectangle, int unused1 = 0, int unused2 = 0);

  // E_POINTER without a graph.
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();

  // Whole frames a second drawn since the graph was run (E_FAIL without a
  // renderer).
  HRESULT GetFrameRate(int* framesPerSecond);
  // Takes |bitmap| (may be null: the overlay goes off) whatever the result
  // and frees it once; the other arguments are the sink's and not used.
  // E_FAIL without a window; E_INVALIDARG for a bitmap refused.
  HRESULT SetBitmapOverlay(void* unused1, void* unused2, QImage* bitmap, int unused4, int unused5,
                           uint32_t colorKey, int unused7, float alpha);
  // The picture's place in the window (E_FAIL without one).
  HRESULT SetVideoPosition(int x, int y, int width, int height);
  // The current picture at the pin's size as a 32-bit BMP file (E_FAIL
  // without a window, or when the file cannot be written).
  HRESULT SaveImage(std::string fileName, std::string unused);
  // The pin's picture size and frame time (100 ns units, low half first).
  // The size is the decoded picture's too, as the feed converts it.
  // E_FAIL without a graph; E_INVALIDARG for a size not taken.
  HRESULT SetFrameSize(int width, int height);
  HRESULT SetFrameInterval(uint32_t low, uint32_t high);

  // The incoming processor's queues for the push source's pin: from the
  // first attach on, the presenter pulls the far end's pictures from them
  // while the graph runs and a window shows it. Detaching gives black
  // frames after the pin's pause.
  void AttachIncomingQueues(const VideoSampleQueues* queues);
  void DetachIncomingQueues();
  CIncomingVideoSampleProcessorFilter* feed() { return &filter_; }

  GraphState state() const { return state_; }
  bool graph_built() const { return graph_built_; }
  const VideoRect& rectangle() const { return rect_; }
  VideoPushPin* push_pin() { return &pin_; }
  VideoMixer* mixer() const { return mixer_.get(); }
  VideoCompositorWidget* window_widget() const { return window_.widget(); }

 private:
  HRESULT AddRenderer();
  void SetUpWindowless();
  HRESULT ConnectPins();
  void DisconnectPins();
  void TearDown();

  VideoRenderConsumer* consumer_;
  VideoRect rect_;
  std::shared_ptr<VideoMixer> mixer_;
  VideoPushPin pin_;
  CIncomingVideoSampleProcessorFilter filter_;
  CompositorWindow window_;
  QPointer<QWidget> window_ptr_;  // The sink's window; not owned.
  bool renderer_ = false;
  bool graph_built_ = false;
  bool pins_connected_ = false;
  GraphState state_ = GraphState::kStopped;
};

#endif  // MEDIACORE_DIRECTSHOWRENDER_H_
