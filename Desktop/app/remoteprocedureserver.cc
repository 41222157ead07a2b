/*
 * Accepts loopback connections and gives each admitted client a thread that turns its bytes into
 * XML packets. A packet crosses by queued signal to the server's thread, where processXmlPacket
 * parses it and runCommand turns each child element into a signal or a session call. Replies
 * travel the other way: sendData queues bytes under outgoingLock and the client thread's loop
 * writes them in flushOutgoing. The atomic running flag is how either side ends a client, and the
 * server's threads list decides whether a client pointer may still be used.
 */
#include "Desktop/app/remoteprocedureserver.h"

#include <unistd.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QEventLoop>
#include <QHostAddress>
#include <QMutexLocker>
#include <QSettings>
#include <QTcpSocket>
#include <QTextCodec>

#include "Common/Application/buddymanager.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"
#include "Common/PolicyProxy/cameracontrolproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/UI/uisettings.h"
#include "Desktop/app/remoteproceduredocuments.h"
#include "Desktop/app/socketowner.h"
#include "logger/logmessage.h"

#define RPC_LOG(level) MOX_LOG("TovoApp", ::mox::logger::level)

namespace {

// Set by the first server constructed and cleared by that server's destructor, after which
// instance() makes a new one.
RemoteProcedureServer* g_server = nullptr;  // UI thread only.

// How long the client loop waits between its turns.
constexpr unsigned long kPauseMs = 15;
// An upper limit on one round of event handling, not a wait: processEvents returns once nothing is
// pending, so an idle turn lasts about kPauseMs.
constexpr int kEventsMs = 100;

// Only "true" in any letter case and "1" count as true. A missing attribute, "yes" or a value with
// a space around it is false, since nothing is trimmed.
bool boolAttribute(const QDomElement& e, const QString& name) {
  const QString value = e.attribute(name).toLower();
  return value == QLatin1String("true") || value == QLatin1String("1");
}

// 0 when missing or malformed; "nan" and "inf" are read as what they are,
// so that the range tests refuse them.
float numberAttribute(const QDomElement& e, const QString& name) {
  bool ok = false;
  const float value = e.attribute(name).trimmed().toFloat(&ok);
  return ok ? value : 0.0f;
}

// The document's text with every "password" attribute taken out, for the
// log.
void removePasswords(QDomElement element) {
  // QDomElement is a handle to a shared node, so the removal reaches the caller's tree although
  // the element is passed by value.
  element.removeAttribute(QStringLiteral("password"));
  for (QDomElement child = element.firstChildElement(); !child.isNull();
       child = child.nextSiblingElement()) {
    removePasswords(child);
  }
}

QString loggable(const QDomDocument& document) {
  // A plain assignment would share the nodes, and signin would then find its password gone. The
  // deep clone keeps the document that is still to be run intact.
  QDomDocument copy = document.cloneNode(true).toDocument();
  removePasswords(copy.documentElement());
  return copy.toString(1);
}

std::string threadName(const QThread* thread) {
  std::ostringstream out;
  out << static_cast<const void*>(thread);
  return out.str();
}

// Asked of the session as a QObject: what it is beyond that is the desktop
// program's business.
RemoteProcedureChatWindows* chatWindows() {
  // A cross-cast to an interface that MoxSession itself need not declare. The result is null when
  // there is no session or when it does not implement the interface, so callers test it.
  return dynamic_cast<RemoteProcedureChatWindows*>(static_cast<QObject*>(MoxSession::instance()));
}

}  // namespace

// ---------------------------------------------------------------------------
// RemoteProcedureThread

