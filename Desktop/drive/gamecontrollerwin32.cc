#include "Desktop/drive/gamecontrollerwin32.h"

#include <SDL.h>

#include <algorithm>
#include <array>

#include "logger/logmessage.h"

namespace xinput {
namespace {

// The longest rumble SDL takes; each XInputSetState renews it, as XInput's
// motors keep running until told otherwise.
constexpr Uint32 kRumbleMilliseconds = 0xFFFF;

struct Layer {
  bool started = false;
  bool failed = false;
  bool enabled = false;
  uint32_t packet = 0;
  std::array<SDL_GameController*, 4> ports{};  // Each opened here, closed when the pad goes.
};

Layer& layer() {
  static Layer state;
  return state;
}

bool holds(SDL_JoystickID id) {
  for (SDL_GameController* c : layer().ports) {
    if (c && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) return true;
  }
  return false;
}

// Lets go of pads that went and gives free ports, lowest first, to game
// controllers SDL has not opened for us yet.
void scan() {
  Layer& l = layer();
  for (SDL_GameController*& c : l.ports) {
    if (c && !SDL_GameControllerGetAttached(c)) {
      SDL_GameControllerClose(c);
      c = nullptr;
    }
  }
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (!SDL_IsGameController(i) || holds(SDL_JoystickGetDeviceInstanceID(i))) continue;
    auto free = std::find(l.ports.begin(), l.ports.end(), nullptr);
    if (free == l.ports.end()) return;
    *free = SDL_GameControllerOpen(i);
  }
}

// The pad of |port| after SDL has read every device, or null.
SDL_GameController* refreshed(uint32_t port) {
  Layer& l = layer();
  if (!l.started || !l.enabled || port >= l.ports.size()) return nullptr;
  SDL_GameControllerUpdate();
  // Nothing reads SDL's queue: its device events would only pile up.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  scan();
  return l.ports[port];
}

SDL_GameController* held(uint32_t port) {
  Layer& l = layer();
  if (!l.started || port >= l.ports.size()) return nullptr;
  return l.ports[port];
}

uint8_t triggerByte(Sint16 value) {
  // 0..32767 to 0..255, rounded.
  const int v = std::max<int>(0, value);
  return static_cast<uint8_t>((v * 255 + 32767 / 2) / 32767);
}

int16_t upPositive(Sint16 value) {
  // SDL's Y axes are down-positive; -(-32768) does not fit.
  return static_cast<int16_t>(std::min(32767, -static_cast<int>(value)));
}

}  // namespace

uint32_t XInputGetState(uint32_t port, State* state) {
  SDL_GameController* c = refreshed(port);
  if (!c) return kDeviceNotConnected;
  static const struct {
    SDL_GameControllerButton button;
    uint16_t bit;
  } kButtons[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, kDpadUp},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kDpadDown},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kDpadLeft},   {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kDpadRight},
      {SDL_CONTROLLER_BUTTON_START, kStart},          {SDL_CONTROLLER_BUTTON_BACK, kBack},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, kLeftThumb},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kRightThumb},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kLeftShoulder},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kRightShoulder},
      {SDL_CONTROLLER_BUTTON_A, kA},                  {SDL_CONTROLLER_BUTTON_B, kB},
      {SDL_CONTROLLER_BUTTON_X, kX},                  {SDL_CONTROLLER_BUTTON_Y, kY},
  };
  Gamepad pad;
  for (const auto& b : kButtons) {
    if (SDL_GameControllerGetButton(c, b.button)) pad.buttons |= b.bit;
  }
  pad.leftTrigger = triggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  pad.rightTrigger = triggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  pad.thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
  pad.thumbLY = upPositive(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
  pad.thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
  pad.thumbRY = upPositive(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
  state->packetNumber = ++layer().packet;
  state->gamepad = pad;
  return kSuccess;
}

uint32_t XInputSetState(uint32_t port, Vibration* vibration) {
  SDL_GameController* c = held(port);
  if (!c) return kDeviceNotConnected;
  // A pad without motors refuses; XInput answers success for it too.
  SDL_GameControllerRumble(c, vibration->leftMotorSpeed, vibration->rightMotorSpeed,
                           kRumbleMilliseconds);
  return kSuccess;
}

uint32_t XInputGetCapabilities(uint32_t port, uint32_t, Capabilities* capabilities) {
  SDL_GameController* c = held(port);
  if (!c) return kDeviceNotConnected;
  capabilities->type = static_cast<uint8_t>(SDL_GameControllerGetType(c));
  const char* name = SDL_GameControllerName(c);
  capabilities->name = name ? name : "";
  return kSuccess;
}

void XInputEnable(bool enable) {
  Layer& l = layer();
  if (enable && !l.started && !l.failed) {
    // The program handles its own signals, and SDL needs no window here.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
      l.failed = true;
      MOX_LOG("TovoApp", mox::logger::LEVEL_ERROR)
          << "XInputEnable: SDL's game controller subsystem did not start: " << SDL_GetError()
          << "; no gamepad will drive";
    } else {
      l.started = true;
      SDL_GameControllerEventState(SDL_IGNORE);
      SDL_JoystickEventState(SDL_IGNORE);
    }
  }
  if (!enable) {
    for (SDL_GameController* c : l.ports) {
      if (c) SDL_GameControllerRumble(c, 0, 0, 0);
    }
  }
  l.enabled = enable;
}

