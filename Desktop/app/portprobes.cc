/*
 * Tests whether a host answers on a port in the expected protocol, with one short conversation per
 * check. Start launches a worker thread that runs the subclass's Check, stores the outcome and
 * then calls the notifier, if one is set. HTTP and XMPP go through exchange, HTTPS makes its own
 * TLS connection, and all three judge the answer with awaitAnswer; STUN has its own datagram loop.
 * Sockets are local to a check and use blocking waits, so the worker needs no event loop.
 */
#include "Desktop/app/portprobes.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUdpSocket>

#include "Common/UI/uisettings.h"

namespace {

// The first address of |host|, or null when it does not resolve.
QHostAddress resolve(const QString& host) {
  // A literal address is taken as it is, without a lookup. The lookup below blocks, which is
  // acceptable because the checks run on the worker thread.
  QHostAddress address(host);
  if (!address.isNull()) return address;
  const QHostInfo info = QHostInfo::fromName(host);
  return info.addresses().isEmpty() ? QHostAddress() : info.addresses().first();
}

// Reads from |socket| until the answer holds |wanted|, the peer closes,
// kProbeMaxBytes have come or |deadline| passes.
bool awaitAnswer(QAbstractSocket& socket, const QByteArray& wanted, bool atStart,
                 const QDeadlineTimer& deadline) {
  QByteArray answer;
  while (answer.size() < kProbeMaxBytes) {
    // Bytes already buffered are read before any waiting, so an answer that came just before the
    // peer closed still counts.
    if (socket.bytesAvailable() == 0 &&
        !socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      break;
    }
    answer += socket.read(kProbeMaxBytes - answer.size());
    // The whole answer so far is searched, so a match split over two reads is found.
    if (atStart ? answer.startsWith(wanted) : answer.contains(wanted)) return true;
    // Enough bytes have come to rule out a match. With "HTTP/1." wanted, "HTT" keeps the loop
    // going, while 7 bytes of something else fail at once instead of at the deadline.
    if (atStart && answer.size() >= wanted.size()) return false;
    if (deadline.hasExpired()) break;
  }
  return false;
}

// "Connection: close" asks the server to hang up after its answer, which lets an unsuccessful
// search end before the deadline.
QByteArray getRequest(const QString& host) {
  return "GET / HTTP/1.1\r\nAccept-Language: en\r\nHost: " + host.toUtf8() +
         "\r\nConnection: close\r\n\r\n";
}

// Connects over TCP, sends |request| and awaits |wanted| (at the start of
// the answer when |atStart|), all within kProbeTimeoutMs.
ProbeResult exchange(const QString& host, int port, const QByteArray& request,
                     const QByteArray& wanted, bool atStart) {
  const QHostAddress address = resolve(host);
  if (address.isNull()) return PROBE_NOT_RESOLVED;
  // Started before the connect, so connecting and answering share the time: a connect that takes 7
  // s leaves 3 s for the answer.
  const QDeadlineTimer deadline(kProbeTimeoutMs);
  QTcpSocket socket;
  socket.connectToHost(address, static_cast<quint16>(port));
  if (!socket.waitForConnected(kProbeTimeoutMs)) return PROBE_NETWORK_ERROR;
  // This only queues the request; the wait in awaitAnswer sends it.
  socket.write(request);
  return awaitAnswer(socket, wanted, atStart, deadline) ? PROBE_PASSED : PROBE_FAILED;
}

}  // namespace

ThreadProbe::~ThreadProbe() { Wait(); }

void ThreadProbe::SetNotifier(IProbeResultNotifier* notifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  notifier_ = notifier;
}

void ThreadProbe::ClearNotifier() { SetNotifier(nullptr); }

std::string ThreadProbe::GetHost() {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_;
}

void ThreadProbe::Start(const std::string& host, int port) {
  // Blocks until an earlier check is over. Assigning to a thread that is still joinable would
  // terminate the program, and the old worker could overwrite the reset result.
  Wait();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    host_ = host;
  }
  result_ = PROBE_NOT_RUN;
  worker_ = std::thread([this, host, port] {
    // Runs without the mutex, so GetHost and SetNotifier need not wait for the network.
    const ProbeResult result = Check(QString::fromStdString(host), port);
    // Stored before the notification, so a notifier that asks for the result gets the new one.
    result_ = result;
    std::lock_guard<std::mutex> lock(mutex_);
    // Called with the mutex held: once ClearNotifier returns, the old notifier gets no further
    // calls. In turn, the callback must not call GetHost, SetNotifier or ClearNotifier on this
    // probe, which would lock the mutex twice, nor Start or Wait, which would join the worker from
    // itself.
    if (notifier_) notifier_->ProbeResultNotification(result, host, type_);
  });
}

