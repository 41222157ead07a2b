#include "Desktop/drive/motionmanager.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include <QEasingCurve>
#include <QFile>
#include <QJSEngine>
#include <QJSValue>
#include <QMetaObject>
#include <QSignalBlocker>

#include "Desktop/drive/drivesettings.h"
#include "Desktop/drive/imotioncontrol.h"
#include "Desktop/drive/scriptwatchdog.h"
#include "logger/logmessage.h"

namespace {

// Longer than any sane filter takes, short enough that a stuck script
// costs the user no more than a frame or two of the window.
constexpr std::chrono::milliseconds kScriptBound(50);

// The process-wide script state: made with the first manager and kept to
// the end of the process, when an exit handler takes it down (the engine's
// heap lives in memory the leak checker cannot see into).
struct DriveScript {
  QJSEngine* engine = nullptr;
  ScriptWatchdog* watchdog = nullptr;
  QString text;
  QJSValue linearFunction;
  QJSValue angularFunction;
};

DriveScript& script() {
  static DriveScript* const state = new DriveScript;
  return *state;
}

void endDriveScript() {
  DriveScript& s = script();
  delete s.watchdog;  // Joins its thread before the engine goes.
  s.watchdog = nullptr;
  s.linearFunction = QJSValue();
  s.angularFunction = QJSValue();
  delete s.engine;
  s.engine = nullptr;
}

// The values of the most recent drive handled by any manager, after
// filtering where the source is filtered.
float latestSpeed = 0.0f;
float latestAngle = 0.0f;
bool latestAutoCamera = false;
// The last value of a ramp; 0 again at each activation.
qreal accelerationFactor = 0.0;

// One evaluation or call under the bound; an interrupted one comes back
// as undefined.
template <typename F>
QJSValue bounded(F&& run) {
  DriveScript& s = script();
  s.watchdog->arm(kScriptBound);
  QJSValue result = run();
  if (s.watchdog->disarm()) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "MotionManager: the drive script ran past " << kScriptBound.count()
        << " ms and was interrupted";
    return QJSValue();  // Undefined: neither a number nor a function.
  }
  return result;
}

// A finite number clamped to [-1, 1]; false for anything else.
bool driveValue(const QJSValue& result, float& out) {
  if (result.isError() || !result.isNumber()) return false;
  const double value = result.toNumber();
  if (std::isnan(value)) return false;
  out = static_cast<float>(std::max(-1.0, std::min(1.0, value)));
  return true;
}

// The time line's curve for a shape number of the settings, in the order
// of its classic shapes: ease-in, ease-out, ease-in-out, linear, sine,
// cosine.
QEasingCurve curveOfShape(int shape) {
  static const QEasingCurve::Type kCurves[] = {QEasingCurve::InCurve,   QEasingCurve::OutCurve,
                                               QEasingCurve::InOutSine, QEasingCurve::Linear,
                                               QEasingCurve::SineCurve, QEasingCurve::CosineCurve};
  if (shape < 0 || shape > 5) return QEasingCurve::Linear;
  return kCurves[shape];
}

bool bypasses(QObject* source) {
  IMotionControl* control = qobject_cast<IMotionControl*>(source);
  return control && control->bypassesFilter();
}

// The ten signals a source may declare, each with its handler, in the
// order they are connected.
struct Route {
  const char* signal;
  const char* slot;
};
const Route kRoutes[] = {
    {SIGNAL(drive(float,float,bool)), SLOT(driveHandler(float,float,bool))},
    {SIGNAL(turn(float)), SLOT(turnHandler(float))},
    {SIGNAL(move(float)), SLOT(moveHandler(float))},
    {SIGNAL(cameraUp()), SLOT(cameraUpHandler())},
    {SIGNAL(cameraDown()), SLOT(cameraDownHandler())},
    {SIGNAL(activated(bool)), SLOT(activatedHandler(bool))},
    {SIGNAL(cameraTilt(float)), SLOT(cameraTiltHandler(float))},
    {SIGNAL(cameraLight(bool,bool)), SLOT(cameraLightHandler(bool,bool))},
    {SIGNAL(dock(bool)), SLOT(dockHandler(bool))},
    {SIGNAL(setCamera(QString)), SLOT(setCameraHandler(QString))},
};

}  // namespace

MotionManager::MotionManager(QObject* parent) : QObject(parent), accelerationTimeLine_(1000) {
  connect(&accelerationTimeLine_, &QTimeLine::valueChanged, this,
          &MotionManager::accelerationValueChanged);
  DriveScript& s = script();
  if (!s.engine) {
    s.engine = new QJSEngine;
    s.watchdog = new ScriptWatchdog(s.engine);
    std::atexit(endDriveScript);
  }
}

MotionManager::~MotionManager() { clear(); }

void MotionManager::add(QObject* source) {
  if (!source) return;
  const char* name = source->metaObject()->className();
  if (!qobject_cast<IMotionControl*>(source)) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING) << name << " is not an IMotionControl!";
    return;
  }
  if (sources_.contains(source)) return;
  MOX_LOG("TovoApp", mox::logger::LEVEL_VERBOSE) << "Adding IMotionControl: " << name;
  sources_.append(source);
  // The manager does not own its sources: one that goes leaves the list.
  connect(source, &QObject::destroyed, this, [this, source] { sources_.removeOne(source); });
  const QMetaObject* meta = source->metaObject();
  for (const Route& route : kRoutes) {
    // SIGNAL() prefixes a code digit; a source that lacks the signal simply
    // has no connection for it.
    if (meta->indexOfSignal(route.signal + 1) < 0) continue;
    connect(source, route.signal, this, route.slot);
  }
}

