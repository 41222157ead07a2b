/*
 * Converts YUY2 pictures from pushing threads to RGB32 and composes them with two overlays into a
 * widget, an image or a bitmap file. A push converts into the stream's spare image, swaps it to
 * the front under lock_ and calls the repaint hook; the hook queues an update on the UI thread,
 * whose paint event copies the state under the same lock and draws from the copies. VideoPushPin
 * stands before stream 0 and passes pictures on only while delivering. Locks nest in one order:
 * the pin's, the stream's push lock, then the mixer's lock_.
 */
#include "mediacore/videomixer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "mediacore/bitmapfile.h"
#include "mediacore/mediacorelog.h"
#include "mediacore/videopreview.h"

namespace {

const char kSource[] = "VideoMixer";

int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool GoodPictureSize(int width, int height) {
  return width >= 2 && height >= 2 && width <= kMaxVideoSide && height <= kMaxVideoSide &&
         width % 2 == 0;
}

// The bitmap formats an overlay is taken in.
bool KnownOverlayFormat(QImage::Format format) {
  switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_RGB16:
      return true;
    default:
      return false;
  }
}

// Maps a normalised rectangle into target pixels: (0, 0, 0.25, 0.25) in a 640 x 480 target becomes
// 160 x 120 at its top-left corner.
QRectF Place(const QRect& target, const QRectF& rect) {
  return QRectF(target.x() + rect.x() * target.width(), target.y() + rect.y() * target.height(),
                rect.width() * target.width(), rect.height() * target.height());
}

}  // namespace

FrameRateMeter::FrameRateMeter() : clock_(&SteadyMicroseconds) {}

void FrameRateMeter::Reset() {
  frames_ = 0;
  first_us_ = last_us_ = 0;
}

void FrameRateMeter::Count() {
  const int64_t now = clock_();
  if (frames_++ == 0) first_us_ = now;
  last_us_ = now;
}

int FrameRateMeter::AvgFrameRate() const {
  if (frames_ < 2 || last_us_ <= first_us_) return 0;
  // Intervals are counted, not pictures: 31 pictures over 1000000 microseconds give 30 * 100000000
  // / 1000000 = 3000, which is 30.00 a second. The product needs 64 bits from 22 intervals on.
  return static_cast<int>(static_cast<int64_t>(frames_ - 1) * 100000000 / (last_us_ - first_us_));
}

// A count outside the range is forced into it, so 0 gives one stream and 5 gives two.
VideoMixer::VideoMixer(int streams) : count_(std::clamp(streams, 1, 2)) {
  for (int i = 0; i < 2; ++i) streams_[i].rect = DefaultRect(i);
  scene_.InitScene();
}

QRectF VideoMixer::DefaultRect(int stream) {
  return stream == kLocalStream ? QRectF(0, 0, 0.25, 0.25) : QRectF(0, 0, 1, 1);
}

bool VideoMixer::PushYuy2(int stream, const uint8_t* yuy2, int width, int height) {
  if (stream < 0 || stream >= count_ || !yuy2 || !GoodPictureSize(width, height)) return false;
  // Serialises the pushers of one stream, so the spare image has a single writer. lock_ is not
  // taken yet, and painting goes on during the conversion.
  std::lock_guard<std::mutex> push(push_lock_[stream]);
  Stream& s = streams_[stream];
  // If a painter or a caller of picture() still shares this image's pixels, writing to it detaches
  // first, so their copy stays whole.
  Yuy2ToRgb32(yuy2, width, height, &s.spare);
  std::lock_guard<std::mutex> lock(lock_);
  std::swap(s.front, s.spare);
  ++s.pictures;
  if (stream == kRemoteStream) meter_.Count();
  // Runs with lock_ held, which is not recursive: a hook that called back into the mixer would
  // deadlock.
  if (repaint_) repaint_();
  return true;
}