RemoteProcedureThread::RemoteProcedureThread(qintptr descriptor, RemoteProcedureServer* parent)
    : QThread(parent), socketDescriptor(descriptor) {
  // This object lives on the thread that created it, not on the one it runs, so the deletion is
  // carried out by the creator's event loop.
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

RemoteProcedureThread::~RemoteProcedureThread() {
  // Emitted before anything is torn down, so that the server drops the pointer from its list while
  // the object is still whole.
  Q_EMIT ending(this);
  // Never terminated: a thread killed while holding outgoingLock would
  // leave it locked for good.
  running = false;
  // Qt aborts the program if a QThread is destroyed while it runs. The wait returns at once when
  // the loop has already ended.
  wait();
  QMutexLocker lock(&outgoingLock);
  outgoing.clear();
  outgoingBytes = 0;
}

void RemoteProcedureThread::sendData(const QString& text) {
  QByteArray bytes = QTextCodec::codecForLocale()->fromUnicode(text);
  bytes.append('\0');
  QMutexLocker lock(&outgoingLock);
  // The flag is never cleared, so no later reply is queued after one that was dropped.
  if (outgoingOverflow) return;
  // The zero byte counts too. With 4194000 bytes unsent, 304 more reach the bound of 4194304
  // exactly and are queued, while 305 set the overflow flag.
  if (outgoingBytes + bytes.size() > RemoteProcedureServer::kMaxUnsentBytes) {
    // The client does not read; its loop closes it at its next turn.
    outgoingOverflow = true;
    return;
  }
  outgoingBytes += bytes.size();
  outgoing.enqueue(bytes);
}

void RemoteProcedureThread::run() {
  QEventLoop loop;
  // Made here and not in the constructor, because a QObject belongs to the thread that creates it
  // and the socket's events must arrive in this loop.
  std::unique_ptr<QTcpSocket> own(new QTcpSocket);
  socket = own.get();
  if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                   QIODevice::ReadWrite)) {
    RPC_LOG(LEVEL_ERROR) << "Unable to establish connection with Remote Procedure Client";
    ::close(static_cast<int>(socketDescriptor));
    socket = nullptr;
    return;
  }
  // Qt buffers no more than a document may hold; the rest waits in the
  // kernel until this loop reads it.
  socket->setReadBufferSize(RemoteProcedureServer::kMaxDocumentBytes + 1);
  // The slots belong to an object living on the creator's thread, so an automatic connection would
  // queue them there. Direct connections run them on this thread, the one that may touch the
  // socket.
  connect(socket, &QTcpSocket::disconnected, this, &RemoteProcedureThread::exitEventLoop,
          Qt::DirectConnection);
  connect(socket, &QTcpSocket::readyRead, this, &RemoteProcedureThread::processNewData,
          Qt::DirectConnection);
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // Here the direct call runs on the application's thread, which works because the slot does
    // nothing but store to the atomic flag.
    connect(app, &QCoreApplication::aboutToQuit, this, &RemoteProcedureThread::exitEventLoop,
            Qt::DirectConnection);
  }
  documents_ = std::make_unique<RemoteProcedureDocuments>();
  while (running) {
    loop.processEvents(QEventLoop::AllEvents, kEventsMs);
    // Tested again because the events just handled may have ended the client, by a disconnect or
    // an oversized document. Replies still queued are then not written.
    if (!running || !flushOutgoing()) break;
    QThread::msleep(kPauseMs);
  }
  // Disconnected first, since abort() emits disconnected on an open socket and would call back
  // into this object during the teardown. abort() also discards what the socket has not sent yet.
  socket->disconnect(this);
  socket->abort();
  socket = nullptr;
  documents_.reset();
}

