/*
 * The drive script of TovoApp.
 *
 * It must define two functions, GetLinearSpeed(speed, angle) and
 * GetAngularSpeed(speed, angle). All parameters are normalised, and both
 * functions must return a value in [-1.0, 1.0]: the first returns the
 * linear speed to send to the robot, the second the angular value to send.
 */

function GetLinearSpeed(speed, angle) {
    return TunedLinearSpeedCalc(speed, angle);
    // return GetDefaultLinearSpeed(speed, angle);
    // return SimpleGetLinear(speed, angle);
}

function GetAngularSpeed(speed, angle) {
    return TunedAngularSpeedCalc(speed, angle);
    // return GetDefaultAngularSpeed(speed, angle);
    // return SimpleGetAngular(speed, angle);
}

// The tuned pair.
var verticalLimit = 0.7;
var maxRotationSpeed = 0.5;

// |speed| is the vertical drag component, or the turn rate when turning in
// place.
function TunedLinearSpeedCalc(speed, angle) {
    if (angle == 0)
        return speed;  // Straight ahead.
    var rotationLimit = 1 - (1 - maxRotationSpeed) * Math.abs(angle);
    if (angle == 1 || angle == -1)
        return speed * rotationLimit;  // Turning in place.
    // Sliding sideways at high speed does not change the speed.
    if (speed > verticalLimit)
        return speed;
    return rotationLimit * verticalLimit * speed / Math.sin(Math.PI * (1 - angle) / 2);
}

// Lowers the turn sensitivity near the vertical axis.
function TunedAngularSpeedCalc(speed, angle) {
    if (angle == 0 || angle == 1 || angle == -1)
        return angle;
    var sign = angle < 0 ? -1 : 1;
    return sign * (1 - Math.sin(Math.PI * (1 - angle) / 2));
}

// The two-slope default pair, kept for selection by editing.
var linearTransitionPoint = 0.5;
var linearLowSpeedSlope = 0.3;
var angularTransitionPoint = 0.5;
var angularLowSpeedSlope = 0.3;

function GetDefaultLinearSpeed(linear, angular) {
    return GetSpeed(linear, linearTransitionPoint, linearLowSpeedSlope);
}

function GetDefaultAngularSpeed(linear, angular) {
    return GetSpeed(angular, angularTransitionPoint, angularLowSpeedSlope);
}

function GetSpeed(v, t, s) {
    if (Math.abs(v) < t)
        return GetSpeedLow(v, t, s);
    return GetSpeedHigh(v, t, s);
}

function GetSpeedLow(v, t, s) {
    return s * v;
}

function GetSpeedHigh(v, t, s) {
    var low = s * (v < 0 ? -t : t);
    var delta = (Math.abs(v) - t) * (1 - Math.abs(low)) / (1 - t);
    if (v < 0)
        delta = -delta;
    return low + delta;
}

// The simple pair.
function Clamp(v, low, high) {
    return Math.max(low, Math.min(high, v));
}

function SimpleGetLinear(speed, angle) {
    return Clamp(speed, -1, 1);
}

function SimpleGetAngular(speed, angle) {
    var limitX = 0.30;
    var m = -1 / (1 - limitX);
    var l = speed / m + 1;  // The angular limit at this speed: 1 - 0.7 * speed.
    if (Math.trunc(angle + 0.01) != -1 && Math.trunc(angle) != 1)
        return Clamp(angle * l, -1, 1);
    return Math.trunc(angle);
}