void VideoMixer::LocalInput::ShowFrame(const uint8_t* yuy2) {
  mixer_->PushYuy2(kLocalStream, yuy2, kOutputWidth, kOutputHeight);
}

void VideoMixer::SetOutputRect(int stream, const QRectF& rect) {
  if (stream < 0 || stream >= count_) return;
  std::lock_guard<std::mutex> lock(lock_);
  streams_[stream].rect = rect;
}

QRectF VideoMixer::output_rect(int stream) const {
  if (stream < 0 || stream >= count_) return QRectF();
  std::lock_guard<std::mutex> lock(lock_);
  return streams_[stream].rect;
}

void VideoMixer::SetAlpha(int stream, float alpha) {
  if (stream < 0 || stream >= count_) return;
  std::lock_guard<std::mutex> lock(lock_);
  // std::clamp would let a NaN through, since comparisons with one are false; it counts as opaque
  // instead.
  streams_[stream].alpha = std::isnan(alpha) ? 1.0f : std::clamp(alpha, 0.0f, 1.0f);
}

float VideoMixer::alpha(int stream) const {
  if (stream < 0 || stream >= count_) return 0;
  std::lock_guard<std::mutex> lock(lock_);
  return streams_[stream].alpha;
}

// Converts, keys and measures the bitmap before taking lock_, so pushes and paints wait only for
// the final assignment. A refused bitmap leaves the present overlay in place.
HRESULT VideoMixer::SetOverlay(std::unique_ptr<QImage> bitmap, uint32_t colorKey, float alpha) {
  if (!bitmap) {
    std::lock_guard<std::mutex> lock(lock_);
    overlay_ = QImage();
    overlay_area_ = QRect();
    return S_OK;
  }
  if (bitmap->isNull() || bitmap->width() > kMaxVideoSide || bitmap->height() > kMaxVideoSide ||
      !KnownOverlayFormat(bitmap->format())) {
    MEDIACORE_LOG(kSource, 4) << "Refusing an overlay bitmap of " << bitmap->width() << "x"
                              << bitmap->height() << " in format " << bitmap->format()
                              << ": at most " << kMaxVideoSide << " a side, 16 to 32 bits";
    return E_INVALIDARG;
  }
  // The colour key clears its pixels; what stays drawn is kept as the
  // area to paint, so a small overlay costs what it covers.
  QImage keyed = bitmap->convertToFormat(QImage::Format_ARGB32);
  bitmap.reset();
  // The key has red in its low byte, while QRgb has blue there: 0x00FF0000 is blue and becomes
  // qRgb(0, 0, 255). qRgb also sets the alpha to 255, so the comparison below masks alpha out on
  // both sides.
  const QRgb key = qRgb(colorKey & 0xFF, (colorKey >> 8) & 0xFF, (colorKey >> 16) & 0xFF);
  // An inverted box: the first visible pixel replaces all four bounds, and right stays -1 when
  // there is none.
  int left = keyed.width(), top = keyed.height(), right = -1, bottom = -1;
  for (int y = 0; y < keyed.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(keyed.scanLine(y));
    for (int x = 0; x < keyed.width(); ++x) {
      if ((row[x] & 0x00FFFFFFu) == (key & 0x00FFFFFFu)) row[x] = 0;
      if (qAlpha(row[x]) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // Both corners belong to the rectangle: columns 10 to 19 give a width of 10. With nothing
  // visible the area is empty and painting skips the overlay.
  const QRect area = right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
  QImage ready = keyed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  std::lock_guard<std::mutex> lock(lock_);
  overlay_ = std::move(ready);
  overlay_area_ = area;
  // The sign is dropped and the size capped: -0.5 becomes 0.5, 3 becomes 1, and NaN counts as
  // opaque.
  overlay_alpha_ = std::isnan(alpha) ? 1.0f : std::min(std::fabs(alpha), 1.0f);
  return S_OK;
}

HRESULT VideoMixer::SetRemoteWindowOverlayBits(const QImage* bits) {
  std::lock_guard<std::mutex> lock(lock_);
  return scene_.SetRemoteOverlayBits(bits);
}

HRESULT VideoMixer::SetLocalWindowOverlayBits(const QImage* bits) {
  std::lock_guard<std::mutex> lock(lock_);
  return scene_.SetLocalOverlayBits(bits);
}

QImage VideoMixer::local_overlay() const {
  std::lock_guard<std::mutex> lock(lock_);
  return scene_.local_overlay();
}

bool VideoMixer::has_overlay() const {
  std::lock_guard<std::mutex> lock(lock_);
  return !overlay_.isNull();
}

void VideoMixer::Reset() {
  std::lock_guard<std::mutex> lock(lock_);
  // The spare images belong to the push locks, which are not held here, so they are left alone;
  // the picture counts run on.
  for (int i = 0; i < 2; ++i) {
    streams_[i].front = QImage();
    streams_[i].rect = DefaultRect(i);
    streams_[i].alpha = 1.0f;
  }
  overlay_ = QImage();
  overlay_area_ = QRect();
  overlay_alpha_ = 1.0f;
  scene_.InitScene();
  meter_.Reset();
}

void VideoMixer::Paint(QPainter* painter, const QRect& target) const {
  Stream streams[2];
  QImage overlay;
  QRect area;
  float overlayAlpha;
  CVMR9SceneGenerator scene;
  {
    // Shallow copies: a picture swapped in meanwhile leaves these whole.
    std::lock_guard<std::mutex> lock(lock_);
    // Field by field, because copying a whole Stream would read spare, which a pushing thread may
    // be writing without lock_.
    for (int i = 0; i < count_; ++i) {
      streams[i].front = streams_[i].front;
      streams[i].rect = streams_[i].rect;
      streams[i].alpha = streams_[i].alpha;
    }
    overlay = overlay_;
    area = overlay_area_;
    overlayAlpha = overlay_alpha_;
    scene = scene_;
  }
  PaintCopies(painter, target, streams, overlay, area, overlayAlpha, scene);
}

// Draws back to front: the clear, stream 0, stream 1, the keyed bitmap, then the scene's overlay.
// It works on the copies it is given, so it needs no lock.
void VideoMixer::PaintCopies(QPainter* painter, const QRect& target, const Stream* streams,
                             const QImage& overlay, const QRect& area, float overlayAlpha,
                             const CVMR9SceneGenerator& scene) const {
  const Stream& remote = streams[kRemoteStream];
  // The clear is skipped only when the far end's picture is opaque and reaches every edge; a
  // rectangle of (0, 0, 0.5, 1) would leave the right half unpainted without it.
  const bool covered =
      !remote.front.isNull() && remote.alpha >= 1.0f && remote.rect.contains(QRectF(0, 0, 1, 1));
  if (!covered) scene.Clear(painter, target);
  for (int i = 0; i < count_; ++i) {
    const Stream& s = streams[i];
    if (s.front.isNull() || s.alpha <= 0.0f || s.rect.isEmpty()) continue;
    painter->setOpacity(s.alpha);
    painter->drawImage(Place(target, s.rect), s.front);
  }
  if (!overlay.isNull() && !area.isEmpty() && overlayAlpha > 0.0f) {
    // The bitmap is stretched over the whole target but only its visible part is drawn: in a
    // 640-wide overlay an area starting at column 160 begins at 0.25, which is 320 in a 1280-wide
    // target.
    const QRectF normalised(static_cast<qreal>(area.x()) / overlay.width(),
                            static_cast<qreal>(area.y()) / overlay.height(),
                            static_cast<qreal>(area.width()) / overlay.width(),
                            static_cast<qreal>(area.height()) / overlay.height());
    painter->setOpacity(overlayAlpha);
    painter->drawImage(Place(target, normalised), overlay, QRectF(area));
  }
  // Opacity stays set on the painter, so the scene's overlay would otherwise take on that of the
  // last thing drawn.
  painter->setOpacity(1.0);
  scene.DrawOverlay(painter, target);
}

QImage VideoMixer::Compose(const QSize& size) const {
  QImage out(size, QImage::Format_RGB32);
  ComposeInto(&out);
  return out;
}

void VideoMixer::ComposeInto(QImage* image) const {
  if (image->isNull()) return;
  QPainter painter(image);
  Paint(&painter, image->rect());
}

QImage VideoMixer::picture(int stream) const {
  if (stream < 0 || stream >= count_) return QImage();
  std::lock_guard<std::mutex> lock(lock_);
  return streams_[stream].front;
}

uint64_t VideoMixer::pictures(int stream) const {
  if (stream < 0 || stream >= count_) return 0;
  std::lock_guard<std::mutex> lock(lock_);
  return streams_[stream].pictures;
}

// Once this returns, the old hook is neither running nor called again, because PushYuy2 calls it
// under the same lock. The widget's destructor relies on that.
void VideoMixer::SetRepaintHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(lock_);
  repaint_ = std::move(hook);
}

void VideoMixer::SetFrameRateClock(FrameRateMeter::Clock clock) {
  std::lock_guard<std::mutex> lock(lock_);
  meter_.set_clock(std::move(clock));
}

void VideoMixer::ResetFrameRate() {
  std::lock_guard<std::mutex> lock(lock_);
  meter_.Reset();
}

int VideoMixer::AvgFrameRate() const {
  std::lock_guard<std::mutex> lock(lock_);
  return meter_.AvgFrameRate();
}

VideoCompositorWidget::VideoCompositorWidget(QWidget* parent, std::shared_ptr<VideoMixer> mixer)
    : QWidget(parent), mixer_(std::move(mixer)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The window under it takes the input: the drive controls want every
  // mouse and wheel event, the keyboard source the focus.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // The queued call dies with the widget; the hook itself is cleared
  // under the mixer's lock before any member goes.
  mixer_->SetRepaintHook([this] {
    // Only the push that finds the flag clear queues a request: three pictures during a busy
    // moment of the UI thread make one.
    if (request_waiting_.exchange(true)) return;
    ++requests_;
    QMetaObject::invokeMethod(
        this,
        [this] {
          request_waiting_ = false;
          update();
        },
        Qt::QueuedConnection);
  });
}

VideoCompositorWidget::~VideoCompositorWidget() { mixer_->SetRepaintHook(nullptr); }

void VideoCompositorWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  mixer_->Paint(&painter, rect());
}

VideoPushPin::VideoPushPin(std::shared_ptr<VideoMixer> mixer) : mixer_(std::move(mixer)) {}

HRESULT VideoPushPin::SetFrameSize(int width, int height) {
  if (!GoodPictureSize(width, height)) {
    MEDIACORE_LOG(kSource, 4) << "Refusing a remote picture size of " << width << "x" << height;
    return E_INVALIDARG;
  }
  std::lock_guard<std::mutex> lock(lock_);
  width_ = width;
  height_ = height;
  return S_OK;
}

void VideoPushPin::SetFrameInterval(int64_t avgTimePerFrame) {
  std::lock_guard<std::mutex> lock(lock_);
  avg_time_per_frame_ = avgTimePerFrame;
}

void VideoPushPin::SetSampleSource(VideoSampleSource* source) {
  std::lock_guard<std::mutex> lock(lock_);
  source_ = source;
}

// Deliver and DeliverSample hold the lock through their push, so once SetDelivering(false) returns
// no picture is on its way and none follows until delivery is switched on again.
void VideoPushPin::SetDelivering(bool on) {
  std::lock_guard<std::mutex> lock(lock_);
  delivering_ = on;
}

bool VideoPushPin::Deliver(const uint8_t* yuy2, size_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!delivering_) return false;
  const size_t expected = static_cast<size_t>(width_) * height_ * 2;
  if (!yuy2 || bytes != expected) {
    ++dropped_;
    // The first of a run at the normal level; the streaming thread keeps
    // the rest verbose.
    MEDIACORE_LOG(kSource, last_dropped_ ? 1 : 2)
        << "Dropping a pushed picture of " << bytes << " bytes; the pin takes " << width_ << "x"
        << height_ << " (" << expected << " bytes)";
    last_dropped_ = true;
    return false;
  }
  last_dropped_ = false;
  return mixer_->PushYuy2(VideoMixer::kRemoteStream, yuy2, width_, height_);
}

