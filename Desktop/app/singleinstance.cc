/*
 * Passes one message from a later launch to the running instance over a local socket, with both
 * roles in one class. The sender connects, checks the peer's uid, writes a length-prefixed frame
 * and waits for the acknowledging byte. The listener secures the folder, makes sure nobody answers
 * at the path, then accepts peers and gathers each frame in readFrom as bytes arrive. Sending
 * blocks up to its time limit, while receiving is driven by signals.
 */
#include "Desktop/app/singleinstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include "logger/logmessage.h"

#define SILOG(level) MOX_LOG("TovoApp", level)

namespace {

constexpr char kAck = 0x06;

// True when |folder| exists (made if missing), is a real folder owned by
// this user and open to nobody else.
bool privateFolder(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  // An existing entry is no failure here; the checks below decide whether it will do. Only the
  // last path level is made, so the parent must exist.
  if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat does not follow a symbolic link, so a link standing in the folder's place fails the
  // directory test.
  if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != getuid()) return false;
  // Loose permissions are tightened, not refused: 0755 becomes 0700. The owner was checked first.
  if ((st.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0) return false;
  return true;
}

bool sameUser(QLocalSocket* socket) {
  const long uid = PeerUid(static_cast<int>(socket->socketDescriptor()));
  // The sign is tested before the cast, because -1 as an unsigned uid_t would become a large
  // number that looks like a uid.
  return uid >= 0 && static_cast<uid_t>(uid) == getuid();
}

// The length counts UTF-8 bytes, not characters, and leaves itself out: "ab" goes out as 00 00 00
// 02 61 62.
QByteArray frame(const QString& message) {
  const QByteArray text = message.toUtf8();
  QByteArray out(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(text.size()), out.data());
  return out + text;
}

}  // namespace

long PeerUid(int fd) {
  struct ucred cred;
  socklen_t length = sizeof(cred);
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return -1;
  return static_cast<long>(cred.uid);
}

QString SingleInstance::defaultSocketPath() {
  // Qt checks that this folder is the user's and 0700 (it is
  // $XDG_RUNTIME_DIR when set).
  QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  // An empty path switches the hand-off off: sendMessage and listen both return false for it.
  if (runtime.isEmpty()) return QString();
  return runtime + QStringLiteral("/TovoApp/instance");
}

SingleInstance::SingleInstance(const QString& socketPath, QObject* parent)
    : QObject(parent), socketPath_(socketPath) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::sendMessage(const QString& message, int timeoutMs) {
  if (socketPath_.isEmpty() || !QFileInfo::exists(socketPath_)) return false;
  QElapsedTimer timer;
  timer.start();
  // One time budget covers connecting, writing and waiting: of 1000 ms with 300 used, the next
  // wait gets 700. It is held at 0 because Qt takes -1 as waiting without limit.
  auto left = [&] { return std::max(0, timeoutMs - static_cast<int>(timer.elapsed())); };
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(left())) return false;
  // Checked before the write, so the message is not given to a socket of another user.
  if (!sameUser(&socket)) {
    SILOG(mox::logger::LEVEL_WARNING)
        << "SingleInstance::sendMessage refused: the socket belongs to another user";
    return false;
  }
  socket.write(frame(message));
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(left())) return false;
  }
  while (socket.bytesAvailable() < 1) {
    if (left() == 0 || !socket.waitForReadyRead(left())) return false;
  }
  char answer = 0;
  return socket.getChar(&answer) && answer == kAck;
}

bool SingleInstance::listen() {
  if (server_ && server_->isListening()) return true;
  if (socketPath_.isEmpty() || !privateFolder(QFileInfo(socketPath_).absolutePath())) {
    SILOG(mox::logger::LEVEL_WARNING)
        << "SingleInstance::listen: no private folder for the instance socket";
    return false;
  }
  {
    // Someone answers there: that instance keeps the name.
    QLocalSocket probe;
    probe.connectToServer(socketPath_);
    // This probe must precede removeServer, which would otherwise delete the socket file of a live
    // instance and cut it off from later launches.
    if (probe.waitForConnected(500)) return false;
  }
  QLocalServer::removeServer(socketPath_);  // A socket left by a crash.
  // The server object survives a failed listen and is reused, so newConnection is connected just
  // once.
  if (!server_) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
  }
  if (!server_->listen(socketPath_)) {
    SILOG(mox::logger::LEVEL_WARNING)
        << "SingleInstance::listen failed: " << server_->errorString().toStdString();
    return false;
  }
  // Read and write for the user alone (Qt's user-only option leaves the
  // execute bit, which a socket has no use for).
  if (chmod(QFile::encodeName(socketPath_).constData(), 0600) != 0) {
    server_->close();
    return false;
  }
  return true;
}

bool SingleInstance::isListening() const { return server_ && server_->isListening(); }

void SingleInstance::acceptConnection() {
  // One signal may stand for several waiting connections, so the queue is emptied each time.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!sameUser(socket)) {
      SILOG(mox::logger::LEVEL_WARNING)
          << "SingleInstance dropped a connection of another user";
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // The whole message within the time bound, or the peer is dropped.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] {
      SILOG(mox::logger::LEVEL_WARNING) << "SingleInstance dropped a peer that took too long";
      socket->abort();
      socket->deleteLater();
    });
    timer->start(kPeerTimeoutMs);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    // Bytes may have arrived before readyRead was connected, and no further signal would announce
    // them.
    readFrom(socket);
  }
}

// Runs again whenever bytes arrive. The header is only peeked at, so an incomplete frame stays in
// the buffer: "AppLaunch" is taken once 4 + 9 = 13 bytes are there.
void SingleInstance::readFrom(QLocalSocket* socket) {
  if (socket->property("tovoDone").toBool() || socket->bytesAvailable() < 4) return;
  const QByteArray header = socket->peek(4);
  const quint32 length = qFromBigEndian<quint32>(header.constData());
  if (length > static_cast<quint32>(kMaxMessageBytes)) {
    SILOG(mox::logger::LEVEL_WARNING)
        << "SingleInstance dropped a peer whose message of " << length
        << " bytes passes the limit of " << kMaxMessageBytes;
    socket->abort();
    socket->deleteLater();
    return;
  }
  if (socket->bytesAvailable() < 4 + static_cast<qint64>(length)) return;
  socket->read(4);
  const QString message = QString::fromUtf8(socket->read(length));
  // Later bytes on this connection are ignored from here on, which holds it to one message.
  // Stopping the timer keeps it from aborting the socket while the answer goes out.
  socket->setProperty("tovoDone", true);
  if (auto* timer = socket->findChild<QTimer*>()) timer->stop();
  socket->write(&kAck, 1);
  socket->flush();
  // The answer is sent before the signal, so a slow receiver of messageReceived does not use up
  // the sender's time limit.
  socket->disconnectFromServer();
  Q_EMIT messageReceived(message);
}
