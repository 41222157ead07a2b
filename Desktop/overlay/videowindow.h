// A widget whose native window the media engine paints video into. The
// window only hands its handle, its size and an overlay bitmap to the media
// side through the session's policy proxies and never paints the picture
// itself: it has no paint engine of its own. The base's start, stop, resize
// and overlay operations do nothing; the options panel's camera preview is
// a plain VideoWindow whose handle it gives the engine itself.
//
// UI thread only. The session is not owned (a deleted session is
// forgotten).
#ifndef DESKTOP_OVERLAY_VIDEOWINDOW_H_
#define DESKTOP_OVERLAY_VIDEOWINDOW_H_

#include <QPointer>
#include <QSize>
#include <QWidget>

#include "basepolicy/uipolicytypes.h"

class MoxSession;
class PolicyProxy;

class VideoWindow : public QWidget {
  Q_OBJECT

 public:
  // Makes the native window at once: its handle is what the engine is
  // given.
  explicit VideoWindow(QWidget* parent = nullptr);
  ~VideoWindow() override;

  // The native window's handle as the engine takes it.
  mox::NativeHandle windowHandle() const { return handle_; }

  virtual bool isVideoActive() const { return videoActive_; }
  // Stores the flag. Active: the engine's compositor covers every pixel,
  // so the widget keeps no background of its own; inactive: filled black.
  virtual void setVideoActive(bool active);
  virtual void setSession(MoxSession* session);
  virtual MoxSession* session() const;
  virtual bool isOverlayShown() const { return overlayShown_; }
  virtual void setOverlayShown(bool shown) { overlayShown_ = shown; }
  virtual bool isOverlayEnabled() const { return overlayEnabled_; }
  // On a change, applies the overlay (alpha 1) or removes it.
  virtual void setOverlayEnabled(bool enabled);

  // No paint engine: Qt never paints over the engine's video.
  QPaintEngine* paintEngine() const override { return nullptr; }

 Q_SIGNALS:
  void doubleClicked();

 public Q_SLOTS:
  virtual void startVideo() {}
  virtual void stopVideo() {}
  virtual void resizeVideo(QSize) {}

 protected:
  virtual void applyOverlay(float /*alpha*/) {}
  virtual void removeOverlay() {}
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  // The session's proxies, or null (no session, or a session without
  // them); the first time it finds none it says so in the log, once until
  // proxies are found again.
  PolicyProxy* proxies() const;

 private:
  mox::NativeHandle handle_ = nullptr;
  bool videoActive_ = false;
  bool overlayEnabled_ = false;
  bool overlayShown_ = false;
  QPointer<MoxSession> session_;
  mutable bool saidNoProxies_ = false;
};

#endif  // DESKTOP_OVERLAY_VIDEOWINDOW_H_
