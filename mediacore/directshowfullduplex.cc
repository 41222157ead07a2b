/*
 * Runs two-way video: the camera feeds a colour stage, which serves the consumer and the mixer's
 * local input, while the far end's picture is the mixer's remote stream and window_ shows the
 * result. Initialize or SetVideoWindow builds the graph, Run connects and starts both sides, and
 * Pause and Stop halt them. DestroyGraph takes the graph down but keeps the display name, window
 * and rectangle, from which the next build starts. graph_built_ and state_ record how far this has
 * got, and many calls fail until the graph is built.
 */
#include "mediacore/directshowfullduplex.h"

#include <QImage>
#include <QWidget>

#include <cerrno>

#include "mediacore/mediacorelog.h"

namespace {

const char kSource[] = "DirectShowFullDuplex";

const char* FormatName(uint32_t compression) {
  switch (compression) {
    case kCompressionRgb:
      return "RGB";
    case kCompressionI420:
      return "I420";
    case kCompressionYuy2:
      return "YUY2";
    default:
      // Null tells the caller to log the compression as a number instead.
      return nullptr;
  }
}

}  // namespace

// pin_ and window_ are built from mixer_, so the class has to declare mixer_ before them: members
// are initialised in the order of their declaration, not of this list.
CDirectShowFullDuplexProxy::CDirectShowFullDuplexProxy(VideoFrameConsumer* consumer,
                                                       const VideoFormatList& preferred)
    : consumer_(consumer),
      preferred_(preferred),
      opener_(&OpenVideoDeviceIo),
      mixer_(std::make_shared<VideoMixer>(2)),
      pin_(mixer_),
      window_(mixer_) {}

CDirectShowFullDuplexProxy::~CDirectShowFullDuplexProxy() {
  if (graph_built_) Stop(true);
  // Covers an object whose graph is not built, for which Stop is skipped. After Stop(true) it is a
  // second detach.
  DetachCustomAllocator();
}

HRESULT CDirectShowFullDuplexProxy::Initialize(const std::string& displayName) {
  display_name_ = displayName;
  const HRESULT hr = BuildGraphBuilderAndMediaControl();
  if (FAILED(hr)) {
    MEDIACORE_LOG(kSource, 4) << "VIDCAP: "
                              << "CDirectShowFullDuplexProxy::Initialize() FAILED!";
    return hr;
  }
  MEDIACORE_LOG(kSource, 1) << "VIDCAP: "
                            << "CDirectShowFullDuplexProxy::Initialize() SUCCEEDED!";
  // Set when SetVideoWindow has been called before, as in the restart that Run makes. Otherwise
  // the window is attached when it is given.
  if (window_ptr_) {
    CreateVMR9RenderWindow();
    MEDIACORE_LOG(kSource, 2) << "CreateVMR9RenderWindow succeeded";
  }
  return S_OK;
}

// Returns S_OK on each path: a camera that cannot be added is logged and left out, and an empty
// display name means a graph without one. Callers therefore cannot tell from the result whether
// there is a local picture.
HRESULT CDirectShowFullDuplexProxy::BuildGraphBuilderAndMediaControl() {
  DestroyGraph();
  mixer_->Reset();
  if (!display_name_.empty() && FAILED(CreateAndAddCaptureDevice())) {
    // The far end is still shown.
    MEDIACORE_LOG(kSource, 2) << "VIDCAP: "
                              << "CreateAndAddCaptureDevice() failed.";
  }
  CreateAndAddRenderPushDevice();
  graph_built_ = true;
  return S_OK;
}

