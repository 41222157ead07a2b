/*
 * Ties a SingleInstance to the application object: sendMessage tries the hand-off first and starts
 * listening only when nobody took the message. On a received message the window is raised before
 * the signal goes out.
 */
#include "Desktop/app/singleapplication.h"

#include <QWidget>

#include "Desktop/app/singleinstance.h"

SingleApplication::SingleApplication(int& argc, char** argv)
    : QApplication(argc, argv), instance_(new SingleInstance(SingleInstance::defaultSocketPath(), this)) {
  connect(instance_, &SingleInstance::messageReceived, this, [this](const QString& message) {
    if (activateOnMessage_) activateWindow();
    Q_EMIT messageReceived(message);
  });
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::sendMessage(const QString& message, int timeoutMs) {
  if (instance_->sendMessage(message, timeoutMs)) return true;
  instance_->listen();
  return false;
}

void SingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage) {
  activationWindow_ = window;
  activateOnMessage_ = activateOnMessage;
}

void SingleApplication::activateWindow() {
  if (!activationWindow_) return;
  // Clears only the minimized bit, so a maximized window comes back maximized.
  activationWindow_->setWindowState(activationWindow_->windowState() & ~Qt::WindowMinimized);
  activationWindow_->raise();
  activationWindow_->activateWindow();
}