bool RemoteProcedureThread::flushOutgoing() {
  QQueue<QByteArray> sending;
  bool overflow = false;
  {
    QMutexLocker lock(&outgoingLock);
    // Taking the whole queue in one swap keeps the lock short: the writes below run without it,
    // and sendData never waits for the network.
    sending.swap(outgoing);
    overflow = outgoingOverflow;
  }
  if (!overflow) {
    for (const QByteArray& bytes : sending) socket->write(bytes);
    socket->flush();
  }
  const qint64 unsent = socket->bytesToWrite();
  {
    QMutexLocker lock(&outgoingLock);
    // What the socket still holds counts against the bound, so a client
    // that never reads is closed however the replies are cut.
    outgoingBytes = unsent;
    // Until this recount outgoingBytes still included the bytes taken by the swap, so a sendData
    // in between was measured against the full amount. If 3 MiB were taken, 1 MiB remains in the
    // socket and 512 KiB were queued meanwhile, the new count is 1.5 MiB.
    for (const QByteArray& bytes : outgoing) outgoingBytes += bytes.size();
    if (outgoingBytes > RemoteProcedureServer::kMaxUnsentBytes) outgoingOverflow = true;
    // sendData may have set the flag since the first lock. Reading it again closes the client in
    // this turn.
    overflow = overflow || outgoingOverflow;
  }
  if (overflow) {
    RPC_LOG(LEVEL_ERROR) << "Remote procedure client does not read its replies (more than "
                         << RemoteProcedureServer::kMaxUnsentBytes
                         << " bytes unsent); closing the connection";
    return false;
  }
  return true;
}

