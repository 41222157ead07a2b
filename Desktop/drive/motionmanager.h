// Collects the motion sources of one remote video window and passes their
// signals on under its own: the drives of sources that want it are run
// through the drive script and, after each activation, ramped up along an
// acceleration time line whose length and curve are user settings. It does
// not arbitrate: every signal of every source goes on as it arrives.
//
// The drive script is process-wide: one QJSEngine, made by the first
// manager, shared by every manager and by the static operations, and kept
// to the end of the process. Every script call runs under a 50 ms bound
// (QJSEngine processes no events while it evaluates, so a watchdog thread
// interrupts it); an interrupted call counts as failed.
//
// UI thread only. The manager does not own its sources; its destructor
// removes them, and a source that is deleted first leaves the list.
#ifndef DESKTOP_DRIVE_MOTIONMANAGER_H_
#define DESKTOP_DRIVE_MOTIONMANAGER_H_

#include <QList>
#include <QObject>
#include <QString>
#include <QTimeLine>

class MotionManager : public QObject {
  Q_OBJECT

 public:
  explicit MotionManager(QObject* parent = nullptr);
  ~MotionManager() override;
  MotionManager(const MotionManager&) = delete;
  MotionManager& operator=(const MotionManager&) = delete;

  // Connects the source's signals by name, once; an object that is not an
  // IMotionControl is refused with a warning.
  void add(QObject* source);
  // False when |source| was never added.
  bool remove(QObject* source);
  void clear();
  const QList<QObject*>& sources() const { return sources_; }

  // Installs |text| as the drive script; it is evaluated at once and its
  // GetLinearSpeed and GetAngularSpeed filter the next drive. Does nothing
  // until a manager has been made.
  static void setDriveScript(const QString& text);
  static QString driveScript();
  // Runs the installed script on the pair in place. True when the script
  // gave both values (finite, clamped to [-1, 1]); otherwise the pair is
  // left as it was: no script, a script without the functions, a result
  // that is not a number, an error or an interrupted call.
  static bool filterDrive(float& speed, float& angle);
  // The shipped script, ":/MoxDesktop/Resources/drive.js".
  static QString defaultDriveScript();

 Q_SIGNALS:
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

 private Q_SLOTS:
  void turnHandler(float speed);
  void moveHandler(float speed);
  void driveHandler(float speed, float angle, bool autoCamera);
  void activatedHandler(bool active);
  void cameraUpHandler();
  void cameraDownHandler();
  void cameraTiltHandler(float value);
  void cameraLightHandler(bool on, bool wickedBright);
  void dockHandler(bool enabled);
  void setCameraHandler(const QString& camera);
  void accelerationValueChanged(qreal value);

 private:
  void disconnectSource(QObject* source);

  QList<QObject*> sources_;  // Not owned; in the order added.
  QTimeLine accelerationTimeLine_;
};

#endif  // DESKTOP_DRIVE_MOTIONMANAGER_H_
