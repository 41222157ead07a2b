// Test support: a gamepad on SDL's virtual joystick driver, attached as a
// game controller (SDL maps its buttons and axes in SDL's own order), so
// that the gamepad source reads it as it would read a real pad. Its rumble
// callback records what reaches the motors. SDL must be started (the
// source's XInputEnable(true)) before one is made.
//
// UI thread only, like the source that reads it.
#ifndef DESKTOP_DRIVE_TESTING_VIRTUALGAMEPAD_H_
#define DESKTOP_DRIVE_TESTING_VIRTUALGAMEPAD_H_

#include <SDL.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace tovo_test {

class VirtualGamePad {
 public:
  VirtualGamePad() {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Tovo test pad";
    desc.userdata = this;
    desc.Rumble = &VirtualGamePad::onRumble;
    deviceIndex_ = SDL_JoystickAttachVirtualEx(&desc);
    if (deviceIndex_ >= 0) {
      joystick_ = SDL_JoystickOpen(deviceIndex_);
      id_ = SDL_JoystickInstanceID(joystick_);
      releaseAll();
    }
  }
  ~VirtualGamePad() { detach(); }
  VirtualGamePad(const VirtualGamePad&) = delete;
  VirtualGamePad& operator=(const VirtualGamePad&) = delete;

  bool attached() const { return joystick_ != nullptr; }

  // A trigger from 0 to 1. SDL maps a virtual pad's whole axis range
  // onto a trigger's travel, so released is -32768.
  void setTrigger(SDL_GameControllerAxis axis, float value) {
    setAxis(axis, static_cast<Sint16>(-32768 + value * 65535));
  }
  // A stick axis from -1 to 1, in SDL's sense (Y down-positive).
  void setStick(SDL_GameControllerAxis axis, float value) {
    setAxis(axis, static_cast<Sint16>(value * 32767));
  }
  void setAxis(SDL_GameControllerAxis axis, Sint16 value) {
    if (joystick_) SDL_JoystickSetVirtualAxis(joystick_, axis, value);
  }
  void setButton(SDL_GameControllerButton button, bool down) {
    if (joystick_) SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0);
  }
  void releaseAll() {
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) setAxis(static_cast<SDL_GameControllerAxis>(a), 0);
    setTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    setTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
      setButton(static_cast<SDL_GameControllerButton>(b), false);
    }
  }

  // Unplugs the pad.
  void detach() {
    if (!joystick_) return;
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) {
        SDL_JoystickDetachVirtual(i);
        break;
      }
    }
  }

  // Every (low, high) pair the motors were given, in order.
  std::vector<std::pair<uint16_t, uint16_t>> rumbles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rumbles_;
  }

 private:
  static int SDLCALL onRumble(void* userdata, Uint16 low, Uint16 high) {
    auto* self = static_cast<VirtualGamePad*>(userdata);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->rumbles_.emplace_back(low, high);
    return 0;
  }

  int deviceIndex_ = -1;
  SDL_Joystick* joystick_ = nullptr;  // Opened here, closed at detach.
  SDL_JoystickID id_ = -1;
  mutable std::mutex mutex_;  // Guards rumbles_ (SDL may call from its thread).
  std::vector<std::pair<uint16_t, uint16_t>> rumbles_;
};

}  // namespace tovo_test

#endif  // DESKTOP_DRIVE_TESTING_VIRTUALGAMEPAD_H_