void RemoteProcedureThread::processNewData() {
  // run() clears both members when it ends, and without them there is nothing to read into.
  if (!socket || !documents_) return;
  // running is tested before each chunk, so a stop request also ends a client that never pauses.
  // Documents already cut from the current chunk are still handed over.
  while (running && socket->bytesAvailable() > 0) {
    documents_->append(socket->read(RemoteProcedureServer::kMaxDocumentBytes + 1));
    QByteArray document;
    while (documents_->next(&document)) {
      // The pending() test below cannot see a document that completes within one chunk: up to
      // 65536 bytes left from before plus a chunk of 65537 can complete one of 131073 bytes.
      if (document.size() > RemoteProcedureServer::kMaxDocumentBytes) {
        RPC_LOG(LEVEL_ERROR) << "Remote procedure client sent a document of more than "
                             << RemoteProcedureServer::kMaxDocumentBytes
                             << " bytes; closing the connection";
        running = false;
        return;
      }
      // A document that is not well formed is handed on empty, and logged
      // as an unknown message.
      QDomDocument parsed;
      // Parsing the raw bytes lets the parser honour the encoding the document declares. The
      // packet that crosses threads is then already Unicode text.
      if (!parsed.setContent(document)) parsed.clear();
      Q_EMIT newXmlPacket(parsed.toString(1), this);
    }
    // An unfinished document may wait at exactly 65536 bytes and is refused from 65537 on. Bytes
    // in front of its root element count as well.
    if (documents_->pending() > RemoteProcedureServer::kMaxDocumentBytes) {
      RPC_LOG(LEVEL_ERROR) << "Remote procedure client sent a document of more than "
                           << RemoteProcedureServer::kMaxDocumentBytes
                           << " bytes; closing the connection";
      running = false;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// RemoteProcedureServer

RemoteProcedureServer* RemoteProcedureServer::instance() {
  // The pointer from new is not stored here because the constructor registers itself in g_server
  // whenever that is null.
  if (!g_server) new RemoteProcedureServer(kPort);
  return g_server;
}

RemoteProcedureServer::RemoteProcedureServer(quint16 port, QObject* parent) : QTcpServer(parent) {
  // A further server made directly leaves the first one registered, and instance() goes on
  // returning that first one.
  if (!g_server) g_server = this;
  // Each accepted drive restarts the interval. With drives at 0 and 600 ms the watchdog fires
  // once, at 1600 ms.
  autoStopTimer.setSingleShot(true);
  autoStopTimer.setInterval(kAutoStopMs);
  connect(&autoStopTimer, &QTimer::timeout, this, &RemoteProcedureServer::autoStop);
  setObjectName(QStringLiteral("RemoteProcedureServer"));
  if (QCoreApplication* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
  }
  // Queued packets cross from the client threads with their sender.
  qRegisterMetaType<RemoteProcedureThread*>("RemoteProcedureThread*");
  if (!listen(QHostAddress::LocalHost, port)) {
    // Said, so that a program already holding the port is not taken for
    // this one.
    RPC_LOG(LEVEL_ERROR) << "Remote procedure server cannot listen on 127.0.0.1 port " << port
                         << ": " << errorString().toStdString();
  }
}

RemoteProcedureServer::~RemoteProcedureServer() {
  close();
  const QList<RemoteProcedureThread*> live = threads;
  threads.clear();
  for (RemoteProcedureThread* thread : live) {
    // The thread objects are Qt children, deleted only by the base class destructor, and each
    // emits ending as it goes. Without this line that signal would reach a server already half
    // destroyed.
    disconnect(thread, nullptr, this, nullptr);
    thread->requestStop();
  }
  // All threads are asked to stop before the first wait, so they wind down together and the total
  // is about that of the slowest one.
  for (RemoteProcedureThread* thread : live) thread->wait();
  if (g_server == this) g_server = nullptr;
}

// Overriding this takes over the raw descriptor: Qt makes no socket for it. Each refusal therefore
// has to close it here, and an admitted one passes to the client's thread.
void RemoteProcedureServer::incomingConnection(qintptr socketDescriptor) {
  const int fd = static_cast<int>(socketDescriptor);
  uid_t owner = 0;
  std::string why;
  if (!LoopbackPeerOwner(fd, &owner, &why)) {
    RPC_LOG(LEVEL_ERROR) << "Remote procedure client refused: " << why;
    ::close(fd);
    return;
  }
  if (owner != getuid()) {
    RPC_LOG(LEVEL_ERROR) << "Remote procedure client refused: it runs as user " << owner
                         << ", not as this program's user " << getuid();
    ::close(fd);
    return;
  }
  // A place is given back by the ending signal from the thread's destructor, so a client whose
  // loop has just ended still counts until its deferred deletion has run.
  if (threads.size() >= kMaxClients) {
    RPC_LOG(LEVEL_ERROR) << "Remote procedure client refused: " << kMaxClients
                         << " clients are served already";
    ::close(fd);
    return;
  }
  auto* thread = new RemoteProcedureThread(socketDescriptor, this);
  // The signal is emitted on the client's thread. Queuing it makes the commands run on the
  // server's thread, in the order in which that client sent them.
  connect(thread, &RemoteProcedureThread::newXmlPacket, this,
          qOverload<QString, RemoteProcedureThread*>(&RemoteProcedureServer::processXmlPacket),
          Qt::QueuedConnection);
  // The end of a client emits activated(false) without waiting for the watchdog, whether or not
  // that client was the one driving.
  connect(thread, &QThread::finished, this, &RemoteProcedureServer::autoStop);
  connect(thread, &RemoteProcedureThread::ending, this,
          &RemoteProcedureServer::removeThreadFromList);
  threads.append(thread);
  thread->start();
}

void RemoteProcedureServer::removeThreadFromList(RemoteProcedureThread* thread) {
  threads.removeAll(thread);
}

void RemoteProcedureServer::autoStop() {
  RPC_LOG(LEVEL_VERBOSE) << "Performing auto stop command due to lack of other drive commands...";
  Q_EMIT activated(false);
}

void RemoteProcedureServer::processXmlPacket(QString packet) { processXmlPacket(packet, nullptr); }

// The packet may have waited in the event queue while its thread was deleted, so the pointer is
// only compared with the live list before any use. The commands of a departed client still run.
void RemoteProcedureServer::processXmlPacket(QString packet, RemoteProcedureThread* client) {
  // A client that has gone since it sent the packet gets no reply.
  if (client && !threads.contains(client)) client = nullptr;
  QDomDocument document;
  // Text from a document that was not well formed arrives empty and fails here again. The null
  // root then has an empty tag name and ends at the root test below.
  if (!document.setContent(packet)) document.clear();
  RPC_LOG(LEVEL_VERBOSE) << "Main thread: " << threadName(QCoreApplication::instance()
                                                             ? QCoreApplication::instance()->thread()
                                                             : nullptr)
                         << " Current thread: " << threadName(QThread::currentThread());
  RPC_LOG(LEVEL_VERBOSE) << "Received remote procedure xml packet: \n"
                         << loggable(document).toStdString();
  const QDomElement root = document.documentElement();
  // Element names are matched in lower case, here and for the commands, but attribute names such
  // as "contactID" must match exactly.
  const QString rootName = root.tagName().toLower();
  if (rootName != QLatin1String("tovo")) {
    RPC_LOG(LEVEL_ERROR) << "Received unknown message type via RPC XML: " << rootName.toStdString();
    return;
  }
  RPC_LOG(LEVEL_VERBOSE) << "Remote procedure xml packet is valid";
  // Commands run in document order and independently: when a drive with speed 2 is refused, a
  // hangup after it is still carried out.
  for (QDomElement command = root.firstChildElement(); !command.isNull();
       command = command.nextSiblingElement()) {
    runCommand(command.tagName().toLower(), command, client);
  }
}

void RemoteProcedureServer::runCommand(const QString& name, const QDomElement& command,
                                       RemoteProcedureThread* client) {
  MoxSession* session = MoxSession::instance();
  const QString contactId = command.attribute(QStringLiteral("contactID"));
  if (name == QLatin1String("drive")) {
    // A missing or malformed speed reads as 0 and passes the range test, so such a drive is
    // emitted with speed 0 and restarts the watchdog.
    const float speed = numberAttribute(command, QStringLiteral("speed"));
    const float angle = numberAttribute(command, QStringLiteral("angle"));
    const bool tilt = boolAttribute(command, QStringLiteral("auto-camera-tilt"));
    RPC_LOG(LEVEL_VERBOSE) << "Received drive(" << speed << ", " << angle << "), auto tilt"
                           << (tilt ? "enabled" : "disabled") << ", command via RPC XML";
    // Written so that NaN passes neither test.
    if (!(std::fabs(speed) <= 1.0f)) {
      RPC_LOG(LEVEL_ERROR) << "Not processing RPC Drive command, speed must be between -1.0 and 1.0";
      return;
    }
    if (!(std::fabs(angle) <= 1.0f)) {
      RPC_LOG(LEVEL_ERROR) << "Not processing RPC Drive command, angle must be between -1.0 and 1.0";
      return;
    }
    RPC_LOG(LEVEL_VERBOSE) << "RPC sending drive command...";
    Q_EMIT drive(speed, angle, tilt);
    // Reached only by an accepted drive. One refused above returns earlier and does not put off
    // the pending stop.
    autoStopTimer.start();
  } else if (name == QLatin1String("stop")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received stop command via RPC XML";
    RPC_LOG(LEVEL_VERBOSE) << "RPC sending stop command...";
    // The watchdog is not cancelled, so a stop soon after a drive can be followed by a second
    // activated(false) when the timer fires.
    Q_EMIT activated(false);
  } else if (name == QLatin1String("tilt")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received camera tilt command via RPC XML";
    const QString direction = command.attribute(QStringLiteral("direction")).toLower();
    if (direction == QLatin1String("up")) {
      RPC_LOG(LEVEL_VERBOSE) << "RPC sending camera tilt up command...";
      Q_EMIT cameraUp();
    } else if (direction == QLatin1String("down")) {
      RPC_LOG(LEVEL_VERBOSE) << "RPC sending camera tilt down command...";
      Q_EMIT cameraDown();
    } else if (command.hasAttribute(QStringLiteral("angle"))) {
      // A direction of "up" or "down" takes precedence, and the angle is looked at only without
      // one. A tilt with neither emits nothing.
      const float angle = numberAttribute(command, QStringLiteral("angle"));
      if (!std::isfinite(angle)) {
        RPC_LOG(LEVEL_ERROR) << "Not processing RPC camera tilt command, angle must be a number";
        return;
      }
      RPC_LOG(LEVEL_VERBOSE) << "RPC sending camera(" << angle << ") command...";
      Q_EMIT cameraTilt(angle);
    }
  } else if (name == QLatin1String("mute")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received mute command via RPC XML";
    const QString stream = command.attribute(QStringLiteral("stream")).toLower();
    const bool enabled = boolAttribute(command, QStringLiteral("enabled"));
    RPC_LOG(LEVEL_VERBOSE) << "RPC mute " << stream.toStdString() << " "
                           << (enabled ? "enabled" : "disabled");
    // Any other stream name, or none, changes nothing.
    if (stream == QLatin1String("video")) {
      Q_EMIT muteVideo(enabled);
    } else if (stream == QLatin1String("audio")) {
      Q_EMIT muteAudio(enabled);
    }
  } else if (name == QLatin1String("lights")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received lights command via RPC XML";
    const bool enabled = boolAttribute(command, QStringLiteral("enabled"));
    RPC_LOG(LEVEL_VERBOSE) << "RPC Setting camera lights to: " << (enabled ? "on" : "off");
    Q_EMIT cameraLight(enabled, true);
  } else if (name == QLatin1String("dock")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received dock command via RPC XML";
    RPC_LOG(LEVEL_VERBOSE) << "RPC sending dock command...";
    Q_EMIT dock(true);
  } else if (name == QLatin1String("snapshot")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received snapshot command via RPC XML";
    Q_EMIT snapshot();
  } else if (name == QLatin1String("hangup")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received hangup command via RPC XML";
    Q_EMIT hangUp();
  } else if (name == QLatin1String("volume")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received volume command via RPC XML";
    const float level = numberAttribute(command, QStringLiteral("level"));
    // The negated range refuses NaN as well, since every comparison with NaN is false. A missing
    // level reads as 0 and is accepted.
    if (!(level >= 0.0f && level <= 1.0f)) {
      RPC_LOG(LEVEL_ERROR) << "RPC ERROR: Volume level must be between 0 and 1!";
      return;
    }
    RPC_LOG(LEVEL_VERBOSE) << "RPC sending volume(" << level << ") command...";
    Q_EMIT volume(level);
  } else if (name == QLatin1String("zoom")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received zoom command via RPC XML";
    const QString direction = command.attribute(QStringLiteral("direction")).toLower();
    if (direction == QLatin1String("in")) {
      Q_EMIT zoomIn();
    } else if (direction == QLatin1String("out")) {
      Q_EMIT zoomOut();
    } else {
      RPC_LOG(LEVEL_ERROR) << "RPC ERROR: Received unknown zoom direction!";
    }
  } else if (name == QLatin1String("cliff-sensors")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received cliff-sensors command via RPC XML";
    Q_EMIT cliffSensors(boolAttribute(command, QStringLiteral("enabled")));
  } else if (name == QLatin1String("roster")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received roster command via RPC XML";
    // This command answers its sender, so it needs a live client. Through the overload without a
    // client it does nothing.
    if (client && session && session->buddyManager()) {
      sendRoster(session->buddyManager()->buddies(), client);
    }
  } else if (name == QLatin1String("call")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received call command via RPC XML";
    // Differs from open-chat below only in the two flags, true here and false there.
    if (session && session->chatManager()) session->chatManager()->startChat(contactId, true, true);
  } else if (name == QLatin1String("signout")) {
    RPC_LOG(LEVEL_VERBOSE) << "Recieved signout command via RPC XML";
    if (session) session->logout();
  } else if (name == QLatin1String("signin")) {
    RPC_LOG(LEVEL_VERBOSE) << "Recieved signin command via RPC XML";
    if (session && session->policyProxy() && session->policyProxy()->sessionManager()) {
      // The document supplies only the user name and password. Server and port come from the
      // stored settings, with an empty server and port 5222 when they are unset.
      std::unique_ptr<QSettings> settings = openUiSettings();
      const QString server = settings->value(QStringLiteral("login/server")).toString();
      const int port = settings->value(QStringLiteral("login/port"), 5222).toInt();
      session->policyProxy()->sessionManager()->Login(
          command.attribute(QStringLiteral("username")).toStdString(),
          command.attribute(QStringLiteral("password")).toStdString(), server.toStdString(),
          static_cast<uint16_t>(port));
    }
  } else if (name == QLatin1String("open-chat")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received open-chat command via RPC XML";
    if (session && session->chatManager()) session->chatManager()->startChat(contactId, false, false);
  } else if (name == QLatin1String("close-chat")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received close-chat command via RPC XML";
    if (RemoteProcedureChatWindows* windows = chatWindows()) windows->closeChatWindow(contactId);
  } else if (name == QLatin1String("send-message")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received send-message command via RPC XML";
    if (RemoteProcedureChatWindows* windows = chatWindows()) {
      // text() joins the text of the element and all its descendants, so markup nested in the
      // message loses its tags.
      windows->sendChatText(contactId, command.text());
    }
  } else if (name == QLatin1String("open-chat-sessions")) {
    RPC_LOG(LEVEL_VERBOSE) << "Received open-chat-sessions command via RPC XML";
  } else if (name == QLatin1String("camera-select")) {
    const QString cameraId = command.attribute(QStringLiteral("cameraId"));
    RPC_LOG(LEVEL_VERBOSE) << "Received camera-select command via RPC XML, cameraId="
                           << cameraId.toStdString();
    // Filled by chatWindowCallId inside the condition below. The order of the tests matters there:
    // isEmpty() says something only after that call has returned true.
    QString callId;
    RemoteProcedureChatWindows* windows = chatWindows();
    // Outside a call there is no camera to select.
    if (windows && windows->chatWindowCallId(contactId, &callId) && !callId.isEmpty() &&
        session && session->policyProxy() && session->policyProxy()->cameraControl()) {
      session->policyProxy()->cameraControl()->SelectCamera(callId.toStdString(),
                                                            cameraId.toStdString());
    }
  } else {
    RPC_LOG(LEVEL_ERROR) << "Received unknown command via RPC XML: " << name.toStdString();
  }
}

void RemoteProcedureServer::sendRoster(QList<Contact*> contacts, RemoteProcedureThread* client) {
  if (!client) return;
  static const char* const kPresence[] = {"online", "talk", "away", "x-away", "dnd", "offline"};
  struct Category {
    const char* name;
    int kind;
  };
  // The reply lists the categories in this order, and one without contacts is still sent as an
  // empty element. Contacts of a type not named here are left out.
  static const Category kCategories[] = {
      {"My Tovos", Contact::OwnRobot}, {"Tovos", Contact::SharedRobot}, {"Contacts", Contact::Person}};
  QDomDocument document(QStringLiteral("tovo"));
  QDomElement root = document.createElement(QStringLiteral("tovo"));
  document.appendChild(root);
  QDomElement roster = document.createElement(QStringLiteral("roster"));
  root.appendChild(roster);
  // Text nodes are escaped when the document is written, so a nickname holding "&" or an angle
  // bracket cannot break the reply.
  auto text = [&document](QDomElement parent, const QString& name, const QString& value) {
    QDomElement e = document.createElement(name);
    e.appendChild(document.createTextNode(value));
    parent.appendChild(e);
  };
  // Going through the whole list once per category groups the contacts while keeping their given
  // order within each group.
  for (const Category& category : kCategories) {
    QDomElement c = document.createElement(QStringLiteral("category"));
    c.setAttribute(QStringLiteral("name"), QString::fromLatin1(category.name));
    roster.appendChild(c);
    for (Contact* contact : contacts) {
      if (!contact || contact->type() != category.kind) continue;
      QDomElement e = document.createElement(QStringLiteral("contact"));
      text(e, QStringLiteral("nickname"), contact->nickname());
      text(e, QStringLiteral("id"), contact->jid().full());
      const int presence = contact->presence();
      // The presence value indexes the table: 2 gives "away". A value outside 0 to 5, such as -1
      // or 7, falls back to entry 5, "offline", and never reads past the array.
      text(e, QStringLiteral("presence"),
           QString::fromLatin1(kPresence[presence >= 0 && presence <= 5 ? presence : 5]));
      c.appendChild(e);
    }
  }
  client->sendData(document.toString(1));
}
