/*
 * Builds, runs and tears down the graph that draws the far end's pictures in the sink's window.
 * SetVideoWindow creates the graph when there is none, then puts the compositor widget and the
 * presenter on the window. Run connects the pins, lets the pin deliver and starts the feed; Pause
 * and Stop turn both off again but leave the graph built. The pin and the window share one mixer,
 * whose average also gives the frame rate.
 */
#include "mediacore/directshowrender.h"

#include <QImage>
#include <QWidget>

const char* GraphStateName(GraphState state) {
  switch (state) {
    case GraphState::kStopped:
      return "kStopped";
    case GraphState::kPaused:
      return "kPaused";
    case GraphState::kRunning:
      return "kRunning";
  }
  return "?";
}

// The pin and the window are built from mixer_, so it must stay declared before them: members are
// initialised in declaration order.
CDirectShowRender::CDirectShowRender(int left, int top, int right, int bottom,
                                     VideoRenderConsumer* consumer)
    : consumer_(consumer),
      rect_{left, top, right, bottom},
      mixer_(std::make_shared<VideoMixer>(1)),
      pin_(mixer_),
      window_(mixer_) {}

CDirectShowRender::~CDirectShowRender() {
  if (graph_built_) Stop();
  TearDown();
  // The presenter pulls from this graph's pin: it goes first.
  DetachCustomAllocator();
}

HRESULT CDirectShowRender::CreateGraph() {
  if (!consumer_ || !consumer_->GetIncomingVideoProcessor()) return E_FAIL;
  return BuildGraph();
}

HRESULT CDirectShowRender::BuildGraph() {
  pin_.SetFrameSize(kOutputWidth, kOutputHeight);
  pin_.SetFrameInterval(333333);
  pin_.SetSampleSource(consumer_ ? consumer_->GetIncomingVideoProcessor() : nullptr);
  const HRESULT hr = AddRenderer();
  if (FAILED(hr)) {
    pin_.SetSampleSource(nullptr);
    return hr;
  }
  graph_built_ = true;
  return S_OK;
}

// S_FALSE does not count as FAILED, so SetVideoWindow can call this again straight after
// CreateGraph. The mixer is reset only when the renderer is new.
HRESULT CDirectShowRender::AddRenderer() {
  if (renderer_) return S_FALSE;
  mixer_->Reset();
  renderer_ = true;
  return S_OK;
}

void CDirectShowRender::SetUpWindowless() {
  if (!renderer_ || !window_ptr_) return;
  // rect_ may hold screen coordinates, so only its size is used here: {100, 50, 740, 530} gives a
  // 640 x 480 picture at (0, 0).
  VideoCompositorWidget* widget =
      window_.Attach(window_ptr_, QRect(0, 0, rect_.right - rect_.left, rect_.bottom - rect_.top));
  AttachCustomAllocator(&filter_, &pin_, widget);
  size_t bytes = 0;
  filter_.pin()->DecideBufferSize(&bytes);
  if (state_ == GraphState::kRunning) StartFeed();
}

void CDirectShowRender::AttachIncomingQueues(const VideoSampleQueues* queues) {
  AttachFeedQueues(&filter_, queues, state_ == GraphState::kRunning);
}

void CDirectShowRender::DetachIncomingQueues() { filter_.pin()->SetSampleQueues(nullptr, true); }

HRESULT CDirectShowRender::ConnectPins() {
  if (pins_connected_ || !renderer_) return E_FAIL;
  pins_connected_ = true;
  return S_OK;
}

void CDirectShowRender::DisconnectPins() {
  pins_connected_ = false;
  pin_.SetDelivering(false);
}

void CDirectShowRender::TearDown() {
  if (!graph_built_) return;
  DisconnectPins();
  // The presenter was given the window's widget, so it is detached before the widget's window is.
  DetachCustomAllocator();
  window_.Detach();
  renderer_ = false;
  graph_built_ = false;
  state_ = GraphState::kStopped;
  pin_.SetSampleSource(nullptr);
}

