#include "Desktop/diag/httpsprobe.h"

#include <QNetworkReply>

#include <sys/socket.h>

#include <cstdio>
#include <string>

#include "Desktop/diag/httpprobe.h"
#include "Desktop/diag/probelimits.h"
#include "Desktop/diag/probesocket.h"
#include "Desktop/diag/schannelsocket.h"

HttpsProbe::HttpsProbe(uint16_t port, QObject* parent)
    : QObject(parent), ThreadedProbe(port, "HttpsProbe", "HTTPS") {}

HttpsProbe::~HttpsProbe() { Wait(); }

void HttpsProbe::Test() {
  int fd = probesocket::MakeSocket(SOCK_STREAM);
  if (fd < 0) {
    SetResult(NetworkError);
    return;
  }
  const std::string target = host();
  sockaddr_in address;
  if (!probesocket::ResolveFirstIpv4(target, port(), &address)) {
    probesocket::CloseSocket(fd);
    SetResult(HostNotFound);
    return;
  }
  if (!probesocket::ConnectWithin(fd, address, probelimits::kConnectMs)) {
    probesocket::CloseSocket(fd);
    SetResult(NetworkError);
    return;
  }
  ProbeResult result = Failure;
  {
    auto deadline =
        probesocket::Clock::now() + std::chrono::milliseconds(probelimits::kHttpsRunMs);
    SchannelSocket tls(fd);
    tls.SetTargetName(std::wstring(target.begin(), target.end()).c_str());
    tls.SetDeadline(deadline);
    // A failed handshake shows in the receive below.
    tls.Connect();
    char request[1200];
    int length = std::snprintf(request, sizeof(request),
                               "GET / HTTP/1.1\r\nAccept-Language: en\r\nHost: %s\r\n\r\n",
                               target.c_str());
    if (length > 0 && length < static_cast<int>(sizeof(request))) tls.Send(request, length);
    probesocket::Pause(std::min(probelimits::kSettleMs, probesocket::MillisecondsUntil(deadline)));
    // Plaintext the TLS layer already holds needs no wait on the socket.
    bool readable = tls.BufferedPlaintext() > 0 ||
                    probesocket::WaitReadable(fd, std::min(probelimits::kAnswerMs,
                                                           probesocket::MillisecondsUntil(
                                                               deadline))) ==
                        probesocket::Wait::kReady;
    if (readable) {
      char answer[probelimits::kAnswerBytes];
      int n = tls.Receive(answer, sizeof(answer));
      if (n > 0 && std::string(answer, n).find("HTTP/1.1 200 OK") != std::string::npos)
        result = Success;
    }
  }  // The session's end sends the closing notification.
  probesocket::CloseSocket(fd);
  SetResult(result);
}

void HttpsProbe::finished(QNetworkReply* reply) {
  SetResult(HttpProbe::ResultOf(reply->error()));
  Notify();
  reply->deleteLater();
}
