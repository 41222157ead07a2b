// The video windows' presenter: what the compositor widget paints and the
// pull that feeds it. CVMR9SceneGenerator is the scene (cleared to
// 0x7F000000, the video quad, and a 640 x 480 ARGB remote overlay blended
// with a diffuse alpha of 0x8F); the mixer holds one and paints it.
// CVMR9CustomAllocator pulls one sample at a time from the push source's
// pin into its one buffer and hands it to the mixer, one presentation per
// sample, at the pin's pace; the feed's ready event has it pull as soon as
// a picture is queued rather than after the pin's wait. CVMR9Direct3DHelper is the graphs' base: the
// capture formats they ask a camera for and the presenter they attach.
//
// The presenter and the helper live on the UI thread: decoded pictures
// reach it only through the incoming processor's sample queue, so no Qt
// call is made from a Mediacore thread.
#ifndef MEDIACORE_VMR9PRESENTER_H_
#define MEDIACORE_VMR9PRESENTER_H_

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "mediacore/hresult.h"
#include "mediacore/videoformat.h"
#include "mediacore/videopushsource.h"

class QPainter;
class QSocketNotifier;
class QWidget;
class VideoPushPin;

constexpr uint32_t kSceneClearColor = 0x7F000000;
constexpr int kOverlayDiffuseAlpha = 0x8F;
constexpr int kOverlayWidth = 640;
constexpr int kOverlayHeight = 480;

class CVMR9SceneGenerator {
 public:
  // The two overlay textures, 640 x 480 ARGB, fully transparent.
  HRESULT InitScene();
  bool initialised() const { return !remote_overlay_.isNull(); }

  // The whole scene over |target|: clear, |video| over |videoRect|
  // (normalised), the remote overlay. E_POINTER for a null painter or
  // picture.
  HRESULT DrawScene(QPainter* painter, const QRect& target, const QImage& video,
                    const QRectF& videoRect) const;
  // Its steps, for a compositor that draws more between them.
  void Clear(QPainter* painter, const QRect& target) const;
  void DrawOverlay(QPainter* painter, const QRect& target) const;

  // Copies |bits| into the overlay texture (null clears it): as many rows
  // and bytes a row as both hold, each at its own pitch. Other formats are
  // converted to ARGB first. E_FAIL before InitScene.
  HRESULT SetRemoteOverlayBits(const QImage* bits);
  HRESULT SetLocalOverlayBits(const QImage* bits);
  const QImage& remote_overlay() const { return remote_overlay_; }
  const QImage& local_overlay() const { return local_overlay_; }

 private:
  static HRESULT Fill(QImage* texture, const QImage* bits);
  QImage remote_overlay_, local_overlay_;  // ARGB32, 640 x 480.
  bool remote_drawn_ = false;              // Not all clear.
};

class CVMR9CustomAllocator {
 public:
  // |feed| and |target| (not owned) outlive it; |window| (may go at any
  // time) is the widget repainted per presentation.
  CVMR9CustomAllocator(CVideoOutputPin* feed, VideoPushPin* target, QWidget* window);
  ~CVMR9CustomAllocator();
  CVMR9CustomAllocator(const CVMR9CustomAllocator&) = delete;
  CVMR9CustomAllocator& operator=(const CVMR9CustomAllocator&) = delete;

  void SetWindow(QWidget* window);
  // Pulls from the feed while presenting. Any thread (the graph is run and
  // stopped from the decoder's size change too): they only switch a flag
  // that the UI thread's pull reads. E_FAIL without a feed.
  HRESULT StartPresenting();
  HRESULT StopPresenting();
  bool presenting() const { return presenting_; }
  // One sample from the feed, presented into the window; the next pull
  // follows after the feed's wait. UI thread.
  HRESULT PresentImage();

  uint64_t presentations() const { return presentations_; }
  uint64_t pulls() const { return pulls_; }  // Samples asked of the feed.
  uint64_t wakeups() const { return wakeups_; }  // Pulls the ready event began.
  const std::vector<uint8_t>& buffer() const { return buffer_; }

 private:
  CVideoOutputPin* feed_;
  VideoPushPin* target_;
  QPointer<QWidget> window_;
  std::vector<uint8_t> buffer_;  // The one sample the pin fills.
  // Follows the feed's ready event (UI thread): the notifier watches the
  // event it holds, which stays open while watched.
  void WatchFeed();
  void Woken();

  QTimer timer_;  // Armed on the UI thread only.
  std::shared_ptr<FeedReadyEvent> watched_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::atomic<bool> presenting_{false};
  std::atomic<bool> start_play_{false};  // The feed starts its play period.
  std::atomic<uint64_t> presentations_{0};
  std::atomic<uint64_t> pulls_{0};
  std::atomic<uint64_t> wakeups_{0};
};

class CVMR9Direct3DHelper {
 public:
  CVMR9Direct3DHelper();
  virtual ~CVMR9Direct3DHelper();

  // The formats the graphs ask a camera for, in order.
  const VideoFormatList& preferred_formats() const { return preferred_; }
  // A presenter pulling from |filter|'s pin into |target|, repainting
  // |window|; an existing one moves to |window|. E_FAIL for a null filter.
  virtual HRESULT AttachCustomAllocator(CIncomingVideoSampleProcessorFilter* filter,
                                        VideoPushPin* target, QWidget* window);
  virtual void DetachCustomAllocator();
  CVMR9CustomAllocator* presenter() const { return presenter_.get(); }

 protected:
  // Gives |filter|'s pin the incoming processor's |queues| (null detaches
  // at once); from the first attach on, the presenter pulls while the
  // graph is |running|.
  void AttachFeedQueues(CIncomingVideoSampleProcessorFilter* filter,
                        const VideoSampleQueues* queues, bool running);
  // The presenter pulls, once queues were attached.
  void StartFeed();

 private:
  bool feed_in_use_ = false;  // Queues were attached once.
  VideoFormatList preferred_;
  std::unique_ptr<CVMR9CustomAllocator> presenter_;
};

#endif  // MEDIACORE_VMR9PRESENTER_H_