HRESULT CDirectShowRender::SetVideoWindow(QWidget* window, bool keepRectangle, int, int) {
  window_ptr_ = window;
  if (!window) return E_FAIL;
  // Read before TearDown, which sets state_ to kStopped. A paused graph also counts as active and
  // comes back running.
  const GraphState before = graph_built_ ? state_ : GraphState::kStopped;
  if (graph_built_) {
    if (before != GraphState::kStopped) {
      Stop();
      TearDown();
      const HRESULT hr = CreateGraph();
      if (FAILED(hr)) return hr;
    }
  } else {
    const HRESULT hr = CreateGraph();
    if (FAILED(hr)) return hr;
  }
  if (!keepRectangle) {
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    rect_ = {origin.x(), origin.y(), origin.x() + window->width(), origin.y() + window->height()};
  }
  const HRESULT hr = AddRenderer();
  if (FAILED(hr)) return hr;
  SetUpWindowless();
  return before != GraphState::kStopped ? Run() : S_OK;
}

HRESULT CDirectShowRender::Run() {
  if (!graph_built_) return E_POINTER;
  ConnectPins();  // E_FAIL when already connected: not the caller's concern.
  // Resuming from a pause keeps the average measured so far; only a start from kStopped begins a
  // new one.
  if (state_ == GraphState::kStopped) mixer_->ResetFrameRate();
  pin_.SetDelivering(true);
  state_ = GraphState::kRunning;
  StartFeed();
  return S_OK;
}

HRESULT CDirectShowRender::Pause() {
  if (!graph_built_) return E_POINTER;
  pin_.SetDelivering(false);
  if (presenter()) presenter()->StopPresenting();
  state_ = GraphState::kPaused;
  return S_OK;
}

HRESULT CDirectShowRender::Stop() {
  if (!graph_built_) return E_POINTER;
  // Delivery stops under the pin's lock: a picture being drawn finishes
  // first, and none comes after.
  pin_.SetDelivering(false);
  if (presenter()) presenter()->StopPresenting();
  state_ = GraphState::kStopped;
  return S_OK;
}

// The mixer's average is in hundredths of a frame, and the division drops the fraction: 2997 gives
// 29. Without a renderer the caller's value is still set to 0.
HRESULT CDirectShowRender::GetFrameRate(int* framesPerSecond) {
  if (!framesPerSecond) return E_POINTER;
  *framesPerSecond = 0;
  if (!renderer_) return E_FAIL;
  *framesPerSecond = mixer_->AvgFrameRate() / 100;
  return S_OK;
}

HRESULT CDirectShowRender::SetBitmapOverlay(void*, void*, QImage* bitmap, int, int,
                                            uint32_t colorKey, int, float alpha) {
  return window_.SetOverlay(bitmap, colorKey, alpha);
}

// The rectangle is stored even when E_FAIL is returned, so a later SetVideoWindow with
// keepRectangle uses its size.
HRESULT CDirectShowRender::SetVideoPosition(int x, int y, int width, int height) {
  rect_ = {x, y, x + width, y + height};
  if (!window_.widget()) return E_FAIL;
  window_.widget()->setGeometry(x, y, width, height);
  return S_OK;
}

HRESULT CDirectShowRender::SaveImage(std::string fileName, std::string) {
  return window_.SaveImage(fileName, QSize(pin_.width(), pin_.height()));
}

HRESULT CDirectShowRender::SetFrameSize(int width, int height) {
  if (!graph_built_) return E_FAIL;
  // The pin decides first: a size it refuses never reaches the feed, so the two stay in step.
  const HRESULT hr = pin_.SetFrameSize(width, height);
  if (SUCCEEDED(hr)) filter_.pin()->SetSourceSize(width, height);
  return hr;
}

HRESULT CDirectShowRender::SetFrameInterval(uint32_t low, uint32_t high) {
  if (!graph_built_) return E_FAIL;
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. Low
  // 333333 with high 0 gives 333333, about 30 frames a second.
  pin_.SetFrameInterval(static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low));
  return S_OK;
}