// The sample brings its own size, so the pin's is neither used nor changed. Extra bytes at the end
// are accepted, and a refusal is neither counted nor logged.
bool VideoPushPin::DeliverSample(const uint8_t* yuy2, size_t bytes, int width, int height) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!delivering_ || !yuy2 || !GoodPictureSize(width, height) ||
      bytes < static_cast<size_t>(width) * height * 2)
    return false;
  return mixer_->PushYuy2(VideoMixer::kRemoteStream, yuy2, width, height);
}

int VideoPushPin::width() const {
  std::lock_guard<std::mutex> lock(lock_);
  return width_;
}

int VideoPushPin::height() const {
  std::lock_guard<std::mutex> lock(lock_);
  return height_;
}

int64_t VideoPushPin::avg_time_per_frame() const {
  std::lock_guard<std::mutex> lock(lock_);
  return avg_time_per_frame_;
}

VideoSampleSource* VideoPushPin::sample_source() const {
  std::lock_guard<std::mutex> lock(lock_);
  return source_;
}

uint64_t VideoPushPin::dropped() const {
  std::lock_guard<std::mutex> lock(lock_);
  return dropped_;
}

QWidget* VideoWindowFromHandle(WId handle) {
  // Unlike the other callers of CheckUiThread, this one gives up when the check fails.
  if (!handle || !CheckUiThread("VideoWindowFromHandle")) return nullptr;
  return QWidget::find(handle);
}