HRESULT CDirectShowFullDuplexProxy::CreateAndAddCaptureDevice() {
  std::unique_ptr<VideoDeviceIo> io = opener_ ? opener_(display_name_) : nullptr;
  if (!io) {
    MEDIACORE_LOG(kSource, 2)
        << "CDirectShowFullDuplexProxy::CreateFilter failed in BindToObject call";
    MEDIACORE_LOG(kSource, 2) << "VIDCAP: "
                              << "CreateFilter(" << display_name_ << ") FAILED.";
    return E_FAIL;
  }
  camera_.reset(new VideoCaptureDevice(std::move(io)));
  const int r = camera_->Open();
  // This path leaves camera_ set and color_ null, so code that needs the colour stage has to test
  // both pointers.
  if (r == EBUSY) {
    // Bound, as a camera held elsewhere is; it fails when the graph runs.
    camera_busy_ = true;
    return S_OK;
  }
  VideoMediaType chosen;
  if (r != 0 || FAILED(SelectCaptureFormat(camera_.get(), &chosen, preferred_)) ||
      camera_->SetFormat(chosen) != 0) {
    MEDIACORE_LOG(kSource, 2) << "VIDCAP: "
                              << "CreateFilter(" << display_name_ << ") FAILED.";
    camera_.reset();
    return E_FAIL;
  }
  const BitmapInfoHeader& h = camera_->format().format.bmiHeader;
  const uint16_t bits = h.biCompression == kCompressionI420 ? 16 : h.biBitCount;
  MEDIACORE_LOG(kSource, 2) << "Webcam video W: " << h.biWidth << " H: " << h.biHeight
                            << " Bpp: " << bits;
  if (const char* name = FormatName(h.biCompression)) {
    MEDIACORE_LOG(kSource, 2) << "Webcam video format: " << name;
  } else {
    MEDIACORE_LOG(kSource, 2) << "Webcam video format: " << h.biCompression;
  }
  color_.reset(new CMoxColorSpace(consumer_));
  VideoMediaType output;
  // The input type goes in first because GetMediaType derives part of the output type from it.
  color_->SetMediaType(PinDirection::kInput, camera_->format());
  color_->GetMediaType(0, &output);
  VideoMediaType input = camera_->format();
  return color_->CheckTransform(&input, output);
}

void CDirectShowFullDuplexProxy::CreateAndAddRenderPushDevice() {
  pin_.SetFrameSize(kOutputWidth, kOutputHeight);
  pin_.SetFrameInterval(333333);
  MEDIACORE_LOG(kSource, 2) << "m_pPushObject->AddRef() returned: " << 2;
}

void CDirectShowFullDuplexProxy::CreateVMR9RenderWindow() {
  if (!window_ptr_) return;
  // An empty rect_ means that no rectangle has been chosen, and the video then fills the window.
  const QRect area = rect_.isEmpty() ? window_ptr_->rect() : rect_;
  AttachCustomAllocator(&filter_, &pin_, window_.Attach(window_ptr_, area));
  size_t bytes = 0;
  filter_.pin()->DecideBufferSize(&bytes);
  // RunGraph has already made its own StartFeed call by now, so a window that arrives while the
  // graph is running needs the feed started from here.
  if (state_ == GraphState::kRunning) StartFeed();
}

void CDirectShowFullDuplexProxy::AttachIncomingQueues(const VideoSampleQueues* queues) {
  AttachFeedQueues(&filter_, queues, state_ == GraphState::kRunning);
}

void CDirectShowFullDuplexProxy::DetachIncomingQueues() {
  filter_.pin()->SetSampleQueues(nullptr, true);
}

HRESULT CDirectShowFullDuplexProxy::SetRemoteWindowOverlayBits(const QImage* bits) {
  const HRESULT hr = mixer_->SetRemoteWindowOverlayBits(bits);
  if (window_.widget()) window_.widget()->update();
  return hr;
}

HRESULT CDirectShowFullDuplexProxy::SetLocalWindowOverlayBits(const QImage* bits) {
  // With no camera or no presenter the request is dropped and still reported as a success.
  if (!camera_ || !presenter()) return S_OK;
  return mixer_->SetLocalWindowOverlayBits(bits);
}

// A null window changes nothing, and an empty name keeps the earlier one. The graph is built here
// if need be, so this also works before Initialize. With |keepRectangle| an earlier rect_ is used
// again; without it the video takes the whole window.
HRESULT CDirectShowFullDuplexProxy::SetVideoWindow(const std::string& displayName, QWidget* window,
                                                   bool keepRectangle) {
  if (!window) return S_OK;
  if (!displayName.empty()) display_name_ = displayName;
  window_ptr_ = window;
  if (!graph_built_) BuildGraphBuilderAndMediaControl();
  if (!keepRectangle) rect_ = window->rect();
  CreateVMR9RenderWindow();
  MEDIACORE_LOG(kSource, 2) << "CreateVMR9RenderWindow succeeded";
  return S_OK;
}

