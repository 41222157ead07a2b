#include "Desktop/overlay/videowindow.h"

#include <cstdint>

#include <QMouseEvent>
#include <QPalette>

#include "Common/Application/moxsession.h"
#include "logger/logmessage.h"

#define VIDEOLOG(level) MOX_LOG("TovoApp", level)

VideoWindow::VideoWindow(QWidget* parent) : QWidget(parent) {
  handle_ = reinterpret_cast<mox::NativeHandle>(static_cast<uintptr_t>(winId()));
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
}

VideoWindow::~VideoWindow() = default;

void VideoWindow::setVideoActive(bool active) {
  videoActive_ = active;
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  // The engine's compositor, a Qt widget inside this window, paints every
  // pixel while video runs. Painting on screen is left out: the compositor
  // draws through the backing store, which painting on screen would bypass
  // (and the window could no longer be grabbed).
  setAttribute(Qt::WA_OpaquePaintEvent, active);
  setAttribute(Qt::WA_NoSystemBackground, active);
  setAutoFillBackground(!active);
}

void VideoWindow::setSession(MoxSession* session) { session_ = session; }

MoxSession* VideoWindow::session() const { return session_; }

void VideoWindow::setOverlayEnabled(bool enabled) {
  if (enabled == overlayEnabled_) return;
  overlayEnabled_ = enabled;
  if (enabled) {
    applyOverlay(1.0f);
  } else {
    removeOverlay();
  }
}

void VideoWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  QWidget::mouseDoubleClickEvent(event);
  Q_EMIT doubleClicked();
}

PolicyProxy* VideoWindow::proxies() const {
  PolicyProxy* proxy = session_ ? session_->policyProxy() : nullptr;
  if (proxy) {
    saidNoProxies_ = false;
  } else if (!saidNoProxies_) {
    saidNoProxies_ = true;
    VIDEOLOG(mox::logger::LEVEL_WARNING)
        << (session_ ? "The video window's session has no policy proxy: nothing is sent"
                     : "The video window has no session: nothing is sent");
  }
  return proxy;
}
