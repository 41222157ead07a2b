/*
 * Takes one local camera from opening to preview. BuildGraph opens it, chooses a format and puts a
 * colour stage behind it; Run starts the camera with that stage as its sink, and Teardown releases
 * both. SetVideoWindow goes through the whole cycle for a window. The preview widget can outlast a
 * graph, so each new colour stage is given it again, and a stage has to let go of it before the
 * widget is deleted.
 */
#include "mediacore/directshowcapture.h"

#include <QWidget>

#include <cerrno>

#include "mediacore/mediacorelog.h"
#include "mediacore/samplequeue.h"
#include "mediacore/videopreview.h"

namespace {
const char kSource[] = "DirectShowCapture";
}  // namespace

CDirectShowCapture::CDirectShowCapture(VideoFrameConsumer* consumer,
                                       const VideoFormatList& preferred, int value1, int value2,
                                       int value3, int value4)
    : consumer_(consumer),
      preferred_(preferred),
      values_{value1, value2, value3, value4},
      color_filter_(consumer != nullptr) {}

CDirectShowCapture::~CDirectShowCapture() {
  Stop();
  Teardown();
  // The callback captures this object, while the widget belongs to its window and may live longer,
  // so the callback is cleared here.
  if (preview_) preview_->SetDetach(nullptr);
}

HRESULT CDirectShowCapture::BuildGraph(const std::string& displayName, bool colorFilter, bool,
                                       bool) {
  // Releases the camera of an earlier graph before the device is opened again, which may be the
  // same one.
  Teardown();
  camera_.reset(new VideoCaptureDevice(OpenVideoDeviceIo(displayName)));
  const int r = camera_->Open();
  HRESULT hr = S_OK;
  VideoMediaType chosen;
  if (r == EBUSY) {
    hr = E_CAMERA_IN_USE;
  } else if (r != 0 || FAILED(SelectCaptureFormat(camera_.get(), &chosen, preferred_)) ||
             camera_->SetFormat(chosen) != 0) {
    hr = E_FAIL;
  }
  // Teardown has already dropped the old colour stage, so after a failure both pointers are null
  // and Run returns E_POINTER.
  if (FAILED(hr)) {
    MEDIACORE_LOG(kSource, 4) << "No camera \"" << displayName << "\": " << std::hex << hr;
    camera_.reset();
    return hr;
  }
  const BitmapInfoHeader& h = camera_->format().format.bmiHeader;
  MEDIACORE_LOG(kSource, 2) << "Webcam video W: " << h.biWidth << " H: " << h.biHeight
                            << " bits-per-sample: " << (h.biCompression == kCompressionI420 ? 16 : h.biBitCount);
  LogData(&camera_->format().format);
  // Without the colour stage the local view still takes 320 x 240 YUY2;
  // only the copies for encoding are left out.
  color_filter_ = colorFilter;
  color_.reset(new CMoxColorSpace(colorFilter ? consumer_ : nullptr));
  VideoMediaType output;
  color_->SetMediaType(PinDirection::kInput, camera_->format());
  color_->GetMediaType(0, &output);
  // CheckTransform overwrites the frame time of the type it is given, so it gets a copy and the
  // camera's format stays as it is.
  VideoMediaType input = camera_->format();
  color_->CheckTransform(&input, output);
  if (preview_) color_->SetPreview(preview_);
  graph_built_ = true;
  return S_OK;
}

void CDirectShowCapture::Teardown() {
  // The camera was started with a plain pointer to the colour stage, so it is stopped and released
  // before that stage.
  if (camera_) camera_->Stop();
  if (color_) color_->SetPreview(nullptr);
  camera_.reset();
  color_.reset();
  graph_built_ = false;
}

HRESULT CDirectShowCapture::SetVideoWindow(const std::string& displayName, QWidget* window,
                                           bool, bool keepRectangle) {
  if (!window) {
    Stop();
    Teardown();
    delete preview_;
    preview_ = nullptr;
    return S_OK;
  }
  // Read before Stop and Teardown, after which running() is false; it decides whether the rebuilt
  // graph is started at the end.
  const bool wasRunning = running();
  Stop();
  Teardown();
  if (!preview_ || preview_->parentWidget() != window) {
    delete preview_;
    preview_ = new VideoPreviewWidget(window);
    // A window closed under a running camera takes the view with it: the
    // colour stage lets go first (waiting out a frame being shown).
    preview_->SetDetach([this] {
      if (color_) color_->SetPreview(nullptr);
      preview_ = nullptr;
    });
  }
  const HRESULT hr = BuildGraph(displayName, color_filter_, true, false);
  if (FAILED(hr)) return hr;
  if (!keepRectangle) preview_->setGeometry(0, 0, window->width(), window->height());
  preview_->show();
  color_->SetPreview(preview_);
  return wasRunning ? Run() : S_OK;
}

HRESULT CDirectShowCapture::Run() {
  if (!camera_ || !color_) return E_POINTER;
  // A second Run succeeds without touching started_ms_, so the frame rate keeps its starting
  // point.
  if (camera_->streaming()) return S_OK;
  const int r = camera_->Start(color_.get());
  if (r != 0) return E_FAIL;
  started_ms_ = MillisecondTick();
  return S_OK;
}

HRESULT CDirectShowCapture::Pause() { return Stop(); }

HRESULT CDirectShowCapture::Stop() {
  if (!camera_) return E_POINTER;
  camera_->Stop();
  return S_OK;
}

bool CDirectShowCapture::running() const { return camera_ && camera_->streaming(); }

HRESULT CDirectShowCapture::GetFrameRate(int* rate) {
  if (!rate) return E_POINTER;
  if (!camera_) return E_POINTER;
  // The unsigned difference stays right when the 32-bit tick wraps. 450 frames after 30000 ms give
  // 450 x 1000 / 30000 = 15; with no time elapsed the rate is 0, which avoids a division by zero.
  const uint32_t elapsed = MillisecondTick() - static_cast<uint32_t>(started_ms_);
  *rate = elapsed ? static_cast<int>(camera_->frames_delivered() * 1000 / elapsed) : 0;
  return S_OK;
}

HRESULT CDirectShowCapture::SetVideoPosition(int left, int top, int right, int bottom) {
  if (!preview_) return E_POINTER;
  // The arguments are edges, the widget wants a size: 10, 20, 330, 260 becomes 320 x 240 at 10,
  // 20.
  preview_->setGeometry(left, top, right - left, bottom - top);
  return S_OK;
}
