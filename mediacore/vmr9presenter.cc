/*
 * Pulls video samples from the push source on the UI thread, hands them to the mixer and asks the
 * window to repaint; it also draws the scene's background, picture and overlay. A single-shot
 * timer drives the pulls: PresentImage arms it again with the wait the pin asked for, and Woken
 * cuts that wait short when a picture is queued. While not presenting, the timer keeps ticking
 * just to follow the feed's event. The helper owns the presenter and starts it only after queues
 * were attached.
 */
#include "mediacore/vmr9presenter.h"

#include <QPainter>
#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>
#include <cstring>

#include "mediacore/mediacorelog.h"
#include "mediacore/videomixer.h"

namespace {
const char kSource[] = "VMR9CustomAllocator";
}  // namespace

HRESULT CVMR9SceneGenerator::InitScene() {
  remote_overlay_ = QImage(kOverlayWidth, kOverlayHeight, QImage::Format_ARGB32);
  local_overlay_ = QImage(kOverlayWidth, kOverlayHeight, QImage::Format_ARGB32);
  if (remote_overlay_.isNull() || local_overlay_.isNull()) return E_FAIL;
  // A new QImage has uninitialised pixels; 0 is fully transparent in ARGB32.
  remote_overlay_.fill(0);
  local_overlay_.fill(0);
  remote_drawn_ = false;
  return S_OK;
}

void CVMR9SceneGenerator::Clear(QPainter* painter, const QRect& target) const {
  const QPainter::CompositionMode mode = painter->compositionMode();
  // Source mode replaces the pixels, alpha included. The default mode would blend the
  // half-transparent clear colour (alpha 127 of 255) with whatever was there before.
  painter->setCompositionMode(QPainter::CompositionMode_Source);
  painter->fillRect(target, QColor::fromRgba(kSceneClearColor));
  painter->setCompositionMode(mode);
}

void CVMR9SceneGenerator::DrawOverlay(QPainter* painter, const QRect& target) const {
  if (!remote_drawn_ || remote_overlay_.isNull()) return;
  const qreal opacity = painter->opacity();
  // 143 / 255, about 0.56. It replaces the painter's own opacity, which is put back afterwards.
  painter->setOpacity(kOverlayDiffuseAlpha / 255.0);
  painter->drawImage(target, remote_overlay_);
  painter->setOpacity(opacity);
}

HRESULT CVMR9SceneGenerator::DrawScene(QPainter* painter, const QRect& target, const QImage& video,
                                       const QRectF& videoRect) const {
  if (!painter || video.isNull()) return E_POINTER;
  Clear(painter, target);
  // Maps the normalised rectangle onto the target: with a target 800 wide at x 0, a video
  // rectangle with x 0.125 and width 0.75 starts at 100 and is 600 wide.
  painter->drawImage(QRectF(target.x() + videoRect.x() * target.width(),
                            target.y() + videoRect.y() * target.height(),
                            videoRect.width() * target.width(),
                            videoRect.height() * target.height()),
                     video);
  DrawOverlay(painter, target);
  return S_OK;
}

HRESULT CVMR9SceneGenerator::Fill(QImage* texture, const QImage* bits) {
  if (texture->isNull()) return E_FAIL;
  if (!bits || bits->isNull()) {
    texture->fill(0);
    return S_OK;
  }
  const QImage argb = bits->format() == QImage::Format_ARGB32
                          ? *bits
                          : bits->convertToFormat(QImage::Format_ARGB32);
  const int rows = std::min(argb.height(), texture->height());
  const size_t rowBytes = static_cast<size_t>(
      std::min(argb.width(), texture->width())) * 4;
  // Clears what the copy does not reach, since nothing is scaled: a 320 x 200 picture fills 200
  // rows of 1280 bytes at the top left and the rest stays transparent.
  texture->fill(0);
  for (int y = 0; y < rows; ++y) std::memcpy(texture->scanLine(y), argb.constScanLine(y), rowBytes);
  return S_OK;
}

HRESULT CVMR9SceneGenerator::SetRemoteOverlayBits(const QImage* bits) {
  const HRESULT hr = Fill(&remote_overlay_, bits);
  // Changed only when the fill worked. After a null picture it is false, so DrawOverlay skips the
  // blend.
  if (SUCCEEDED(hr)) remote_drawn_ = bits && !bits->isNull();
  return hr;
}

HRESULT CVMR9SceneGenerator::SetLocalOverlayBits(const QImage* bits) {
  return Fill(&local_overlay_, bits);
}

CVMR9CustomAllocator::CVMR9CustomAllocator(CVideoOutputPin* feed, VideoPushPin* target,
                                           QWidget* window)
    : feed_(feed), target_(target), window_(window), buffer_(kFeedSampleBytes, 0) {
  CheckUiThread("CVMR9CustomAllocator::CVMR9CustomAllocator");
  // Each tick arms the next one itself, so slow pulls cannot pile up.
  timer_.setSingleShot(true);
  // Idle ticks at the black-frame pace while not presenting.
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (presenting_) {
      PresentImage();
    } else {
      WatchFeed();
      timer_.start(static_cast<int>(kBlackFrameWaitMs));
    }
  });
  timer_.start(static_cast<int>(kBlackFrameWaitMs));
}

