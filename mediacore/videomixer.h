// The video windows' compositor: the mixer that both render graphs draw
// through, the Qt widget that shows it, and the push pin through which
// decoded remote pictures reach it.
//
// VideoMixer holds one or two streams (0 the far end, filling the output;
// 1 the local camera, in the top-left quarter), each the newest picture with
// its normalised output rectangle and opacity, and one bitmap overlay drawn
// over everything with a colour key and an alpha. Pictures arrive on
// streaming threads: each is converted outside the lock into the stream's
// spare image and swapped in under the lock, so the painter only ever holds
// a finished picture. Painting, the overlay and the rectangles belong to the
// UI thread. The graphs own their mixer (shared with the widget that shows
// it) for their whole life.
#ifndef MEDIACORE_VIDEOMIXER_H_
#define MEDIACORE_VIDEOMIXER_H_

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mediacore/colorspace.h"
#include "mediacore/hresult.h"
#include "mediacore/vmr9presenter.h"

class QPainter;

// The largest overlay bitmap and pushed picture side taken.
constexpr int kMaxVideoSide = 4096;

// Counts the far end's pictures as the renderer's quality property does:
// the average rate since the last reset, in frames a second times 100.
class FrameRateMeter {
 public:
  typedef std::function<int64_t()> Clock;  // Microseconds, monotonic.
  FrameRateMeter();
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  void Reset();
  void Count();
  int AvgFrameRate() const;  // 0 before two pictures.
  uint64_t frames() const { return frames_; }

 private:
  Clock clock_;
  uint64_t frames_ = 0;
  int64_t first_us_ = 0, last_us_ = 0;
};

class VideoMixer {
 public:
  enum { kRemoteStream = 0, kLocalStream = 1 };

  explicit VideoMixer(int streams);  // 1 (far end only) or 2.
  VideoMixer(const VideoMixer&) = delete;
  VideoMixer& operator=(const VideoMixer&) = delete;

  // Any thread: a |width| x |height| YUY2 picture of width x height x 2
  // bytes for |stream|. False (nothing changed) for a stream the mixer has
  // not or a size outside 2..kMaxVideoSide with an even width.
  bool PushYuy2(int stream, const uint8_t* yuy2, int width, int height);
  // The local camera's 320 x 240 pictures, as the colour stage shows them.
  FramePreview* local_input() { return &local_input_; }

  // Where |stream| goes, normalised to the output (0, 0, 1, 1 is all of it).
  void SetOutputRect(int stream, const QRectF& rect);
  QRectF output_rect(int stream) const;
  void SetAlpha(int stream, float alpha);  // Clamped to 0..1.
  float alpha(int stream) const;

  // Takes |bitmap| (any format QImage converts, at most kMaxVideoSide a
  // side) and draws it over the whole output with opacity |alpha| (its
  // magnitude), leaving out the pixels of |colorKey| (0x00BBGGRR). Null
  // switches the overlay off. A bitmap refused is freed: E_INVALIDARG.
  HRESULT SetOverlay(std::unique_ptr<QImage> bitmap, uint32_t colorKey, float alpha);
  bool has_overlay() const;
  // The scene's 640 x 480 ARGB remote overlay, blended over the video with
  // the diffuse alpha 0x8F (null clears it); as CVMR9SceneGenerator takes it.
  HRESULT SetRemoteWindowOverlayBits(const QImage* bits);
  HRESULT SetLocalWindowOverlayBits(const QImage* bits);
  // The scene's local overlay: filled, never drawn.
  QImage local_overlay() const;

  // Back to a new mixer's state: no pictures, default rectangles, opaque
  // streams, no overlay.
  void Reset();

  // Draws the streams and the overlay into |target| of |painter|; black
  // where no picture lies. UI thread.
  void Paint(QPainter* painter, const QRect& target) const;
  // The output composed at |size| (RGB32), or over all of |image|.
  QImage Compose(const QSize& size) const;
  void ComposeInto(QImage* image) const;
  // The newest picture of |stream| (null before one).
  QImage picture(int stream) const;
  uint64_t pictures(int stream) const;

  // Called (under the mixer's lock, on the pushing thread) after each new
  // picture; null for none. The widget asks for its repaint through it.
  void SetRepaintHook(std::function<void()> hook);

  // The far end's rate: counted per picture of stream 0 since the reset.
  void SetFrameRateClock(FrameRateMeter::Clock clock);
  void ResetFrameRate();
  int AvgFrameRate() const;

 private:
  struct Stream {
    QImage front;  // The newest whole picture; guarded by lock_.
    QImage spare;  // The next one, being converted; guarded by push_lock_.
    QRectF rect;
    float alpha = 1.0f;
    uint64_t pictures = 0;
  };
  class LocalInput : public FramePreview {
   public:
    explicit LocalInput(VideoMixer* mixer) : mixer_(mixer) {}
    void ShowFrame(const uint8_t* yuy2) override;

