#include "Desktop/drive/gamecontroller.h"

#include "Desktop/drive/gamepad.h"

GameController::GameController(QObject* parent) : QObject(parent) {
  rumbleTimer_.setSingleShot(true);
  connect(&rumbleTimer_, &QTimer::timeout, this, &GameController::rumbleTimeout);
}

GameController::~GameController() = default;

GamePad& GameController::pad() {
  static GamePad empty;
  return empty;
}

void GameController::update(bool, bool) {}
void GameController::rumble(float, float, int) {}
void GameController::setVibration(float, float) {}
void GameController::stopRumble() {}

void GameController::rumbleTimeout() { stopRumble(); }