HRESULT CDirectShowFullDuplexProxy::DestroyGraph() {
  if (!graph_built_) return S_OK;
  // The sources are stopped before what they deliver into is released: the camera, which holds a
  // plain pointer to the colour stage, goes before that stage, and the pin stops delivering before
  // the window is detached.
  if (camera_) camera_->Stop();
  if (color_) color_->SetPreview(nullptr);
  pin_.SetDelivering(false);
  camera_.reset();
  camera_busy_ = false;
  color_.reset();
  DetachCustomAllocator();
  window_.Detach();
  MEDIACORE_LOG(kSource, 2) << "m_pPushObject->Release() returned: " << 0;
  graph_built_ = false;
  capture_connected_ = false;
  render_connected_ = false;
  state_ = GraphState::kStopped;
  return S_OK;
}

void CDirectShowFullDuplexProxy::ConnectCapturePins() {
  // Does nothing when already connected, and nothing for a busy camera, which has no colour stage.
  // The mixer gets local frames only after this has run.
  if (capture_connected_ || !camera_ || !color_) return;
  color_->SetPreview(mixer_->local_input());
  capture_connected_ = true;
}

// Sets only the flag; RunGraph passes it to the pin, which delivers nothing while it is false.
void CDirectShowFullDuplexProxy::ConnectRenderPins() { render_connected_ = true; }

HRESULT CDirectShowFullDuplexProxy::RunGraph() {
  if (camera_) {
    // A camera found busy at build time and one that turns busy at the start give the same result,
    // the one on which Run tries again. A graph without a camera skips all this and runs for the
    // far end alone.
    if (camera_busy_) return E_NO_SYSTEM_RESOURCES;
    if (!camera_->streaming()) {
      const int r = camera_->Start(color_.get());
      if (r == EBUSY) return E_NO_SYSTEM_RESOURCES;
      if (r != 0) return E_FAIL;
    }
  }
  // Only a start from the stopped state begins a new frame-rate measurement; resuming after Pause
  // carries on with the old one.
  if (state_ == GraphState::kStopped) mixer_->ResetFrameRate();
  pin_.SetDelivering(render_connected_);
  state_ = GraphState::kRunning;
  StartFeed();
  return S_OK;
}

HRESULT CDirectShowFullDuplexProxy::Run() {
  if (!graph_built_) return E_POINTER;
  ConnectCapturePins();
  ConnectRenderPins();
  HRESULT hr = RunGraph();
  // Only a busy camera leads to a retry, and there is just one: the graph is torn down and
  // rebuilt, which opens the camera afresh. The second RunGraph result goes to the caller, so a
  // camera that is still busy is reported as E_NO_SYSTEM_RESOURCES.
  if (hr != E_NO_SYSTEM_RESOURCES) return hr;
  MEDIACORE_LOG(kSource, 2) << "CDirectShowFullDuplexProxy Run method failed - camera in use?";
  Stop(true);
  Initialize(display_name_);
  // The camera's pins too: a graph run again without them would leave the
  // local picture and the encoder's copies out.
  ConnectCapturePins();
  ConnectRenderPins();
  // Passing true keeps a rectangle set earlier through the rebuild.
  SetVideoWindow(display_name_, window_ptr_, true);
  return RunGraph();
}

HRESULT CDirectShowFullDuplexProxy::Pause() {
  if (!graph_built_) return E_POINTER;
  // The camera is stopped but not released, so the next Run starts it again with the same format
  // and colour stage.
  if (camera_) camera_->Stop();
  pin_.SetDelivering(false);
  if (presenter()) presenter()->StopPresenting();
  state_ = GraphState::kPaused;
  return S_OK;
}

HRESULT CDirectShowFullDuplexProxy::Stop(bool tearDown) {
  if (!graph_built_) return E_POINTER;
  if (camera_) camera_->Stop();
  pin_.SetDelivering(false);
  if (presenter()) presenter()->StopPresenting();
  state_ = GraphState::kStopped;
  // Without |tearDown| the graph stays built with its pins connected, and Run can start it again
  // without opening the camera anew.
  if (tearDown) DestroyGraph();
  return S_OK;
}

// The mixer's rate is in hundredths, and the fraction is cut off: 2997 gives 29. The result is set
// to 0 first, so it is defined when the graph is not built.
HRESULT CDirectShowFullDuplexProxy::GetFrameRate(int* framesPerSecond) {
  if (!framesPerSecond) return E_POINTER;
  *framesPerSecond = 0;
  if (!graph_built_) return E_FAIL;
  *framesPerSecond = mixer_->AvgFrameRate() / 100;
  return S_OK;
}