bool XInputStarted() { return layer().started; }

}  // namespace xinput

GameControllerWin32::GameControllerWin32(int port, QObject* parent)
    : GameController(parent), port_(port) {}

void GameControllerWin32::update(bool squareDeadZone, bool perAxisDeadZone) {
  xinput::State state;
  const bool connected = xinput::XInputGetState(port_, &state) == xinput::kSuccess;
  GamePadWin32& p = pad_;
  p.removed_ = p.connected_ && !connected;
  p.inserted_ = !p.connected_ && connected;
  p.connected_ = connected;
  if (!connected) return;
  if (p.inserted_) {
    p = GamePadWin32();
    p.connected_ = true;
    p.inserted_ = true;
    xinput::XInputGetCapabilities(port_, xinput::kFlagGamepad, &p.capabilities_);
  }
  p.state_.packetNumber = state.packetNumber;
  p.state_.gamepad.buttons = state.gamepad.buttons;
  p.state_.gamepad.leftTrigger = state.gamepad.leftTrigger;
  p.state_.gamepad.rightTrigger = state.gamepad.rightTrigger;
  p.state_.gamepad.thumbLX = state.gamepad.thumbLX;
  p.state_.gamepad.thumbLY = state.gamepad.thumbLY;
  p.state_.gamepad.thumbRX = state.gamepad.thumbRX;
  p.state_.gamepad.thumbRY = state.gamepad.thumbRY;

  xinput::Gamepad& g = p.state_.gamepad;
  auto inside = [](int16_t v, int zone) { return v > -zone && v < zone; };
  if (perAxisDeadZone) {
    if (inside(g.thumbLX, xinput::kLeftThumbDeadZone)) g.thumbLX = 0;
    if (inside(g.thumbLY, xinput::kLeftThumbDeadZone)) g.thumbLY = 0;
    if (inside(g.thumbRX, xinput::kRightThumbDeadZone)) g.thumbRX = 0;
    if (inside(g.thumbRY, xinput::kRightThumbDeadZone)) g.thumbRY = 0;
  } else if (squareDeadZone) {
    if (inside(g.thumbLX, xinput::kLeftThumbDeadZone) && inside(g.thumbLY, xinput::kLeftThumbDeadZone)) {
      g.thumbLX = g.thumbLY = 0;
    }
    if (inside(g.thumbRX, xinput::kRightThumbDeadZone) &&
        inside(g.thumbRY, xinput::kRightThumbDeadZone)) {
      g.thumbRX = g.thumbRY = 0;
    }
  }
  p.leftThumbX_ = g.thumbLX / 32767.0f;
  p.leftThumbY_ = g.thumbLY / 32767.0f;
  p.rightThumbX_ = g.thumbRX / 32767.0f;
  p.rightThumbY_ = g.thumbRY / 32767.0f;
  p.leftTrigger_ = g.leftTrigger / 255.0f;
  p.rightTrigger_ = g.rightTrigger / 255.0f;

  p.pressedButtons_ = (p.previousButtons_ ^ g.buttons) & g.buttons;
  p.previousButtons_ = g.buttons;
  const bool leftHeld = g.leftTrigger > 30;
  const bool rightHeld = g.rightTrigger > 30;
  p.leftTriggerPressed_ = leftHeld && !p.leftTriggerHeld_;
  p.rightTriggerPressed_ = rightHeld && !p.rightTriggerHeld_;
  p.leftTriggerHeld_ = leftHeld;
  p.rightTriggerHeld_ = rightHeld;
}

void GameControllerWin32::setVibration(float left, float right) {
  auto motor = [](float value) {
    return static_cast<uint16_t>(std::max(0.0, std::min(65535.0, value * 65535.0)));
  };
  xinput::Vibration vibration;
  vibration.leftMotorSpeed = motor(left);
  vibration.rightMotorSpeed = motor(right);
  xinput::XInputSetState(port_, &vibration);
}

void GameControllerWin32::rumble(float left, float right, int milliseconds) {
  setVibration(left, right);
  rumbleTimer_.start(milliseconds);
}

void GameControllerWin32::stopRumble() {
  setVibration(0, 0);
  rumbleTimer_.stop();
}