bool MotionManager::remove(QObject* source) {
  if (!sources_.removeOne(source)) return false;
  disconnectSource(source);
  return true;
}

void MotionManager::clear() {
  while (!sources_.isEmpty()) disconnectSource(sources_.takeFirst());
}

void MotionManager::disconnectSource(QObject* source) {
  MOX_LOG("TovoApp", mox::logger::LEVEL_VERBOSE)
      << "Removing IMotionControl: " << source->metaObject()->className();
  disconnect(source, nullptr, this, nullptr);
}

void MotionManager::setDriveScript(const QString& text) {
  DriveScript& s = script();
  if (!s.engine) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "MotionManager::setDriveScript: no motion manager yet; the script is not installed";
    return;
  }
  s.text = text;
  // A replaced script must not leave its predecessor's functions behind
  // (global function declarations cannot be deleted, only overwritten).
  QJSValue global = s.engine->globalObject();
  global.setProperty(QStringLiteral("GetLinearSpeed"), QJSValue());
  global.setProperty(QStringLiteral("GetAngularSpeed"), QJSValue());
  const QJSValue result =
      bounded([&] { return s.engine->evaluate(text, QStringLiteral("drive.js"), 1); });
  if (result.isError()) {
    MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
        << "MotionManager::setDriveScript: " << result.toString().toStdString();
  }
  s.angularFunction = bounded([&] { return s.engine->evaluate(QStringLiteral("GetAngularSpeed")); });
  s.linearFunction = bounded([&] { return s.engine->evaluate(QStringLiteral("GetLinearSpeed")); });
}

QString MotionManager::driveScript() { return script().text; }

bool MotionManager::filterDrive(float& speed, float& angle) {
  DriveScript& s = script();
  if (s.text.isEmpty() || !s.engine) return false;
  if (!s.linearFunction.isCallable() || !s.angularFunction.isCallable()) return false;
  const QJSValueList args{QJSValue(static_cast<double>(speed)), QJSValue(static_cast<double>(angle))};
  float linear = 0.0f;
  float angular = 0.0f;
  if (!driveValue(bounded([&] { return s.linearFunction.call(args); }), linear)) return false;
  if (!driveValue(bounded([&] { return s.angularFunction.call(args); }), angular)) return false;
  speed = linear;
  angle = angular;
  return true;
}

QString MotionManager::defaultDriveScript() {
  QFile file(QStringLiteral(":/MoxDesktop/Resources/drive.js"));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

void MotionManager::driveHandler(float speed, float angle, bool autoCamera) {
  latestSpeed = speed;
  latestAngle = angle;
  latestAutoCamera = autoCamera;
  if (bypasses(sender())) {
    Q_EMIT drive(latestSpeed, latestAngle, autoCamera);
    return;
  }
  filterDrive(latestSpeed, latestAngle);
  const int duration = DriveSettings::accelerationDuration();
  if (duration > 0 && accelerationFactor == 0.0 && latestAngle != -1.0f && latestAngle != 1.0f) {
    const int length = static_cast<int>(static_cast<double>(duration) * speed);
    if (length > 0) accelerationTimeLine_.setDuration(length);
    accelerationTimeLine_.setEasingCurve(curveOfShape(DriveSettings::accelerationShape()));
    // The rewind and start report value 0 on their own; only the ramp's
    // ticks may reach the robot.
    const QSignalBlocker quiet(&accelerationTimeLine_);
    accelerationTimeLine_.stop();
    accelerationTimeLine_.setCurrentTime(0);
    accelerationTimeLine_.start();
    return;
  }
  if (accelerationTimeLine_.state() == QTimeLine::Running) return;
  Q_EMIT drive(latestSpeed, latestAngle, autoCamera);
}

void MotionManager::accelerationValueChanged(qreal value) {
  accelerationFactor = value;
  Q_EMIT drive(static_cast<float>(value * latestSpeed), latestAngle, latestAutoCamera);
}

void MotionManager::activatedHandler(bool active) {
  if (active) {
    const QSignalBlocker quiet(&accelerationTimeLine_);
    accelerationTimeLine_.setCurrentTime(0);
    accelerationFactor = 0.0;
  } else if (accelerationTimeLine_.state() == QTimeLine::Running) {
    accelerationTimeLine_.stop();  // Where it is: the factor keeps its value.
  }
  Q_EMIT activated(active);
}

void MotionManager::turnHandler(float speed) { Q_EMIT turn(speed); }
void MotionManager::moveHandler(float speed) { Q_EMIT move(speed); }
void MotionManager::cameraUpHandler() { Q_EMIT cameraUp(); }
void MotionManager::cameraDownHandler() { Q_EMIT cameraDown(); }
void MotionManager::cameraTiltHandler(float value) { Q_EMIT cameraTilt(value); }
void MotionManager::cameraLightHandler(bool on, bool wickedBright) {
  Q_EMIT cameraLight(on, wickedBright);
}
void MotionManager::dockHandler(bool enabled) { Q_EMIT dock(enabled); }
void MotionManager::setCameraHandler(const QString& camera) { Q_EMIT setCamera(camera); }