   private:
    VideoMixer* mixer_;
  };
  static QRectF DefaultRect(int stream);
  void PaintCopies(QPainter* painter, const QRect& target, const Stream* streams,
                   const QImage& overlay, const QRect& overlayArea, float overlayAlpha,
                   const CVMR9SceneGenerator& scene) const;

  const int count_;
  std::mutex push_lock_[2];  // One pushing thread at a time per stream.
  mutable std::mutex lock_;  // Guards everything below.
  Stream streams_[2];
  CVMR9SceneGenerator scene_;  // Cleared, then painted over by the streams.
  QImage overlay_;      // ARGB32 premultiplied, keyed pixels clear.
  QRect overlay_area_;  // The part of overlay_ not wholly clear.
  float overlay_alpha_ = 1.0f;
  std::function<void()> repaint_;
  FrameRateMeter meter_;
  LocalInput local_input_{this};
};

// Shows a mixer in a window: a child widget that repaints when a picture
// arrives. Lives on the UI thread; the window owns it (it may delete it at
// any time, which detaches it from the mixer first). However many pictures
// come while the UI thread is busy, at most one repaint request waits in
// its event queue.
class VideoCompositorWidget : public QWidget {
 public:
  VideoCompositorWidget(QWidget* parent, std::shared_ptr<VideoMixer> mixer);
  ~VideoCompositorWidget() override;
  VideoMixer* mixer() const { return mixer_.get(); }
  uint64_t repaint_requests() const { return requests_.load(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<VideoMixer> mixer_;
  std::atomic<bool> request_waiting_{false};
  std::atomic<uint64_t> requests_{0};
};

// The window behind a handle that crossed an interface as a WId: the
// UI's widget of that id, or null for a handle that names none. UI thread.
QWidget* VideoWindowFromHandle(WId handle);

// True on the thread of the Qt application, where widgets live. Off it,
// the callers log the failed check and go on.
bool CheckUiThread(const char* where);

// What feeds the push pin: the incoming video processor. Its decoded
// pictures come through VideoPushPin::Deliver.
class VideoSampleSource {
 public:
  virtual ~VideoSampleSource() = default;
};

// The remote stream's input: the push source's output pin, with its frame
// size, frame interval and sample source (set under its lock), delivering
// into stream 0 of a mixer while the graph runs.
class VideoPushPin {
 public:
  explicit VideoPushPin(std::shared_ptr<VideoMixer> mixer);

  // A size outside 2..kMaxVideoSide or an odd width: E_INVALIDARG.
  HRESULT SetFrameSize(int width, int height);
  void SetFrameInterval(int64_t avgTimePerFrame);
  void SetSampleSource(VideoSampleSource* source);  // Not owned; may be null.
  void SetDelivering(bool on);

  // The push source's streaming thread: one YUY2 picture. Drawn (true)
  // only while delivering and when |bytes| is width x height x 2 of the
  // pin; any other length is dropped and logged.
  bool Deliver(const uint8_t* yuy2, size_t bytes);
  // The presenter's sample: a |width| x |height| YUY2 picture in |bytes|
  // (no more is read); drawn only while delivering.
  bool DeliverSample(const uint8_t* yuy2, size_t bytes, int width, int height);

  int width() const;
  int height() const;
  int64_t avg_time_per_frame() const;
  VideoSampleSource* sample_source() const;
  uint64_t dropped() const;

 private:
  std::shared_ptr<VideoMixer> mixer_;
  mutable std::mutex lock_;  // Guards the fields below.
  int width_ = kOutputWidth, height_ = kOutputHeight;
  int64_t avg_time_per_frame_ = 333333;
  VideoSampleSource* source_ = nullptr;
  bool delivering_ = false;
  bool last_dropped_ = false;
  uint64_t dropped_ = 0;
};

// The render window of a graph: at most one compositor widget, in the
// window last given. UI thread.
class CompositorWindow {
 public:
  explicit CompositorWindow(std::shared_ptr<VideoMixer> mixer) : mixer_(std::move(mixer)) {}
  ~CompositorWindow();
  // Puts the widget in |window| (moving it from another) over |geometry|.
  VideoCompositorWidget* Attach(QWidget* window, const QRect& geometry);
  void Detach();
  VideoCompositorWidget* widget() const { return widget_.data(); }

  // The graphs' overlay and snapshot, both E_FAIL without a widget.
  // |bitmap| is taken and freed once whatever the result.
  HRESULT SetOverlay(QImage* bitmap, uint32_t colorKey, float alpha);
  // The output composed at |size|, as a 32-bit BMP file.
  HRESULT SaveImage(const std::string& path, const QSize& size);

 private:
  std::shared_ptr<VideoMixer> mixer_;
  QPointer<VideoCompositorWidget> widget_;  // Owned by its window.
  QImage snapshot_;                         // Kept between snapshots of one size.
};

#endif  // MEDIACORE_VIDEOMIXER_H_
