// The local automation server of the program, as far as the main window
// and the robot's device panel need it: the one process-wide object, made
// on the first request and deleted when the application is about to quit.
// It accepts no connection yet: commands from other local programs will
// need a per-user secret, so until that exists it listens on nothing and
// its request signals are never emitted; once it listens, only a client it
// has authenticated may cause them.
//
// Its commands reach the chat views through four signals (a snapshot of
// the call's video, hang-up, mute audio, mute video); they are emitted only
// for a command that came through an authenticated connection, so with
// nothing listening they stay silent.
//
// UI thread only.
#ifndef DESKTOP_APP_REMOTEPROCEDURESERVER_H_
#define DESKTOP_APP_REMOTEPROCEDURESERVER_H_

#include <QObject>
#include <QTimer>

class RemoteProcedureServer : public QObject {
  Q_OBJECT

 public:
  static RemoteProcedureServer* instance();
  // True while it accepts connections; never, for now.
  bool isListening() const { return false; }

 Q_SIGNALS:
  // Requests of an authenticated local client for the call's robot.
  void zoomIn();
  void zoomOut();
  void cliffSensors(bool enabled);
  void volume(float level);
  // Commands of an authenticated local client for the chat views.
  void snapshot();
  void hangUp();
  void muteAudio(bool enabled);
  void muteVideo(bool enabled);

 private:
  RemoteProcedureServer();
  ~RemoteProcedureServer() override;

  QTimer stopTimer_;  // Single shot, 1000 ms.
};

#endif  // DESKTOP_APP_REMOTEPROCEDURESERVER_H_