bool CheckUiThread(const char* where) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) return true;
  MEDIACORE_LOG(kSource, 4) << "ASSERTION FAILED!: ("
                            << "CheckUiThread()"
                            << ") in " << where;
  return false;
}

CompositorWindow::~CompositorWindow() { Detach(); }

VideoCompositorWidget* CompositorWindow::Attach(QWidget* window, const QRect& geometry) {
  CheckUiThread("CompositorWindow::Attach");
  // widget_ is a QPointer and turns null when the old window deletes the widget with itself; a new
  // one is made then.
  if (!widget_) {
    widget_ = new VideoCompositorWidget(window, mixer_);
  } else if (widget_->parentWidget() != window) {
    widget_->setParent(window);
  }
  widget_->setGeometry(geometry);
  // setParent hides a widget, so it has to be shown again after a move.
  widget_->show();
  widget_->update();
  return widget_.data();
}

void CompositorWindow::Detach() {
  if (widget_) CheckUiThread("CompositorWindow::Detach");
  delete widget_.data();
  widget_.clear();
}

HRESULT CompositorWindow::SetOverlay(QImage* bitmap, uint32_t colorKey, float alpha) {
  // Taken before the first return, so the bitmap is freed on every path.
  std::unique_ptr<QImage> owned(bitmap);
  if (!widget_) return E_FAIL;
  CheckUiThread("CompositorWindow::SetOverlay");
  const HRESULT hr = mixer_->SetOverlay(std::move(owned), colorKey, alpha);
  // An overlay change does not pass through the repaint hook, so the widget is asked directly.
  widget_->update();
  return hr;
}

HRESULT CompositorWindow::SaveImage(const std::string& path, const QSize& size) {
  if (!widget_) return E_FAIL;
  if (snapshot_.size() != size) snapshot_ = QImage(size, QImage::Format_RGB32);
  mixer_->ComposeInto(&snapshot_);
  return WriteBitmapFile(path, PackDib(snapshot_, 32));
}