void ThreadProbe::Wait() {
  if (worker_.joinable()) worker_.join();
}

ProbeResult HttpProbe::Check(const QString& host, int port) {
  // Any status passes, a 404 included; only the protocol at the start of the answer matters.
  return exchange(host, port, getRequest(host), "HTTP/1.", true);
}

HttpsProbe::HttpsProbe()
    : ThreadProbe("HTTPS"),
      caFile_(openUiSettings()->value(QStringLiteral("login/caFile")).toString()) {}

ProbeResult HttpsProbe::Check(const QString& host, int port) {
  const QHostAddress address = resolve(host);
  if (address.isNull()) return PROBE_NOT_RESOLVED;
  const QDeadlineTimer deadline(kProbeTimeoutMs);
  QSslSocket socket;
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  // The file's certificates are added to the default ones, not put in their place.
  if (!caFile_.isEmpty()) {
    QList<QSslCertificate> cas = config.caCertificates();
    cas += QSslCertificate::fromPath(caFile_, QSsl::Pem);
    config.setCaCertificates(cas);
  }
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  socket.setSslConfiguration(config);
  // The address was resolved once; the certificate must name the host.
  socket.connectToHostEncrypted(address.toString(), static_cast<quint16>(port), host);
  if (!socket.waitForEncrypted(kProbeTimeoutMs)) {
    // Certificate errors, or a connection still open without finished encryption, mean that
    // something answered but the check failed; otherwise the host was not reached.
    return socket.sslHandshakeErrors().isEmpty() && socket.state() != QAbstractSocket::ConnectedState
               ? PROBE_NETWORK_ERROR
               : PROBE_FAILED;
  }
  socket.write(getRequest(host));
  return awaitAnswer(socket, "HTTP/1.1 200 OK", false, deadline) ? PROBE_PASSED : PROBE_FAILED;
}

ProbeResult StunProbe::Check(const QString& host, int port) {
  const QHostAddress address = resolve(host);
  if (address.isNull()) return PROBE_NOT_RESOLVED;
  // A binding request: type 0x0001, no attributes, the magic cookie and a
  // random transaction id.
  QByteArray request("\x00\x01\x00\x00\x21\x12\xa4\x42", 8);
  // Three 4-byte words give the 12-byte id and complete the 20-byte header. Their byte order is
  // irrelevant, since the id is only compared with its echo.
  for (int i = 0; i < 3; ++i) {
    const quint32 word = QRandomGenerator::global()->generate();
    request.append(reinterpret_cast<const char*>(&word), 4);
  }
  QUdpSocket socket;
  if (socket.writeDatagram(request, address, static_cast<quint16>(port)) != request.size()) {
    return PROBE_NETWORK_ERROR;
  }
  const QDeadlineTimer deadline(kStunTimeoutMs);
  char answer[2048];
  // A datagram that does not match is dropped and the wait goes on with the time left, so a stray
  // packet does not decide the result.
  while (!deadline.hasExpired()) {
    if (!socket.hasPendingDatagrams() &&
        !socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      break;
    }
    QHostAddress from;
    quint16 fromPort = 0;
    const qint64 size = socket.readDatagram(answer, sizeof(answer), &from, &fromPort);
    // Only the server's answer to this request counts.
    if (size >= 20 && from.isEqual(address, QHostAddress::TolerantConversion) &&
        fromPort == port && answer[0] == 0x01 && answer[1] == 0x01 &&
        QByteArray(answer + 8, 12) == request.mid(8, 12)) {
      return PROBE_PASSED;
    }
  }
  return PROBE_FAILED;
}

XmppProbe::XmppProbe()
    : ThreadProbe("XMPP"),
      domain_(openUiSettings()->value(QStringLiteral("portTest/xmppDomain")).toString().trimmed()) {}

ProbeResult XmppProbe::Check(const QString& host, int port) {
  const QString to = domain_.isEmpty() ? host : domain_;
  // The server's own stream header precedes its features, so "starttls" is looked for anywhere in
  // the answer.
  return exchange(host, port,
                  "<?xml version='1.0'?><stream:stream to='" + to.toHtmlEscaped().toUtf8() +
                      "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                      "version='1.0'>",
                  "starttls", false);
}

// Returns null for any other index. The HTTPS and XMPP probes read their settings on construction,
// so a changed setting needs a new probe.
std::unique_ptr<Probe> MakePortProbe(int index) {
  switch (index) {
    case 0: return std::make_unique<HttpProbe>();
    case 1: return std::make_unique<HttpsProbe>();
    case 2: return std::make_unique<StunProbe>();
    case 3: return std::make_unique<XmppProbe>();
    default: return nullptr;
  }
}
