/*
 * Stands between the windows and the motion-control proxy for one call. Commands go down to the
 * proxy with callId_ attached; news comes back up through one slot per proxy signal, which drops
 * the call id and emits the matching signal of this class. The only state that changes is
 * hasAccess_: the grant handler sets it, and the drive commands read it.
 */
#include "Common/Application/motioncontrol.h"

#include "Common/PolicyProxy/motioncontrolproxy.h"

MotionControl::MotionControl(MotionControlProxy* proxy, const QString& callId, QObject* parent)
    : QObject(parent), proxy_(proxy), callId_(callId.toStdString()) {
  // With this object as the receiver, Qt drops these connections when it is destroyed, so the
  // longer-lived proxy never signals a deleted control.
  connect(proxy_, &MotionControlProxy::SignalMotionControlGranted, this,
          &MotionControl::signalMotionControlGrantedHandler);
  connect(proxy_, &MotionControlProxy::SignalMotionChange, this,
          &MotionControl::signalMotionChangeHandler);
  connect(proxy_, &MotionControlProxy::SignalMotionStateChanged, this,
          &MotionControl::signalMotionStateChangedHandler);
  connect(proxy_, &MotionControlProxy::SignalMotorOverCurrent, this,
          &MotionControl::signalMotorOverCurrentHandler);
  connect(proxy_, &MotionControlProxy::SignalMotorStuck, this,
          &MotionControl::signalMotorStuckHandler);
  connect(proxy_, &MotionControlProxy::SignalEmergencyStop, this,
          &MotionControl::signalEmergencyStopHandler);
  connect(proxy_, &MotionControlProxy::SignalParked, this, &MotionControl::signalParkedHandler);
  connect(proxy_, &MotionControlProxy::SignalNorthStarInRange, this,
          &MotionControl::signalNorthStarInRangeHandler);
  connect(proxy_, &MotionControlProxy::SignalFoundDock, this,
          &MotionControl::signalFoundDockHandler);
  connect(proxy_, &MotionControlProxy::SignalAutoDockStatusUpdate, this,
          &MotionControl::signalAutoDockStatusUpdate);
  connect(proxy_, &MotionControlProxy::SignalTurnInPlaceStatus, this,
          &MotionControl::signalTurnInPlaceStatusUpdate);
}

// Asking does not change hasAccess_; drive commands start to pass only once the proxy's grant
// signal has been handled here.
void MotionControl::requestMotionControl() { proxy_->RequestMotionControl(callId_, true); }

// Likewise hasAccess_ stays as it is until the proxy reports the grant as false.
void MotionControl::releaseMotionControl() { proxy_->RequestMotionControl(callId_, false); }

void MotionControl::move(float distance) {
  // Without access the command is dropped silently; it is not kept for a later grant.
  if (hasAccess_) proxy_->Move(callId_, distance);
}

void MotionControl::stop() {
  if (hasAccess_) proxy_->Stop(callId_);
}

void MotionControl::enableAutoDocking(bool enable) {
  if (hasAccess_) proxy_->EnableAutoDocking(callId_, enable);
}

void MotionControl::startTurnInPlace(float amount) {
  if (hasAccess_) proxy_->StartTurnInPlace(callId_, amount);
}

void MotionControl::signalMotionControlGrantedHandler(std::string, bool granted) {
  // Only a change is announced: hasAccess_ starts false, so a refused first request emits nothing,
  // and a repeated grant emits accessChanged once.
  if (granted == hasAccess_) return;
  hasAccess_ = granted;
  Q_EMIT accessChanged(hasAccess_);
}

void MotionControl::signalMotionChangeHandler(std::string, float speed, float turn) {
  Q_EMIT motionChange(speed, turn);
}

void MotionControl::signalMotionStateChangedHandler(
    std::string, mox::UiPolicyMotionNotifications::MotionState state) {
  Q_EMIT motionStateChanged(state);
}

void MotionControl::signalMotorOverCurrentHandler(std::string, bool left, bool right) {
  Q_EMIT motorOverCurrent(left, right);
}

void MotionControl::signalMotorStuckHandler(std::string, bool left, bool right) {
  Q_EMIT motorStuck(left, right);
}

// Passes on the reason only; hasAccess_ is left alone, so a stop does not by itself end the user's
// control.
void MotionControl::signalEmergencyStopHandler(
    std::string, mox::UiPolicyMotionNotifications::EStopReason reason) {
  Q_EMIT emergencyStop(reason);
}

// The parameter cannot be called parked as in the header: it would hide the signal of that name,
// and the emit would not compile.
void MotionControl::signalParkedHandler(std::string, bool isParked) { Q_EMIT parked(isParked); }

void MotionControl::signalNorthStarInRangeHandler(std::string, bool inRange, float angle,
                                                  float distance) {
  // Angle and distance are relayed even when inRange is false, so receivers should look at inRange
  // first.
  Q_EMIT northStarInRange(inRange, angle, distance);
}

void MotionControl::signalFoundDockHandler(std::string, float angle, float distance) {
  Q_EMIT foundDock(angle, distance);
}

void MotionControl::signalAutoDockStatusUpdate(std::string, bool enabled, bool dockDetected,
                                               bool docked) {
  Q_EMIT autoDockStatusUpdate(enabled, dockDetected, docked);
}

void MotionControl::signalTurnInPlaceStatusUpdate(std::string, bool completed) {
  Q_EMIT turnInPlaceStatusUpdate(completed);
}
