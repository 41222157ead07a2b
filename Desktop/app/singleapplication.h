// The program's application object when it runs as the user's one
// instance: a QApplication with the hand-off of SingleInstance. A later
// launch hands its message over (sendMessage) and ends; this one re-emits
// each message it receives and brings its activation window to the front.
// (A plain QApplication serves "-m", which skips all of this.)
//
// UI thread only; made and owned by main.
#ifndef DESKTOP_APP_SINGLEAPPLICATION_H_
#define DESKTOP_APP_SINGLEAPPLICATION_H_

#include <QApplication>
#include <QPointer>
#include <QString>

class SingleInstance;
class QWidget;

class SingleApplication : public QApplication {
  Q_OBJECT

 public:
  SingleApplication(int& argc, char** argv);
  ~SingleApplication() override;

  // True when a running instance of this user took |message| within
  // |timeoutMs|. Otherwise this process becomes the one instance: it
  // listens for later launches.
  bool sendMessage(const QString& message, int timeoutMs);
  // The window raised on each message (not owned); with |activateOnMessage|
  // false it is only remembered.
  void setActivationWindow(QWidget* window, bool activateOnMessage = true);
  SingleInstance* instance() const { return instance_; }

 Q_SIGNALS:
  void messageReceived(const QString& message);

 private:
  void activateWindow();

  SingleInstance* instance_;  // A child.
  QPointer<QWidget> activationWindow_;
  bool activateOnMessage_ = false;
};

#endif  // DESKTOP_APP_SINGLEAPPLICATION_H_
