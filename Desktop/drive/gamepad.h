// The state of one game pad as of its controller's last update. The base
// answers false or 0 to every query (the shared empty pad of a controller
// that has none); GamePadWin32 answers from its state record.
//
// UI thread only, like its controller.
#ifndef DESKTOP_DRIVE_GAMEPAD_H_
#define DESKTOP_DRIVE_GAMEPAD_H_

#include <memory>

class GamePad {
 public:
  virtual ~GamePad() {}

  virtual bool dpadUp() const { return false; }
  virtual bool dpadDown() const { return false; }
  virtual bool dpadLeft() const { return false; }
  virtual bool dpadRight() const { return false; }
  virtual bool start() const { return false; }
  virtual bool back() const { return false; }
  virtual bool leftThumb() const { return false; }
  virtual bool rightThumb() const { return false; }
  virtual bool leftShoulder() const { return false; }
  virtual bool rightShoulder() const { return false; }
  virtual bool buttonA() const { return false; }
  virtual bool buttonB() const { return false; }
  virtual bool buttonX() const { return false; }
  virtual bool buttonY() const { return false; }
  // 0-255.
  virtual int leftTriggerRaw() const { return 0; }
  virtual int rightTriggerRaw() const { return 0; }
  // Signed 16-bit, after the dead zone; up and right positive.
  virtual int leftThumbXRaw() const { return 0; }
  virtual int leftThumbYRaw() const { return 0; }
  virtual int rightThumbXRaw() const { return 0; }
  virtual int rightThumbYRaw() const { return 0; }
  // Raw / 32767.0.
  virtual float leftThumbX() const { return 0; }
  virtual float leftThumbY() const { return 0; }
  virtual float rightThumbX() const { return 0; }
  virtual float rightThumbY() const { return 0; }
  // Raw / 255.0.
  virtual float leftTrigger() const { return 0; }
  virtual float rightTrigger() const { return 0; }

  // The XInput button word (bits 0-9 and 12-15 as above).
  virtual unsigned buttons() const { return 0; }
  virtual bool isConnected() const { return false; }
  // Became connected, or disconnected, at the last update.
  virtual bool inserted() const { return false; }
  virtual bool removed() const { return false; }

  // A copy that keeps answering as of now, whatever later updates do.
  virtual std::unique_ptr<GamePad> snapshot() const { return std::make_unique<GamePad>(); }
};

#endif  // DESKTOP_DRIVE_GAMEPAD_H_
