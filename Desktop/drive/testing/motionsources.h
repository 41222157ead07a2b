// Test support for the driving input: a motion source that emits on
// request, a recorder of a manager's or source's signals, and a capture of
// the log.
#ifndef DESKTOP_DRIVE_TESTING_MOTIONSOURCES_H_
#define DESKTOP_DRIVE_TESTING_MOTIONSOURCES_H_

#include <sstream>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include "Desktop/drive/imotioncontrol.h"
#include "logger/logger.h"
#include "logger/loggerinterface.h"

namespace tovo_test {

// Has no logic of its own: a test emits its signals directly, and the flag given at construction
// decides whether a manager passes its drives straight on or through the script and ramp.
class ScriptedSource : public QObject, public IMotionControl {
  Q_OBJECT
  Q_INTERFACES(IMotionControl)

 public:
  explicit ScriptedSource(bool bypasses) : bypasses_(bypasses) {}
  bool bypassesFilter() const override { return bypasses_; }

 Q_SIGNALS:
  // A manager matches signals by their normalized text, so a changed parameter type here means no
  // connection and no error.
  void turn(float speed);
  void move(float speed);
  void drive(float speed, float angle, bool autoCamera);
  void activated(bool active);
  void cameraUp();
  void cameraDown();
  void cameraTilt(float value);
  void cameraLight(bool on, bool wickedBright);
  void dock(bool enabled);
  void setCamera(QString camera);

 private:
  const bool bypasses_;
};

// One signal as it arrived, with the time since the recorder was made.
struct Event {
  std::string name;  // "drive", "turn", "activated", "cameraUp" ...
  // What the values hold depends on the signal: a is a speed or tilt, b the angle, flag the first
  // or only bool argument, and text a camera id or "bright". Those a signal lacks keep their
  // defaults.
  float a = 0;
  float b = 0;
  bool flag = false;
  QString text;
  qint64 at = 0;  // ms
};

// Connects to whichever of the ten signals |source| declares.
class SignalRecorder : public QObject {
  Q_OBJECT

 public:
  explicit SignalRecorder(QObject* source) {
    // Started before any connection, since each event reads it for its time.
    clock_.start();
    // SIGNAL() puts a code digit before the signature, which + 1 skips. Testing first avoids the
    // warning QObject::connect logs for a signal the source lacks.
    auto has = [source](const char* sig) { return source->metaObject()->indexOfSignal(sig + 1) >= 0; };
    if (has(SIGNAL(drive(float,float,bool))))
      connect(source, SIGNAL(drive(float,float,bool)), this, SLOT(onDrive(float,float,bool)));
    if (has(SIGNAL(turn(float)))) connect(source, SIGNAL(turn(float)), this, SLOT(onTurn(float)));
    if (has(SIGNAL(move(float)))) connect(source, SIGNAL(move(float)), this, SLOT(onMove(float)));
    if (has(SIGNAL(activated(bool))))
      connect(source, SIGNAL(activated(bool)), this, SLOT(onActivated(bool)));
    if (has(SIGNAL(cameraUp()))) connect(source, SIGNAL(cameraUp()), this, SLOT(onCameraUp()));
    if (has(SIGNAL(cameraDown()))) connect(source, SIGNAL(cameraDown()), this, SLOT(onCameraDown()));
    if (has(SIGNAL(cameraTilt(float))))
      connect(source, SIGNAL(cameraTilt(float)), this, SLOT(onCameraTilt(float)));
    if (has(SIGNAL(cameraLight(bool,bool))))
      connect(source, SIGNAL(cameraLight(bool,bool)), this, SLOT(onCameraLight(bool,bool)));
    if (has(SIGNAL(dock(bool)))) connect(source, SIGNAL(dock(bool)), this, SLOT(onDock(bool)));
    if (has(SIGNAL(setCamera(QString))))
      connect(source, SIGNAL(setCamera(QString)), this, SLOT(onSetCamera(QString)));
  }

  std::vector<Event> events;
  void clear() { events.clear(); }
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const Event& e : events) n += e.name == name;
    return n;
  }
  // Returns copies in arrival order, which outlive a later clear().
  std::vector<Event> named(const std::string& name) const {
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // On the same clock as Event::at, so a test can take the difference of the two.
  qint64 now() const { return clock_.elapsed(); }

 private Q_SLOTS:
  void onDrive(float s, float a, bool c) { add("drive", s, a, c); }
  void onTurn(float s) { add("turn", s); }
  void onMove(float s) { add("move", s); }
  void onActivated(bool on) { add("activated", 0, 0, on); }
  void onCameraUp() { add("cameraUp"); }
  void onCameraDown() { add("cameraDown"); }
  void onCameraTilt(float v) { add("cameraTilt", v); }
  // flag already carries the on state, so the second bool goes into the text.
  void onCameraLight(bool on, bool bright) { add("cameraLight", 0, 0, on, bright ? "bright" : ""); }
  void onDock(bool on) { add("dock", 0, 0, on); }
  void onSetCamera(QString id) { add("setCamera", 0, 0, false, id); }

 private:
  void add(const char* name, float a = 0, float b = 0, bool flag = false, QString text = QString()) {
    // Stamped as the slot runs, which for a source on the same thread is during the emit.
    events.push_back(Event{name, a, b, flag, text, clock_.elapsed()});
  }
  QElapsedTimer clock_;
};

// The log's lines at verbose and above while it lives.
class LogCapture {
 public:
  LogCapture() {
    mox::logger::get().AddStream(&stream_);
    mox::logger::get().SetStreamLevel(mox::logger::LEVEL_VERBOSE);
  }
  ~LogCapture() {
    // The level ends at LEVEL_OFF, not at the one found on construction. The stream is
    // unregistered here because stream_ is destroyed right after.
    mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
    mox::logger::get().RemoveStream(&stream_);
  }
  std::string text() const { return stream_.str(); }
  size_t lines(const std::string& part) const {
    size_t n = 0;
    std::istringstream in(stream_.str());
    // Counts a line once however often the part occurs in it: "a" in "a-a" adds 1.
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  std::ostringstream stream_;
};

}  // namespace tovo_test

#endif  // DESKTOP_DRIVE_TESTING_MOTIONSOURCES_H_