HRESULT CDirectShowFullDuplexProxy::SetBitmapOverlay(void*, void*, QImage* bitmap, int, int,
                                                     uint32_t colorKey, int, float alpha) {
  // Only the bitmap, the colour key and the alpha are passed on; the other arguments have no
  // effect.
  return window_.SetOverlay(bitmap, colorKey, alpha);
}

HRESULT CDirectShowFullDuplexProxy::SaveImage(std::string fileName, std::string) {
  // The size passed is the pin's frame size, not the size of the window on the screen.
  return window_.SaveImage(fileName, QSize(pin_.width(), pin_.height()));
}

HRESULT CDirectShowFullDuplexProxy::SetFrameSize(int width, int height) {
  if (!graph_built_) return E_FAIL;
  const HRESULT hr = pin_.SetFrameSize(width, height);
  // Follows only when the pin has accepted the size, so a refused size does not set the two apart.
  if (SUCCEEDED(hr)) filter_.pin()->SetSourceSize(width, height);
  return hr;
}

HRESULT CDirectShowFullDuplexProxy::MediaTypeChangeRequest(const VideoMediaType& type) {
  // Checked before the camera is stopped, so an unsupported type does not interrupt a running
  // picture.
  const bool supported = camera_ && !camera_busy_ && color_ &&
                         SUCCEEDED(IsCaptureFormatSupported(camera_.get(), type.majortype, type));
  if (!supported) {
    MEDIACORE_LOG(kSource, 4) << "VIDCAP: "
                              << "Camera Capture Filter does NOT support this requested media type";
    return E_FAIL;
  }
  const bool streaming = camera_->streaming();
  camera_->Stop();
  if (camera_->SetFormat(type) != 0) {
    MEDIACORE_LOG(kSource, 4) << "VIDCAP: "
                              << "Camera Capture Filter does NOT support this requested media type";
    return E_FAIL;
  }
  // Takes the format the camera now reports rather than the one requested, so the colour stage
  // follows the device.
  color_->SetMediaType(PinDirection::kInput, camera_->format());
  if (streaming && camera_->Start(color_.get()) != 0) return E_FAIL;
  return S_OK;
}

HRESULT CDirectShowFullDuplexProxy::SetRemoteOutputRect(float left, float top, float right,
                                                        float bottom) {
  if (!graph_built_) return E_FAIL;
  // The size decides what the numbers mean. A rectangle at most 1.0 wide and high places the
  // remote stream within the mixer's picture, as 0, 0, 0.5, 1 does. Anything larger is in pixels
  // and moves the widget: 10, 20, 650, 500 makes it 640 x 480 at 10, 20, and rect_ keeps that for
  // the next attach.
  if (right - left <= 1.0f && bottom - top <= 1.0f) {
    mixer_->SetOutputRect(VideoMixer::kRemoteStream, QRectF(left, top, right - left, bottom - top));
    if (window_.widget()) window_.widget()->update();
    return S_OK;
  }
  rect_ = QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                static_cast<int>(bottom - top));
  if (window_.widget()) window_.widget()->setGeometry(rect_);
  return S_OK;
}

HRESULT CDirectShowFullDuplexProxy::SetLocalOutputRect(float x, float y, float width,
                                                       float height) {
  if (!graph_built_) return E_FAIL;
  // These are a width and a height, unlike the right and bottom edges that SetRemoteOutputRect
  // takes.
  mixer_->SetOutputRect(VideoMixer::kLocalStream, QRectF(x, y, width, height));
  if (window_.widget()) window_.widget()->update();
  return S_OK;
}

HRESULT CDirectShowFullDuplexProxy::SetRemoteOpacity(float alpha) {
  if (!graph_built_) return E_FAIL;
  mixer_->SetAlpha(VideoMixer::kRemoteStream, alpha);
  // Queues a paint, so the new opacity shows even when no further frame arrives.
  if (window_.widget()) window_.widget()->update();
  return S_OK;
}

HRESULT CDirectShowFullDuplexProxy::SetLocalOpacity(float alpha) {
  if (!graph_built_) return E_FAIL;
  mixer_->SetAlpha(VideoMixer::kLocalStream, alpha);
  if (window_.widget()) window_.widget()->update();
  return S_OK;
}

HRESULT CDirectShowFullDuplexProxy::Repaint() {
  if (!window_.widget()) return E_FAIL;
  // repaint() paints before it returns, whereas the update() used by the setters only queues a
  // paint.
  window_.widget()->repaint();
  return S_OK;
}
