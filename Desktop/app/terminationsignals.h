// SIGTERM and SIGINT as a request to end the program, delivered on the UI
// thread: the handler only writes the signal's number to a pipe, and a
// socket notifier on its other end emits terminationRequested from the
// event loop. The program then ends as the tray's Exit ends it (the call
// torn down, the account signed out, the policy released in order) instead
// of being cut off at any point of a call. The handlers reset themselves
// when they fire, so a second signal ends a program whose way out hangs.
//
// One instance at a time, made on the UI thread after the application
// object; its destruction puts the earlier dispositions back.
#ifndef DESKTOP_APP_TERMINATIONSIGNALS_H_
#define DESKTOP_APP_TERMINATIONSIGNALS_H_

#include <signal.h>

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

  // False when the pipe or the handlers could not be set up (logged); the
  // signals then keep their default action.
  bool isActive() const { return notifier_ != nullptr; }

 Q_SIGNALS:
  // |signalNumber| is SIGTERM or SIGINT.
  void terminationRequested(int signalNumber);

 private:
  void readPipe();

  int pipe_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previousTerm_ = {};
  struct sigaction previousInt_ = {};
};

#endif  // DESKTOP_APP_TERMINATIONSIGNALS_H_