CVMR9CustomAllocator::~CVMR9CustomAllocator() {
  StopPresenting();
  notifier_.reset();
}

void CVMR9CustomAllocator::WatchFeed() {
  std::shared_ptr<FeedReadyEvent> event = feed_ ? feed_->ready_event() : nullptr;
  // An event without a descriptor counts as none; the timer alone then paces the pulls.
  if (event && event->fd() < 0) event.reset();
  if (event == watched_) return;
  // The old notifier goes first: replacing watched_ may release the last hold on the event whose
  // descriptor it watches.
  notifier_.reset();
  watched_ = std::move(event);
  if (!watched_) return;
  notifier_.reset(new QSocketNotifier(watched_->fd(), QSocketNotifier::Read));
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Woken(); });
}

// The event is cleared even when not presenting, because the notifier would otherwise keep firing
// while the descriptor stays readable.
void CVMR9CustomAllocator::Woken() {
  // Cleared before the pull: a picture queued after it raises it again.
  if (watched_) watched_->Clear();
  if (!presenting_) return;
  ++wakeups_;
  timer_.stop();
  PresentImage();
}

void CVMR9CustomAllocator::SetWindow(QWidget* window) { window_ = window; }

HRESULT CVMR9CustomAllocator::StartPresenting() {
  if (!feed_ || !target_) {
    MEDIACORE_LOG(kSource, 4) << "ASSERTION FAILED!: ("
                              << "m_D3DDev"
                              << ")";
    return E_FAIL;
  }
  // Only a change from stopped to presenting asks for a new play period; a repeated start leaves
  // the feed's counters alone. The timer is not touched, as this may be another thread: the next
  // idle tick or wake-up makes the first pull.
  if (!presenting_.exchange(true)) start_play_ = true;
  return S_OK;
}

HRESULT CVMR9CustomAllocator::StopPresenting() {
  presenting_ = false;
  return S_OK;
}

HRESULT CVMR9CustomAllocator::PresentImage() {
  if (!feed_ || !target_) return E_POINTER;
  CheckUiThread("CVMR9CustomAllocator::PresentImage");
  // Done here rather than in StartPresenting, so that the feed's reset runs on the UI thread and
  // before the first pull.
  if (start_play_.exchange(false)) feed_->OnThreadStartPlay();
  WatchFeed();
  // Made afresh for each pull, so sync_point starts false and is true below only if the pin wrote
  // this time.
  VideoSample sample;
  sample.data = buffer_.data();
  sample.length = buffer_.size();
  uint32_t wait = kDryQueueWaitMs;
  const HRESULT hr = feed_->FillBuffer(&sample, &wait);
  ++pulls_;
  // A window gone is never painted into; the feed still drains. A sample
  // the feed left as it was (a dry queue) is the picture already shown:
  // converting and painting it again would only keep the UI thread from
  // the next one.
  if (SUCCEEDED(hr) && sample.sync_point && window_) {
    if (target_->DeliverSample(sample.data, sample.length, kFeedWidth, kFeedHeight)) {
      ++presentations_;
      window_->update();
    }
  }
  // Armed after a failed pull too, so the ticks go on.
  timer_.start(static_cast<int>(presenting_ ? wait : kBlackFrameWaitMs));
  return hr;
}

CVMR9Direct3DHelper::CVMR9Direct3DHelper() : preferred_(PreferredCaptureFormats()) {}

CVMR9Direct3DHelper::~CVMR9Direct3DHelper() { DetachCustomAllocator(); }

HRESULT CVMR9Direct3DHelper::AttachCustomAllocator(CIncomingVideoSampleProcessorFilter* filter,
                                                   VideoPushPin* target, QWidget* window) {
  if (!filter || !target) return E_FAIL;
  // An existing presenter keeps the feed and target it was made with; using others takes a
  // DetachCustomAllocator first.
  if (!presenter_) presenter_.reset(new CVMR9CustomAllocator(filter->pin(), target, window));
  presenter_->SetWindow(window);
  return S_OK;
}

void CVMR9Direct3DHelper::DetachCustomAllocator() { presenter_.reset(); }

// The filter must not be null here. Detaching does not stop the presenter: it goes on pulling, and
// feed_in_use_ stays set.
void CVMR9Direct3DHelper::AttachFeedQueues(CIncomingVideoSampleProcessorFilter* filter,
                                           const VideoSampleQueues* queues, bool running) {
  filter->pin()->AttachSampleQueues(queues);
  if (!queues) return;
  feed_in_use_ = true;
  if (running) StartFeed();
}

// Does nothing until both queues and a presenter have been attached, so a graph may call it
// earlier.
void CVMR9Direct3DHelper::StartFeed() {
  if (feed_in_use_ && presenter_) presenter_->StartPresenting();
}
