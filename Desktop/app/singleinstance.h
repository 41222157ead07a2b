// The hand-off between two launches of the program by the same user: the
// first instance listens on a local socket of its own in the user's runtime
// folder ($XDG_RUNTIME_DIR/TovoApp, 0700; the socket 0600); a later launch
// connects, hands over one message and ends once the running instance has
// acknowledged it. Both ends check, with the socket's peer credentials,
// that the other side runs as the same user: another user's process can
// neither reach the running instance nor stand in for it.
//
// On the wire (both directions, one message per connection): a 4-byte
// big-endian length, then that many bytes of UTF-8 text; the answer is the
// one byte 0x06. A peer that sends more than kMaxMessageBytes, or takes
// longer than kPeerTimeoutMs, is dropped without an answer.
//
// UI thread only; owned by the application object.
#ifndef DESKTOP_APP_SINGLEINSTANCE_H_
#define DESKTOP_APP_SINGLEINSTANCE_H_

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxMessageBytes = 4096;
  static constexpr int kPeerTimeoutMs = 5000;

  // The socket of this user's instance: "<runtime folder>/TovoApp/instance".
  static QString defaultSocketPath();

  // |socketPath| is where the running instance listens (tests give their
  // own).
  explicit SingleInstance(const QString& socketPath = defaultSocketPath(),
                          QObject* parent = nullptr);
  ~SingleInstance() override;

  // Hands |message| to the running instance; true only once that instance
  // (the same user's) acknowledged it within |timeoutMs|.
  bool sendMessage(const QString& message, int timeoutMs);
  // Starts listening; false when the folder is not this user's alone, or
  // another instance already listens.
  bool listen();
  bool isListening() const;
  QString socketPath() const { return socketPath_; }

 Q_SIGNALS:
  void messageReceived(const QString& message);

 private Q_SLOTS:
  void acceptConnection();

 private:
  void readFrom(QLocalSocket* socket);

  const QString socketPath_;
  QLocalServer* server_ = nullptr;  // A child, once listening.
};

// The uid of the process at the other end of local socket |fd|, or -1.
long PeerUid(int fd);

#endif  // DESKTOP_APP_SINGLEINSTANCE_H_
