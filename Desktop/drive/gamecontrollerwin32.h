// A gamepad read through the four XInput operations the driving code uses,
// which this file implements over SDL2's game controller API (SDL reads
// the evdev devices and their force feedback itself; nothing here opens an
// input device). Ports 0 to 3 are the first four devices SDL opens as game
// controllers through its mapping database; a port keeps its pad until the
// pad goes. SDL's game controller subsystem starts at the first
// XInputEnable(true), with no signal handlers and no video.
//
// UI thread only (the XInput operations too).
#ifndef DESKTOP_DRIVE_GAMECONTROLLERWIN32_H_
#define DESKTOP_DRIVE_GAMECONTROLLERWIN32_H_

#include <cstdint>
#include <memory>
#include <string>

#include "Desktop/drive/gamecontroller.h"
#include "Desktop/drive/gamepad.h"

namespace xinput {

constexpr uint32_t kSuccess = 0;                   // ERROR_SUCCESS
constexpr uint32_t kDeviceNotConnected = 1167;     // ERROR_DEVICE_NOT_CONNECTED
constexpr uint32_t kFlagGamepad = 1;               // XINPUT_FLAG_GAMEPAD
constexpr int kLeftThumbDeadZone = 7849;
constexpr int kRightThumbDeadZone = 8689;

// The button word's bits.
enum Button : uint16_t {
  kDpadUp = 0x0001,
  kDpadDown = 0x0002,
  kDpadLeft = 0x0004,
  kDpadRight = 0x0008,
  kStart = 0x0010,
  kBack = 0x0020,
  kLeftThumb = 0x0040,
  kRightThumb = 0x0080,
  kLeftShoulder = 0x0100,
  kRightShoulder = 0x0200,
  kA = 0x1000,
  kB = 0x2000,
  kX = 0x4000,
  kY = 0x8000,
};

struct Gamepad {
  uint16_t buttons = 0;
  uint8_t leftTrigger = 0;
  uint8_t rightTrigger = 0;
  int16_t thumbLX = 0;
  int16_t thumbLY = 0;  // Up positive.
  int16_t thumbRX = 0;
  int16_t thumbRY = 0;  // Up positive.
};

struct State {
  uint32_t packetNumber = 0;
  Gamepad gamepad;
};

struct Vibration {
  uint16_t leftMotorSpeed = 0;   // Low frequency.
  uint16_t rightMotorSpeed = 0;  // High frequency.
};

struct Capabilities {
  uint8_t type = 0;  // SDL's game controller type.
  std::string name;  // As SDL names the controller.
};

uint32_t XInputGetState(uint32_t port, State* state);
uint32_t XInputSetState(uint32_t port, Vibration* vibration);
uint32_t XInputGetCapabilities(uint32_t port, uint32_t flags, Capabilities* capabilities);
// true starts SDL's game controller subsystem (once; a failure is logged
// once and leaves every port empty); false ends every rumble and reading.
void XInputEnable(bool enable);
// Whether SDL's game controller subsystem has been started.
bool XInputStarted();

}  // namespace xinput

class GamePadWin32 : public GamePad {
 public:
  bool dpadUp() const override { return state_.gamepad.buttons & xinput::kDpadUp; }
  bool dpadDown() const override { return state_.gamepad.buttons & xinput::kDpadDown; }
  bool dpadLeft() const override { return state_.gamepad.buttons & xinput::kDpadLeft; }
  bool dpadRight() const override { return state_.gamepad.buttons & xinput::kDpadRight; }
  bool start() const override { return state_.gamepad.buttons & xinput::kStart; }
  bool back() const override { return state_.gamepad.buttons & xinput::kBack; }
  bool leftThumb() const override { return state_.gamepad.buttons & xinput::kLeftThumb; }
  bool rightThumb() const override { return state_.gamepad.buttons & xinput::kRightThumb; }
  bool leftShoulder() const override { return state_.gamepad.buttons & xinput::kLeftShoulder; }
  bool rightShoulder() const override { return state_.gamepad.buttons & xinput::kRightShoulder; }
  bool buttonA() const override { return state_.gamepad.buttons & xinput::kA; }
  bool buttonB() const override { return state_.gamepad.buttons & xinput::kB; }
  bool buttonX() const override { return state_.gamepad.buttons & xinput::kX; }
  bool buttonY() const override { return state_.gamepad.buttons & xinput::kY; }
  int leftTriggerRaw() const override { return state_.gamepad.leftTrigger; }
  int rightTriggerRaw() const override { return state_.gamepad.rightTrigger; }
  int leftThumbXRaw() const override { return state_.gamepad.thumbLX; }
  int leftThumbYRaw() const override { return state_.gamepad.thumbLY; }
  int rightThumbXRaw() const override { return state_.gamepad.thumbRX; }
  int rightThumbYRaw() const override { return state_.gamepad.thumbRY; }
  float leftThumbX() const override { return leftThumbX_; }
  float leftThumbY() const override { return leftThumbY_; }
  float rightThumbX() const override { return rightThumbX_; }
  float rightThumbY() const override { return rightThumbY_; }
  float leftTrigger() const override { return leftTrigger_; }
  float rightTrigger() const override { return rightTrigger_; }
  unsigned buttons() const override { return state_.gamepad.buttons; }
  bool isConnected() const override { return connected_; }
  bool inserted() const override { return inserted_; }
  bool removed() const override { return removed_; }
  std::unique_ptr<GamePad> snapshot() const override {
    return std::make_unique<GamePadWin32>(*this);
  }

  const xinput::Capabilities& capabilities() const { return capabilities_; }
  // Buttons down now and not at the previous update.
  unsigned pressedButtons() const { return pressedButtons_; }
  bool leftTriggerPressed() const { return leftTriggerPressed_; }
  bool rightTriggerPressed() const { return rightTriggerPressed_; }

 private:
  friend class GameControllerWin32;

  xinput::State state_;
  xinput::Capabilities capabilities_;
  bool connected_ = false;
  bool inserted_ = false;
  bool removed_ = false;
  float leftThumbX_ = 0, leftThumbY_ = 0, rightThumbX_ = 0, rightThumbY_ = 0;
  float leftTrigger_ = 0, rightTrigger_ = 0;
  unsigned pressedButtons_ = 0;
  unsigned previousButtons_ = 0;
  bool leftTriggerHeld_ = false, rightTriggerHeld_ = false;
  bool leftTriggerPressed_ = false, rightTriggerPressed_ = false;
};

class GameControllerWin32 : public GameController {
  Q_OBJECT

 public:
  explicit GameControllerWin32(int port, QObject* parent = nullptr);

  int port() const override { return port_; }
  bool isConnected() const override { return pad_.connected_; }
  GamePad& pad() override { return pad_; }
  void update(bool squareDeadZone, bool perAxisDeadZone) override;
  void rumble(float left, float right, int milliseconds) override;
  void setVibration(float left, float right) override;
  void stopRumble() override;

 private:
  const int port_;
  GamePadWin32 pad_;
};

#endif  // DESKTOP_DRIVE_GAMECONTROLLERWIN32_H_
