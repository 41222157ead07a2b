// The local automation server: other programs of the same user on this
// computer drive the robot and operate the client through it. It listens
// on 127.0.0.1 port 10846 for XML documents whose root is "tovo", each
// child one command, and turns each command into a signal or a call on the
// application model. It is also a motion source whose drives are final
// (neither filtered nor ramped): every remote video window adds it to its
// motion manager, the call view and the device panel connect its other
// signals. A drive watchdog stops the robot 1000 ms after the last drive.
//
// Only the user's own programs are served: a connection whose far end the
// kernel's socket table does not show as this user's is closed before a
// byte of it is read. Each client has a thread of its own (at most eight
// clients), which reads its documents as they complete (64 KiB waiting at
// most) and sends its replies (4 MiB unsent at most); past a bound the
// client is closed with a log line.
//
// The server, the commands and the roster live on the UI thread; one
// process-wide object, made by instance() (or by a test with a port of its
// own) and deleted when the application is about to quit, which ends and
// waits for every client thread.
#ifndef DESKTOP_APP_REMOTEPROCEDURESERVER_H_
#define DESKTOP_APP_REMOTEPROCEDURESERVER_H_

#include <atomic>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QQueue>
#include <QString>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include "Desktop/drive/imotioncontrol.h"

class Contact;
class QDomElement;
class QTcpSocket;
class RemoteProcedureDocuments;
class RemoteProcedureServer;

// What the chat-window commands need of the session's open chat windows.
// The desktop session gives it; in any other session those commands find
// no window and do nothing. UI thread only.
class RemoteProcedureChatWindows {
 public:
  virtual ~RemoteProcedureChatWindows() = default;
  // Each is false, having done nothing, when no chat window of the contact
  // |contactId| (its JID text) is open.
  virtual bool closeChatWindow(const QString& contactId) = 0;
  // Sends |text| in the window's text chat (trimmed; blank text is not sent).
  virtual bool sendChatText(const QString& contactId, const QString& text) = 0;
  // The id of the window's current call, empty without one.
  virtual bool chatWindowCallId(const QString& contactId, QString* callId) = 0;
};

// One automation client: a thread that owns the client's socket, cuts what
// it reads into documents and hands each to the UI thread (newXmlPacket),
// and writes the replies queued by sendData. Made by the server (its Qt
// parent) on the UI thread; deletes itself later once its loop has ended.
class RemoteProcedureThread : public QThread {
  Q_OBJECT

 public:
  RemoteProcedureThread(qintptr socketDescriptor, RemoteProcedureServer* parent);
  // Emits ending, ends the loop and waits for it; frees what is queued.
  ~RemoteProcedureThread() override;

  // Queues |text| and a zero byte for the client, in the locale's encoding.
  // Any thread. Past the bound of unsent bytes nothing more is queued and
  // the client is closed.
  void sendData(const QString& text);
  // Asks the loop to end at its next turn. Any thread.
  void requestStop() { running = false; }

 Q_SIGNALS:
  void newXmlPacket(QString xmlPacket, RemoteProcedureThread* thread);
  void ending(RemoteProcedureThread* thread);

 protected:
  void run() override;

 private Q_SLOTS:
  void processNewData();
  void exitEventLoop() { running = false; }

 private:
  // Writes what is queued; false when the client must be closed.
  bool flushOutgoing();

  const qintptr socketDescriptor;
  QTcpSocket* socket = nullptr;  // Made and deleted in run(), on this thread.
  std::unique_ptr<RemoteProcedureDocuments> documents_;  // In run(), on this thread.
  QMutex outgoingLock;           // Guards outgoing and outgoingBytes.
  QQueue<QByteArray> outgoing;
  qint64 outgoingBytes = 0;
  bool outgoingOverflow = false;
  std::atomic<bool> running{true};
};

class RemoteProcedureServer : public QTcpServer, public IMotionControl {
  Q_OBJECT
  Q_INTERFACES(IMotionControl)

 public:
  static constexpr quint16 kPort = 10846;
  static constexpr int kMaxClients = 8;
  static constexpr int kMaxDocumentBytes = 64 * 1024;    // Waiting per client.
  static constexpr int kMaxUnsentBytes = 4 * 1024 * 1024;  // Replies per client.
  static constexpr int kAutoStopMs = 1000;

  // The process-wide server, made on first use on 127.0.0.1 port 10846.
  static RemoteProcedureServer* instance();
  // Listens on 127.0.0.1 |port| (0: any free port, serverPort() tells
  // which); a failure is logged at error level and isListening() is false.
  // The first one made is the process-wide one. Deleted later when the
  // application is about to quit.
  explicit RemoteProcedureServer(quint16 port, QObject* parent = nullptr);
  // Ends every client thread and waits for it.
  ~RemoteProcedureServer() override;

  bool bypassesFilter() const override { return true; }
  // Clients being served.
  int clientCount() const { return threads.size(); }

 Q_SIGNALS:
  void turn(float speed);  // Never emitted.
  void move(float speed);  // Never emitted.
  void drive(float speed, float turn, bool autoCameraTilt);
  void activated(bool active);
  void cameraUp();
  void cameraDown();
  void cameraTilt(float value);
  void cameraLight(bool enabled, bool wickedBright);
  void dock(bool enabled);
  void muteVideo(bool enabled);
  void muteAudio(bool enabled);
  void snapshot();
  void hangUp();
  void getRoster();     // Never emitted.
  void call(QString jid);  // Never emitted.
  void zoomIn();
  void zoomOut();
  void volume(float level);
  void cliffSensors(bool enabled);

 public Q_SLOTS:
  // Runs the commands of one document from |client| (may be null: then a
  // roster request has no one to answer).
  void processXmlPacket(QString packet, RemoteProcedureThread* client);
  void processXmlPacket(QString packet);
  // The watchdog: a stop after a second without drives.
  void autoStop();
  void removeThreadFromList(RemoteProcedureThread* thread);
  void sendRoster(QList<Contact*> contacts, RemoteProcedureThread* client);

 protected:
  void incomingConnection(qintptr socketDescriptor) override;

 private:
  void runCommand(const QString& name, const QDomElement& command, RemoteProcedureThread* client);

  QTimer autoStopTimer;
  QList<RemoteProcedureThread*> threads;  // Live clients; Qt children.
};

#endif  // DESKTOP_APP_REMOTEPROCEDURESERVER_H_
